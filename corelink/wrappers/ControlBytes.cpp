/*
 * Traces a skipped heartbeat as two separate lines, the text and then the byte.
 */
#include "wrappers/ControlBytes.h"

#include "trace.h"

namespace Device {
namespace ControlBytes {

void TraceHeartbeat(char byte) {
    Trace::Print(Trace::Info, "Heartbeat received");
    Trace::Dump(Trace::Info, &byte, 1);
}

}  // namespace ControlBytes
}  // namespace Device

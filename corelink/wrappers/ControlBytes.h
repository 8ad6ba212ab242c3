// The terminal protocol's control bytes, as the wrappers meet them on a link.
#pragma once

namespace Device {
namespace ControlBytes {

constexpr char STX = 0x02;        // first byte of a frame
constexpr char ETX = 0x03;        // ends a frame's payload; ends a long message on a chunked link
constexpr char ACK = 0x06;        // positive acknowledgement, one byte on its own
constexpr char NAK = 0x15;        // negative acknowledgement, one byte on its own
constexpr char Heartbeat = 0x11;  // sent by the terminal on an idle link

// The trace of a heartbeat skipped: "Heartbeat received" and a dump of the one byte given, at Info.
void TraceHeartbeat(char byte);

}  // namespace ControlBytes
}  // namespace Device

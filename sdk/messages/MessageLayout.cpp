#include "messages/MessageLayout.h"

#include "base/CLogTrace.h"

namespace field_error {

void LogMandatory(CLogTrace& log, const char* displayName, int paramId) {
    log.Error("%s: parameter %d is mandatory", displayName, paramId);
}

void LogOverReadLimit(CLogTrace& log, const char* displayName, int paramId, int bytes) {
    log.Error("%s: size of parameter %d more then %d bytes.", displayName, paramId, bytes);
}

void LogWrongSize(CLogTrace& log, const char* displayName, int paramId, int width) {
    log.Error("%s: wrong size for parameter %d. The size must be %d byte[s]", displayName, paramId, width);
}

void LogOutOfRange(CLogTrace& log, const char* displayName, int paramId, int minWidth, int maxWidth) {
    log.Error("%s: size for parameter %d out of range: (%d:%d)", displayName, paramId, minWidth, maxWidth);
}

void LogOversizeMessage(CLogTrace& log, const char* displayName, int bufferSize) {
    log.Error("%s: oversize message. Max size message is %d", displayName, bufferSize);
}

void LogZeroByte(CLogTrace& log, const char* displayName, int paramId) {
    log.Error("%s: parameter %d holds a zero byte", displayName, paramId);
}

void LogEtxByte(CLogTrace& log, const char* displayName, int paramId) {
    log.Error("%s: parameter %d holds an ETX byte", displayName, paramId);
}

}  // namespace field_error

/*
 * Forwards the calls of the TerminalSdk interface to the ZEM_SDK functions of the same names, so
 * that code written against the interface reaches the library through a shared pointer. The
 * adapter has no fields and adds no locking or order of its own: return codes, buffers and
 * callbacks pass through as given, and any sequence of calls the library needs is up to the
 * caller.
 */
#include "engine/TerminalSdk.h"

namespace {

class ZemSdk final : public TerminalSdk {
  public:
    int Initialize() override { return ZEM_SDK_Initialize(); }
    std::string GetVersion() override {
        const char* version = ZEM_SDK_GetVersion();
        // A std::string must not be built from a null pointer, so a missing version is reported as
        // an empty string.
        return version ? version : "";
    }
    int Shutdown() override { return ZEM_SDK_Shutdown(); }
    int SetMessageCallBackWithInstanceId(int instanceId, ZEM_SDK_MessageCallBackWithInstanceId callback,
                                         void* userData) override {
        return ZEM_SDK_SetMessageCallBackWithInstanceId(instanceId, callback, userData);
    }
    void SetLogCallBack(ZEM_SDK_LogCallBack callback) override { ZEM_SDK_SetLogCallBack(callback); }
    void SetDefaultLogLevel(LOG_LEVEL level) override { ZEM_SDK_SetDefaultLogLevel(level); }
    int SetCommTimeouts(TAG_SETTINGS_COMM_TIMEOUTS timeouts) override { return ZEM_SDK_SetCommTimeouts(timeouts); }
    int Connect(const TAG_SETTINGS_COMMUNICATION& settings) override { return ZEM_SDK_Connect(settings); }
    int Reconnect() override { return ZEM_SDK_Reconnect(); }
    int Disconnect() override { return ZEM_SDK_Disconnect(); }
    int ProcessMessage(int msgId) override { return ZEM_SDK_ProcessMessage(msgId); }
    int SetParam(int paramId, const char* data, int len) override { return ZEM_SDK_SetParam(paramId, data, len); }
    int AddParam(int paramId, const char* data, int len) override { return ZEM_SDK_AddParam(paramId, data, len); }
    int GetParam(int paramId, char* data, int* len) override { return ZEM_SDK_GetParam(paramId, data, len); }
    int GetParamLen(int paramId) override { return ZEM_SDK_GetParamLen(paramId); }
    int AddTagParam(int msgId, int tagId, const unsigned char* data, int len) override {
        // The interface carries the message id as a plain int, and the cast to the library's type
        // does not check that it names a known message.
        return ZEM_SDK_AddTagParam(static_cast<MESSAGE_ID>(msgId), tagId, data, len);
    }
    int GetTagParam(int msgId, unsigned char* data, int* len) override {
        return ZEM_SDK_GetTagParam(static_cast<MESSAGE_ID>(msgId), data, len);
    }
    int GetTagParamLen(int msgId) override { return ZEM_SDK_GetTagParamLen(static_cast<MESSAGE_ID>(msgId)); }
};

}  // namespace

std::shared_ptr<TerminalSdk> makeZemSdk() {
    return std::make_shared<ZemSdk>();
}

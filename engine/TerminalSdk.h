// The engine's narrow view of the terminal SDK: the 18 functions of the C interface it calls,
// always on instance 0 (the message callback's registration names it). Production uses makeZemSdk()
// over libZEM_SDK.so's C exports; unit tests use a fake.
//
// Results, units and threads are those of the C interface (ZEM_SDK_Exports.h, ZEM_SDK_Log.h).
// The callbacks are plain functions the SDK calls on its own threads.
#pragma once

#include <memory>
#include <string>

#include "ZEM_SDK.h"

class TerminalSdk {
  public:
    virtual ~TerminalSdk() = default;

    virtual int Initialize() = 0;
    virtual std::string GetVersion() = 0;
    virtual int Shutdown() = 0;
    virtual int SetMessageCallBackWithInstanceId(int instanceId, ZEM_SDK_MessageCallBackWithInstanceId callback,
                                                 void* userData) = 0;
    virtual void SetLogCallBack(ZEM_SDK_LogCallBack callback) = 0;
    virtual void SetDefaultLogLevel(LOG_LEVEL level) = 0;
    virtual int SetCommTimeouts(TAG_SETTINGS_COMM_TIMEOUTS timeouts) = 0;
    virtual int Connect(const TAG_SETTINGS_COMMUNICATION& settings) = 0;
    virtual int Reconnect() = 0;
    virtual int Disconnect() = 0;
    virtual int ProcessMessage(int msgId) = 0;
    virtual int SetParam(int paramId, const char* data, int len) = 0;
    virtual int AddParam(int paramId, const char* data, int len) = 0;
    // Room in *len, set to the value's length.
    virtual int GetParam(int paramId, char* data, int* len) = 0;
    virtual int GetParamLen(int paramId) = 0;
    virtual int AddTagParam(int msgId, int tagId, const unsigned char* data, int len) = 0;
    // The tag id, or a negative result; room in *len, set to the tag's length.
    virtual int GetTagParam(int msgId, unsigned char* data, int* len) = 0;
    virtual int GetTagParamLen(int msgId) = 0;
};

// The SDK of this process, through its C interface.
std::shared_ptr<TerminalSdk> makeZemSdk();

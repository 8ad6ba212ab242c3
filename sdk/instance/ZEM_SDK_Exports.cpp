// The C interface: each export of an instance operation looks the instance up by id (instance 0 for
// the plain forms) and calls its member (ZEM_SDK::Dispatch). No exception leaves an export. The log
// exports live with the logger (CLogTrace.cpp); the three C++-named exports in ZEM_SDK_ExportsCpp.cpp.
#include <string>

#include "base/JavaHooks.h"
#include "ZEM_SDK.h"
#include "instance/ZEM_SDK_Interface.h"

using ZEMSDK::ZEM_SDK;

namespace {

constexpr char kModule[] = "ZEM_SDK_C_Interface";
// Stands in for the id in log lines that belong to no single instance: the two initialize exports,
// which write before their instance exists, and the shut-down of all instances.
constexpr int kNoInstance = -1;

// The conversion wraps modulo 2^32, which the language defines: with a 32-bit unsigned, -1 becomes
// 4294967295. Lookups can therefore take the id without a sign check first.
unsigned Id(int instanceId) {
    // A negative id names no instance: ids above INT_MAX are never handed out.
    return static_cast<unsigned>(instanceId);
}

// A null name turns into an empty string here, because building a std::string from a null pointer
// is undefined.
std::string Name(const char* name) {
    return name != nullptr ? std::string(name) : std::string();
}

// The one line that a connection or shut-down export writes before it acts; nothing for an id that
// names no instance.
void LogCall(int instanceId, const char* call) noexcept {
    // The function is noexcept, so anything thrown by the lookup or the logger would end the
    // process if it got out. It is dropped instead, and the export goes on with its operation
    // although the log line is missing.
    try {
        // This check only decides about the log line. The export's own dispatch looks the id up
        // again, so an instance that goes away in between costs nothing but a line written for it.
        if (!ZEM_SDK::ZemsdkCollection()->IsInstanceExists(Id(instanceId))) return;
        ZEM_SDK_LogOutFor(instanceId, kModule, LOG_LEVEL_INFO, "%s", call);
    } catch (...) {
    }
}

// The first tag of the message with its EMV flag and format; an id that names no instance leaves
// them reading 0 and -1 (each where given), as a take that finds nothing does.
int TakeTag(unsigned instanceId, MESSAGE_ID msgId, unsigned char* data, int* len, int* emvFlag, int* format) {
    // Must come before the dispatch: when the id names no instance, GetTagData is not there to
    // write the two values, and the caller would read whatever its variables held before.
    ZEM_SDK::ClearTagFlags(emvFlag, format);
    // The lambda captures by reference, which works because Dispatch hands back the member's
    // result: the call is over before these parameters go out of scope. The same holds for the
    // lambdas in the exports below.
    return ZEM_SDK::Dispatch(instanceId,
                             [&](ZEM_SDK& sdk) { return sdk.GetTagData(msgId, data, len, emvFlag, format); });
}

}  // namespace

extern "C" {

// ---- Instances, version, result texts ----

ZEM_SDK_API int ZEM_SDK_Initialize(void) {
    try {
        // Both initialize and both shut-down exports hold this one mutex for their whole body, so
        // creating and deleting instances never overlap through them. It is taken inside the try,
        // so a failure to lock also ends as a result code, and every way out releases it.
        ScopedLock_zemsdk lock(ZEM_SDK::CreateShutdownMutex());
        ZEM_SDK_LogOutFor(kNoInstance, kModule, LOG_LEVEL_INFO, "ZEM_SDK_Initialize. Version %s",
                          ZEM_SDK::GetVersion());
        return ZEM_SDK::CreateDefaultInstance();
    } catch (...) {
        // Any exception, whether from locking, logging or creating the instance, reaches the C
        // caller as this one code.
        return RESULT_ERROR_NOT_INITIALIZED;
    }
}

ZEM_SDK_API int ZEM_SDK_InitializeInstance(const char* name) {
    try {
        ScopedLock_zemsdk lock(ZEM_SDK::CreateShutdownMutex());
        // The copy is made inside the try because it may allocate and throw. It also makes the log
        // line below valid for a null name, which prints as ''.
        const std::string instanceName = Name(name);
        ZEM_SDK_LogOutFor(kNoInstance, kModule, LOG_LEVEL_INFO,
                          "ZEM_SDK_Initialize instance '%s'. Version %s", instanceName.c_str(),
                          ZEM_SDK::GetVersion());
        return ZEM_SDK::CreateInstance(instanceName);
    } catch (...) {
        return RESULT_ERROR_NOT_INITIALIZED;
    }
}

// Always reports success, even when deleting the instances threw: the catch falls through to the
// return, so the caller cannot learn of a failure from the result.
ZEM_SDK_API int ZEM_SDK_Shutdown(void) {
    try {
        // Held until the deletion is over, so an initialize on another thread waits and then
        // starts from the state after the shut-down.
        ScopedLock_zemsdk lock(ZEM_SDK::CreateShutdownMutex());
        ZEM_SDK_LogOutFor(kNoInstance, kModule, LOG_LEVEL_INFO, "ZEM_SDK_Shutdown");
        ZEM_SDK::DeleteAllInstances();
    } catch (...) {
    }
    return RESULT_SUCCESS;
}

ZEM_SDK_API int ZEM_SDK_ShutdownInstance(int instanceId) {
    try {
        ScopedLock_zemsdk lock(ZEM_SDK::CreateShutdownMutex());
        // Has to run before the deletion, since LogCall writes nothing for an id that is no longer
        // registered.
        LogCall(instanceId, "ZEM_SDK_ShutdownInstance");
        ZEM_SDK::DeleteInstance(Id(instanceId));
    } catch (...) {
    }
    // Reached for an unknown id and after an exception as well, so shutting down the same instance
    // twice answers success both times.
    return RESULT_SUCCESS;
}

// Returns nothing, so a failure stays invisible to the caller. Unlike creation and shut-down it
// does not take the create and shut-down mutex.
ZEM_SDK_API void ZEM_SDK_SetInstanceName(int instanceId, const char* name) {
    try {
        ZEM_SDK::SetInstanceName(Id(instanceId), Name(name));
    } catch (...) {
    }
}

// Needs no instance: ZEM_SDK_Initialize itself calls GetVersion before it creates one.
ZEM_SDK_API const char* ZEM_SDK_GetVersion(void) {
    return ZEM_SDK::GetVersion();
}

ZEM_SDK_API const char* ZEM_SDK_ErrorToString(int result) {
    return ZEM_SDK::ErrorToString(result);
}

// The result of Custom_JNI_OnLoad goes back unchanged; only an exception is replaced, by
// RESULT_ERROR, so that it does not unwind into the C caller.
ZEM_SDK_API int ZEM_SDK_JNI_OnLoad(void* vm, void* reserved) {
    try {
        return Custom_JNI_OnLoad(vm, reserved);
    } catch (...) {
        return RESULT_ERROR;
    }
}

// ---- Connection ----

ZEM_SDK_API int ZEM_SDK_ConnectFor(int instanceId, TAG_SETTINGS_COMMUNICATION settings) {
    // Written before the dispatch because Connect can wait for a claimed disconnect or an earlier
    // ping to end; the line shows the request even while it waits.
    LogCall(instanceId, "Connect");
    // Success means that the link is up, not yet that the device answers. With a connected
    // callback set, Connect only starts the ping thread and returns, and the status turns to ready
    // when a ping is acknowledged. An instance already ready or connected answers
    // RESULT_ERROR_ALREADY_CONNECTED and keeps its link.
    return ZEM_SDK::Dispatch(Id(instanceId), [&](ZEM_SDK& sdk) { return sdk.Connect(settings); });
}
ZEM_SDK_API int ZEM_SDK_Connect(TAG_SETTINGS_COMMUNICATION settings) {
    // Goes through the form with id, so the plain call writes the same log line, for instance 0.
    return ZEM_SDK_ConnectFor(0, settings);
}

ZEM_SDK_API int ZEM_SDK_ReconnectFor(int instanceId) {
    LogCall(instanceId, "Reconnect");
    // Reuses the link that an earlier connect made, with its host name, time-outs and TLS files
    // read afresh. With no such link the answer is RESULT_ERROR_NOT_INITIALIZED.
    return ZEM_SDK::Dispatch(Id(instanceId), [&](ZEM_SDK& sdk) { return sdk.Reconnect(); });
}
ZEM_SDK_API int ZEM_SDK_Reconnect(void) {
    return ZEM_SDK_ReconnectFor(0);
}

ZEM_SDK_API int ZEM_SDK_DisconnectFor(int instanceId) {
    LogCall(instanceId, "Disconnect");
    // Blocks until the ping thread has ended, so the caller can be held up by a ping that is still
    // giving up. If another disconnect is claimed, running or still waiting, it returns
    // RESULT_ERROR_BUSY at once and does not wait for that one.
    return ZEM_SDK::Dispatch(Id(instanceId), [&](ZEM_SDK& sdk) { return sdk.Disconnect(); });
}
ZEM_SDK_API int ZEM_SDK_Disconnect(void) {
    return ZEM_SDK_DisconnectFor(0);
}

// The same path a lost link takes through LinkEventHandler::LinkLost. Unlike ZEM_SDK_Disconnect it
// does not wait for the ping thread, and this export writes no line of its own.
ZEM_SDK_API int ZEM_SDK_DisconnectInternal(int instanceId) {
    return ZEM_SDK::Dispatch(Id(instanceId), [&](ZEM_SDK& sdk) { return sdk.DisconnectInternal(); });
}

// A link can be up without being ready: while a ping is checking a fresh connection, the status
// stays at the value before ready.
ZEM_SDK_API int ZEM_SDK_GetConnectionStatus(void) {
    return ZEM_SDK::Dispatch(0, [&](ZEM_SDK& sdk) { return sdk.GetConnectionStatus(); });
}
ZEM_SDK_API int ZEM_SDK_GetConnectionStatusFor(int instanceId) {
    return ZEM_SDK::Dispatch(Id(instanceId), [&](ZEM_SDK& sdk) { return sdk.GetConnectionStatus(); });
}

// Does nothing but log when no connected callback is set. Otherwise it first waits for an earlier
// ping and any claimed disconnect, then starts the ping thread and returns without its outcome.
// That outcome shows as the connected notification or, when the tries run out, as a disconnect.
ZEM_SDK_API void ZEM_SDK_DoPing(void) {
    ZEM_SDK::DispatchVoid(0, [&](ZEM_SDK& sdk) { sdk.StartThreadDoPing(); });
}
ZEM_SDK_API void ZEM_SDK_DoPingFor(int instanceId) {
    ZEM_SDK::DispatchVoid(Id(instanceId), [&](ZEM_SDK& sdk) { sdk.StartThreadDoPing(); });
}

// The callback also changes how a connect ends: with one set, a fresh link is pinged before it
// counts as ready; without one it is ready at once. To have that effect on a connection it must be
// set before the connect.
ZEM_SDK_API int ZEM_SDK_SetNotifyZemConnected(ZEM_SDK_NotifyCallBack cb) {
    return ZEM_SDK::Dispatch(0, [&](ZEM_SDK& sdk) { return sdk.SetNotifyZemConnected(cb); });
}
// userData is kept as a bare pointer and handed to the callback on a notification thread, so what
// it points to must outlive every notification that may still run. Up to four of them can run at
// once, so the callback must cope with overlapping calls.
ZEM_SDK_API int ZEM_SDK_SetNotifyZemConnectedFor(int instanceId, ZEM_SDK_NotifyCallBackWithInstanceId cb,
                                                 void* userData) {
    return ZEM_SDK::Dispatch(Id(instanceId),
                             [&](ZEM_SDK& sdk) { return sdk.SetNotifyZemConnected(cb, userData); });
}

// The registration is read when the notification runs, not when it is started, so a callback
// changed in between is the one that gets called. Setting it has no influence on how a connection
// is validated.
ZEM_SDK_API int ZEM_SDK_SetNotifyZemDisconnected(ZEM_SDK_NotifyCallBack cb) {
    return ZEM_SDK::Dispatch(0, [&](ZEM_SDK& sdk) { return sdk.SetNotifyZemDisconnected(cb); });
}
ZEM_SDK_API int ZEM_SDK_SetNotifyZemDisconnectedFor(int instanceId, ZEM_SDK_NotifyCallBackWithInstanceId cb,
                                                    void* userData) {
    return ZEM_SDK::Dispatch(Id(instanceId),
                             [&](ZEM_SDK& sdk) { return sdk.SetNotifyZemDisconnected(cb, userData); });
}

// Only starts the notification: the connection status stays as it is, and the call returns without
// waiting for the callback. If four connected notifications are still blocked in their callbacks,
// a fifth is queued behind them. The id is unsigned already and needs no conversion.
ZEM_SDK_API void EnvokeZemConnectedHandler(unsigned instanceId) {
    ZEM_SDK::DispatchVoid(instanceId, [&](ZEM_SDK& sdk) { sdk.EnvokeZemConnectedHandler(); });
}
// Tells the application without taking the link down; the disconnect exports do that. Connected
// and disconnected notifications have separate threads, so a blocked callback of one kind does not
// delay the other.
ZEM_SDK_API void EnvokeZemDisconnectedHandler(unsigned instanceId) {
    ZEM_SDK::DispatchVoid(instanceId, [&](ZEM_SDK& sdk) { sdk.EnvokeZemDisconnectedHandler(); });
}

// ---- Messages ----

ZEM_SDK_API int ZEM_SDK_ProcessMessage(int msgId) {
    return ZEM_SDK::Dispatch(0, [&](ZEM_SDK& sdk) { return sdk.ProcessMessage(msgId); });
}
ZEM_SDK_API int ZEM_SDK_ProcessMessageFor(int instanceId, int msgId) {
    return ZEM_SDK::Dispatch(Id(instanceId), [&](ZEM_SDK& sdk) { return sdk.ProcessMessage(msgId); });
}

// len counts the characters to send and a terminator is not part of it: the ping passes its
// 8-character text to the message manager with length 8.
ZEM_SDK_API int ZEM_SDK_SendCustomMessage(const char* data, int len, bool waitResponse) {
    return ZEM_SDK::Dispatch(0, [&](ZEM_SDK& sdk) { return sdk.SendCustomMessage(data, len, waitResponse); });
}
ZEM_SDK_API int ZEM_SDK_SendCustomMessageFor(int instanceId, const char* data, int len, bool waitResponse) {
    return ZEM_SDK::Dispatch(Id(instanceId),
                             [&](ZEM_SDK& sdk) { return sdk.SendCustomMessage(data, len, waitResponse); });
}

ZEM_SDK_API int ZEM_SDK_SetProcessMessageAsyncMode(void) {
    return ZEM_SDK::Dispatch(0, [&](ZEM_SDK& sdk) { return sdk.SetProcessMessageAsyncMode(); });
}
ZEM_SDK_API int ZEM_SDK_SetProcessMessageAsyncModeFor(int instanceId) {
    return ZEM_SDK::Dispatch(Id(instanceId), [&](ZEM_SDK& sdk) { return sdk.SetProcessMessageAsyncMode(); });
}

ZEM_SDK_API int ZEM_SDK_SetProcessMessageSyncMode(void) {
    return ZEM_SDK::Dispatch(0, [&](ZEM_SDK& sdk) { return sdk.SetProcessMessageSyncMode(); });
}
ZEM_SDK_API int ZEM_SDK_SetProcessMessageSyncModeFor(int instanceId) {
    return ZEM_SDK::Dispatch(Id(instanceId), [&](ZEM_SDK& sdk) { return sdk.SetProcessMessageSyncMode(); });
}

// The type of the callback selects the member overload: this one has no instance id or user data,
// the form below passes both.
ZEM_SDK_API int ZEM_SDK_SetMessageCallBack(ZEM_SDK_MessageCallBack cb) {
    return ZEM_SDK::Dispatch(0, [&](ZEM_SDK& sdk) { return sdk.SetMessageCallBack(cb); });
}
ZEM_SDK_API int ZEM_SDK_SetMessageCallBackWithInstanceId(int instanceId,
                                                         ZEM_SDK_MessageCallBackWithInstanceId cb,
                                                         void* userData) {
    return ZEM_SDK::Dispatch(Id(instanceId),
                             [&](ZEM_SDK& sdk) { return sdk.SetMessageCallBack(cb, userData); });
}

// Connect hands the threshold to the message manager again before it opens the link: for instance
// 0 together with the plain callback, for every other instance with the callback that takes an
// instance id.
ZEM_SDK_API int ZEM_SDK_SetBatteryNotifyThreshold(int levelPercent, ZEM_SDK_BatteryCallBack cb) {
    return ZEM_SDK::Dispatch(0,
                             [&](ZEM_SDK& sdk) { return sdk.SetBatteryNotifyThreshold(levelPercent, cb); });
}
ZEM_SDK_API int ZEM_SDK_SetBatteryNotifyThresholdFor(int instanceId, int levelPercent,
                                                     ZEM_SDK_BatteryCallBackWithInstanceId cb) {
    return ZEM_SDK::Dispatch(Id(instanceId),
                             [&](ZEM_SDK& sdk) { return sdk.SetBatteryNotifyThreshold(levelPercent, cb); });
}

// Connect and Reconnect read the connect and receive time-outs at the moment they run, so values
// meant for a connection have to be set before it is made.
ZEM_SDK_API int ZEM_SDK_SetCommTimeouts(TAG_SETTINGS_COMM_TIMEOUTS timeouts) {
    return ZEM_SDK::Dispatch(0, [&](ZEM_SDK& sdk) { return sdk.SetCommTimeouts(timeouts); });
}
ZEM_SDK_API int ZEM_SDK_SetCommTimeoutsFor(int instanceId, TAG_SETTINGS_COMM_TIMEOUTS timeouts) {
    return ZEM_SDK::Dispatch(Id(instanceId), [&](ZEM_SDK& sdk) { return sdk.SetCommTimeouts(timeouts); });
}

ZEM_SDK_API TAG_SETTINGS_COMM_TIMEOUTS ZEM_SDK_GetCommTimeouts(void) {
    // The result is a whole record, which leaves no room for an error code; hence DispatchRecord
    // in place of Dispatch. A caller cannot tell from a result code that the id named no instance.
    return ZEM_SDK::DispatchRecord<TAG_SETTINGS_COMM_TIMEOUTS>(
        0, [&](ZEM_SDK& sdk) { return sdk.GetCommTimeouts(); });
}
ZEM_SDK_API TAG_SETTINGS_COMM_TIMEOUTS ZEM_SDK_GetCommTimeoutsFor(int instanceId) {
    return ZEM_SDK::DispatchRecord<TAG_SETTINGS_COMM_TIMEOUTS>(
        Id(instanceId), [&](ZEM_SDK& sdk) { return sdk.GetCommTimeouts(); });
}

// Takes the unsigned id as it is, like the two notification exports above.
ZEM_SDK_API int BytesAreAvailableForRead(unsigned instanceId) {
    return ZEM_SDK::Dispatch(instanceId, [&](ZEM_SDK& sdk) { return sdk.BytesAreAvailableForRead(); });
}

// ---- Parameters ----

ZEM_SDK_API int ZEM_SDK_SetParam(int paramId, const char* data, int len) {
    return ZEM_SDK::Dispatch(0, [&](ZEM_SDK& sdk) { return sdk.SetParam(paramId, data, len); });
}
ZEM_SDK_API int ZEM_SDK_SetParamFor(int instanceId, int paramId, const char* data, int len) {
    return ZEM_SDK::Dispatch(Id(instanceId), [&](ZEM_SDK& sdk) { return sdk.SetParam(paramId, data, len); });
}

ZEM_SDK_API int ZEM_SDK_AddParam(int paramId, const char* data, int len) {
    return ZEM_SDK::Dispatch(0, [&](ZEM_SDK& sdk) { return sdk.AddParam(paramId, data, len); });
}
ZEM_SDK_API int ZEM_SDK_AddParamFor(int instanceId, int paramId, const char* data, int len) {
    return ZEM_SDK::Dispatch(Id(instanceId), [&](ZEM_SDK& sdk) { return sdk.AddParam(paramId, data, len); });
}

ZEM_SDK_API int ZEM_SDK_GetParam(int paramId, char* data, int* len) {
    return ZEM_SDK::Dispatch(0, [&](ZEM_SDK& sdk) { return sdk.GetParam(paramId, data, len); });
}
ZEM_SDK_API int ZEM_SDK_GetParamFor(int instanceId, int paramId, char* data, int* len) {
    return ZEM_SDK::Dispatch(Id(instanceId), [&](ZEM_SDK& sdk) { return sdk.GetParam(paramId, data, len); });
}

ZEM_SDK_API int ZEM_SDK_ResetParam(int paramId) {
    return ZEM_SDK::Dispatch(0, [&](ZEM_SDK& sdk) { return sdk.ResetParam(paramId); });
}
ZEM_SDK_API int ZEM_SDK_ResetParamFor(int instanceId, int paramId) {
    return ZEM_SDK::Dispatch(Id(instanceId), [&](ZEM_SDK& sdk) { return sdk.ResetParam(paramId); });
}

ZEM_SDK_API int ZEM_SDK_GetParamLen(int paramId) {
    return ZEM_SDK::Dispatch(0, [&](ZEM_SDK& sdk) { return sdk.GetParamLen(paramId); });
}
ZEM_SDK_API int ZEM_SDK_GetParamLenFor(int instanceId, int paramId) {
    return ZEM_SDK::Dispatch(Id(instanceId), [&](ZEM_SDK& sdk) { return sdk.GetParamLen(paramId); });
}

ZEM_SDK_API int ZEM_SDK_LockParam(void) {
    return ZEM_SDK::Dispatch(0, [&](ZEM_SDK& sdk) { return sdk.LockParam(); });
}
ZEM_SDK_API int ZEM_SDK_LockParamFor(int instanceId) {
    return ZEM_SDK::Dispatch(Id(instanceId), [&](ZEM_SDK& sdk) { return sdk.LockParam(); });
}

ZEM_SDK_API int ZEM_SDK_UnlockParam(void) {
    return ZEM_SDK::Dispatch(0, [&](ZEM_SDK& sdk) { return sdk.UnlockParam(); });
}
ZEM_SDK_API int ZEM_SDK_UnlockParamFor(int instanceId) {
    return ZEM_SDK::Dispatch(Id(instanceId), [&](ZEM_SDK& sdk) { return sdk.UnlockParam(); });
}

// ---- Attributes ----

ZEM_SDK_API int ZEM_SDK_SetAttribute(int attrId, const char* data, int len) {
    return ZEM_SDK::Dispatch(0, [&](ZEM_SDK& sdk) { return sdk.SetAttribute(attrId, data, len); });
}
ZEM_SDK_API int ZEM_SDK_SetAttributeFor(int instanceId, int attrId, const char* data, int len) {
    return ZEM_SDK::Dispatch(Id(instanceId),
                             [&](ZEM_SDK& sdk) { return sdk.SetAttribute(attrId, data, len); });
}

// len works both ways: on the call it is the room in data, on success the length written. The
// validation check, for instance, offers room for 2 and gets 1 back for a stored "N". Don't count
// on a terminator; DoPing keeps a character free and adds its own.
ZEM_SDK_API int ZEM_SDK_GetAttribute(int attrId, char* data, int* len) {
    return ZEM_SDK::Dispatch(0, [&](ZEM_SDK& sdk) { return sdk.GetAttribute(attrId, data, len); });
}
ZEM_SDK_API int ZEM_SDK_GetAttributeFor(int instanceId, int attrId, char* data, int* len) {
    return ZEM_SDK::Dispatch(Id(instanceId),
                             [&](ZEM_SDK& sdk) { return sdk.GetAttribute(attrId, data, len); });
}

// Lets a caller size its buffer before reading. ReadAttributeBytes does the same with the data
// manager's length and takes zero or less to mean that there is no value.
ZEM_SDK_API int ZEM_SDK_GetAttributeLen(int attrId) {
    return ZEM_SDK::Dispatch(0, [&](ZEM_SDK& sdk) { return sdk.GetAttributeLen(attrId); });
}
ZEM_SDK_API int ZEM_SDK_GetAttributeLenFor(int instanceId, int attrId) {
    return ZEM_SDK::Dispatch(Id(instanceId), [&](ZEM_SDK& sdk) { return sdk.GetAttributeLen(attrId); });
}

// ---- Tags ----

ZEM_SDK_API int ZEM_SDK_AddTagParam(MESSAGE_ID msgId, int tagId, const unsigned char* data, int len) {
    // The number of arguments picks the SetTagData overload: four here, five in the forms with a
    // flag, where emvFlag stands between the tag id and the data.
    return ZEM_SDK::Dispatch(0, [&](ZEM_SDK& sdk) { return sdk.SetTagData(msgId, tagId, data, len); });
}
ZEM_SDK_API int ZEM_SDK_AddTagParamFor(int instanceId, MESSAGE_ID msgId, int tagId, const unsigned char* data,
                                       int len) {
    return ZEM_SDK::Dispatch(Id(instanceId),
                             [&](ZEM_SDK& sdk) { return sdk.SetTagData(msgId, tagId, data, len); });
}

ZEM_SDK_API int ZEM_SDK_AddTagParamWithFlag(MESSAGE_ID msgId, int tagId, int emvFlag,
                                            const unsigned char* data, int len) {
    return ZEM_SDK::Dispatch(0,
                             [&](ZEM_SDK& sdk) { return sdk.SetTagData(msgId, tagId, emvFlag, data, len); });
}
ZEM_SDK_API int ZEM_SDK_AddTagParamWithFlagFor(int instanceId, MESSAGE_ID msgId, int tagId, int emvFlag,
                                               const unsigned char* data, int len) {
    return ZEM_SDK::Dispatch(Id(instanceId),
                             [&](ZEM_SDK& sdk) { return sdk.SetTagData(msgId, tagId, emvFlag, data, len); });
}

ZEM_SDK_API int ZEM_SDK_GetTagParam(MESSAGE_ID msgId, unsigned char* data, int* len) {
    return ZEM_SDK::Dispatch(0, [&](ZEM_SDK& sdk) { return sdk.GetTagData(msgId, data, len); });
}
ZEM_SDK_API int ZEM_SDK_GetTagParamFor(int instanceId, MESSAGE_ID msgId, unsigned char* data, int* len) {
    return ZEM_SDK::Dispatch(Id(instanceId), [&](ZEM_SDK& sdk) { return sdk.GetTagData(msgId, data, len); });
}

ZEM_SDK_API int ZEM_SDK_GetTagParamAndFlagsFor(int instanceId, MESSAGE_ID msgId, unsigned char* data,
                                               int* len, int* emvFlag, int* format) {
    // emvFlag and format may each be null, and then that value is simply not reported.
    return TakeTag(Id(instanceId), msgId, data, len, emvFlag, format);
}
ZEM_SDK_API int ZEM_SDK_GetTagParamAndFlags(MESSAGE_ID msgId, unsigned char* data, int* len, int* emvFlag,
                                            int* format) {
    return TakeTag(0, msgId, data, len, emvFlag, format);
}

ZEM_SDK_API int ZEM_SDK_GetTagParamAndFlagFor(int instanceId, MESSAGE_ID msgId, unsigned char* data, int* len,
                                              int* emvFlag) {
    // This form has no format parameter, so a local takes the value and is thrown away on return.
    // Its start value is the same -1 that TakeTag sets for a format not found.
    int format = -1;  // dropped
    return TakeTag(Id(instanceId), msgId, data, len, emvFlag, &format);
}
ZEM_SDK_API int ZEM_SDK_GetTagParamAndFlag(MESSAGE_ID msgId, unsigned char* data, int* len, int* emvFlag) {
    int format = -1;  // dropped
    return TakeTag(0, msgId, data, len, emvFlag, &format);
}

// Like the reading exports, it is asked by message alone and takes no tag id.
ZEM_SDK_API int ZEM_SDK_GetTagParamLen(MESSAGE_ID msgId) {
    return ZEM_SDK::Dispatch(0, [&](ZEM_SDK& sdk) { return sdk.GetTagDataLen(msgId); });
}
ZEM_SDK_API int ZEM_SDK_GetTagParamLenFor(int instanceId, MESSAGE_ID msgId) {
    return ZEM_SDK::Dispatch(Id(instanceId), [&](ZEM_SDK& sdk) { return sdk.GetTagDataLen(msgId); });
}

// The tag id is unsigned here but int in the exports that add a tag, so a negative value passed in
// converts by wrapping, as in Id.
ZEM_SDK_API int ZEM_SDK_ResetTagParam(MESSAGE_ID msgId, unsigned tagId) {
    return ZEM_SDK::Dispatch(0, [&](ZEM_SDK& sdk) { return sdk.ResetTagData(msgId, tagId); });
}
ZEM_SDK_API int ZEM_SDK_ResetTagParamFor(int instanceId, MESSAGE_ID msgId, unsigned tagId) {
    return ZEM_SDK::Dispatch(Id(instanceId), [&](ZEM_SDK& sdk) { return sdk.ResetTagData(msgId, tagId); });
}

}  // extern "C"

// Natives of ZEM_API for instances, the version, messages, the connection and its time-outs, the
// callback registrations, the processing modes, custom messages and logging.
#include <mutex>

#include "java/CommSettings.h"
#include "java/JavaCallbacks.h"
#include "java/JniSupport.h"
#include "ZEM_SDK.h"

using namespace zem_java;

namespace {

// Filled by the first GetVersion call that succeeds and then reused by later calls. It has to be a
// global reference, since a local one dies when the native that made it returns.
jobject version = nullptr;  // global reference to the version string, under gVarMutex

// Shared by both connect natives. The settings are read before the id is looked at, so a null
// settings object gives RESULT_ERROR_PARAMETER whatever the id is. With good settings, id 0 goes
// to ZEM_SDK_Connect, id 3 to ZEM_SDK_ConnectFor(3, ...), and id -1 ends in RESULT_ERROR_JVM
// without a call to the SDK.
jint Connect(JNIEnv* env, jint instanceId, jobject settings) {
    if (settings == nullptr) return RESULT_ERROR_PARAMETER;
    JavaCommSettings fields(env, settings);
    // Leaves before any field is used: with an exception pending, most JNI calls are not allowed,
    // and Java sees the exception as soon as the native returns.
    if (!fields.found()) return RESULT_ERROR_JVM;  // NoSuchFieldError pending
    TAG_SETTINGS_COMMUNICATION record;
    const int built = BuildCommSettings(fields, record);
    // The builder's own code goes back to Java unchanged, and the record reaches the SDK only
    // after the builder has reported success.
    if (built != RESULT_SUCCESS) return built;
    if (instanceId == 0) return ZEM_SDK_Connect(record);
    if (instanceId > 0) return ZEM_SDK_ConnectFor(instanceId, record);
    return RESULT_ERROR_JVM;
}

// Works for both time-out setters. Only id 0 takes the plain call; any other id, a negative one
// included, is handed to the SDK, which decides about it. Connect, by contrast, turns negative ids
// away itself.
jint SetCommTimeouts(JNIEnv* env, jint instanceId, jobject timeouts) {
    if (timeouts == nullptr) return RESULT_ERROR_PARAMETER;
    // The braces value-initialize the record, so a plain member that ReadCommTimeouts did not set
    // would be zero rather than indeterminate.
    TAG_SETTINGS_COMM_TIMEOUTS record{};
    if (!ReadCommTimeouts(env, timeouts, record)) return RESULT_ERROR_JVM;  // NoSuchFieldError pending
    return instanceId == 0 ? ZEM_SDK_SetCommTimeouts(record) : ZEM_SDK_SetCommTimeoutsFor(instanceId, record);
}

// A text argument that may be null (the C interface reads null as the empty name): false when it
// cannot be read. `text` is then null or points into `bytes`.
bool OptionalModifiedUtf8(JNIEnv* env, jstring value, WipedBytes& bytes, const char*& text) {
    // Keeps a null string apart from a failed read: both leave no text, but null is a valid
    // argument and only the failure may stop the caller.
    switch (ModifiedUtf8(env, value, bytes)) {
        case JavaRead::Null:
            text = nullptr;
            return true;
        case JavaRead::Failed:
            return false;
        case JavaRead::Ok:
            // The pointer is good only while `bytes` lives and is not refilled, so callers declare
            // the buffer in their own frame, outside the call that uses the text.
            text = bytes.data();
            return true;
    }
    // Every listed case returns, so this is reached only by a value outside the three, which then
    // counts as a failed read.
    return false;
}

// An instance name: null is the empty name; each character cut to 8 bits.
bool InstanceName(JNIEnv* env, jstring name, WipedBytes& bytes) {
    switch (NarrowString(env, name, bytes)) {
        case JavaRead::Null:
            // Gives the null name a buffer of its own, so callers can pass bytes.data() without a
            // special case. If the allocation fails, the name counts as unreadable.
            return bytes.Allocate(0);
        case JavaRead::Failed:
            return false;
        case JavaRead::Ok:
            return true;
    }
    return false;
}

// LogOut(For): the module may be null; the text is logged as it is, through "%s".
template <typename Log>
jint LogText(JNIEnv* env, jstring module, jstring text, Log log) {
    // Declared in this scope because moduleText may point into it and is still used by the lambda
    // below.
    WipedBytes moduleBytes;
    const char* moduleText = nullptr;
    if (!OptionalModifiedUtf8(env, module, moduleBytes, moduleText)) return RESULT_ERROR_JVM;
    // The length is ignored because `log` takes the line as a C string. Since `log` yields no
    // result, the lambda reports RESULT_SUCCESS once the line has been handed over.
    return WithBytes(env, text, &ModifiedUtf8, [&](const char* line, int) {
        log(moduleText, line);
        return RESULT_SUCCESS;
    });
}

}  // namespace

// ---- Instances and version ----

JNIEXPORT jint JNICALL ZEM_API_NATIVE(ZEM_1SDK_1Initialize)(JNIEnv* env, jclass cls) {
    // Must succeed before the SDK is started; otherwise the call ends here and ZEM_SDK_Initialize
    // is not reached.
    if (!InitializeGlobalVariable(env, cls)) return RESULT_ERROR_JVM;
    return ZEM_SDK_Initialize();
}

JNIEXPORT jint JNICALL ZEM_API_NATIVE(ZEM_1SDK_1InitializeInstance)(JNIEnv* env, jclass cls, jstring name) {
    // Repeated here so that a program may start with a named instance without having called the
    // plain initialize native first.
    if (!InitializeGlobalVariable(env, cls)) return RESULT_ERROR_JVM;
    WipedBytes bytes;
    if (!InstanceName(env, name, bytes)) return RESULT_ERROR;
    return ZEM_SDK_InitializeInstance(bytes.data());
}

JNIEXPORT jint JNICALL ZEM_API_NATIVE(ZEM_1SDK_1SetInstanceName)(JNIEnv* env, jclass, jint instanceId,
                                                                 jstring name) {
    WipedBytes bytes;
    if (!InstanceName(env, name, bytes)) return RESULT_ERROR_JVM;
    // No result is taken from this call: the success returned below says only that the name could
    // be read and was passed on.
    ZEM_SDK_SetInstanceName(instanceId, bytes.data());
    return RESULT_SUCCESS;
}

// Refused inside a callback (-4): the callback's own instance would be shut down under it.
JNIEXPORT jint JNICALL ZEM_API_NATIVE(ZEM_1SDK_1Shutdown)(JNIEnv*, jclass) {
    // Asks about every instance because this shutdown names none; the native that shuts down a
    // single instance asks about its own id instead.
    if (InsideCallbackOf(kEveryInstance)) return RESULT_ERROR_BUSY;
    return ZEM_SDK_Shutdown();
}

JNIEXPORT jstring JNICALL ZEM_API_NATIVE(GetVersion)(JNIEnv* env, jclass) {
    // Fetched before the lock is taken, so VarMutex is not held during a call into the SDK. The
    // text is used only while nothing is cached yet.
    const char* text = ZEM_SDK_GetVersion();
    // Covers the test, the creation and the store together. Without it, two first callers could
    // each make a global reference, and the one overwritten would never be deleted.
    std::lock_guard<std::mutex> lock(VarMutex());
    if (version == nullptr) {
        // A null text from the SDK becomes an empty string, which is cached like any other
        // version.
        jstring built = NewWidenedString(env, text != nullptr ? text : "");
        // `version` is still null on this path, so a later call tries again.
        if (built == nullptr) return nullptr;
        version = env->NewGlobalRef(built);
        // Released before the global reference is checked, so the local one is dropped whether or
        // not NewGlobalRef succeeded.
        env->DeleteLocalRef(built);
        if (version == nullptr) return nullptr;
    }
    // The caller gets a local reference of its own, which the JVM releases in the usual way, while
    // the global one stays with the binding.
    return static_cast<jstring>(env->NewLocalRef(version));
}

// ---- Messages ----

JNIEXPORT jint JNICALL ZEM_API_NATIVE(ZEM_1SDK_1ProcessMessage)(JNIEnv*, jclass, jint msgId) {
    return ZEM_SDK_ProcessMessage(msgId);
}

JNIEXPORT jint JNICALL ZEM_API_NATIVE(ZEM_1SDK_1ProcessMessageFor)(JNIEnv*, jclass, jint instanceId,
                                                                   jint msgId) {
    return ZEM_SDK_ProcessMessageFor(instanceId, msgId);
}

JNIEXPORT jint JNICALL ZEM_API_NATIVE(ZEM_1SDK_1SendCustomMessage)(JNIEnv* env, jclass, jstring text,
                                                                   jboolean waitResponse) {
    return WithBytes(env, text, &ModifiedUtf8, [&](const char* data, int len) {
        // The comparison with JNI_FALSE turns the jboolean, an 8-bit number, into a C++ bool: 0 is
        // false and every other value is true.
        return ZEM_SDK_SendCustomMessage(data, len, waitResponse != JNI_FALSE);
    });
}

JNIEXPORT jint JNICALL ZEM_API_NATIVE(ZEM_1SDK_1SendCustomMessageFor)(JNIEnv* env, jclass, jint instanceId,
                                                                      jstring text, jboolean waitResponse) {
    return WithBytes(env, text, &ModifiedUtf8, [&](const char* data, int len) {
        return ZEM_SDK_SendCustomMessageFor(instanceId, data, len, waitResponse != JNI_FALSE);
    });
}

JNIEXPORT jint JNICALL ZEM_API_NATIVE(ZEM_1SDK_1SetProcessMessageAsyncMode)(JNIEnv*, jclass) {
    return ZEM_SDK_SetProcessMessageAsyncMode();
}

JNIEXPORT jint JNICALL ZEM_API_NATIVE(ZEM_1SDK_1SetProcessMessageAsyncModeFor)(JNIEnv*, jclass,
                                                                               jint instanceId) {
    return ZEM_SDK_SetProcessMessageAsyncModeFor(instanceId);
}

JNIEXPORT jint JNICALL ZEM_API_NATIVE(ZEM_1SDK_1SetProcessMessageSyncMode)(JNIEnv*, jclass) {
    return ZEM_SDK_SetProcessMessageSyncMode();
}

JNIEXPORT jint JNICALL ZEM_API_NATIVE(ZEM_1SDK_1SetProcessMessageSyncModeFor)(JNIEnv*, jclass,
                                                                              jint instanceId) {
    return ZEM_SDK_SetProcessMessageSyncModeFor(instanceId);
}

// ---- Connection ----

JNIEXPORT jint JNICALL ZEM_API_NATIVE(ZEM_1SDK_1Connect)(JNIEnv* env, jclass, jobject settings) {
    return Connect(env, 0, settings);
}

JNIEXPORT jint JNICALL ZEM_API_NATIVE(ZEM_1SDK_1ConnectFor)(JNIEnv* env, jclass, jint instanceId,
                                                            jobject settings) {
    // The id is passed on as it came, so 0 here has the same effect as the plain connect native.
    return Connect(env, instanceId, settings);
}

JNIEXPORT jint JNICALL ZEM_API_NATIVE(ZEM_1SDK_1Reconnect)(JNIEnv*, jclass) {
    return ZEM_SDK_Reconnect();
}

JNIEXPORT jint JNICALL ZEM_API_NATIVE(ZEM_1SDK_1ReconnectFor)(JNIEnv*, jclass, jint instanceId) {
    return ZEM_SDK_ReconnectFor(instanceId);
}

JNIEXPORT jint JNICALL ZEM_API_NATIVE(ZEM_1SDK_1Disconnect)(JNIEnv*, jclass) {
    return ZEM_SDK_Disconnect();
}

JNIEXPORT jint JNICALL ZEM_API_NATIVE(ZEM_1SDK_1DisconnectFor)(JNIEnv*, jclass, jint instanceId) {
    return ZEM_SDK_DisconnectFor(instanceId);
}

JNIEXPORT jint JNICALL ZEM_API_NATIVE(ZEM_1SDK_1Get_1Connection_1Status)(JNIEnv*, jclass) {
    return ZEM_SDK_GetConnectionStatus();
}

JNIEXPORT jint JNICALL ZEM_API_NATIVE(ZEM_1SDK_1Get_1Connection_1StatusFor)(JNIEnv*, jclass,
                                                                            jint instanceId) {
    return ZEM_SDK_GetConnectionStatusFor(instanceId);
}

// ---- Time-outs ----

JNIEXPORT jint JNICALL ZEM_API_NATIVE(ZEM_1SDK_1SetCommTimeouts)(JNIEnv* env, jclass, jobject timeouts) {
    return SetCommTimeouts(env, 0, timeouts);
}

JNIEXPORT jint JNICALL ZEM_API_NATIVE(ZEM_1SDK_1SetCommTimeoutsFor)(JNIEnv* env, jclass, jint instanceId,
                                                                    jobject timeouts) {
    return SetCommTimeouts(env, instanceId, timeouts);
}

JNIEXPORT jint JNICALL ZEM_API_NATIVE(ZEM_1SDK_1GetCommTimeoutConnect)(JNIEnv*, jclass) {
    // Reads the whole record for instance 0 and returns one member. The connect, send and receive
    // getters each make their own read, so values fetched one after another may straddle a change
    // made by another thread.
    return static_cast<jint>(ZEM_SDK_GetCommTimeoutsFor(0).ConnectTimeout);
}

JNIEXPORT jint JNICALL ZEM_API_NATIVE(ZEM_1SDK_1GetCommTimeoutSend)(JNIEnv*, jclass) {
    return static_cast<jint>(ZEM_SDK_GetCommTimeoutsFor(0).SendTimeout);
}

JNIEXPORT jint JNICALL ZEM_API_NATIVE(ZEM_1SDK_1GetCommTimeoutReceive)(JNIEnv*, jclass) {
    return static_cast<jint>(ZEM_SDK_GetCommTimeoutsFor(0).ReceiveTimeout);
}

JNIEXPORT jint JNICALL ZEM_API_NATIVE(ZEM_1SDK_1GetCommTimeoutConnectFor)(JNIEnv*, jclass, jint instanceId) {
    return static_cast<jint>(ZEM_SDK_GetCommTimeoutsFor(instanceId).ConnectTimeout);
}

JNIEXPORT jint JNICALL ZEM_API_NATIVE(ZEM_1SDK_1GetCommTimeoutSendFor)(JNIEnv*, jclass, jint instanceId) {
    return static_cast<jint>(ZEM_SDK_GetCommTimeoutsFor(instanceId).SendTimeout);
}

JNIEXPORT jint JNICALL ZEM_API_NATIVE(ZEM_1SDK_1GetCommTimeoutReceiveFor)(JNIEnv*, jclass, jint instanceId) {
    return static_cast<jint>(ZEM_SDK_GetCommTimeoutsFor(instanceId).ReceiveTimeout);
}

// ---- Callback registration ----

JNIEXPORT jint JNICALL ZEM_API_NATIVE(ZEM_1SDK_1SetMessageCallBack)(JNIEnv*, jclass) {
    // There is no enable argument here, unlike the connected and disconnected notifications, so
    // this native can only register the callback, not remove it.
    return ZEM_SDK_SetMessageCallBack(&PinPadCallBack);
}

JNIEXPORT jint JNICALL ZEM_API_NATIVE(ZEM_1SDK_1SetMessageCallBackFor)(JNIEnv*, jclass, jint instanceId) {
    return ZEM_SDK_SetMessageCallBackWithInstanceId(instanceId, &PinPadCallBackWithInstanceId, nullptr);
}

JNIEXPORT jint JNICALL ZEM_API_NATIVE(ZEM_1SDK_1SetBatteryNotifyThreshold)(JNIEnv*, jclass,
                                                                           jint levelPercent) {
    // The level is not range-checked here; the SDK receives it as given and its answer is
    // returned.
    return ZEM_SDK_SetBatteryNotifyThreshold(levelPercent, &funZEM_SDK_BatteryCallback);
}

JNIEXPORT jint JNICALL ZEM_API_NATIVE(ZEM_1SDK_1SetNotifyZemConnected)(JNIEnv*, jclass, jint enable) {
    // Any nonzero `enable` registers the callback, and 0 passes a null pointer in its place. The
    // three other connected and disconnected natives follow the same rule.
    return ZEM_SDK_SetNotifyZemConnected(enable != 0 ? &ConnectedCallBack : nullptr);
}

JNIEXPORT jint JNICALL ZEM_API_NATIVE(ZEM_1SDK_1SetNotifyZemConnectedFor)(JNIEnv*, jclass, jint instanceId,
                                                                          jint enable) {
    return ZEM_SDK_SetNotifyZemConnectedFor(instanceId,
                                            enable != 0 ? &ConnectedCallBackWithInstance : nullptr, nullptr);
}

JNIEXPORT jint JNICALL ZEM_API_NATIVE(ZEM_1SDK_1SetNotifyZemDisconnected)(JNIEnv*, jclass, jint enable) {
    return ZEM_SDK_SetNotifyZemDisconnected(enable != 0 ? &DisconnectedCallBack : nullptr);
}

JNIEXPORT jint JNICALL ZEM_API_NATIVE(ZEM_1SDK_1SetNotifyZemDisconnectedFor)(JNIEnv*, jclass, jint instanceId,
                                                                             jint enable) {
    return ZEM_SDK_SetNotifyZemDisconnectedFor(
        instanceId, enable != 0 ? &DisconnectedCallBackWithInstance : nullptr, nullptr);
}

// ---- Logging ----

JNIEXPORT void JNICALL ZEM_API_NATIVE(ZEM_1SDK_1SetLogCallBack)(JNIEnv* env, jclass cls, jint enable) {
    // Done here too, so logging can be switched on before an initialize native has run. On failure
    // the native returns with the log callback left as it was, and having no result, it returns no
    // code to Java.
    if (!InitializeGlobalVariable(env, cls)) return;
    ZEM_SDK_SetLogCallBack(enable != 0 ? &Lout_callback : nullptr);
}

JNIEXPORT void JNICALL ZEM_API_NATIVE(ZEM_1SDK_1SetDefaultLogLevel)(JNIEnv*, jclass, jint level) {
    ZEM_SDK_SetDefaultLogLevel(level);
}

JNIEXPORT jint JNICALL ZEM_API_NATIVE(ZEM_1SDK_1SetModuleLogLevel)(JNIEnv* env, jclass, jstring module,
                                                                   jint level) {
    WipedBytes bytes;
    const char* name = nullptr;
    // A null module is not an error: `name` stays null and is passed on as such. Otherwise it
    // points into `bytes`, which lives until the native returns.
    if (!OptionalModifiedUtf8(env, module, bytes, name)) return RESULT_ERROR_JVM;
    ZEM_SDK_SetModuleLogLevel(name, level);
    return RESULT_SUCCESS;
}

JNIEXPORT jint JNICALL ZEM_API_NATIVE(ZEM_1SDK_1LogOut)(JNIEnv* env, jclass, jstring module, jint level,
                                                        jstring text) {
    // The fixed "%s" format keeps percent signs in the text from being read as conversions: a line
    // such as "50%d" is printed as it stands instead of making the logger look for an argument
    // that was not passed.
    return LogText(env, module, text,
                   [&](const char* name, const char* line) { ZEM_SDK_LogOut(name, level, "%s", line); });
}

JNIEXPORT jint JNICALL ZEM_API_NATIVE(ZEM_1SDK_1LogOutFor)(JNIEnv* env, jclass, jint instanceId,
                                                           jstring module, jint level, jstring text) {
    // The lambda adds the instance id and level, which LogText does not know about; capturing by
    // reference is fine because LogText finishes before this native returns.
    return LogText(env, module, text, [&](const char* name, const char* line) {
        ZEM_SDK_LogOutFor(instanceId, name, level, "%s", line);
    });
}

JNIEXPORT jint JNICALL ZEM_API_NATIVE(ZEM_1SDK_1SetTraceOutputFormatOption)(JNIEnv*, jclass, jint option) {
    // The option is forwarded unchecked, and the success below does not depend on its value.
    ZEM_SDK_SetTraceOutputFormatOption(option);
    return RESULT_SUCCESS;
}

#include "java/JavaCallbacks.h"

#include <array>
#include <atomic>
#include <cstring>
#include <string_view>

#include "base/JavaHooks.h"
#include "java/JniText.h"

namespace zem_java {

namespace {

// The nine callback methods, in the order of lookup: the five plain ones, then the four "For" ones.
// (JLogCallBack, JMessageCallBack, JBatteryLevelCallBack, JConnectedCallBack, JDisconnectedCallBack,
// JMessageCallBacks, JBatteryLevelCallBacks, JConnectedCallBacks, JDisconnectedCallBacks.)
enum Method {
    kLogOut,
    kEvent,
    kBattery,
    kConnected,
    kDisconnected,
    kEventFor,
    kBatteryFor,
    kConnectedFor,
    kDisconnectedFor,
    kMethodCount
};

struct MethodInfo {
    const char* name;
    const char* signature;
};

constexpr std::array<MethodInfo, kMethodCount> kMethods = {{
    {"LogOutCallBack", "(Ljava/lang/String;)V"},
    {"InvokeEventHandler", "(I)V"},
    {"InvokeBatteryEventHandler", "(III)V"},
    {"InvokeConnectedHandler", "()V"},
    {"InvokeDisconnectedHandler", "()V"},
    {"InvokeEventHandlerFor", "(II)V"},
    {"InvokeBatteryEventHandlerFor", "(IIII)V"},
    {"InvokeConnectedHandlerFor", "(I)V"},
    {"InvokeDisconnectedHandlerFor", "(I)V"},
}};

// Written under gVarMutex, each at most once; read without a lock by the callbacks.
std::atomic<jclass> ZEMSDKClass{nullptr};
std::array<std::atomic<jmethodID>, kMethodCount> methodIds{};

// The instance whose callback the calling thread runs: kOutside, or kUnknown for a callback that
// names no instance. Saved and put back around each call, since a log line may come inside another
// callback.
constexpr int kOutside = -2;
constexpr int kUnknown = -1;
thread_local int t_callbackOf = kOutside;

class CallbackScope {
  public:
    explicit CallbackScope(int instanceId) : m_previous(t_callbackOf) { t_callbackOf = instanceId; }
    ~CallbackScope() { t_callbackOf = m_previous; }
    CallbackScope(const CallbackScope&) = delete;
    CallbackScope& operator=(const CallbackScope&) = delete;

  private:
    const int m_previous;
};

// The calling thread's environment and the method to call, or false when the callback is dropped.
bool Prepare(Method method, JNIEnv*& env, jclass& cls, jmethodID& id) {
    auto* vm = static_cast<JavaVM*>(GetJavaVMPointer());
    if (vm == nullptr) return false;
    env = nullptr;
    if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_4) != JNI_OK || env == nullptr) return false;
    cls = ZEMSDKClass.load();
    id = methodIds[method].load();
    if (cls == nullptr || id == nullptr) return false;
    return !env->ExceptionCheck();
}

template <typename... Args>
void CallJava(Method method, int instanceId, Args... args) noexcept {
    JNIEnv* env;
    jclass cls;
    jmethodID id;
    if (!Prepare(method, env, cls, id)) return;
    CallbackScope scope(instanceId);
    env->CallStaticVoidMethod(cls, id, static_cast<jint>(args)...);
    if (env->ExceptionCheck()) env->ExceptionClear();
}

}  // namespace

bool InsideCallbackOf(int instanceId) {
    if (t_callbackOf == kOutside) return false;
    return instanceId == kEveryInstance || t_callbackOf == kUnknown || t_callbackOf == instanceId;
}

std::mutex& VarMutex() {
    static std::mutex* gVarMutex = new std::mutex;  // never destroyed: SDK threads may outlive exit
    return *gVarMutex;
}

bool InitializeGlobalVariable(JNIEnv* env, jclass cls) {
    std::lock_guard<std::mutex> lock(VarMutex());
    if (ZEMSDKClass.load() == nullptr) {
        if (cls == nullptr) return false;
        auto global = static_cast<jclass>(env->NewGlobalRef(cls));
        if (global == nullptr) return false;
        ZEMSDKClass.store(global);
    }
    jclass target = ZEMSDKClass.load();
    for (int m = 0; m < kMethodCount; ++m) {
        if (methodIds[m].load() != nullptr) continue;
        jmethodID id = env->GetStaticMethodID(target, kMethods[m].name, kMethods[m].signature);
        if (id == nullptr) return false;  // NoSuchMethodError pending: no further lookup
        methodIds[m].store(id);
    }
    return true;
}

void PinPadCallBack(int msgId) {
    CallJava(kEvent, 0, msgId);
}

void PinPadCallBackWithInstanceId(unsigned instanceId, int msgId, void* /*userData*/) {
    CallJava(kEventFor, static_cast<int>(instanceId), instanceId, msgId);
}

void funZEM_SDK_BatteryCallback(int levelPercent, BATTERY_STATE state, BATTERY_LEVEL_STATE levelState) {
    CallJava(kBattery, kUnknown, levelPercent, state, levelState);
}

void ConnectedCallBack() {
    CallJava(kConnected, 0);
}

void ConnectedCallBackWithInstance(unsigned instanceId, void* /*userData*/) {
    CallJava(kConnectedFor, static_cast<int>(instanceId), instanceId);
}

void DisconnectedCallBack() {
    CallJava(kDisconnected, 0);
}

void DisconnectedCallBackWithInstance(unsigned instanceId, void* /*userData*/) {
    CallJava(kDisconnectedFor, static_cast<int>(instanceId), instanceId);
}

void Lout_callback(const char* line) {
    if (line == nullptr) return;
    JNIEnv* env;
    jclass cls;
    jmethodID id;
    if (!Prepare(kLogOut, env, cls, id)) return;
    jstring text = NewStringFromUtf8(env, std::string_view(line, std::strlen(line)));
    if (text == nullptr) {
        if (env->ExceptionCheck()) env->ExceptionClear();  // our own OutOfMemoryError
        return;
    }
    {
        CallbackScope scope(kUnknown);
        env->CallStaticVoidMethod(cls, id, text);
    }
    if (env->ExceptionCheck()) env->ExceptionClear();
    env->DeleteLocalRef(text);
}

}  // namespace zem_java

// The library entry point, the class cache and the SDK callbacks of the Java binding, against a
// fake Java machine that records every JNI call. The machine and the class cache are process-wide
// and set once, so each test runs in a child process.
#include <gtest/gtest.h>
#include <jni.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ChildProcessCheck.h"
#include "java/JavaCallbacks.h"
#include "base/JavaHooks.h"
#include "ZEM_SDK.h"
#include "zemsdk_ZEM_API.h"

namespace {

struct Method {
    std::string name;
    int intArgs;  // the method's int arguments; -1: one String
};

// What the fake machine saw, and how it behaves.
struct Machine {
    bool attached = true;           // GetEnv answers JNI_OK, else JNI_EDETACHED
    bool pending = false;           // an exception is pending on the thread
    bool throwInCall = false;       // the called Java method throws
    bool noMemory = false;          // NewString and NewByteArray fail with OutOfMemoryError
    std::set<std::string> missing;  // methods GetStaticMethodID does not find
    std::vector<std::string> lookups;
    std::vector<std::string> calls;  // e.g. "InvokeEventHandlerFor(2,7)", "LogOutCallBack(<units>)"
    std::map<jobject, std::u16string> liveStrings;
    int cleared = 0;
    int globalRefs = 0;
    std::vector<std::string> inside;  // per call: which instances InsideCallbackOf names (0 to 4, every)
    bool nestLogLine = false;         // InvokeEventHandlerFor logs a line, as a native called there may
    std::vector<Method> methods;  // a method id is its index + 1
};

Machine g_machine;
int g_stringCount = 0;
char g_objects[64];  // addresses that serve as fake references
jclass const kClass = reinterpret_cast<jclass>(&g_objects[0]);

jboolean JNICALL ExceptionCheck(JNIEnv*) {
    return g_machine.pending ? JNI_TRUE : JNI_FALSE;
}
void JNICALL ExceptionClear(JNIEnv*) {
    g_machine.pending = false;
    ++g_machine.cleared;
}
jobject JNICALL NewGlobalRef(JNIEnv*, jobject obj) {
    ++g_machine.globalRefs;
    return obj;
}
void JNICALL DeleteGlobalRef(JNIEnv*, jobject) {
    --g_machine.globalRefs;
}
jobject JNICALL NewLocalRef(JNIEnv*, jobject obj) {
    return obj;
}
jbyteArray JNICALL NewByteArray(JNIEnv*, jsize) {
    if (g_machine.noMemory) {
        g_machine.pending = true;
        return nullptr;
    }
    return reinterpret_cast<jbyteArray>(&g_objects[63]);
}
void JNICALL SetByteArrayRegion(JNIEnv*, jbyteArray, jsize, jsize, const jbyte*) {}
void JNICALL DeleteLocalRef(JNIEnv*, jobject obj) {
    g_machine.liveStrings.erase(obj);
}

jmethodID JNICALL GetStaticMethodID(JNIEnv*, jclass cls, const char* name, const char* sig) {
    g_machine.lookups.push_back(name);
    if (cls != kClass || g_machine.missing.count(name)) {
        g_machine.pending = true;  // NoSuchMethodError
        return nullptr;
    }
    const std::string signature = sig;
    const int ints = signature == "(Ljava/lang/String;)V" ? -1 : static_cast<int>(signature.size()) - 3;
    g_machine.methods.push_back({name, ints});
    return reinterpret_cast<jmethodID>(g_machine.methods.size());
}

jstring JNICALL NewString(JNIEnv*, const jchar* units, jsize len) {
    if (g_machine.noMemory) {
        g_machine.pending = true;
        return nullptr;
    }
    auto text = reinterpret_cast<jstring>(&g_objects[1 + g_stringCount++ % 60]);
    g_machine.liveStrings[text] = std::u16string(reinterpret_cast<const char16_t*>(units), len);
    return text;
}

std::string Units(const std::u16string& text) {
    std::string shown;
    for (char16_t u : text) {
        char hex[8];
        std::snprintf(hex, sizeof hex, u < 0x80 && u >= 0x20 ? "%c" : "<%04X>", static_cast<unsigned>(u));
        shown += hex;
    }
    return shown;
}

// The C++ CallStaticVoidMethod of jni.h calls this form.
void JNICALL CallStaticVoidMethodV(JNIEnv*, jclass cls, jmethodID id, va_list args) {
    const Method& method = g_machine.methods.at(reinterpret_cast<std::size_t>(id) - 1);
    std::string call = method.name + "(";
    if (method.intArgs < 0) {
        jobject text = va_arg(args, jobject);
        auto found = g_machine.liveStrings.find(text);
        call += found != g_machine.liveStrings.end() ? Units(found->second) : "<dead reference>";
    }
    for (int i = 0; i < method.intArgs; ++i) call += (i ? "," : "") + std::to_string(va_arg(args, jint));
    g_machine.calls.push_back(call + (cls == kClass ? ")" : ") on another class"));
    auto recordInside = [] {
        std::string inside;
        for (int instance = 0; instance <= 4; ++instance)
            if (zem_java::InsideCallbackOf(instance)) inside += std::to_string(instance);
        if (zem_java::InsideCallbackOf(zem_java::kEveryInstance)) inside += "*";
        g_machine.inside.push_back(inside);
    };
    recordInside();
    if (g_machine.nestLogLine && method.name == "InvokeEventHandlerFor") {
        g_machine.nestLogLine = false;
        zem_java::Lout_callback("nested");
        recordInside();  // back in the message callback
    }
    if (g_machine.throwInCall) g_machine.pending = true;
}

JNINativeInterface_ MakeEnvTable() {
    JNINativeInterface_ table{};
    table.ExceptionCheck = &ExceptionCheck;
    table.ExceptionClear = &ExceptionClear;
    table.NewGlobalRef = &NewGlobalRef;
    table.DeleteGlobalRef = &DeleteGlobalRef;
    table.NewLocalRef = &NewLocalRef;
    table.NewByteArray = &NewByteArray;
    table.SetByteArrayRegion = &SetByteArrayRegion;
    table.DeleteLocalRef = &DeleteLocalRef;
    table.GetStaticMethodID = &GetStaticMethodID;
    table.NewString = &NewString;
    table.CallStaticVoidMethodV = &CallStaticVoidMethodV;
    return table;
}
const JNINativeInterface_ g_envTable = MakeEnvTable();
JNIEnv g_env = [] {
    JNIEnv env;
    env.functions = &g_envTable;
    return env;
}();

jint JNICALL GetEnv(JavaVM*, void** penv, jint version) {
    if (version != JNI_VERSION_1_4 || !g_machine.attached) return JNI_EDETACHED;
    *penv = &g_env;
    return JNI_OK;
}

JNIInvokeInterface_ MakeVmTable() {
    JNIInvokeInterface_ table{};
    table.GetEnv = &GetEnv;
    return table;
}
const JNIInvokeInterface_ g_vmTable = MakeVmTable();
JavaVM g_vm{&g_vmTable};
JavaVM g_otherVm{&g_vmTable};

using Calls = std::vector<std::string>;

void FireEveryCallback() {
    zem_java::PinPadCallBack(5);
    zem_java::PinPadCallBackWithInstanceId(2, 7, nullptr);
    zem_java::funZEM_SDK_BatteryCallback(40, BATTERY_STATE_DISCHARGING, BATTERY_LEVEL_STATE_LOW);
    zem_java::ConnectedCallBack();
    zem_java::ConnectedCallBackWithInstance(3, nullptr);
    zem_java::DisconnectedCallBack();
    zem_java::DisconnectedCallBackWithInstance(4, nullptr);
    zem_java::Lout_callback("line\n");
}

TEST(JavaCallbacksTest, JniOnLoadStoresTheMachineAndTheSdkEntryThenRefusesAnother) {
    IN_CHILD_PROCESS({
        CHECK_IN_CHILD(JNI_OnLoad(&g_vm, nullptr) == JNI_VERSION_1_4);
        CHECK_IN_CHILD(GetJavaVMPointer() == &g_vm);
        CHECK_IN_CHILD(ZEM_SDK_JNI_OnLoad(&g_otherVm, nullptr) == -1);
        CHECK_IN_CHILD(GetJavaVMPointer() == &g_vm);
    });
}

TEST(JavaCallbacksTest, ClassCacheStopsAtTheFirstMissingMethodAndCompletesLater) {
    IN_CHILD_PROCESS({
        g_machine.missing = {"InvokeConnectedHandler"};
        CHECK_IN_CHILD(!zem_java::InitializeGlobalVariable(&g_env, kClass));
        CHECK_IN_CHILD(g_machine.pending);
        CHECK_IN_CHILD((g_machine.lookups == Calls{"LogOutCallBack", "InvokeEventHandler",
                                                   "InvokeBatteryEventHandler", "InvokeConnectedHandler"}));

        // A later call looks up only what is missing and completes the set.
        g_machine.pending = false;
        g_machine.missing.clear();
        g_machine.lookups.clear();
        CHECK_IN_CHILD(zem_java::InitializeGlobalVariable(&g_env, kClass));
        CHECK_IN_CHILD(
            (g_machine.lookups == Calls{"InvokeConnectedHandler", "InvokeDisconnectedHandler",
                                        "InvokeEventHandlerFor", "InvokeBatteryEventHandlerFor",
                                        "InvokeConnectedHandlerFor", "InvokeDisconnectedHandlerFor"}));
        g_machine.lookups.clear();
        CHECK_IN_CHILD(zem_java::InitializeGlobalVariable(&g_env, kClass));
        CHECK_IN_CHILD(g_machine.lookups.empty());
        CHECK_IN_CHILD(g_machine.globalRefs == 1);
    });
}

TEST(JavaCallbacksTest, CallbacksReachTheirMethodsOnlyWhenEverythingIsThere) {
    IN_CHILD_PROCESS({
        // No machine stored, then no class cache: every callback is dropped.
        FireEveryCallback();
        CHECK_IN_CHILD(g_machine.calls.empty());
        CHECK_IN_CHILD(Custom_JNI_OnLoad(&g_vm, nullptr) == 0);
        FireEveryCallback();
        CHECK_IN_CHILD(g_machine.calls.empty());

        CHECK_IN_CHILD(zem_java::InitializeGlobalVariable(&g_env, kClass));
        FireEveryCallback();
        CHECK_IN_CHILD(
            (g_machine.calls == Calls{"InvokeEventHandler(5)", "InvokeEventHandlerFor(2,7)",
                                      "InvokeBatteryEventHandler(40,2,1)", "InvokeConnectedHandler()",
                                      "InvokeConnectedHandlerFor(3)", "InvokeDisconnectedHandler()",
                                      "InvokeDisconnectedHandlerFor(4)", "LogOutCallBack(line<000A>)"}));
        CHECK_IN_CHILD(g_machine.liveStrings.empty());  // the line's string was deleted
        CHECK_IN_CHILD(g_machine.cleared == 0);

        // A thread that is not attached (the link library's own) is dropped.
        g_machine.calls.clear();
        g_machine.attached = false;
        FireEveryCallback();
        CHECK_IN_CHILD(g_machine.calls.empty());
        g_machine.attached = true;

        // A null line is ignored.
        zem_java::Lout_callback(nullptr);
        CHECK_IN_CHILD(g_machine.calls.empty());
    });
}

// What the natives ask before a shutdown: inside a callback of the instance, or of one whose
// instance is not known, shutting it down would free it under the callback.
TEST(JavaCallbacksTest, EachCallbackKnowsItsInstanceWhileItRuns) {
    IN_CHILD_PROCESS({
        CHECK_IN_CHILD(Custom_JNI_OnLoad(&g_vm, nullptr) == 0);
        CHECK_IN_CHILD(zem_java::InitializeGlobalVariable(&g_env, kClass));
        CHECK_IN_CHILD(!zem_java::InsideCallbackOf(zem_java::kEveryInstance));
        FireEveryCallback();
        // Message 0, message of 2, battery, connected 0, of 3, disconnected 0, of 4, log line.
        CHECK_IN_CHILD((g_machine.inside == Calls{"0*", "2*", "01234*", "0*", "3*", "0*", "4*", "01234*"}));
        CHECK_IN_CHILD(!zem_java::InsideCallbackOf(zem_java::kEveryInstance));
        CHECK_IN_CHILD(!zem_java::InsideCallbackOf(0));

        // A log line inside a message callback, and the message callback again after it.
        g_machine.inside.clear();
        g_machine.nestLogLine = true;
        zem_java::PinPadCallBackWithInstanceId(2, 7, nullptr);
        CHECK_IN_CHILD((g_machine.inside == Calls{"2*", "01234*", "2*"}));
        CHECK_IN_CHILD(!zem_java::InsideCallbackOf(2));
    });
}

TEST(JavaCallbacksTest, ExceptionsOfTheHostAreClearedAndPendingOnesLeftAlone) {
    IN_CHILD_PROCESS({
        CHECK_IN_CHILD(Custom_JNI_OnLoad(&g_vm, nullptr) == 0);
        CHECK_IN_CHILD(zem_java::InitializeGlobalVariable(&g_env, kClass));

        // The Java method throws: cleared, so the SDK thread goes on.
        g_machine.throwInCall = true;
        FireEveryCallback();
        CHECK_IN_CHILD(g_machine.calls.size() == 8);
        CHECK_IN_CHILD(g_machine.cleared == 8);
        CHECK_IN_CHILD(!g_machine.pending);
        g_machine.throwInCall = false;

        // An exception already pending (the SDK logging on a Java thread inside a native): the
        // callback is dropped and the exception stays for the native's caller.
        g_machine.calls.clear();
        g_machine.cleared = 0;
        g_machine.pending = true;
        FireEveryCallback();
        CHECK_IN_CHILD(g_machine.calls.empty());
        CHECK_IN_CHILD(g_machine.pending);
        CHECK_IN_CHILD(g_machine.cleared == 0);
        CHECK_IN_CHILD(g_machine.liveStrings.empty());
    });
}

TEST(JavaCallbacksTest, LogLinesAreDecodedWithReplacement) {
    IN_CHILD_PROCESS({
        CHECK_IN_CHILD(Custom_JNI_OnLoad(&g_vm, nullptr) == 0);
        CHECK_IN_CHILD(zem_java::InitializeGlobalVariable(&g_env, kClass));
        zem_java::Lout_callback("card \xFF\x80 caf\xC3\xA9 \xE9");
        CHECK_IN_CHILD((g_machine.calls == Calls{"LogOutCallBack(card <FFFD><FFFD> caf<00E9> <FFFD>)"}));
        CHECK_IN_CHILD(g_machine.liveStrings.empty());
    });
}

// A native that runs out of memory reports an error; a read that failed never looks like a success
// with the previous text.
TEST(JavaCallbacksTest, NativesReportRunningOutOfMemoryAsAnError) {
    IN_CHILD_PROCESS({
        ZEM_SDK_SetLogCallBack(nullptr);
        CHECK_IN_CHILD(ZEM_SDK_Initialize() == RESULT_SUCCESS);
        CHECK_IN_CHILD(ZEM_SDK_SetAttribute(ATTR_HOST_NAME, "host", 4) == RESULT_SUCCESS);
        CHECK_IN_CHILD(ZEM_SDK_SetParam(P07_RES_DEVICE, "DEV", 3) == RESULT_SUCCESS);
        const unsigned char tag[] = {1, 2};
        CHECK_IN_CHILD(ZEM_SDK_AddTagParam(static_cast<MESSAGE_ID>(60), 0x9F02, tag, 2) == RESULT_SUCCESS);

        g_machine.noMemory = true;
        CHECK_IN_CHILD(Java_zemsdk_ZEM_1API_ZEM_1SDK_1Get_1Attribute(&g_env, kClass, ATTR_HOST_NAME) ==
                       RESULT_ERROR_JVM);
        CHECK_IN_CHILD(g_machine.pending);  // the machine's OutOfMemoryError reaches the caller
        g_machine.pending = false;
        CHECK_IN_CHILD(Java_zemsdk_ZEM_1API_ZEM_1SDK_1Get_1Tag_1Param(&g_env, kClass, 60) ==
                       RESULT_ERROR_JVM);
        g_machine.pending = false;
        CHECK_IN_CHILD(Java_zemsdk_ZEM_1API_ZEM_1SDK_1Get_1Param(&g_env, kClass, P07_RES_DEVICE) == nullptr);
        g_machine.pending = false;
        CHECK_IN_CHILD(Java_zemsdk_ZEM_1API_ZEM_1SDK_1Get_1Attribute_1String(&g_env, kClass) == nullptr);

        g_machine.noMemory = false;
        CHECK_IN_CHILD(Java_zemsdk_ZEM_1API_ZEM_1SDK_1Get_1Attribute(&g_env, kClass, ATTR_HOST_NAME) ==
                       RESULT_SUCCESS);
        CHECK_IN_CHILD(Java_zemsdk_ZEM_1API_ZEM_1SDK_1Get_1Attribute_1String(&g_env, kClass) != nullptr);
        CHECK_IN_CHILD(g_machine.globalRefs == 1);
        ZEM_SDK_Shutdown();
    });
}

}  // namespace

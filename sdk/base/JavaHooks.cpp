#include "base/JavaHooks.h"

#include <jni.h>

#include <atomic>

namespace {
// Never cleared: the machine outlives every SDK thread. A process has one machine, so the store of
// JNI_OnLoad and the compare-and-set of Custom_JNI_OnLoad agree on it.
std::atomic<JavaVM*> javaVMP{nullptr};
}  // namespace

// Called by the Java machine when it loads the library (System.loadLibrary): stores the machine.
extern "C" JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void* /*reserved*/) {
    javaVMP.store(vm);
    return JNI_VERSION_1_4;
}

int Custom_JNI_OnLoad(void* vm, void* /*reserved*/) {
    JavaVM* expected = nullptr;
    return javaVMP.compare_exchange_strong(expected, static_cast<JavaVM*>(vm)) ? 0 : -1;
}

void* GetJavaVMPointer() {
    return javaVMP.load();
}

void ThreadJavaMethodBegin() {
    JavaVM* vm = javaVMP.load();
    if (vm == nullptr) return;
    JNIEnv* env = nullptr;
    // A native thread without name or group; the result is not examined.
    vm->functions->AttachCurrentThread(vm, reinterpret_cast<void**>(&env), nullptr);
}

void ThreadJavaMethodExit() {
    JavaVM* vm = javaVMP.load();
    if (vm == nullptr) return;
    vm->functions->DetachCurrentThread(vm);
}

#include "JavaHooks.h"

#include <jni.h>

#include <atomic>

namespace {
// Written once (compare-and-set), never cleared: the machine outlives every SDK thread.
std::atomic<JavaVM*> javaVMP{nullptr};
}  // namespace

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

// The Java virtual machine of the process, and the hooks that attach SDK threads to it.
//
// The machine is stored by JNI_OnLoad (defined in JavaHooks.cpp, declared by jni.h) when a Java
// program loads the library, or by Custom_JNI_OnLoad for hosts that load it themselves. The thread
// wrapper attaches its threads here; the callbacks of the Java natives (java/) find the calling
// thread's environment through GetJavaVMPointer.
#pragma once

// Stores `vm` (a JavaVM*) as the process-wide machine when none is stored yet: 0; -1 when one was
// stored before (nothing changes). `reserved` is not used. Safe against concurrent calls.
int Custom_JNI_OnLoad(void* vm, void* reserved);

// The stored machine (a JavaVM*), or null.
void* GetJavaVMPointer();

// Attaches the calling thread to the stored machine as a normal thread (no name, no group); the
// result is not examined. Nothing when no machine is stored.
void ThreadJavaMethodBegin();

// Detaches the calling thread from the stored machine; the result is not examined. Nothing when no
// machine is stored.
void ThreadJavaMethodExit();

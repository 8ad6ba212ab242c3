// The class cache of ZEM_API (its global reference and the ids of its nine callback methods) and
// the SDK callbacks that call those methods on the calling SDK thread.
#pragma once

#include <jni.h>

#include <mutex>

#include "ZEM_SDK_Types.h"

namespace zem_java {

// gVarMutex: guards the filling of the class cache and the first building of the version string.
std::mutex& VarMutex();

// Fills the class cache under gVarMutex: keeps a global reference to `cls` unless a class is
// cached already, then looks up, where not cached yet, LogOutCallBack, InvokeEventHandler,
// InvokeBatteryEventHandler, InvokeConnectedHandler, InvokeDisconnectedHandler and the four "For"
// methods. Stops at the first one missing, leaving its NoSuchMethodError pending; the ids found
// stay cached, so a later call completes the set. True when the class and all nine are cached.
bool InitializeGlobalVariable(JNIEnv* env, jclass cls);

// Stands for every instance in InsideCallbackOf.
constexpr int kEveryInstance = -1;

// True while the calling thread runs one of the callbacks below for instance `instanceId`, or one
// whose instance is not known (battery events, log lines); for kEveryInstance, inside any of them.
// Shutting that instance down from there would free it under the callback that is running: the
// SDK would wait for the very thread it runs on, or pull the instance from under a call of it.
bool InsideCallbackOf(int instanceId);

// The SDK callbacks. Each asks the stored machine for the calling thread's environment and returns
// at once when no machine is stored, the thread is not attached (a thread of the link library's
// own), its method is not cached, or an exception is pending on the thread (the SDK logging on a
// Java thread inside a native: the exception is left for the caller). An exception thrown by the
// Java method is cleared, and every local reference made here is deleted.
void PinPadCallBack(int msgId);
void PinPadCallBackWithInstanceId(unsigned instanceId, int msgId, void* userData);
void funZEM_SDK_BatteryCallback(int levelPercent, BATTERY_STATE state, BATTERY_LEVEL_STATE levelState);
void ConnectedCallBack();
void ConnectedCallBackWithInstance(unsigned instanceId, void* userData);
void DisconnectedCallBack();
void DisconnectedCallBackWithInstance(unsigned instanceId, void* userData);
// Runs under the SDK's log lock. The line's bytes are decoded as UTF-8 with replacement (they may
// carry raw terminal bytes); a null line is ignored.
void Lout_callback(const char* line);

}  // namespace zem_java

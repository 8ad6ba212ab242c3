// The SDK instances the engines work on. Each instance has the engine its callbacks reach and at
// most one request that holds it. The table is process-wide and never destroyed, so an SDK thread
// still calling back at exit touches nothing freed.
//
// An instance's engine is the one whose Delterix_Init last registered the message callback on it.
// The instance keeps that engine alive until its Delterix_ShutdownSDK succeeds or another engine
// replaces it. The message callback names its instance. The log callback names none (the SDK has
// one log callback for the process): it reaches the engine of the instance the engines work on.
//
// One request at a time per instance: the SDK parameters, the connection and the callbacks serve
// the request that holds the instance (Hold). Locks: the table's lock is held only to load, replace
// or take; no engine is released and no SDK call is made under it.
#pragma once

#include <memory>

class QX_ZEM;

class SdkInstances {
  public:
    // The instance every engine works on: the SDK's default instance.
    static constexpr unsigned kEngineInstance = 0;

    // The engine the callbacks of the instance reach; null when none.
    static std::shared_ptr<QX_ZEM> engineOf(unsigned instanceId);
    // The callbacks of the instance reach `engine` from now on (null: none).
    static void setEngine(unsigned instanceId, std::shared_ptr<QX_ZEM> engine);

    // A request's hold on an instance for as long as it lives. held() is false when another
    // request holds the instance; that request keeps it.
    class Hold {
      public:
        explicit Hold(unsigned instanceId);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        bool held() const { return held_; }

      private:
        const unsigned instanceId_;
        const bool held_;
    };
};

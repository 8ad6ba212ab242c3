/*
 * Maps each instance number to the engine its callbacks reach and a flag for the request holding
 * it, under one process-wide mutex. The two are independent: replacing an engine leaves a hold as
 * it was. Entries appear on first use and are not erased.
 */
#include "engine/SdkInstances.h"

#include <map>
#include <mutex>

namespace {

struct Instance {
    std::shared_ptr<QX_ZEM> engine;
    bool held = false;
};

struct Table {
    std::mutex mutex;
    std::map<unsigned, Instance> instances;
};

Table& table() {
    // Never destroyed: an SDK thread still calling back at exit may still read it.
    static auto* instances = new Table;
    return *instances;
}

}  // namespace

std::shared_ptr<QX_ZEM> SdkInstances::engineOf(unsigned instanceId) {
    Table& instances = table();
    std::lock_guard<std::mutex> lock(instances.mutex);
    const auto found = instances.instances.find(instanceId);
    // The caller gets its own share of the engine, which keeps it alive even if setEngine replaces
    // it meanwhile.
    return found == instances.instances.end() ? nullptr : found->second.engine;
}

void SdkInstances::setEngine(unsigned instanceId, std::shared_ptr<QX_ZEM> engine) {
    Table& instances = table();
    {
        std::lock_guard<std::mutex> lock(instances.mutex);
        instances.instances[instanceId].engine.swap(engine);
    }
    // The engine replaced, in `engine` now, may be released here, outside the lock.
}

namespace {

bool take(unsigned instanceId) {
    Table& instances = table();
    std::lock_guard<std::mutex> lock(instances.mutex);
    Instance& instance = instances.instances[instanceId];
    if (instance.held) return false;
    instance.held = true;
    return true;
}

}  // namespace

SdkInstances::Hold::Hold(unsigned instanceId) : instanceId_(instanceId), held_(take(instanceId)) {}

SdkInstances::Hold::~Hold() {
    // A refused Hold leaves the flag alone, as it belongs to the request that took it.
    if (!held_) return;
    Table& instances = table();
    std::lock_guard<std::mutex> lock(instances.mutex);
    instances.instances[instanceId_].held = false;
}

// The stored Java machine and the attach/detach hooks of SDK threads, against a fake machine.
#include <gtest/gtest.h>
#include <jni.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "ChildProcessCheck.h"
#include "base/JavaHooks.h"
#include "base/ThreadInterface_zemsdk.h"

namespace {

// What happened, on which thread, in order.
struct Event {
    std::string what;  // "attach", "run", "detach"
    pthread_t thread;
    const JavaVM* vm;
};

std::mutex g_eventsMutex;
std::vector<Event> g_events;

void Record(const std::string& what, const JavaVM* vm) {
    std::lock_guard<std::mutex> lock(g_eventsMutex);
    g_events.push_back({what, pthread_self(), vm});
}

jint JNICALL FakeAttach(JavaVM* vm, void** penv, void* args) {
    Record(penv != nullptr && args == nullptr ? "attach" : "attach with odd arguments", vm);
    *penv = nullptr;
    return JNI_OK;
}

jint JNICALL FakeDetach(JavaVM* vm) {
    Record("detach", vm);
    return JNI_OK;
}

JNIInvokeInterface_ MakeTable() {
    JNIInvokeInterface_ table{};
    table.AttachCurrentThread = &FakeAttach;
    table.DetachCurrentThread = &FakeDetach;
    return table;
}

const JNIInvokeInterface_ g_table = MakeTable();
JavaVM g_vm{&g_table};
JavaVM g_otherVm{&g_table};

void* RunAndRecord(void*) {
    Record("run", nullptr);
    return nullptr;
}

void* Throw(void*) {
    Record("run", nullptr);
    throw std::runtime_error("thread function failed");
}

std::vector<Event> TakeEvents() {
    std::lock_guard<std::mutex> lock(g_eventsMutex);
    std::vector<Event> events;
    events.swap(g_events);
    return events;
}

// Starts `count` threads through the wrapper and checks that each attached first to `vm` and
// detached last, around its own function.
void RunThreadsAndCheck(int count, ThreadInterface_zemsdk::ThreadFunction fn, const JavaVM* vm) {
    std::vector<ThreadInterface_zemsdk> threads(count);
    for (auto& thread : threads) CHECK_IN_CHILD(thread.Start(fn, nullptr));
    for (auto& thread : threads) CHECK_IN_CHILD(thread.Wait());

    const std::vector<Event> events = TakeEvents();
    CHECK_IN_CHILD(events.size() == static_cast<size_t>(3 * count));
    std::vector<pthread_t> seen;
    for (const Event& e : events) {
        if (e.what != "attach") continue;
        CHECK_IN_CHILD(e.vm == vm);
        CHECK_IN_CHILD(!pthread_equal(e.thread, pthread_self()));
        seen.push_back(e.thread);
    }
    CHECK_IN_CHILD(seen.size() == static_cast<size_t>(count));
    for (pthread_t thread : seen) {
        std::vector<std::string> own;
        for (const Event& e : events) {
            if (pthread_equal(e.thread, thread)) own.push_back(e.what);
        }
        CHECK_IN_CHILD((own == std::vector<std::string>{"attach", "run", "detach"}));
    }
    for (const Event& e : events) {
        if (e.what == "detach") CHECK_IN_CHILD(e.vm == vm);
    }
}

void NoMachineThenStoredMachine() {
    // Phase 1: no machine stored: the hooks and the threads touch no machine.
    CHECK_IN_CHILD(GetJavaVMPointer() == nullptr);
    ThreadJavaMethodBegin();
    ThreadJavaMethodExit();
    {
        ThreadInterface_zemsdk thread;
        CHECK_IN_CHILD(thread.Start(&RunAndRecord, nullptr));
        CHECK_IN_CHILD(thread.Wait());
    }
    const std::vector<Event> before = TakeEvents();
    CHECK_IN_CHILD(before.size() == 1 && before[0].what == "run");

    // Phase 2: the machine is stored; every wrapper thread attaches first and detaches last.
    CHECK_IN_CHILD(Custom_JNI_OnLoad(&g_vm, nullptr) == 0);
    CHECK_IN_CHILD(GetJavaVMPointer() == &g_vm);
    RunThreadsAndCheck(4, &RunAndRecord, &g_vm);
    // Also when the thread function throws.
    RunThreadsAndCheck(1, &Throw, &g_vm);

    // The hooks act on the calling thread.
    ThreadJavaMethodBegin();
    ThreadJavaMethodExit();
    const std::vector<Event> direct = TakeEvents();
    CHECK_IN_CHILD(direct.size() == 2 && direct[0].what == "attach" && direct[1].what == "detach" &&
                   pthread_equal(direct[0].thread, pthread_self()));

    // Phase 3: a second machine is refused and the first stays.
    CHECK_IN_CHILD(Custom_JNI_OnLoad(&g_otherVm, nullptr) == -1);
    CHECK_IN_CHILD(Custom_JNI_OnLoad(&g_vm, nullptr) == -1);
    CHECK_IN_CHILD(GetJavaVMPointer() == &g_vm);
    RunThreadsAndCheck(2, &RunAndRecord, &g_vm);
}

// The machine is stored once per process, so the whole sequence runs in a child process: this
// process stays without a machine for the tests that follow.
TEST(JavaHooksTest, ThreadsAttachOnlyOnceAMachineIsStored) {
    ASSERT_EQ(GetJavaVMPointer(), nullptr) << "a Java machine is already stored in this process";
    IN_CHILD_PROCESS(NoMachineThenStoredMachine());
}

TEST(JavaHooksTest, ConcurrentOnLoadStoresOneMachine) {
    IN_CHILD_PROCESS({
        std::vector<JavaVM> vms(8, JavaVM{&g_table});
        std::vector<int> results(vms.size());
        std::vector<std::thread> threads;
        for (size_t i = 0; i < vms.size(); ++i) {
            threads.emplace_back([&, i] { results[i] = Custom_JNI_OnLoad(&vms[i], nullptr); });
        }
        for (auto& t : threads) t.join();
        int stored = 0;
        for (size_t i = 0; i < vms.size(); ++i) {
            if (results[i] == 0) {
                ++stored;
                CHECK_IN_CHILD(GetJavaVMPointer() == &vms[i]);
            } else {
                CHECK_IN_CHILD(results[i] == -1);
            }
        }
        CHECK_IN_CHILD(stored == 1);
    });
}

}  // namespace

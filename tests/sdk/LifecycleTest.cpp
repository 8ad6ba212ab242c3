// Instances, names, version and result texts, unknown ids, and the parameter, attribute and tag exports,
// all through the C interface.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <jni.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "ZEM_SDK.h"

namespace {

// Exercises the C interface against a process-wide registry of instances. The fixture empties that
// registry before and after each test, so ids start afresh and expectations such as the first new
// instance being 1 hold in whatever order tests run. StoreExports builds on it with instances 0
// and 1 ready for the parameter, attribute and tag tests. Log expectations read the lines gathered
// by LogCapture, which tests clear when earlier lines would get in the way. The version,
// result-text and Java tests use no fixture because they need no instance.
class Lifecycle : public LogFixture {
  protected:
    // The order matters: the base fixture is set up first, then leftover instances are shut down,
    // and the capture is cleared last so that lines from that shutdown cannot satisfy a later
    // Logged() check.
    void SetUp() override {
        LogFixture::SetUp();
        ZEM_SDK_Shutdown();
        LogCapture::Clear();
    }
    // Shuts the instances down before the base fixture is torn down, in the reverse order of
    // SetUp.
    void TearDown() override {
        ZEM_SDK_Shutdown();
        LogFixture::TearDown();
    }

    // Both texts must occur in the same captured line, in either order. This ties a message to its
    // instance tag; two texts found in different lines do not count.
    static bool Logged(const std::string& a, const std::string& b = "") {
        for (const std::string& line : LogCapture::Lines()) {
            if (line.find(a) != std::string::npos && line.find(b) != std::string::npos) return true;
        }
        return false;
    }
};

// Linux lists one directory per thread of the process under /proc/self/task. Entries beginning
// with a dot are skipped, which leaves out the directory itself and its parent. The result is 0 if
// the directory cannot be opened.
int ThreadCount() {
    int count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
        closedir(tasks);
    }
    return count;
}

// The steps form one sequence, and each expected value depends on those before it. With 1 and 2 in
// use, shutting 1 down makes it the lowest free id, so the next instance gets 1 and the one after
// it 3. Moving or removing a step changes the later numbers.
TEST_F(Lifecycle, InstanceIdsAreTheLowestFree) {
    struct Step {
        const char* what;
        std::function<int()> call;
        // Either an instance id or a result code, depending on the call. A 0 from Initialize is
        // the id, and a 0 from a shutdown is success.
        int expected;
    };
    // The calls are stored as lambdas, so nothing runs until the loop below goes through them in
    // order.
    const std::vector<Step> steps = {
        {"Initialize", [] { return ZEM_SDK_Initialize(); }, 0},
        {"first instance", [] { return ZEM_SDK_InitializeInstance("a"); }, 1},
        {"second instance", [] { return ZEM_SDK_InitializeInstance("b"); }, 2},
        {"shut 1 down", [] { return ZEM_SDK_ShutdownInstance(1); }, 0},
        {"1 is reused", [] { return ZEM_SDK_InitializeInstance("c"); }, 1},
        {"then 3", [] { return ZEM_SDK_InitializeInstance("d"); }, 3},
        {"shut 0 down", [] { return ZEM_SDK_ShutdownInstance(0); }, 0},
        {"0 is never chosen", [] { return ZEM_SDK_InitializeInstance("e"); }, 4},
        {"Initialize makes 0 again", [] { return ZEM_SDK_Initialize(); }, 0},
        {"unknown id", [] { return ZEM_SDK_ShutdownInstance(99); }, 0},
        {"negative id", [] { return ZEM_SDK_ShutdownInstance(-1); }, 0},
        {"shut everything down", [] { return ZEM_SDK_Shutdown(); }, 0},
        {"registry empty: 1 again", [] { return ZEM_SDK_InitializeInstance("f"); }, 1},
        {"shut down with no 0", [] { return ZEM_SDK_Shutdown(); }, 0},
        {"shut down when empty", [] { return ZEM_SDK_Shutdown(); }, 0},
    };
    // EXPECT lets the sequence run on after a mismatch, so the first reported step is the one to
    // look at; later ones may fail as a consequence.
    for (const Step& step : steps) EXPECT_EQ(step.call(), step.expected) << step.what;
}

// The functions without an id work on instance 0, and creating another instance does not bring
// that one into being. They keep failing while the For form succeeds on id 1.
TEST_F(Lifecycle, InstanceZeroStaysAbsentUntilInitialize) {
    ASSERT_EQ(ZEM_SDK_InitializeInstance("x"), 1);
    EXPECT_EQ(ZEM_SDK_SetParam(P13_REQ_AMOUNT, "1", 1), RESULT_ERROR_NOT_INITIALIZED);
    EXPECT_EQ(ZEM_SDK_GetConnectionStatus(), RESULT_ERROR_NOT_INITIALIZED);
    EXPECT_EQ(ZEM_SDK_SetParamFor(1, P13_REQ_AMOUNT, "1", 1), RESULT_SUCCESS);
}

TEST_F(Lifecycle, InitializeTwiceKeepsTheInstance) {
    ASSERT_EQ(ZEM_SDK_Initialize(), 0);
    ASSERT_EQ(ZEM_SDK_SetParam(P13_REQ_AMOUNT, "12.34", 5), 0);
    ASSERT_EQ(ZEM_SDK_SetAttribute(ATTR_PING_COUNT, "3", 1), 0);
    // Three different values, none equal to the default of 5000, so a rebuilt instance or mixed-up
    // fields would show in the checks below.
    const TAG_SETTINGS_COMM_TIMEOUTS timeouts = {700, 2000, 4000};
    ASSERT_EQ(ZEM_SDK_SetCommTimeouts(timeouts), 0);

    // The second call answers 0 like the first but must leave the existing instance in place, with
    // its parameter, attribute and timeouts.
    EXPECT_EQ(ZEM_SDK_Initialize(), 0);
    EXPECT_EQ(ZEM_SDK_GetParamLen(P13_REQ_AMOUNT), 5);
    EXPECT_EQ(ZEM_SDK_GetAttributeLen(ATTR_PING_COUNT), 1);
    const TAG_SETTINGS_COMM_TIMEOUTS kept = ZEM_SDK_GetCommTimeouts();
    EXPECT_EQ(kept.ConnectTimeout, 700u);
    EXPECT_EQ(kept.SendTimeout, 2000u);
    EXPECT_EQ(kept.ReceiveTimeout, 4000u);
}

// Compares the number of threads in the process before and after. Equality at the end means that
// the shutdown calls return after the threads have gone, not merely after asking them to stop.
TEST_F(Lifecycle, ShutdownJoinsEveryThreadOfTheInstance) {
    // A sanitizer starts a helper thread of its own with the process's first thread: have that
    // happen before counting.
    std::thread([] {}).join();
    // The baseline is taken after SetUp has emptied the registry, so no thread of an earlier
    // instance is counted in it.
    const int before = ThreadCount();
    ASSERT_EQ(ZEM_SDK_Initialize(), 0);
    ASSERT_EQ(ZEM_SDK_InitializeInstance("second"), 1);
    EXPECT_GT(ThreadCount(), before);  // the event-queue threads run
    ASSERT_EQ(ZEM_SDK_ShutdownInstance(1), 0);
    // Instance 1 was shut down by id above; this call removes the remaining instance 0, so both
    // ways of shutting down are covered by the count.
    ASSERT_EQ(ZEM_SDK_Shutdown(), 0);
    EXPECT_EQ(ThreadCount(), before);
    // The line comes from the destructor, so the instance was really destroyed and not just taken
    // out of the registry.
    EXPECT_TRUE(Logged("ZEM_SDK:", "<-- ~ZEM_SDK"));
}

TEST_F(Lifecycle, Names) {
    ASSERT_EQ(ZEM_SDK_Initialize(), 0);
    ASSERT_EQ(ZEM_SDK_InitializeInstance("alpha"), 1);
    // A null name is accepted and the instance still gets the next id.
    ASSERT_EQ(ZEM_SDK_InitializeInstance(nullptr), 2);
    ASSERT_EQ(ZEM_SDK_InitializeInstance("alpha"), 3);  // names need not be unique

    EXPECT_EQ(ZEM_SDK_GetInstanceName(0), "");
    EXPECT_EQ(ZEM_SDK_GetInstanceName(1), "alpha");
    EXPECT_EQ(ZEM_SDK_GetInstanceName(2), "");
    EXPECT_EQ(ZEM_SDK_GetInstanceName(3), "alpha");

    // The name can be set after creation, which is how instance 0 gets one, since Initialize takes
    // none.
    ZEM_SDK_SetInstanceName(0, "zero");
    EXPECT_EQ(ZEM_SDK_GetInstanceName(0), "zero");
    // A null pointer is a valid new name here too: it replaces alpha and does not leave the old
    // name standing.
    ZEM_SDK_SetInstanceName(3, nullptr);
    EXPECT_EQ(ZEM_SDK_GetInstanceName(3), "");
    ZEM_SDK_SetInstanceName(7, "ghost");  // unknown: no entry is made
    EXPECT_EQ(ZEM_SDK_GetInstanceName(7), "");
    ZEM_SDK_SetInstanceName(-1, "ghost");
    // GetInstanceName takes an unsigned id, and -1 converted to unsigned is UINT_MAX, so this asks
    // about the same id as the line above.
    EXPECT_EQ(ZEM_SDK_GetInstanceName(UINT_MAX), "");

    // The name goes away with its instance. When id 1 is given out again it carries beta, with no
    // trace of alpha.
    ASSERT_EQ(ZEM_SDK_ShutdownInstance(1), 0);
    EXPECT_EQ(ZEM_SDK_GetInstanceName(1), "");
    ASSERT_EQ(ZEM_SDK_InitializeInstance("beta"), 1);
    EXPECT_EQ(ZEM_SDK_GetInstanceName(1), "beta");
}

// Log lines carry a tag with the instance id, in two digits, and the name if there is one. The
// interface's own line about initializing is tagged -1, while the line that the new instance
// writes has its real id, as in 00 or 01 'alpha'.
TEST_F(Lifecycle, LogLinesCarryTheInstanceName) {
    ASSERT_EQ(ZEM_SDK_Initialize(), 0);
    EXPECT_TRUE(
        Logged("<I=-1>", "ZEM_SDK_C_Interface: ZEM_SDK_Initialize. Version 5.32.1 with Corelink 1.2.15-0"));
    EXPECT_TRUE(Logged("<I=00>", "ZEM_SDK: Initialization"));

    ASSERT_EQ(ZEM_SDK_InitializeInstance("alpha"), 1);
    EXPECT_TRUE(Logged("<I=-1>", "ZEM_SDK_Initialize instance 'alpha'. Version 5.32.1"));
    EXPECT_TRUE(Logged("<I=01 'alpha'>", "ZEM_SDK: Initialization"));

    // Renaming before the shutdown shows that the tag is built from the current name: the lines
    // checked below must say renamed, not alpha.
    ZEM_SDK_SetInstanceName(1, "renamed");
    ASSERT_EQ(ZEM_SDK_ShutdownInstance(1), 0);
    EXPECT_TRUE(Logged("<I=01 'renamed'>", "ZEM_SDK_C_Interface: ZEM_SDK_ShutdownInstance"));
    // The destructor's line still has the name, so the name must be dropped only after the
    // instance has been destroyed. Removing it earlier would break this check.
    EXPECT_TRUE(Logged("<I=01 'renamed'>", "<-- ~ZEM_SDK"));
}

// Every instance operation, in its For form and its instance-0 form.
struct Operation {
    const char* name;
    // Takes the id to act on, so that one entry can be tried with many ids.
    std::function<int(int id)> forForm;
    // The same call without an id, which means instance 0. BytesAreAvailableForRead has no such
    // form and passes 0 itself.
    std::function<int()> plainForm;
};

// One table for the interface functions that answer with a result code, so the unknown-id test can
// treat them alike. A new function of that kind should get an entry here. Those that return a
// structure, a string or nothing are checked separately in that test.
const std::vector<Operation>& Operations() {
    // The buffers are static, so the lambdas can use them without a capture and they stay valid
    // after this function returns.
    static char buf[16];
    // Serves as the room on input and may be rewritten by a read that succeeds. The entries share
    // it without resetting it, which works because they are called with ids that have no instance.
    static int len = sizeof buf;
    static int flag = 0;
    static int format = 0;
    static const unsigned char tag[] = {1, 2};
    // Zeroed as a whole before the interface is chosen, so that no field has an undefined value.
    // The lambda lets the setup run once, as part of the static initialization.
    static const TAG_SETTINGS_COMMUNICATION mock = [] {
        TAG_SETTINGS_COMMUNICATION s;
        std::memset(&s, 0, sizeof s);
        s.Interface_id = MOCK_INTERFACE;
        return s;
    }();
    static const TAG_SETTINGS_COMM_TIMEOUTS timeouts = {1000, 1000, 3000};
    static const std::vector<Operation> operations = {
        {"SetParam", [](int id) { return ZEM_SDK_SetParamFor(id, 1, "a", 1); },
         [] { return ZEM_SDK_SetParam(1, "a", 1); }},
        {"AddParam", [](int id) { return ZEM_SDK_AddParamFor(id, 1, "a", 1); },
         [] { return ZEM_SDK_AddParam(1, "a", 1); }},
        {"GetParam", [](int id) { return ZEM_SDK_GetParamFor(id, 1, buf, &len); },
         [] { return ZEM_SDK_GetParam(1, buf, &len); }},
        {"ResetParam", [](int id) { return ZEM_SDK_ResetParamFor(id, 1); },
         [] { return ZEM_SDK_ResetParam(1); }},
        {"GetParamLen", [](int id) { return ZEM_SDK_GetParamLenFor(id, 1); },
         [] { return ZEM_SDK_GetParamLen(1); }},
        {"LockParam", [](int id) { return ZEM_SDK_LockParamFor(id); }, [] { return ZEM_SDK_LockParam(); }},
        {"UnlockParam", [](int id) { return ZEM_SDK_UnlockParamFor(id); },
         [] { return ZEM_SDK_UnlockParam(); }},
        {"SetAttribute", [](int id) { return ZEM_SDK_SetAttributeFor(id, 1, "a", 1); },
         [] { return ZEM_SDK_SetAttribute(1, "a", 1); }},
        {"GetAttribute", [](int id) { return ZEM_SDK_GetAttributeFor(id, 1, buf, &len); },
         [] { return ZEM_SDK_GetAttribute(1, buf, &len); }},
        {"GetAttributeLen", [](int id) { return ZEM_SDK_GetAttributeLenFor(id, 1); },
         [] { return ZEM_SDK_GetAttributeLen(1); }},
        {"AddTagParam", [](int id) { return ZEM_SDK_AddTagParamFor(id, M23_CARD_READ, 0x9F02, tag, 2); },
         [] { return ZEM_SDK_AddTagParam(M23_CARD_READ, 0x9F02, tag, 2); }},
        {"AddTagParamWithFlag",
         [](int id) { return ZEM_SDK_AddTagParamWithFlagFor(id, M23_CARD_READ, 1, 1, tag, 2); },
         [] { return ZEM_SDK_AddTagParamWithFlag(M23_CARD_READ, 1, 1, tag, 2); }},
        {"GetTagParam",
         [](int id) {
             // The tag functions want unsigned char, so the char buffer of the parameter entries
             // is passed through a cast and no second one is needed.
             return ZEM_SDK_GetTagParamFor(id, M23_CARD_READ, reinterpret_cast<unsigned char*>(buf), &len);
         },
         [] { return ZEM_SDK_GetTagParam(M23_CARD_READ, reinterpret_cast<unsigned char*>(buf), &len); }},
        {"GetTagParamAndFlag",
         [](int id) {
             return ZEM_SDK_GetTagParamAndFlagFor(id, M23_CARD_READ, reinterpret_cast<unsigned char*>(buf),
                                                  &len, &flag);
         },
         [] {
             return ZEM_SDK_GetTagParamAndFlag(M23_CARD_READ, reinterpret_cast<unsigned char*>(buf), &len,
                                               &flag);
         }},
        {"GetTagParamAndFlags",
         [](int id) {
             return ZEM_SDK_GetTagParamAndFlagsFor(id, M23_CARD_READ, reinterpret_cast<unsigned char*>(buf),
                                                   &len, &flag, &format);
         },
         [] {
             // Flag and format have valid addresses throughout, so an error from this entry cannot
             // come from a missing output pointer and must come from the id.
             return ZEM_SDK_GetTagParamAndFlags(M23_CARD_READ, reinterpret_cast<unsigned char*>(buf), &len,
                                                &flag, &format);
         }},
        {"GetTagParamLen", [](int id) { return ZEM_SDK_GetTagParamLenFor(id, M23_CARD_READ); },
         [] { return ZEM_SDK_GetTagParamLen(M23_CARD_READ); }},
        {"ResetTagParam", [](int id) { return ZEM_SDK_ResetTagParamFor(id, M23_CARD_READ, 0xFFFFFFFFu); },
         [] { return ZEM_SDK_ResetTagParam(M23_CARD_READ, 0xFFFFFFFFu); }},
        {"ProcessMessage", [](int id) { return ZEM_SDK_ProcessMessageFor(id, 0); },
         [] { return ZEM_SDK_ProcessMessage(0); }},
        {"SendCustomMessage", [](int id) { return ZEM_SDK_SendCustomMessageFor(id, "00.", 3, false); },
         [] { return ZEM_SDK_SendCustomMessage("00.", 3, false); }},
        {"SetProcessMessageAsyncMode", [](int id) { return ZEM_SDK_SetProcessMessageAsyncModeFor(id); },
         [] { return ZEM_SDK_SetProcessMessageAsyncMode(); }},
        {"SetProcessMessageSyncMode", [](int id) { return ZEM_SDK_SetProcessMessageSyncModeFor(id); },
         [] { return ZEM_SDK_SetProcessMessageSyncMode(); }},
        {"SetMessageCallBack",
         [](int id) { return ZEM_SDK_SetMessageCallBackWithInstanceId(id, nullptr, nullptr); },
         [] { return ZEM_SDK_SetMessageCallBack(nullptr); }},
        {"SetBatteryNotifyThreshold",
         [](int id) { return ZEM_SDK_SetBatteryNotifyThresholdFor(id, 0, nullptr); },
         [] { return ZEM_SDK_SetBatteryNotifyThreshold(0, nullptr); }},
        {"SetCommTimeouts", [](int id) { return ZEM_SDK_SetCommTimeoutsFor(id, timeouts); },
         [] { return ZEM_SDK_SetCommTimeouts(timeouts); }},
        {"BytesAreAvailableForRead",
         [](int id) { return BytesAreAvailableForRead(static_cast<unsigned>(id)); },
         [] { return BytesAreAvailableForRead(0); }},
        {"Connect", [](int id) { return ZEM_SDK_ConnectFor(id, mock); },
         [] { return ZEM_SDK_Connect(mock); }},
        {"Reconnect", [](int id) { return ZEM_SDK_ReconnectFor(id); }, [] { return ZEM_SDK_Reconnect(); }},
        {"Disconnect", [](int id) { return ZEM_SDK_DisconnectFor(id); }, [] { return ZEM_SDK_Disconnect(); }},
        {"DisconnectInternal", [](int id) { return ZEM_SDK_DisconnectInternal(id); },
         [] { return ZEM_SDK_DisconnectInternal(); }},
        {"GetConnectionStatus", [](int id) { return ZEM_SDK_GetConnectionStatusFor(id); },
         [] { return ZEM_SDK_GetConnectionStatus(); }},
        {"SetNotifyZemConnected",
         [](int id) { return ZEM_SDK_SetNotifyZemConnectedFor(id, nullptr, nullptr); },
         [] { return ZEM_SDK_SetNotifyZemConnected(nullptr); }},
        {"SetNotifyZemDisconnected",
         [](int id) { return ZEM_SDK_SetNotifyZemDisconnectedFor(id, nullptr, nullptr); },
         [] { return ZEM_SDK_SetNotifyZemDisconnected(nullptr); }},
    };
    return operations;
}

TEST_F(Lifecycle, UnknownIdsAnswerNotInitialized) {
    // With just id 1 present, the functions without an id are as unknown as the others, so both
    // forms can be tested in one pass.
    ASSERT_EQ(ZEM_SDK_InitializeInstance("only"), 1);  // instance 0 does not exist
    for (const Operation& op : Operations()) {
        // Covers both negative extremes, the absent instance 0, the id right after the existing
        // one, and one far beyond it.
        for (int id : {-1, 0, 2, 99, INT_MIN}) {
            EXPECT_EQ(op.forForm(id), RESULT_ERROR_NOT_INITIALIZED) << op.name << "For(" << id << ")";
        }
        EXPECT_EQ(op.plainForm(), RESULT_ERROR_NOT_INITIALIZED) << op.name;
    }

    // This function returns a structure and has no way to return an error code, so an unknown id
    // shows as three zeros. A new instance has 5000 in each field, so the two cases differ.
    const TAG_SETTINGS_COMM_TIMEOUTS none = ZEM_SDK_GetCommTimeoutsFor(99);
    EXPECT_EQ(none.ConnectTimeout, 0u);
    EXPECT_EQ(none.SendTimeout, 0u);
    EXPECT_EQ(none.ReceiveTimeout, 0u);
    const TAG_SETTINGS_COMM_TIMEOUTS none0 = ZEM_SDK_GetCommTimeouts();
    // The fields are added up as a short check that none of them is set for the missing instance
    // 0.
    EXPECT_EQ(none0.ConnectTimeout + none0.SendTimeout + none0.ReceiveTimeout, 0u);
    EXPECT_EQ(ZEM_SDK_GetInstanceName(99), "");

    // Calls without a result do nothing.
    ZEM_SDK_DoPing();
    // These calls have nothing to compare; the test passes here if they return without disturbing
    // the process.
    ZEM_SDK_DoPingFor(-1);
    EnvokeZemConnectedHandler(99);
    EnvokeZemDisconnectedHandler(99);
    EXPECT_EQ(ZEM_SDK_GetConnectionStatusFor(1), STATUS_DISCONNECTED);  // the existing one is untouched
}

TEST_F(Lifecycle, UnknownIdsAreNotLogged) {
    ASSERT_EQ(ZEM_SDK_InitializeInstance("only"), 1);  // instance 0 does not exist
    // Drops the lines written while instance 1 was created, since the check below wants the list
    // to be completely empty.
    LogCapture::Clear();
    TAG_SETTINGS_COMMUNICATION mock{};
    mock.Interface_id = MOCK_INTERFACE;
    for (int id : {-1, 0, 2, 99, INT_MIN}) {
        EXPECT_EQ(ZEM_SDK_ConnectFor(id, mock), RESULT_ERROR_NOT_INITIALIZED);
        EXPECT_EQ(ZEM_SDK_ReconnectFor(id), RESULT_ERROR_NOT_INITIALIZED);
        EXPECT_EQ(ZEM_SDK_DisconnectFor(id), RESULT_ERROR_NOT_INITIALIZED);
        // Shutting down an unknown id counts as success, unlike the three calls above, but it must
        // be just as silent.
        EXPECT_EQ(ZEM_SDK_ShutdownInstance(id), RESULT_SUCCESS);
    }
    EXPECT_EQ(ZEM_SDK_Connect(mock), RESULT_ERROR_NOT_INITIALIZED);
    EXPECT_EQ(ZEM_SDK_Disconnect(), RESULT_ERROR_NOT_INITIALIZED);
    // Compares with an empty list and not with a count, so a failure prints the unexpected lines
    // themselves.
    EXPECT_EQ(LogCapture::Lines(), std::vector<std::string>{});

    // A known id writes its line.
    EXPECT_EQ(ZEM_SDK_DisconnectFor(1), RESULT_SUCCESS);
    // The leading space makes the text match Disconnect as a word of its own and not the tail of a
    // longer name such as ZEM_SDK_Disconnect.
    EXPECT_TRUE(Logged("ZEM_SDK_C_Interface:", " Disconnect"));
    EXPECT_EQ(ZEM_SDK_ShutdownInstance(1), RESULT_SUCCESS);
    EXPECT_TRUE(Logged("ZEM_SDK_C_Interface:", " ZEM_SDK_ShutdownInstance"));
}

// The values here belong to an instance that exists but was never configured; tests that set
// timeouts use other numbers to tell them apart.
TEST_F(Lifecycle, TimeoutsStartAtDefaults) {
    ASSERT_EQ(ZEM_SDK_Initialize(), 0);
    const TAG_SETTINGS_COMM_TIMEOUTS t = ZEM_SDK_GetCommTimeouts();
    EXPECT_EQ(t.ConnectTimeout, 5000u);
    EXPECT_EQ(t.SendTimeout, 5000u);
    EXPECT_EQ(t.ReceiveTimeout, 5000u);
}

TEST(Version, TextIsFormattedOnce) {
    const char* first = ZEM_SDK_GetVersion();
    EXPECT_STREQ(first, "5.32.1 with Corelink 1.2.15-0");
    // Compares the pointers, not the texts: a second call must hand out the same stored string, so
    // callers may keep the pointer from an earlier call.
    EXPECT_EQ(ZEM_SDK_GetVersion(), first);
}

TEST(ResultTexts, EveryCode) {
    // The codes are written as numbers on purpose, so that renumbering a constant fails here.
    // Values without a text, such as -51 right beside the known -50, positive numbers and the
    // limits of int, fall back to the unknown text.
    const std::vector<std::pair<int, const char*>> texts = {
        {0, "RESULT_SUCCESS"},
        {-1, "RESULT_ERROR"},
        {-2, "RESULT_ERROR_NOT_AVAILABLE"},
        {-3, "RESULT_ERROR_UNSUPPORTED"},
        {-50, "RESULT_ERROR_NOT_INITIALIZED"},
        {-100, "RESULT_ERROR_IO_COMMUNICATION"},
        {-101, "RESULT_ERROR_TIMEOUT"},
        {-102, "RESULT_ERROR_NOT_PAIRED"},
        {-103, "RESULT_ERROR_NOT_CONNECTED"},
        {-104, "RESULT_ERROR_ALREADY_CONNECTED"},
        {-150, "RESULT_ERROR_INVALID_RESPONSE"},
        {-151, "RESULT_ERROR_BUFFER_SIZE"},
        {-152, "RESULT_ERROR_PARAMETER"},
        {-153, "RESULT_ERROR_TERMINAL_LOCKED"},
        {-154, "RESULT_ERROR_PARAMETER_LEN"},
        {-155, "RESULT_ERROR_ENCRYPTION_FAILED"},
        {-200, "RESULT_ERROR_MEMORY"},
        {-201, "RESULT_ERROR_FILE_OPERATION"},
        {-250, "RESULT_ERROR_JVM"},
        // without a text of their own
        {RESULT_ERROR_BUSY, "RESULT_ERROR_UNKNOWN"},
        {5, "RESULT_ERROR_UNKNOWN"},
        {-51, "RESULT_ERROR_UNKNOWN"},
        {INT_MIN, "RESULT_ERROR_UNKNOWN"},
        {INT_MAX, "RESULT_ERROR_UNKNOWN"},
    };
    // EXPECT_STREQ compares the characters; EXPECT_EQ on two C strings would compare their
    // addresses.
    for (const auto& [code, text] : texts) EXPECT_STREQ(ZEM_SDK_ErrorToString(code), text) << code;
}

// The Java machine is handed over once. Done in a loaded copy of the library so that this process's
// own SDK threads stay unattached; the fake machine's attach and detach do nothing.
jint JNICALL FakeAttach(JavaVM*, void** env, void*) {
    *env = nullptr;
    return JNI_OK;
}
// The signature and calling convention must match the slot of the JNI table that it is stored in.
jint JNICALL FakeDetach(JavaVM*) {
    return JNI_OK;
}

// The first machine handed over is accepted with 0. Later calls answer -1, whether they bring the
// same machine again or a null pointer.
TEST(JavaEntry, StoresTheMachineOnce) {
    // Static, as is the machine below, because the library keeps the pointer after the test has
    // returned. A local table would leave it pointing at dead stack memory.
    static JNIInvokeInterface_ functions = [] {
        JNIInvokeInterface_ f;
        // Slots that are not filled in below stay null, so a call to any other function of the
        // machine would crash. Code that starts using one needs a fake for it here.
        std::memset(&f, 0, sizeof f);
        f.AttachCurrentThread = &FakeAttach;
        // Attaching as a daemon has the same parameters as the normal attach, so one fake serves
        // both slots.
        f.AttachCurrentThreadAsDaemon = &FakeAttach;
        f.DetachCurrentThread = &FakeDetach;
        return f;
    }();
    // In C++ a JavaVM is a structure holding a pointer to its function table, so this is enough to
    // make a working one.
    static JavaVM vm{&functions};

    void* library = dlopen(ZEM_SDK_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto onLoad = reinterpret_cast<int (*)(void*, void*)>(dlsym(library, "ZEM_SDK_JNI_OnLoad"));
    ASSERT_NE(onLoad, nullptr);
    static bool stored = false;  // by an earlier run of this test in the same process
    // When the tests are repeated within one process, the library still holds the machine from the
    // first round. The expected answer is then -1 where the first round expects 0.
    EXPECT_EQ(onLoad(&vm, nullptr), stored ? -1 : 0);
    stored = true;
    EXPECT_EQ(onLoad(&vm, nullptr), -1);
    EXPECT_EQ(onLoad(nullptr, nullptr), -1);
    // The library stays loaded: it holds the machine now.
}

// ---- Parameters, attributes and tags ----

class StoreExports : public Lifecycle {
  protected:
    // Ids 0 and 1 are relied on throughout the tests below: 0 for the plain functions and 1 for
    // the For forms. The base SetUp has to run first, as it empties the registry. A failed ASSERT
    // here keeps the test body from running.
    void SetUp() override {
        Lifecycle::SetUp();
        ASSERT_EQ(ZEM_SDK_Initialize(), 0);
        ASSERT_EQ(ZEM_SDK_InitializeInstance("other"), 1);
    }

    // Takes the first tag of M23_CARD_READ: its id, with the EMV flag and the format.
    static int TakeTag(int* emv, int* format, std::string* value = nullptr) {
        unsigned char data[32];
        // Goes in as the room of the buffer and comes back as the length of the value, which is
        // what the assignment below relies on.
        int len = sizeof data;
        const int id = ZEM_SDK_GetTagParamAndFlags(M23_CARD_READ, data, &len, emv, format);
        // A negative result is normally an error with no data to copy. A tag may itself have a
        // negative id, and then its value is not handed over here either.
        if (value != nullptr && id >= 0)
            value->assign(reinterpret_cast<char*>(data), static_cast<size_t>(len));
        return id;
    }
};

TEST_F(StoreExports, ParametersForwardToTheStore) {
    char buf[16];
    int len = sizeof buf;
    ASSERT_EQ(ZEM_SDK_SetParam(P13_REQ_AMOUNT, "12.34", 5), 0);
    EXPECT_EQ(ZEM_SDK_GetParamLen(P13_REQ_AMOUNT), 5);
    EXPECT_EQ(ZEM_SDK_GetParamLenFor(1, P13_REQ_AMOUNT), RESULT_ERROR_PARAMETER);  // instances are apart

    // The value has 5 bytes and the room is 4. The call must fail without removing the parameter,
    // so that the caller can retry with a larger buffer, as the next lines do.
    len = 4;
    EXPECT_EQ(ZEM_SDK_GetParam(P13_REQ_AMOUNT, buf, &len), RESULT_ERROR_PARAMETER_LEN);  // too small: stays
    len = sizeof buf;
    ASSERT_EQ(ZEM_SDK_GetParam(P13_REQ_AMOUNT, buf, &len), 0);
    // The returned length bounds the text, so the check does not depend on a terminating zero in
    // the buffer.
    EXPECT_EQ(std::string(buf, static_cast<size_t>(len)), "12.34");
    EXPECT_EQ(ZEM_SDK_GetParamLen(P13_REQ_AMOUNT), RESULT_ERROR_PARAMETER);  // the read consumed it

    // Two values under one parameter id are kept as separate entries and not joined. The read
    // below returns A, the first one added, and leaves BC for the reset to remove.
    ASSERT_EQ(ZEM_SDK_AddParamFor(1, P13_REQ_CASHBACK, "A", 1), 0);
    ASSERT_EQ(ZEM_SDK_AddParamFor(1, P13_REQ_CASHBACK, "BC", 2), 0);
    len = sizeof buf;
    ASSERT_EQ(ZEM_SDK_GetParamFor(1, P13_REQ_CASHBACK, buf, &len), 0);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(len)), "A");
    EXPECT_EQ(ZEM_SDK_ResetParamFor(1, P13_REQ_CASHBACK), 0);
    // Shows that the reset removed the value that was still waiting; without it, the length of BC,
    // 2, would be reported.
    EXPECT_EQ(ZEM_SDK_GetParamLenFor(1, P13_REQ_CASHBACK), RESULT_ERROR_PARAMETER);

    EXPECT_EQ(ZEM_SDK_LockParam(), 0);
    EXPECT_EQ(ZEM_SDK_UnlockParam(), 0);
    EXPECT_EQ(ZEM_SDK_SetParam(5000, "x", 1), RESULT_ERROR_PARAMETER);  // the store's own check
}

TEST_F(StoreExports, AttributesAreNotConsumed) {
    ASSERT_EQ(ZEM_SDK_SetAttributeFor(1, ATTR_HOST_NAME, "terminal", 8), 0);
    // Two equal rounds: unlike a parameter, an attribute is still there after a read, so the
    // second round must return the same text.
    for (int read = 0; read < 2; ++read) {
        char buf[16];
        int len = sizeof buf;
        ASSERT_EQ(ZEM_SDK_GetAttributeFor(1, ATTR_HOST_NAME, buf, &len), 0);
        EXPECT_EQ(std::string(buf, static_cast<size_t>(len)), "terminal");
    }
    EXPECT_EQ(ZEM_SDK_GetAttributeLenFor(1, ATTR_HOST_NAME), 8);
    // The attribute was set on instance 1, so instance 0 must know nothing of it.
    EXPECT_EQ(ZEM_SDK_GetAttributeLen(ATTR_HOST_NAME), RESULT_ERROR_PARAMETER);
}

TEST_F(StoreExports, NullPointersAndNegativeLengthsAreRefused) {
    // Each store gets a valid entry first. A read that finds nothing also answers
    // RESULT_ERROR_PARAMETER, so without these entries the refusals below could pass for the wrong
    // reason.
    ASSERT_EQ(ZEM_SDK_SetParam(P13_REQ_AMOUNT, "1", 1), 0);
    ASSERT_EQ(ZEM_SDK_SetAttribute(ATTR_HOST_NAME, "h", 1), 0);
    const unsigned char tag[] = {0x12, 0x34};
    ASSERT_EQ(ZEM_SDK_AddTagParam(M23_CARD_READ, 0x9F02, tag, 2), 0);

    char buf[16];
    unsigned char* ubuf = reinterpret_cast<unsigned char*>(buf);
    int room = sizeof buf;
    int negative = -1;
    int flag = 0;
    int format = 0;
    struct Case {
        const char* what;
        std::function<int()> call;
    };
    // The lambdas capture by reference, so they see the room as it is reset before each call. The
    // read functions are given one wrong argument at a time, with the others valid.
    const std::vector<Case> cases = {
        {"SetParam null", [&] { return ZEM_SDK_SetParam(P13_REQ_AMOUNT, nullptr, 3); }},
        {"SetParam negative", [&] { return ZEM_SDK_SetParam(P13_REQ_AMOUNT, "abc", -1); }},
        {"AddParam null", [&] { return ZEM_SDK_AddParam(P13_REQ_AMOUNT, nullptr, 3); }},
        {"AddParam negative", [&] { return ZEM_SDK_AddParam(P13_REQ_AMOUNT, "abc", -1); }},
        {"GetParam null data", [&] { return ZEM_SDK_GetParam(P13_REQ_AMOUNT, nullptr, &room); }},
        {"GetParam null len", [&] { return ZEM_SDK_GetParam(P13_REQ_AMOUNT, buf, nullptr); }},
        {"GetParam negative room", [&] { return ZEM_SDK_GetParam(P13_REQ_AMOUNT, buf, &negative); }},
        {"SetAttribute null", [&] { return ZEM_SDK_SetAttribute(ATTR_HOST_NAME, nullptr, 3); }},
        {"SetAttribute negative", [&] { return ZEM_SDK_SetAttribute(ATTR_HOST_NAME, "abc", -5); }},
        {"GetAttribute null data", [&] { return ZEM_SDK_GetAttribute(ATTR_HOST_NAME, nullptr, &room); }},
        {"GetAttribute null len", [&] { return ZEM_SDK_GetAttribute(ATTR_HOST_NAME, buf, nullptr); }},
        {"GetAttribute negative room", [&] { return ZEM_SDK_GetAttribute(ATTR_HOST_NAME, buf, &negative); }},
        {"AddTagParam null", [&] { return ZEM_SDK_AddTagParam(M23_CARD_READ, 0x9F02, nullptr, 2); }},
        {"AddTagParam negative", [&] { return ZEM_SDK_AddTagParam(M23_CARD_READ, 0x9F02, tag, -2); }},
        {"AddTagParamWithFlag null",
         [&] { return ZEM_SDK_AddTagParamWithFlag(M23_CARD_READ, 1, 1, nullptr, 2); }},
        {"AddTagParamWithFlag negative",
         [&] { return ZEM_SDK_AddTagParamWithFlag(M23_CARD_READ, 1, 1, tag, -1); }},
        {"GetTagParam null data", [&] { return ZEM_SDK_GetTagParam(M23_CARD_READ, nullptr, &room); }},
        {"GetTagParam null len", [&] { return ZEM_SDK_GetTagParam(M23_CARD_READ, ubuf, nullptr); }},
        {"GetTagParam negative room", [&] { return ZEM_SDK_GetTagParam(M23_CARD_READ, ubuf, &negative); }},
        {"GetTagParamAndFlag null flag",
         [&] { return ZEM_SDK_GetTagParamAndFlag(M23_CARD_READ, ubuf, &room, nullptr); }},
        {"GetTagParamAndFlags null flag",
         [&] { return ZEM_SDK_GetTagParamAndFlags(M23_CARD_READ, ubuf, &room, nullptr, &format); }},
        {"GetTagParamAndFlags null format",
         [&] { return ZEM_SDK_GetTagParamAndFlags(M23_CARD_READ, ubuf, &room, &flag, nullptr); }},
        {"SendCustomMessage null", [&] { return ZEM_SDK_SendCustomMessage(nullptr, 5, false); }},
        {"SendCustomMessage negative", [&] { return ZEM_SDK_SendCustomMessage("00.", -1, true); }},
    };
    for (const Case& c : cases) {
        // Restored each time because the read functions may write through the length pointer, and
        // a changed room could make the next case fail for another reason.
        room = sizeof buf;
        EXPECT_EQ(c.call(), RESULT_ERROR_PARAMETER) << c.what;
    }

    // Nothing was taken or changed.
    EXPECT_EQ(ZEM_SDK_GetParamLen(P13_REQ_AMOUNT), 1);
    EXPECT_EQ(ZEM_SDK_GetAttributeLen(ATTR_HOST_NAME), 1);
    EXPECT_EQ(ZEM_SDK_GetTagParamLen(M23_CARD_READ), 2);
    room = sizeof buf;
    // Reads the stored tag successfully with the same buffer and room, which shows that the
    // earlier refusals were due to their arguments.
    EXPECT_EQ(ZEM_SDK_GetTagParam(M23_CARD_READ, ubuf, &room), 0x9F02);
    EXPECT_EQ(ZEM_SDK_GetTagParamLen(M23_CARD_READ), RESULT_ERROR_PARAMETER);  // only one was ever added
}

// AddTagParam takes no flag from the caller but derives it from the tag id. Each id is stored,
// taken back and checked for 1 or 0. The edge entries sit on both sides of a limit: 0x5F1F is
// unmarked, 0x5F20 and 0x5F57 are marked, and 0x5F58 is unmarked again.
TEST_F(StoreExports, AddTagParamMarksEmvTagsByTable) {
    const std::vector<std::pair<int, bool>> tags = {
        // named cases
        {0x9F02, true},
        {0x5F2A, true},
        {0x82, true},
        {0xDF01, true},
        {0xDF8120, true},
        {0xFF8106, true},
        {0x9F80, false},
        {0xDF00, false},
        {0xDF35, false},
        {0xC2, false},
        {0xFF8107, false},
        // range edges
        {0x05, false},
        {0x06, true},
        {0x07, false},
        {0x40, false},
        {0x41, true},
        {0x5E, true},
        {0x5F, false},
        {0x60, true},
        {0x9E, true},
        {0x9F, false},
        {0xC3, true},
        {0xDD, true},
        {0xDE, false},
        {0x5F1F, false},
        {0x5F20, true},
        {0x5F57, true},
        {0x5F58, false},
        {0x7F4E, true},
        {0x7F4F, false},
        {0x9EFF, false},
        {0x9F00, true},
        {0x9F7F, true},
        {0xBF00, false},
        {0xBF7F, true},
        {0xDF2F, true},
        {0xDF30, false},
        {0xDF3F, false},
        {0xDF40, true},
        {0xDF79, true},
        {0xDF7A, false},
        {0xFF63, true},
        {0xFF64, false},
        {0x719F18, true},
        {0x7F4986, true},
        {0x7F4987, false},
        {0x7F4E5F24, true},
        {0x7F4E5F25, true},
        {0x7F4E5F26, false},
        {0xDF8100, false},
        {0xDF8131, true},
        {0xDF8132, false},
        {0, false},
        {-1, false},
        {INT_MIN, false},
    };
    const unsigned char value[] = {0xAB};
    for (const auto& [tagId, emv] : tags) {
        // Storing succeeds for each id, marked or not, even for 0 and negative ones: the table
        // decides the flag, not whether the tag is accepted.
        ASSERT_EQ(ZEM_SDK_AddTagParam(M23_CARD_READ, tagId, value, 1), 0) << std::hex << tagId;
        // -7 is none of the values expected below, so an output that was never written is noticed.
        int flag = -7;
        int format = -7;
        // Taking the tag also empties the list, so the next round again reads the tag it has just
        // added. For a negative id the result is the id itself and not an error code.
        EXPECT_EQ(TakeTag(&flag, &format), tagId) << std::hex << tagId;
        EXPECT_EQ(flag, emv ? 1 : 0) << std::hex << tagId;
        // The format is -1 because AddTagParam has no parameter that could supply one.
        EXPECT_EQ(format, -1) << std::hex << tagId;
    }
}

// Here the caller's flag decides and the id is not looked up. 0x9F02 would be marked by
// AddTagParam, yet it comes back unmarked for 0. Values other than 1, such as 2 and -1, are not
// passed through but read back as 0.
TEST_F(StoreExports, AddTagParamWithFlagMarksOnlyForOne) {
    const unsigned char value[] = {0x01, 0x02};
    for (const auto& [given, marked] : std::vector<std::pair<int, int>>{{1, 1}, {0, 0}, {2, 0}, {-1, 0}}) {
        ASSERT_EQ(ZEM_SDK_AddTagParamWithFlag(M23_CARD_READ, 0x9F02, given, value, 2), 0);
        int flag = -7;
        int format = -7;
        std::string taken;
        EXPECT_EQ(TakeTag(&flag, &format, &taken), 0x9F02);
        EXPECT_EQ(flag, marked) << given;
        EXPECT_EQ(format, -1);
        EXPECT_EQ(taken, std::string("\x01\x02", 2));
    }
}

TEST_F(StoreExports, TagsComeBackInOrder) {
    const unsigned char a[] = {'a'};
    const unsigned char bc[] = {'b', 'c'};
    ASSERT_EQ(ZEM_SDK_AddTagParamFor(1, M23_CARD_READ, 0x9F02, a, 1), 0);
    ASSERT_EQ(ZEM_SDK_AddTagParamFor(1, M23_CARD_READ, 0xC2, bc, 2), 0);
    EXPECT_EQ(ZEM_SDK_GetTagParamLen(M23_CARD_READ), RESULT_ERROR_PARAMETER);  // instance 0 has none
    // The length reported is that of the next tag to be taken: 1 for the first value, not 3 for
    // both together.
    EXPECT_EQ(ZEM_SDK_GetTagParamLenFor(1, M23_CARD_READ), 1);

    unsigned char buf[8];
    int len = 0;
    // With no room at all the read fails and the tag stays first in the list, so the next call can
    // still take it.
    EXPECT_EQ(ZEM_SDK_GetTagParamFor(1, M23_CARD_READ, buf, &len), RESULT_ERROR_PARAMETER_LEN);  // stays
    len = sizeof buf;
    int flag = -7;
    EXPECT_EQ(ZEM_SDK_GetTagParamAndFlagFor(1, M23_CARD_READ, buf, &len, &flag), 0x9F02);
    EXPECT_EQ(flag, 1);
    len = sizeof buf;
    // The first tag is gone by now, so the second comes up, and the length is rewritten to its 2
    // bytes.
    EXPECT_EQ(ZEM_SDK_GetTagParamFor(1, M23_CARD_READ, buf, &len), 0xC2);
    EXPECT_EQ(len, 2);

    ASSERT_EQ(ZEM_SDK_AddTagParamFor(1, M23_CARD_READ, 0x9F02, a, 1), 0);
    // With this last argument the reset removes the tag that was just added, so the list is empty
    // again.
    EXPECT_EQ(ZEM_SDK_ResetTagParamFor(1, M23_CARD_READ, 0xFFFFFFFFu), 0);
    EXPECT_EQ(ZEM_SDK_GetTagParamLenFor(1, M23_CARD_READ), RESULT_ERROR_PARAMETER);
}

TEST_F(StoreExports, WheneverNothingIsTakenTheFlagAndFormatReadZeroAndMinusOne) {
    const unsigned char tag[] = {0x12, 0x34, 0x56};
    // Stored on instance 1, so that instance 0 can serve as the empty list in the first case.
    ASSERT_EQ(ZEM_SDK_AddTagParamFor(1, M23_CARD_READ, 0x9F02, tag, 3), 0);
    unsigned char data[8];
    int negative = -1;
    struct Case {
        const char* what;
        int result;
        // Receives the outputs from the loop; a case leaves a parameter unnamed where it passes
        // something of its own or has no use for it.
        std::function<int(int* len, int* flag, int* format)> call;
    };
    const std::vector<Case> cases = {
        {"empty list", RESULT_ERROR_PARAMETER,
         [&](int* len, int* flag, int* format) {
             return ZEM_SDK_GetTagParamAndFlags(M23_CARD_READ, data, len, flag, format);
         }},
        {"buffer too small", RESULT_ERROR_PARAMETER_LEN,
         [&](int*, int* flag, int* format) {
             // One byte less than the 3-byte value needs, which makes the call fail without taking
             // the tag.
             int room = 2;
             return ZEM_SDK_GetTagParamAndFlagsFor(1, M23_CARD_READ, data, &room, flag, format);
         }},
        {"null data", RESULT_ERROR_PARAMETER,
         [&](int* len, int* flag, int* format) {
             return ZEM_SDK_GetTagParamAndFlagsFor(1, M23_CARD_READ, nullptr, len, flag, format);
         }},
        {"null len", RESULT_ERROR_PARAMETER,
         [&](int*, int* flag, int* format) {
             return ZEM_SDK_GetTagParamAndFlagsFor(1, M23_CARD_READ, data, nullptr, flag, format);
         }},
        {"negative room", RESULT_ERROR_PARAMETER,
         [&](int*, int* flag, int* format) {
             return ZEM_SDK_GetTagParamAndFlagsFor(1, M23_CARD_READ, data, &negative, flag, format);
         }},
        {"unknown instance", RESULT_ERROR_NOT_INITIALIZED,
         [&](int* len, int* flag, int* format) {
             // Even when no instance is found, the outputs must be written, so a caller that
             // ignores the result still does not read stale values.
             return ZEM_SDK_GetTagParamAndFlagsFor(99, M23_CARD_READ, data, len, flag, format);
         }},
        {"one flag, null data", RESULT_ERROR_PARAMETER,
         [&](int* len, int* flag, int*) {
             return ZEM_SDK_GetTagParamAndFlagFor(1, M23_CARD_READ, nullptr, len, flag);
         }},
    };
    for (const Case& c : cases) {
        int len = sizeof data;
        // Flag and format start at 7, a value none of the calls should leave behind, so outputs
        // that stay untouched are caught.
        int flag = 7;
        int format = 7;
        EXPECT_EQ(c.call(&len, &flag, &format), c.result) << c.what;
        EXPECT_EQ(flag, 0) << c.what;
        // GetTagParamAndFlag has no format parameter, so the format keeps its 7 in that case and
        // is not checked. Converting to std::string compares the text and not the two pointers.
        if (c.what != std::string("one flag, null data")) {
            EXPECT_EQ(format, -1) << c.what;
        }
    }
    // A null format refuses the call, and the flag still reads 0.
    int len = sizeof data;
    int flag = 7;
    EXPECT_EQ(ZEM_SDK_GetTagParamAndFlagsFor(1, M23_CARD_READ, data, &len, &flag, nullptr),
              RESULT_ERROR_PARAMETER);
    EXPECT_EQ(flag, 0);
    // None of them took the tag.
    EXPECT_EQ(ZEM_SDK_GetTagParamLenFor(1, M23_CARD_READ), 3);

    // A tag taken whose id reads negative keeps its flag: a negative result is not always an error.
    ASSERT_EQ(ZEM_SDK_AddTagParamWithFlag(M23_CARD_READ, INT_MIN, 1, tag, 3), 0);
    flag = 7;
    int format = 7;
    EXPECT_EQ(TakeTag(&flag, &format), INT_MIN);
    // Clearing the outputs whenever the result is below zero would lose this flag, so the decision
    // has to depend on whether a tag was taken and not on the sign of the result.
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(format, -1);
}

}  // namespace

// Connection paths racing each other: a shutdown while the link is being lost, an application
// disconnect while the ping runs or disconnects, two threads connecting one instance, a ping that
// fails while other threads connect and disconnect, requests while a connect replaces the link.
// Each loop runs a bounded number of rounds (or for a bounded time) with the second event moved a
// little further each round; the faults they look for (use after free, a lost join, a deadlock, a
// wrong result code) show under AddressSanitizer, in the results, or as a hang, which a watchdog
// turns into a failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "LoopbackPeer.h"
#include "TerminalSimulator.h"
#include "ZEM_SDK.h"

namespace {

using namespace std::chrono_literals;
using zem_test_support::TerminalSimulator;

struct Counts {
    std::atomic<int> connected{0};
    std::atomic<int> disconnected{0};

    static void OnConnected(unsigned, void* self) { ++static_cast<Counts*>(self)->connected; }
    static void OnDisconnected(unsigned, void* self) { ++static_cast<Counts*>(self)->disconnected; }
};

TAG_SETTINGS_COMMUNICATION TcpSettings(const TerminalSimulator& sim) {
    TAG_SETTINGS_COMMUNICATION settings{};
    settings.Interface_id = TCP_IP_INTERFACE;
    std::snprintf(settings.IP_Address, sizeof settings.IP_Address, "%s", sim.address().c_str());
    std::snprintf(settings.Port_Num, sizeof settings.Port_Num, "%u", static_cast<unsigned>(sim.port()));
    return settings;
}

TAG_SETTINGS_COMMUNICATION MockSettings() {
    TAG_SETTINGS_COMMUNICATION settings{};
    settings.Interface_id = MOCK_INTERFACE;
    return settings;
}

// Ends the process when the rounds it guards have not finished in time: threads caught in a
// deadlock can be neither joined nor stopped, so the test cannot fail in an orderly way.
class DeadlockWatchdog {
  public:
    DeadlockWatchdog(const char* what, std::chrono::seconds bound)
        : m_thread([this, what, bound] {
              std::unique_lock<std::mutex> lock(m_mutex);
              if (!m_changed.wait_for(lock, bound, [this] { return m_done; })) {
                  std::fprintf(stderr, "%s: no progress in %lld s, deadlocked\n", what,
                               static_cast<long long>(bound.count()));
                  std::abort();
              }
          }) {}
    ~DeadlockWatchdog() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_done = false;
    std::thread m_thread;
};

// Every result a group of calls returned, by code, for a check against the codes they may return.
class ResultTally {
  public:
    void Add(int result) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_counts[result];
            ++m_total;
        }
        m_added.notify_all();
    }
    int Total() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_total;
    }
    // Waits until more than `total` results are in, for 5 s at most.
    void WaitForMoreThan(int total) const {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_added.wait_for(lock, std::chrono::seconds(5), [&] { return m_total > total; });
    }
    int Count(int result) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_counts.find(result);
        return it == m_counts.end() ? 0 : it->second;
    }
    // The codes outside `allowed` with how often each came, e.g. "-50 x3"; empty when none.
    std::string Outside(const std::set<int>& allowed) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::string text;
        for (const auto& [result, count] : m_counts) {
            if (allowed.count(result) == 0)
                text += std::to_string(result) + " x" + std::to_string(count) + " ";
        }
        return text;
    }

  private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_added;
    std::map<int, int> m_counts;
    int m_total = 0;
};

// Counts the pings that started their own disconnect (it ran, or found another one claimed) from
// the log lines, keeping none (the loops below log a line for nearly every call); a test waits for
// a number of them.
class PingFailures {
  public:
    static void Sink(const char* line) {
        if (std::strstr(line, "Disconnect from ping procedure") == nullptr &&
            std::strstr(line, "Disconnect (from ping procedure) is busy") == nullptr)
            return;
        {
            std::lock_guard<std::mutex> lock(Mutex());
            ++Count();
        }
        Changed().notify_all();
    }
    static void Reset() {
        std::lock_guard<std::mutex> lock(Mutex());
        Count() = 0;
    }
    static int Seen() {
        std::lock_guard<std::mutex> lock(Mutex());
        return Count();
    }
    // True once `n` were seen, false when `bound` passed first.
    static bool WaitFor(int n, std::chrono::milliseconds bound) {
        std::unique_lock<std::mutex> lock(Mutex());
        return Changed().wait_for(lock, bound, [n] { return Count() >= n; });
    }

  private:
    static std::mutex& Mutex() {
        static auto* mutex = new std::mutex;
        return *mutex;
    }
    static std::condition_variable& Changed() {
        static auto* changed = new std::condition_variable;
        return *changed;
    }
    static int& Count() {
        static int count = 0;
        return count;
    }
};

std::size_t PingsReceived(const TerminalSimulator::Record& record) {
    return static_cast<std::size_t>(std::count(record.frames.begin(), record.frames.end(), "DELTERIX"));
}

// True once the terminal has received more than `pings` pings; false when none came within 1 s.
bool WaitForPingAfter(const TerminalSimulator& sim, std::size_t pings) {
    return sim.waitUntil([pings](const TerminalSimulator::Record& r) { return PingsReceived(r) > pings; },
                         1s);
}

void SetAttribute(int attr, const std::string& value) {
    ASSERT_EQ(ZEM_SDK_SetAttribute(attr, value.data(), static_cast<int>(value.size())), RESULT_SUCCESS);
}

class ConnectionRace : public LogFixture {
  protected:
    void SetUp() override {
        LogFixture::SetUp();
        // Errors only: the rounds log a lot, and only the outcome matters here.
        CLogTrace::SetDefaultLogLevel(LOG_LEVEL_ERROR);
        ZEM_SDK_Shutdown();
        m_sim = std::make_unique<TerminalSimulator>(TerminalSimulator::Tcp{"127.0.0.1", 0});
    }
    void TearDown() override {
        ZEM_SDK_Shutdown();
        m_sim.reset();
        LogFixture::TearDown();
    }

    // The simulator serves one link at a time: wait until it let the previous one go.
    void WaitForLinkDown() {
        ASSERT_TRUE(m_sim->waitUntil([](const TerminalSimulator::Record& r) { return !r.connected; }));
    }

    std::unique_ptr<TerminalSimulator> m_sim;
};

TEST_F(ConnectionRace, ShutdownWhileTheLinkIsBeingLost) {
    // The polling thread notices a dropped link after three failing probes 100 ms apart; the
    // shutdown lands before, during and after its internal disconnect.
    for (int round = 0; round < 16; ++round) {
        SCOPED_TRACE(round);
        Counts counts;
        ASSERT_EQ(ZEM_SDK_Initialize(), RESULT_SUCCESS);
        ASSERT_EQ(ZEM_SDK_SetNotifyZemDisconnectedFor(0, &Counts::OnDisconnected, &counts), RESULT_SUCCESS);
        ASSERT_EQ(ZEM_SDK_Connect(TcpSettings(*m_sim)), RESULT_SUCCESS);
        ASSERT_TRUE(m_sim->waitForConnections(round + 1));

        m_sim->dropLink();
        std::this_thread::sleep_for(std::chrono::milliseconds(30 * round));
        EXPECT_EQ(ZEM_SDK_ShutdownInstance(0), RESULT_SUCCESS);
        EXPECT_LE(counts.disconnected.load(), 1);
        WaitForLinkDown();
    }
}

TEST_F(ConnectionRace, DisconnectWhileThePingRunsOrGivesUp) {
    // A silent terminal: the ping makes one try of 500 ms, then disconnects the instance itself.
    // The application's disconnect lands during the try, during the ping's own disconnect, or after.
    m_sim->addRule({.request = "DELTERIX", .reaction = TerminalSimulator::Reaction::Silent});
    const int delaysMs[] = {0, 100, 200, 300, 400, 450, 500, 525, 550, 575, 600, 650, 700, 800, 1000, 1300};
    for (const int delayMs : delaysMs) {
        SCOPED_TRACE(delayMs);
        Counts counts;
        ASSERT_EQ(ZEM_SDK_Initialize(), RESULT_SUCCESS);
        SetAttribute(ATTR_WAIT_ACK_TIMEOUT, "500");
        SetAttribute(ATTR_PING_COUNT, "1");
        ASSERT_EQ(ZEM_SDK_SetNotifyZemConnectedFor(0, &Counts::OnConnected, &counts), RESULT_SUCCESS);
        ASSERT_EQ(ZEM_SDK_SetNotifyZemDisconnectedFor(0, &Counts::OnDisconnected, &counts), RESULT_SUCCESS);
        ASSERT_EQ(ZEM_SDK_Connect(TcpSettings(*m_sim)), RESULT_SUCCESS);

        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        bool sawBusy = false;
        int result;
        // -4 while the ping's own disconnect runs; a later one succeeds (and joins the ping thread).
        while ((result = ZEM_SDK_Disconnect()) == RESULT_ERROR_BUSY) {
            sawBusy = true;
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_EQ(result, RESULT_SUCCESS);
        EXPECT_EQ(ZEM_SDK_GetConnectionStatus(), STATUS_DISCONNECTED);
        EXPECT_EQ(ZEM_SDK_ShutdownInstance(0), RESULT_SUCCESS);  // joins the notification threads

        EXPECT_EQ(counts.connected.load(), 0);
        EXPECT_LE(counts.disconnected.load(), 1);
        if (sawBusy) {
            EXPECT_EQ(counts.disconnected.load(), 1);
        }
        WaitForLinkDown();
    }
}

TEST_F(ConnectionRace, TwoThreadsConnectOneInstance) {
    // One connect wins, the other finds the instance connected; with a connected notification the
    // loser meets status 2 while the ping runs.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        Counts counts;
        ASSERT_EQ(ZEM_SDK_Initialize(), RESULT_SUCCESS);
        if (round % 2 == 1) {
            ASSERT_EQ(ZEM_SDK_SetNotifyZemConnectedFor(0, &Counts::OnConnected, &counts), RESULT_SUCCESS);
        }
        const TAG_SETTINGS_COMMUNICATION settings = TcpSettings(*m_sim);
        std::array<int, 2> results{};
        std::latch start(2);
        std::vector<std::thread> threads;
        for (int& result : results) {
            threads.emplace_back([&] {
                start.arrive_and_wait();
                result = ZEM_SDK_Connect(settings);
            });
        }
        for (std::thread& t : threads) t.join();
        std::sort(results.begin(), results.end());
        EXPECT_EQ(results[0], RESULT_ERROR_ALREADY_CONNECTED);
        EXPECT_EQ(results[1], RESULT_SUCCESS);

        EXPECT_EQ(ZEM_SDK_ShutdownInstance(0), RESULT_SUCCESS);
        EXPECT_LE(counts.connected.load(), 1);
        WaitForLinkDown();
    }
}

TEST_F(ConnectionRace, ConnectDisconnectAndStatusFromThreeThreads) {
    // Whatever the order, every call returns, the results are among the documented ones, and a
    // final disconnect leaves the instance disconnected.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(ZEM_SDK_Initialize(), RESULT_SUCCESS);
        const TAG_SETTINGS_COMMUNICATION settings = TcpSettings(*m_sim);
        int connectResult = 0;
        int disconnectResult = 0;
        std::atomic<bool> statusOutOfRange{false};
        std::latch start(3);
        std::thread connector([&] {
            start.arrive_and_wait();
            connectResult = ZEM_SDK_Connect(settings);
        });
        std::thread disconnector([&] {
            start.arrive_and_wait();
            std::this_thread::sleep_for(std::chrono::microseconds(200 * round));
            disconnectResult = ZEM_SDK_Disconnect();
        });
        std::thread watcher([&] {
            start.arrive_and_wait();
            for (int i = 0; i < 200; ++i) {
                const int status = ZEM_SDK_GetConnectionStatus();
                // 2 shows while the link is connected but not yet made ready.
                if (status < STATUS_DISCONNECTED || status > STATUS_CONNECTED) statusOutOfRange = true;
            }
        });
        connector.join();
        disconnector.join();
        watcher.join();
        EXPECT_EQ(connectResult, RESULT_SUCCESS);
        EXPECT_TRUE(disconnectResult == RESULT_SUCCESS || disconnectResult == RESULT_ERROR_BUSY)
            << disconnectResult;
        EXPECT_FALSE(statusOutOfRange.load());
        EXPECT_EQ(ZEM_SDK_Disconnect(), RESULT_SUCCESS);
        EXPECT_EQ(ZEM_SDK_GetConnectionStatus(), STATUS_DISCONNECTED);
        EXPECT_EQ(ZEM_SDK_ShutdownInstance(0), RESULT_SUCCESS);
        WaitForLinkDown();
    }
}

}  // namespace

namespace {

TEST_F(ConnectionRace, DoPingWhileAConnectValidatesTheLink) {
    // ZEM_SDK_DoPing from another thread while a connect starts its own ping. The terminal NAKs
    // every ping, so each ping fails and disconnects; a ping started behind the connect's back used
    // to wait for the connect lock while the connect joined it.
    m_sim->addRule({.request = "DELTERIX", .reaction = TerminalSimulator::Reaction::Nak});
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        Counts counts;
        ASSERT_EQ(ZEM_SDK_Initialize(), RESULT_SUCCESS);
        SetAttribute(ATTR_WAIT_ACK_TIMEOUT, "500");
        SetAttribute(ATTR_PING_COUNT, "1");
        ASSERT_EQ(ZEM_SDK_SetNotifyZemConnectedFor(0, &Counts::OnConnected, &counts), RESULT_SUCCESS);
        ASSERT_EQ(ZEM_SDK_SetNotifyZemDisconnectedFor(0, &Counts::OnDisconnected, &counts), RESULT_SUCCESS);
        std::atomic<bool> stop{false};
        std::thread pinger([&] {
            while (!stop) {
                ZEM_SDK_DoPing();
                std::this_thread::sleep_for(std::chrono::milliseconds(round));
            }
        });
        ZEM_SDK_Connect(TcpSettings(*m_sim));
        std::this_thread::sleep_for(50ms);
        stop = true;
        pinger.join();
        ZEM_SDK_Disconnect();
        ASSERT_EQ(ZEM_SDK_Shutdown(), RESULT_SUCCESS);
        EXPECT_EQ(counts.connected.load(), 0);
        WaitForLinkDown();
    }
}

}  // namespace

namespace {

TEST_F(ConnectionRace, InUseCheckSettingsUpdateAndAMockLinkCallOfThreeThreadsNeverDeadlock) {
    // T1 keeps a call inside instance B's mock link (no script: every send fails at once); T2
    // replaces B's link over and over, which waits for the call inside the old one; T3 connects
    // instance A, whose in-use check looks at every other instance, B among them. No lock may be
    // held across T2's wait: neither the one the in-use check needs, nor one the mock call needs.
    CLogTrace::SetDefaultLogLevel(LOG_LEVEL_NONE);
    ASSERT_EQ(ZEM_SDK_Initialize(), RESULT_SUCCESS);  // A is instance 0
    const int b = ZEM_SDK_InitializeInstance("B");
    ASSERT_GE(b, 1);
    zem_test_support::RefusingPort refusing;
    TAG_SETTINGS_COMMUNICATION tcp{};
    tcp.Interface_id = TCP_IP_INTERFACE;
    std::snprintf(tcp.IP_Address, sizeof tcp.IP_Address, "%s", refusing.address().c_str());
    std::snprintf(tcp.Port_Num, sizeof tcp.Port_Num, "%d", refusing.port());
    ASSERT_EQ(ZEM_SDK_ConnectFor(b, MockSettings()), RESULT_SUCCESS);

    DeadlockWatchdog watchdog("three-thread connect race", std::chrono::seconds(120));
    std::atomic<bool> stop{false};
    std::atomic<int> sends{0}, connects{0};
    std::thread sender([&] {
        while (!stop) {
            ZEM_SDK_SendCustomMessageFor(b, "00.", 3, false);
            ++sends;
        }
    });
    std::thread connector([&] {
        while (!stop) {
            EXPECT_EQ(ZEM_SDK_Connect(tcp), RESULT_ERROR);
            ++connects;
        }
    });
    for (int round = 0; round < 1000; ++round) {
        EXPECT_EQ(ZEM_SDK_DisconnectFor(b), RESULT_SUCCESS);
        EXPECT_EQ(ZEM_SDK_ConnectFor(b, MockSettings()), RESULT_SUCCESS);
    }
    stop = true;
    sender.join();
    connector.join();
    EXPECT_GT(sends.load(), 0);
    EXPECT_GT(connects.load(), 0);
}

}  // namespace

namespace {

TEST_F(ConnectionRace, PingFailsWhileOneThreadConnectsAndAnotherDisconnects) {
    // One thread keeps connecting (while the link is up each connect finds it connected, -104),
    // another keeps disconnecting. The ping of a fresh connection fails and starts its own
    // disconnect while a connect runs and the application's disconnect waits too: whichever of
    // them comes first goes ahead, the other answers -4, and no call waits for ever. The rows fail
    // the ping in different ways: a terminal that never acknowledges it (the try waits out its
    // 500 ms), one that refuses it, and no try at all (the ping gives up while the connect that
    // started it still runs). Each row runs until that many pings have started their own
    // disconnect, or for a bounded time.
    struct Row {
        const char* name;
        std::optional<TerminalSimulator::Reaction> reaction;  // to "DELTERIX"; none: the default ACK
        const char* pingCount;
        // Each disconnect this long after the terminal got a ping, in turn; none: one after the other.
        std::vector<int> afterPingMs;
    };
    const Row rows[] = {
        {"a terminal that never acknowledges the ping, one try",
         TerminalSimulator::Reaction::Silent,
         "1",
         {480, 490, 495, 500, 502, 504, 507, 510, 515, 520}},
        {"a terminal that refuses the ping, one try", TerminalSimulator::Reaction::Nak, "1", {}},
        {"no try", std::nullopt, "0", {}},
    };
    constexpr int kPingFailures = 16;
    constexpr auto kRowBound = std::chrono::seconds(8);

    CLogTrace::SetCallBack(&PingFailures::Sink);
    SetModuleLevel("ZEM_SDK", LOG_LEVEL_INFO);
    int pingDisconnects = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_sim->clearRules();
        if (row.reaction) m_sim->addRule({.request = "DELTERIX", .reaction = *row.reaction});
        PingFailures::Reset();
        Counts counts;
        ASSERT_EQ(ZEM_SDK_Initialize(), RESULT_SUCCESS);
        SetAttribute(ATTR_WAIT_ACK_TIMEOUT, "500");
        SetAttribute(ATTR_PING_COUNT, row.pingCount);
        ASSERT_EQ(ZEM_SDK_SetNotifyZemConnectedFor(0, &Counts::OnConnected, &counts), RESULT_SUCCESS);
        ASSERT_EQ(ZEM_SDK_SetNotifyZemDisconnectedFor(0, &Counts::OnDisconnected, &counts), RESULT_SUCCESS);
        const TAG_SETTINGS_COMMUNICATION settings = TcpSettings(*m_sim);

        ResultTally connects;
        ResultTally disconnects;
        {
            DeadlockWatchdog watchdog("ping failing between a connect and a disconnect",
                                      std::chrono::seconds(60));
            std::atomic<bool> stop{false};
            std::thread connector([&] {
                while (!stop) connects.Add(ZEM_SDK_Connect(settings));
            });
            std::thread disconnector([&] {
                std::size_t pings = PingsReceived(m_sim->record());
                for (std::size_t i = 0; !stop; ++i) {
                    if (!row.afterPingMs.empty() && WaitForPingAfter(*m_sim, pings)) {
                        ++pings;
                        const int pauseMs = row.afterPingMs[i % row.afterPingMs.size()];
                        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
                    }
                    disconnects.Add(ZEM_SDK_Disconnect());
                }
            });
            PingFailures::WaitFor(kPingFailures, kRowBound);
            stop = true;
            connector.join();
            disconnector.join();

            int result;
            while ((result = ZEM_SDK_Disconnect()) == RESULT_ERROR_BUSY) std::this_thread::sleep_for(5ms);
            EXPECT_EQ(result, RESULT_SUCCESS);
            EXPECT_EQ(ZEM_SDK_GetConnectionStatus(), STATUS_DISCONNECTED);
            EXPECT_EQ(ZEM_SDK_ShutdownInstance(0), RESULT_SUCCESS);
        }

        EXPECT_EQ(connects.Outside({RESULT_SUCCESS, RESULT_ERROR_ALREADY_CONNECTED}), "");
        EXPECT_EQ(disconnects.Outside({RESULT_SUCCESS, RESULT_ERROR_BUSY}), "");
        EXPECT_GT(connects.Count(RESULT_SUCCESS), 1);
        EXPECT_EQ(counts.connected.load(), 0);
        // Only a ping's own disconnect notifies, once at most.
        EXPECT_LE(counts.disconnected.load(), PingFailures::Seen());
        pingDisconnects += PingFailures::Seen();
        WaitForLinkDown();
    }
    // The rows did what they are for: pings failed and disconnected (how many of them a row sees
    // depends on how often the application's disconnect came first).
    EXPECT_GT(pingDisconnects, 0);
}

TEST_F(ConnectionRace, RequestsWhileAConnectReplacesTheLink) {
    // Two threads keep sending, one a message by id, one a caller-made text, while the main thread
    // disconnects and connects again, each connect replacing the link. A request that meets the link
    // gone, or not yet in place, answers -103 (not connected), as when it comes before the connect.
    CLogTrace::SetDefaultLogLevel(LOG_LEVEL_NONE);
    ASSERT_EQ(ZEM_SDK_Initialize(), RESULT_SUCCESS);
    ASSERT_EQ(ZEM_SDK_SetProcessMessageAsyncMode(), RESULT_SUCCESS);  // 00 returns at its ACK
    const TAG_SETTINGS_COMMUNICATION settings = TcpSettings(*m_sim);
    ASSERT_EQ(ZEM_SDK_Connect(settings), RESULT_SUCCESS);

    ResultTally messages;
    ResultTally texts;
    {
        DeadlockWatchdog watchdog("requests while the link is replaced", std::chrono::seconds(60));
        std::atomic<bool> stop{false};
        std::thread byId([&] {
            while (!stop) messages.Add(ZEM_SDK_ProcessMessage(M00_OFFLINE));
        });
        std::thread custom([&] {
            while (!stop) texts.Add(ZEM_SDK_SendCustomMessage("00.", 3, false));
        });
        for (int round = 0; round < 200; ++round) {
            EXPECT_EQ(ZEM_SDK_Disconnect(), RESULT_SUCCESS);
            EXPECT_EQ(ZEM_SDK_Connect(settings), RESULT_SUCCESS);
            // Both threads make a call before the link is replaced again.
            messages.WaitForMoreThan(messages.Total());
            texts.WaitForMoreThan(texts.Total());
        }
        stop = true;
        byId.join();
        custom.join();
        EXPECT_EQ(ZEM_SDK_Shutdown(), RESULT_SUCCESS);
    }

    // -101: an acknowledgement that did not come in time; the calls may answer it, never -50.
    EXPECT_EQ(messages.Outside({RESULT_SUCCESS, RESULT_ERROR_TIMEOUT, RESULT_ERROR_NOT_CONNECTED}), "");
    EXPECT_EQ(texts.Outside({RESULT_SUCCESS, RESULT_ERROR_TIMEOUT, RESULT_ERROR_NOT_CONNECTED}), "");
    EXPECT_GT(messages.Count(RESULT_SUCCESS), 0);
    EXPECT_GT(texts.Count(RESULT_SUCCESS), 0);
}

}  // namespace

namespace {

TEST_F(ConnectionRace, ADisconnectWhileAnotherWaitsForALongConnectAnswersBusyAtOnce) {
    // A connect that stays in the handshake for its whole time-out. The first disconnect waits for
    // it and then disconnects; one that comes while the first waits does not wait beside it: -4 at
    // once, while the connect still runs.
    zem_test_support::StalledListener stalled;
    if (!stalled.stalls()) GTEST_SKIP() << "a connect cannot be made to stall here";
    ASSERT_EQ(ZEM_SDK_Initialize(), RESULT_SUCCESS);
    ASSERT_EQ(ZEM_SDK_SetCommTimeouts({3000, 1000, 3000}), RESULT_SUCCESS);
    TAG_SETTINGS_COMMUNICATION settings{};
    settings.Interface_id = TCP_IP_INTERFACE;
    std::snprintf(settings.IP_Address, sizeof settings.IP_Address, "%s", stalled.address().c_str());
    std::snprintf(settings.Port_Num, sizeof settings.Port_Num, "%d", stalled.port());

    DeadlockWatchdog watchdog("disconnects during a long connect", std::chrono::seconds(60));
    std::atomic<bool> connectEnded{false};
    std::atomic<bool> firstEnded{false};
    int connectResult = 0;
    int firstResult = 0;
    std::thread connector([&] {
        connectResult = ZEM_SDK_Connect(settings);
        connectEnded = true;
    });
    std::this_thread::sleep_for(100ms);
    std::thread first([&] {
        firstResult = ZEM_SDK_Disconnect();
        firstEnded = true;
    });
    std::this_thread::sleep_for(100ms);
    const bool cameDuringTheConnect = !connectEnded.load();
    const int second = ZEM_SDK_Disconnect();
    const bool returnedDuringTheConnect = !connectEnded.load();
    const bool firstStillWaited = !firstEnded.load();
    connector.join();
    first.join();

    ASSERT_TRUE(cameDuringTheConnect) << "the connect ended before the disconnects came";
    EXPECT_EQ(second, RESULT_ERROR_BUSY);
    EXPECT_TRUE(returnedDuringTheConnect) << "the second disconnect waited for the connect";
    EXPECT_TRUE(firstStillWaited);
    EXPECT_EQ(connectResult, RESULT_ERROR);
    EXPECT_EQ(firstResult, RESULT_SUCCESS);
    EXPECT_EQ(ZEM_SDK_Disconnect(), RESULT_SUCCESS) << "nothing is left claimed";
}

}  // namespace

// The SDK's exchanges over loopback TCP against a tight terminal (TightTerminal.h), each beside a bare
// TCP_NODELAY client doing the same exchange with the same terminal in the same run; the ratios are
// printed after the runs:
// - Unit Data (07) through ZEM_SDK_ProcessMessage (request built from the store, framed, ACK awaited,
//   answer received, acknowledged and parsed into parameters, the drain after the exchange) against
//   frame, ACK, answer and ACK on the bare socket;
// - a custom text with its ACK through ZEM_SDK_SendCustomMessage against frame and ACK;
// - the time from an unsolicited frame written by the terminal to the application's message callback
//   (link polling, on-data read, event queue, parse) against a bare client blocked in recv.
// On a shared machine run it with repetitions, interleaved, so that both sides of a ratio meet the
// same load: --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
// --benchmark_report_aggregates_only=true (the ratios then use the medians).
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RatioReporter.h"
#include "TightTerminal.h"
#include "ZEM_SDK.h"

namespace {

using zem_bench::BareClient;
using zem_bench::TightTerminal;
using Clock = std::chrono::steady_clock;

TAG_SETTINGS_COMMUNICATION TcpSettings(const TightTerminal& terminal) {
    TAG_SETTINGS_COMMUNICATION settings;
    std::memset(&settings, 0, sizeof settings);
    settings.Interface_id = TCP_IP_INTERFACE;
    std::snprintf(settings.IP_Address, sizeof settings.IP_Address, "%s", terminal.address().c_str());
    std::snprintf(settings.Port_Num, sizeof settings.Port_Num, "%d", terminal.port());
    return settings;
}

// Instance 0, quiet, connected to the terminal; false when it cannot connect.
bool StartSdk(const TightTerminal& terminal) {
    ZEM_SDK_SetLogCallBack(nullptr);
    ZEM_SDK_SetDefaultLogLevel(LOG_LEVEL_ERROR);
    if (ZEM_SDK_Initialize() != RESULT_SUCCESS) return false;
    return ZEM_SDK_Connect(TcpSettings(terminal)) == RESULT_SUCCESS;
}

// A payload of `size` bytes that starts like a message text.
std::string Payload(std::size_t size) {
    std::string text = "99.";
    while (text.size() < size) text.push_back(static_cast<char>('A' + text.size() % 26));
    text.resize(size);
    return text;
}

void BM_ProcessMessageUnitData(benchmark::State& state) {
    TightTerminal terminal("127.0.0.1");
    if (!StartSdk(terminal)) {
        ZEM_SDK_Shutdown();
        return state.SkipWithError("connect failed");
    }
    char device[64];
    for (auto _ : state) {
        if (ZEM_SDK_ProcessMessage(M07_UNIT_DATA) != RESULT_SUCCESS) {
            state.SkipWithError("unit data failed");
            break;
        }
        // One field of the answer, as the bare client has it; the next answer replaces the others.
        int length = sizeof device;
        if (ZEM_SDK_GetParam(P07_RES_DEVICE, device, &length) != RESULT_SUCCESS) {
            state.SkipWithError("no device name");
            break;
        }
    }
    ZEM_SDK_Shutdown();
}

void BM_BareUnitData(benchmark::State& state) {
    TightTerminal terminal("127.0.0.1");
    BareClient client(terminal.address(), terminal.port());
    if (!client.ok()) return state.SkipWithError("connect failed");
    const std::string request = zem_bench::Frame("07.");
    for (auto _ : state) {
        if (!client.Exchange(request)) {
            state.SkipWithError("exchange failed");
            break;
        }
    }
}

void BM_SendCustomMessage(benchmark::State& state) {
    TightTerminal terminal("127.0.0.1");
    if (!StartSdk(terminal)) {
        ZEM_SDK_Shutdown();
        return state.SkipWithError("connect failed");
    }
    const std::string text = Payload(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        if (ZEM_SDK_SendCustomMessage(text.data(), static_cast<int>(text.size()), false) != RESULT_SUCCESS) {
            state.SkipWithError("send failed");
            break;
        }
    }
    ZEM_SDK_Shutdown();
}

void BM_BareCustomMessage(benchmark::State& state) {
    TightTerminal terminal("127.0.0.1");
    BareClient client(terminal.address(), terminal.port());
    if (!client.ok()) return state.SkipWithError("connect failed");
    const std::string frame = zem_bench::Frame(Payload(static_cast<std::size_t>(state.range(0))));
    for (auto _ : state) {
        if (!client.SendAndWaitAck(frame)) {
            state.SkipWithError("exchange failed");
            break;
        }
    }
}

// When the receiving side got its frames: written by the callback (or the bare receiver thread),
// awaited by the benchmark thread.
struct Arrivals {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
    Clock::time_point last;

    void Arrived() {
        const Clock::time_point now = Clock::now();
        std::lock_guard<std::mutex> lock(mutex);
        last = now;
        ++count;
        changed.notify_all();
    }
    static void Callback(unsigned, int, void* self) { static_cast<Arrivals*>(self)->Arrived(); }

    int Count() {
        std::lock_guard<std::mutex> lock(mutex);
        return count;
    }
    // Waits up to 3 s for more than `before` arrivals; the time of the last one, or nothing.
    bool WaitBeyond(int before, Clock::time_point& when) {
        std::unique_lock<std::mutex> lock(mutex);
        if (!changed.wait_for(lock, std::chrono::seconds(3), [&] { return count > before; })) return false;
        when = last;
        return true;
    }
};

// Sends one unsolicited frame per iteration to an idle link and records the time to its arrival.
void MeasureUnsolicited(benchmark::State& state, TightTerminal& terminal, Arrivals& arrivals) {
    const std::string frame = zem_bench::Frame("00.0042");
    for (auto _ : state) {
        // Let the previous frame's acknowledgement and read finish: each frame meets an idle link.
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        const int before = arrivals.Count();
        const Clock::time_point sent = Clock::now();
        if (!terminal.SendFrame(frame)) {
            state.SkipWithError("send failed");
            break;
        }
        Clock::time_point arrived;
        if (!arrivals.WaitBeyond(before, arrived)) {
            state.SkipWithError("frame did not arrive");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(arrived - sent).count());
    }
}

void BM_UnsolicitedFrameToCallback(benchmark::State& state) {
    TightTerminal terminal("127.0.0.1");
    Arrivals arrivals;
    ZEM_SDK_SetLogCallBack(nullptr);
    ZEM_SDK_SetDefaultLogLevel(LOG_LEVEL_ERROR);
    if (ZEM_SDK_Initialize() != RESULT_SUCCESS ||
        ZEM_SDK_SetMessageCallBackWithInstanceId(0, &Arrivals::Callback, &arrivals) != RESULT_SUCCESS ||
        ZEM_SDK_Connect(TcpSettings(terminal)) != RESULT_SUCCESS) {
        ZEM_SDK_Shutdown();
        return state.SkipWithError("connect failed");
    }
    for (int i = 0; i < 300 && !terminal.Connected(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    MeasureUnsolicited(state, terminal, arrivals);
    ZEM_SDK_Shutdown();
}

void BM_BareUnsolicitedFrame(benchmark::State& state) {
    TightTerminal terminal("127.0.0.1");
    Arrivals arrivals;
    BareClient client(terminal.address(), terminal.port());
    if (!client.ok()) return state.SkipWithError("connect failed");
    for (int i = 0; i < 300 && !terminal.Connected(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::thread receiver([&] {
        while (client.ReceiveFrame()) arrivals.Arrived();
    });
    MeasureUnsolicited(state, terminal, arrivals);
    // Ends the receiver: the terminal closes the connection as it goes.
    ::shutdown(client.fd(), SHUT_RDWR);
    receiver.join();
}

BENCHMARK(BM_ProcessMessageUnitData)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareUnitData)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SendCustomMessage)->Arg(64)->Arg(1024)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareCustomMessage)->Arg(64)->Arg(1024)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UnsolicitedFrameToCallback)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareUnsolicitedFrame)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    std::vector<zem_bench::Ratio> ratios = {
        {"unit data (07): ZEM_SDK_ProcessMessage / bare client", "BM_ProcessMessageUnitData/real_time",
         "BM_BareUnitData/real_time"},
        {"unsolicited frame: to the message callback / to a bare recv",
         "BM_UnsolicitedFrameToCallback/iterations:200/manual_time",
         "BM_BareUnsolicitedFrame/iterations:200/manual_time"},
    };
    for (const char* size : {"64", "1024"})
        ratios.push_back({std::string("custom text ") + size +
                              " bytes with its ACK: ZEM_SDK_SendCustomMessage / bare client",
                          std::string("BM_SendCustomMessage/") + size + "/real_time",
                          std::string("BM_BareCustomMessage/") + size + "/real_time"});
    return zem_bench::RunWithRatios(argc, argv, ratios);
}

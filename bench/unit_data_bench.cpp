// Unit Data (07) against the terminal simulator on loopback TCP:
// - through ZEM_SDK_ProcessMessage (request built from the store, framed, ACK awaited, answer
//   received, acknowledged and parsed into parameters, the drain after the exchange);
// - the same exchange on a bare socket (framed request, ACK, answer frame, ACK), against the same
//   kind of simulator. The ratio of the two times is printed after the runs;
// - the time from an unsolicited frame written by the terminal to the application's message
//   callback (link polling, on-data read, event queue, parse).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "FrameCodec.h"
#include "LoopbackPeer.h"
#include "RatioReporter.h"
#include "TerminalSimulator.h"
#include "ZEM_SDK.h"

namespace {

using zem_test_support::encodeFrame;
using zem_test_support::FrameDecoder;
using zem_test_support::LoopbackPeer;
using zem_test_support::TerminalSimulator;
using Clock = std::chrono::steady_clock;

const char kFs = 0x1C;

// A unit data answer of all 28 fields, as a terminal sends it.
std::string UnitDataAnswer() {
    const char* fields[] = {"DELTERIX", "ZX-40",    "SN00012345", "64MB",  "512MB", "D1.2", "S3.4",
                            "OS5.6",    "APP7.8.9", "EFTL1",      "EFTP2", "87",    "CHG",  "MS99",
                            "K1",       "E2",       "DISC3",      "XP3",   "XP2",   "PP3",  "PPA",
                            "PW",       "IN",       "1",          "PCI4",  "JS",    "UPI",  "DPAS"};
    std::string text = "07.";
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        if (i > 0) text += kFs;
        text += fields[i];
    }
    return text + '\x17';
}

TAG_SETTINGS_COMMUNICATION TcpSettings(const std::string& address, int port) {
    TAG_SETTINGS_COMMUNICATION settings;
    std::memset(&settings, 0, sizeof settings);
    settings.Interface_id = TCP_IP_INTERFACE;
    std::snprintf(settings.IP_Address, sizeof settings.IP_Address, "%s", address.c_str());
    std::snprintf(settings.Port_Num, sizeof settings.Port_Num, "%d", port);
    return settings;
}

// Instance 0, quiet, connected to `settings`; false when it cannot connect.
bool StartSdk(const TAG_SETTINGS_COMMUNICATION& settings) {
    ZEM_SDK_SetLogCallBack(nullptr);
    ZEM_SDK_SetDefaultLogLevel(LOG_LEVEL_ERROR);
    if (ZEM_SDK_Initialize() != RESULT_SUCCESS) return false;
    return ZEM_SDK_Connect(settings) == RESULT_SUCCESS;
}

void BM_ProcessMessageUnitData(benchmark::State& state) {
    TerminalSimulator sim{TerminalSimulator::Tcp{"127.0.0.7", 0}};
    sim.answer("07.", {UnitDataAnswer()});
    if (!StartSdk(TcpSettings(sim.address(), sim.port()))) {
        ZEM_SDK_Shutdown();
        return state.SkipWithError("connect failed");
    }
    char device[64];
    for (auto _ : state) {
        if (ZEM_SDK_ProcessMessage(M07_UNIT_DATA) != RESULT_SUCCESS) {
            state.SkipWithError("unit data failed");
            break;
        }
        int length = sizeof device;
        if (ZEM_SDK_GetParam(P07_RES_DEVICE, device, &length) != RESULT_SUCCESS) {
            state.SkipWithError("no device name");
            break;
        }
        ZEM_SDK_ResetParam(-1);  // the answer's other fields
    }
    ZEM_SDK_Shutdown();
}

// Waits for one byte (ACK or NAK) and then one frame on fd, feeding `decoder`; false on time-out.
bool ReadAckAndFrame(int fd, FrameDecoder& decoder) {
    bool acked = false;
    char buffer[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 3000) <= 0) return false;
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        for (ssize_t i = 0; i < n; ++i) {
            const auto event = decoder.feed(buffer[i]);
            if (!event) continue;
            if (event->kind == FrameDecoder::Event::Kind::Control) acked = true;
            if (event->kind == FrameDecoder::Event::Kind::Frame && acked) return true;
        }
    }
}

void BM_BareSocketUnitData(benchmark::State& state) {
    TerminalSimulator sim{TerminalSimulator::Tcp{"127.0.0.8", 0}};
    sim.answer("07.", {UnitDataAnswer()});
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(sim.port());
    inet_pton(AF_INET, sim.address().c_str(), &address.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return state.SkipWithError("connect failed");
    }
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const std::string request = encodeFrame("07.");
    const char ack = zem_test_support::kAck;
    FrameDecoder decoder;
    for (auto _ : state) {
        if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()) ||
            !ReadAckAndFrame(fd, decoder) || send(fd, &ack, 1, MSG_NOSIGNAL) != 1) {
            state.SkipWithError("exchange failed");
            break;
        }
    }
    close(fd);
}

// The callback's side of the latency measurement.
struct Arrivals {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
    Clock::time_point last;

    static void Callback(unsigned, int, void* self) {
        const Clock::time_point now = Clock::now();
        auto* arrivals = static_cast<Arrivals*>(self);
        std::lock_guard<std::mutex> lock(arrivals->mutex);
        arrivals->last = now;
        ++arrivals->count;
        arrivals->changed.notify_all();
    }
};

void BM_UnsolicitedFrameToCallback(benchmark::State& state) {
    // A bare terminal: the benchmark writes the frame itself, so its arrival is the write.
    LoopbackPeer terminal("127.0.0.9");
    Arrivals arrivals;
    ZEM_SDK_SetLogCallBack(nullptr);
    ZEM_SDK_SetDefaultLogLevel(LOG_LEVEL_ERROR);
    if (ZEM_SDK_Initialize() != RESULT_SUCCESS ||
        ZEM_SDK_SetMessageCallBackWithInstanceId(0, &Arrivals::Callback, &arrivals) != RESULT_SUCCESS ||
        ZEM_SDK_Connect(TcpSettings(terminal.address(), terminal.port())) != RESULT_SUCCESS ||
        !terminal.accept(3000)) {
        ZEM_SDK_Shutdown();
        return state.SkipWithError("connect failed");
    }
    const std::string frame = encodeFrame("00.0042");
    for (auto _ : state) {
        int before;
        {
            std::lock_guard<std::mutex> lock(arrivals.mutex);
            before = arrivals.count;
        }
        const Clock::time_point sent = Clock::now();
        if (!terminal.send(frame)) {
            state.SkipWithError("send failed");
            break;
        }
        std::unique_lock<std::mutex> lock(arrivals.mutex);
        if (!arrivals.changed.wait_for(lock, std::chrono::seconds(3),
                                       [&] { return arrivals.count > before; })) {
            state.SkipWithError("no callback");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(arrivals.last - sent).count());
        lock.unlock();
        terminal.receive(1, 1000);  // the SDK's ACK of the frame
    }
    ZEM_SDK_Shutdown();
}

BENCHMARK(BM_ProcessMessageUnitData)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareSocketUnitData)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UnsolicitedFrameToCallback)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return zem_bench::RunWithRatios(
        argc, argv,
        {{"unit data exchange: ZEM_SDK_ProcessMessage / bare socket", "BM_ProcessMessageUnitData/real_time",
          "BM_BareSocketUnitData/real_time"}});
}

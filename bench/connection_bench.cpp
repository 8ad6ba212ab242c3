// One caller-made text sent and acknowledged over loopback TCP against the terminal simulator: through
// ZEM_SDK_SendCustomMessage on a connected instance, and as the same frame and ACK on a bare blocking
// socket. The ratio of the two times is what the SDK's layers (message layer, packet layer, link
// adapter, device) add to the exchange; it is printed after the runs.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "FrameCodec.h"
#include "RatioReporter.h"
#include "TerminalSimulator.h"
#include "ZEM_SDK.h"

namespace {

using zem_test_support::TerminalSimulator;

// A payload of `size` bytes that starts like a message text.
std::string Payload(std::size_t size) {
    std::string text = "99.";
    while (text.size() < size) text.push_back(static_cast<char>('A' + text.size() % 26));
    text.resize(size);
    return text;
}

void SdkCustomMessage(benchmark::State& state) {
    TerminalSimulator sim{TerminalSimulator::Tcp{"127.0.0.1", 0}};
    ZEM_SDK_SetDefaultLogLevel(LOG_LEVEL_ERROR);
    if (ZEM_SDK_Initialize() != RESULT_SUCCESS) return state.SkipWithError("initialize failed");
    TAG_SETTINGS_COMMUNICATION settings{};
    settings.Interface_id = TCP_IP_INTERFACE;
    std::snprintf(settings.IP_Address, sizeof settings.IP_Address, "%s", sim.address().c_str());
    std::snprintf(settings.Port_Num, sizeof settings.Port_Num, "%u", static_cast<unsigned>(sim.port()));
    if (ZEM_SDK_Connect(settings) != RESULT_SUCCESS) {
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

void BareSocketFrameAck(benchmark::State& state) {
    TerminalSimulator sim{TerminalSimulator::Tcp{"127.0.0.1", 0}};
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(sim.port());
    inet_pton(AF_INET, sim.address().c_str(), &address.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return state.SkipWithError("connect failed");
    }
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    const std::string frame =
        zem_test_support::encodeFrame(Payload(static_cast<std::size_t>(state.range(0))));
    for (auto _ : state) {
        for (std::size_t done = 0; done < frame.size();) {
            const ssize_t n = send(fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
            if (n <= 0) {
                close(fd);
                return state.SkipWithError("send failed");
            }
            done += static_cast<std::size_t>(n);
        }
        char reply = 0;
        if (recv(fd, &reply, 1, 0) != 1 || reply != zem_test_support::kAck) {
            close(fd);
            return state.SkipWithError("no ACK");
        }
    }
    close(fd);
}

BENCHMARK(SdkCustomMessage)->Arg(64)->Arg(1024)->UseRealTime();
BENCHMARK(BareSocketFrameAck)->Arg(64)->Arg(1024)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    std::vector<zem_bench::Ratio> ratios;
    for (const char* size : {"64", "1024"})
        ratios.push_back(
            {std::string("frame and ACK ") + size + " bytes: ZEM_SDK_SendCustomMessage / bare socket",
             std::string("SdkCustomMessage/") + size + "/real_time",
             std::string("BareSocketFrameAck/") + size + "/real_time"});
    return zem_bench::RunWithRatios(argc, argv, ratios);
}

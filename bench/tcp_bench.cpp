// Round trip of one message (write it all, read it all back) through an echo peer on loopback:
// through Device::TCP_IP, and through a bare blocking socket doing the same. The ratio of the two
// times is the device's overhead; it is printed after the runs.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DeviceRoundTrip.h"
#include "LoopbackPeer.h"
#include "RatioReporter.h"
#include "tcp/TCP_IP.h"

namespace {

using zem_test_support::LoopbackPeer;

using zem_bench::Message;

void DeviceRoundTrip(benchmark::State& state) {
    LoopbackPeer peer;
    peer.startEcho();
    ErrorCode e;
    Device::TCP_IP device(Device::TCP_IP_Config(peer.address().c_str(), peer.port()), e);
    device.connect(3000, e);
    if (!e.isSucceeded()) {
        state.SkipWithError("connect failed");
        return;
    }
    zem_bench::TimeRoundTrips(state, device);
    device.disconnect(0, e);
}

void BareSocketRoundTrip(benchmark::State& state) {
    LoopbackPeer peer;
    peer.startEcho();
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(peer.port()));
    inet_pton(AF_INET, peer.address().c_str(), &address.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        state.SkipWithError("connect failed");
        return;
    }
    const int on = 1;
    // Without this, Nagle's algorithm may hold back a short segment until earlier data is
    // acknowledged, and that wait would count as round-trip time.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    const std::string out = Message(static_cast<std::size_t>(state.range(0)));
    std::vector<char> in(out.size());
    for (auto _ : state) {
        // send may accept only part of the message, so the loop resumes at `done` until all of it
        // is handed over.
        for (std::size_t done = 0; done < out.size();) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
            // SIGPIPE would end the whole benchmark process.
            const ssize_t n = send(fd, out.data() + done, out.size() - done, MSG_NOSIGNAL);
            if (n <= 0) {
                close(fd);
                return state.SkipWithError("send failed");
            }
            done += static_cast<std::size_t>(n);
        }
        // TCP keeps no message boundaries: an 8192-byte echo may arrive as 5000 and then 3192
        // bytes. Asking only for what is left keeps recv inside `in`.
        for (std::size_t done = 0; done < in.size();) {
            const ssize_t n = recv(fd, in.data() + done, in.size() - done, 0);
            // Zero means the peer closed the connection. It has to count as a failure, since
            // `done` would no longer advance and the loop would not end.
            if (n <= 0) {
                close(fd);
                return state.SkipWithError("recv failed");
            }
            done += static_cast<std::size_t>(n);
        }
    }
    // Each byte travels out and back, so a 64-byte message counts as 128 bytes per iteration.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(out.size()) * 2);
    close(fd);
}

// Wall time is needed because much of a round trip is spent waiting, which CPU time leaves out.
// UseRealTime also adds the "/real_time" suffix to the run names that main looks up.
BENCHMARK(DeviceRoundTrip)->Arg(64)->Arg(8192)->UseRealTime();
BENCHMARK(BareSocketRoundTrip)->Arg(64)->Arg(8192)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    std::vector<zem_bench::Ratio> ratios;
    // The sizes and names here must match the registrations above, as in
    // "DeviceRoundTrip/64/real_time"; a changed Arg, function name or time mode needs the same
    // change here.
    for (const char* size : {"64", "8192"})
        ratios.push_back({std::string("round trip ") + size + " bytes: device / bare socket",
                          std::string("DeviceRoundTrip/") + size + "/real_time",
                          std::string("BareSocketRoundTrip/") + size + "/real_time"});
    return zem_bench::RunWithRatios(argc, argv, ratios);
}

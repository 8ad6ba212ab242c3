// Round trip of one message (write it all, read it all back) through the TLS device to a TLS echo
// peer, and through the plain TCP/IP device to a TCP echo peer, in one run on loopback. The ratio
// of the two times is what TLS costs the link; it is printed after the runs.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "LoopbackPeer.h"
#include "RatioReporter.h"
#include "TestPki.h"
#include "TlsPeer.h"
#include "ssl/SslSocketDevice.h"
#include "tcp/TCP_IP.h"

namespace {

using zem_test_support::LoopbackPeer;
using zem_test_support::TestPki;
using zem_test_support::TlsPeer;

std::string message(std::size_t size) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('A' + i % 26);
    return text;
}

// Writes the message whole and reads it back whole, as often as the benchmark asks.
void RoundTrips(benchmark::State& state, Corelink& device) {
    ErrorCode e;
    const std::string out = message(static_cast<std::size_t>(state.range(0)));
    std::vector<char> in(out.size());
    for (auto _ : state) {
        for (std::size_t done = 0; done < out.size();) {
            done += device.write(out.data() + done, out.size() - done, 3000, e);
            if (!e.isSucceeded()) return state.SkipWithError("write failed");
        }
        for (std::size_t done = 0; done < in.size();) {
            done += device.read(in.data() + done, in.size() - done, 3000, e);
            if (!e.isSucceeded()) return state.SkipWithError("read failed");
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(out.size()) * 2);
}

void TlsRoundTrip(benchmark::State& state) {
    const TestPki& pki = TestPki::Get();
    if (!pki.ok()) return state.SkipWithError(pki.why().c_str());
    TlsPeer peer({pki.server.certificate, pki.server.key, {}});
    peer.startEcho();
    Device::SSL_Config config;
    config.caFile = pki.caCertificate;
    config.hostName = "localhost";
    config.port = peer.port();
    ErrorCode e;
    Device::SslSocket device(config, e);
    device.connect(5000, e);
    if (!e.isSucceeded()) return state.SkipWithError("connect failed");
    RoundTrips(state, device);
    device.disconnect(0, e);
}

void TcpRoundTrip(benchmark::State& state) {
    LoopbackPeer peer;
    peer.startEcho();
    ErrorCode e;
    Device::TCP_IP device(Device::TCP_IP_Config(peer.address().c_str(), peer.port()), e);
    device.connect(3000, e);
    if (!e.isSucceeded()) return state.SkipWithError("connect failed");
    RoundTrips(state, device);
    device.disconnect(0, e);
}

BENCHMARK(TlsRoundTrip)->Arg(64)->Arg(8192)->UseRealTime();
BENCHMARK(TcpRoundTrip)->Arg(64)->Arg(8192)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    std::vector<zem_bench::Ratio> ratios;
    for (const char* size : {"64", "8192"})
        ratios.push_back({std::string("round trip ") + size + " bytes: TLS device / TCP device",
                          std::string("TlsRoundTrip/") + size + "/real_time",
                          std::string("TcpRoundTrip/") + size + "/real_time"});
    return zem_bench::RunWithRatios(argc, argv, ratios);
}

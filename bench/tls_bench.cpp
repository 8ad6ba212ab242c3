// Round trip of one message (write it all, read it all back) through the TLS device to a TLS echo
// peer, and through the plain TCP/IP device to a TCP echo peer, in one run on loopback. The ratio
// of the two times is what TLS costs the link; it is printed after the runs.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "DeviceRoundTrip.h"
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
    zem_bench::TimeRoundTrips(state, device);
    device.disconnect(0, e);
}

void TcpRoundTrip(benchmark::State& state) {
    LoopbackPeer peer;
    peer.startEcho();
    ErrorCode e;
    Device::TCP_IP device(Device::TCP_IP_Config(peer.address().c_str(), peer.port()), e);
    device.connect(3000, e);
    if (!e.isSucceeded()) return state.SkipWithError("connect failed");
    zem_bench::TimeRoundTrips(state, device);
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

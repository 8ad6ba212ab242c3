// Unit Data (07) through ZEM_SDK_ProcessMessage over the TLS link (interface 5) and over the plain
// TCP/IP link (interface 0), in one run, against the terminal simulator behind the same bridge of
// the link library's server device: with the test certificate (TLS) and without (plain TCP). The
// bridge's relay costs both the same, so the ratio printed after the runs is what TLS adds to a
// whole exchange (request and ACK, answer and ACK).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "RatioReporter.h"
#include "TerminalSimulator.h"
#include "TestPki.h"
#include "TlsBridge.h"
#include "ZEM_SDK.h"

namespace {

using zem_test_support::TerminalSimulator;
using zem_test_support::TestPki;
using zem_test_support::TlsBridge;

// A Unit Data answer with its ten mandatory fields.
std::string UnitDataAnswer() {
    std::string answer = "07.";
    for (int i = 1; i <= 10; ++i) answer += "F" + std::to_string(i) + "\x1c";
    return answer;
}

void UnitDataOver(benchmark::State& state, int interfaceId) {
    const TestPki& pki = TestPki::Get();
    if (!pki.ok()) return state.SkipWithError(pki.why().c_str());
    TerminalSimulator sim{TerminalSimulator::Tcp{"127.0.0.1", 0}};
    sim.answer("07.", {UnitDataAnswer()});
    const bool tls = interfaceId == SSL_TCP_IP_INTERFACE;
    TlsBridge bridge(tls ? TlsBridge::Tls{pki.server.certificate, pki.server.key, {}, {}} : TlsBridge::Tls{},
                     sim.address(), sim.port());

    ZEM_SDK_SetLogCallBack(nullptr);
    ZEM_SDK_SetDefaultLogLevel(LOG_LEVEL_ERROR);
    if (ZEM_SDK_Initialize() != RESULT_SUCCESS) return state.SkipWithError("initialize failed");
    if (tls) {
        ZEM_SDK_SetAttribute(ATTR_SSL_ROOT_CERTIFICATE_FILE, pki.caCertificate.data(),
                             static_cast<int>(pki.caCertificate.size()));
    }
    TAG_SETTINGS_COMMUNICATION settings{};
    settings.Interface_id = interfaceId;
    std::snprintf(settings.IP_Address, sizeof settings.IP_Address, "%s", bridge.address().c_str());
    std::snprintf(settings.Port_Num, sizeof settings.Port_Num, "%d", bridge.port());
    if (ZEM_SDK_Connect(settings) != RESULT_SUCCESS) {
        ZEM_SDK_Shutdown();
        return state.SkipWithError("connect failed");
    }
    for (auto _ : state) {
        if (ZEM_SDK_ProcessMessage(M07_UNIT_DATA) != RESULT_SUCCESS) {
            state.SkipWithError("unit data failed");
            break;
        }
        ZEM_SDK_ResetParam(-1);  // the answer's fields
    }
    ZEM_SDK_Shutdown();
}

void BM_UnitDataOverTls(benchmark::State& state) {
    UnitDataOver(state, SSL_TCP_IP_INTERFACE);
}

void BM_UnitDataOverTcp(benchmark::State& state) {
    UnitDataOver(state, TCP_IP_INTERFACE);
}

BENCHMARK(BM_UnitDataOverTls)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UnitDataOverTcp)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return zem_bench::RunWithRatios(argc, argv,
                                    {{"unit data exchange: TLS link / TCP/IP link",
                                      "BM_UnitDataOverTls/real_time", "BM_UnitDataOverTcp/real_time"}});
}

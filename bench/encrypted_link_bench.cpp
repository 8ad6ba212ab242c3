// Unit Data (07) through the message and packet layers over the encrypted terminal link against the
// same exchange over the plain link, in one run, with the ratio printed after the runs. The terminal
// is an in-memory peer that answers at once (ACK and the unit data, encrypted for the encrypted
// run), so the figures are the SDK's own cost: framing, AES-CBC and hexadecimal both ways, parsing.
// On a shared machine run it with --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
// --benchmark_report_aggregates_only=true (the ratio then uses the medians).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <deque>
#include <string>

#include "store/DataManager.h"
#include "DhGroups.h"
#include "FrameCodec.h"
#include "messages/MessageManager.h"
#include "packet/PacketManager.h"
#include "RatioReporter.h"
#include "StubLink.h"
#include "TerminalEnigma.h"
#include "TightTerminal.h"
#include "ZEM_SDK.h"

namespace {

using zem_test_support::TerminalEnigma;

// Answers every request with ACK and the prepared answer frame; hands the bytes out at once.
class AnsweringLink : public zem_test_support::StubLink {
  public:
    std::string answerFrame;

    int Send(char*, int length, int) override {
        m_pending.push_back(zem_test_support::kAck);
        m_pending.insert(m_pending.end(), answerFrame.begin(), answerFrame.end());
        return length;
    }
    int Receive(char* buffer, int room, int) override {
        if (m_pending.empty()) return RESULT_ERROR_TIMEOUT;
        const int n = std::min(room, static_cast<int>(m_pending.size()));
        std::copy_n(m_pending.begin(), n, buffer);
        m_pending.erase(m_pending.begin(), m_pending.begin() + n);
        return n;
    }
    int ReceiveOneByte(char& byte, int timeout) override { return Receive(&byte, 1, timeout); }

  private:
    std::deque<char> m_pending;
};

// Runs the key exchange with the terminal's side directly on the packet layer.
bool Negotiate(PacketManager& packets, TerminalEnigma& terminal) {
    const std::string fs(1, '\x1c');
    if (packets.DH_Initialize() != 0 ||
        packets.DH_SetPG(zem_test_support::kDhPrime1024, zem_test_support::kDhGenerator) != 0 ||
        packets.DH_GenerateKey() != 0)
        return false;
    const auto answer = terminal.Answer("90.80g=" + packets.DH_GetG() + fs + "p=" + packets.DH_GetP() + fs +
                                        "public=" + packets.DH_GetPublicKey());
    if (!answer || packets.DH_SetPeerPublicKey(answer->c_str() + 6) != 0) return false;
    terminal.Answer("90.81");
    return packets.DH_StartEncryption() == 0;
}

void RunUnitData(benchmark::State& state, bool encrypted) {
    ZEM_SDK_SetLogCallBack(nullptr);
    ZEM_SDK_SetDefaultLogLevel(LOG_LEVEL_ERROR);
    AnsweringLink link;
    PacketManager packets(&link, 0);
    DataManager store(0);
    TerminalEnigma terminal;
    const std::string answer = zem_bench::UnitDataAnswer();
    if (encrypted) {
        if (!Negotiate(packets, terminal)) return state.SkipWithError("key exchange failed");
        link.answerFrame = zem_test_support::encodeFrame(terminal.Outgoing(answer));
    } else {
        link.answerFrame = zem_test_support::encodeFrame(answer);
    }
    MessageManager manager(0, &packets, &store);
    char device[64];
    for (auto _ : state) {
        if (manager.ProcessPOSRequestTakingLock(M07_UNIT_DATA) != RESULT_SUCCESS) {
            state.SkipWithError("unit data failed");
            break;
        }
        int length = sizeof device;
        if (store.GetData(P07_RES_DEVICE, device, &length) != RESULT_SUCCESS) {
            state.SkipWithError("no device name");
            break;
        }
    }
    if (encrypted && !packets.IsEncryptionOn()) state.SkipWithError("the link was not encrypted");
}

void BM_UnitDataEncrypted(benchmark::State& state) {
    RunUnitData(state, true);
}
void BM_UnitDataPlain(benchmark::State& state) {
    RunUnitData(state, false);
}

BENCHMARK(BM_UnitDataEncrypted)->UseRealTime();
BENCHMARK(BM_UnitDataPlain)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return zem_bench::RunWithRatios(
        argc, argv, {{"Unit Data (07) over the encrypted link / over the plain link", "BM_UnitDataEncrypted/real_time",
                      "BM_UnitDataPlain/real_time"}});
}

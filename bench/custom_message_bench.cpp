// Cost of one custom text through the message layer and the packet layer up to the terminal's ACK,
// over an in-memory link that acknowledges every frame at once: framing, the send session, the
// receive state machine for the ACK and the drain that follows, without any transport.
#include <benchmark/benchmark.h>

#include <deque>
#include <string>

#include "base/CLogTrace.h"
#include "store/DataManager.h"
#include "messages/MessageManager.h"
#include "packet/PacketManager.h"
#include "StubLink.h"
#include "ZEM_SDK_Results.h"

namespace {

// A ready link whose terminal answers every frame with an ACK. Used from one thread only.
class AckingLink : public zem_test_support::StubLink {
  public:
    int Send(char*, int length, int) override {
        m_incoming.push_back(0x06);
        return length;
    }
    int ReceiveOneByte(char& byte, int) override {
        if (m_incoming.empty()) return RESULT_ERROR_TIMEOUT;
        byte = m_incoming.front();
        m_incoming.pop_front();
        return 1;
    }

  private:
    std::deque<char> m_incoming;
};

void BM_SendCustomMessageToAck(benchmark::State& state) {
    CLogTrace::SetDefaultLogLevel(LOG_LEVEL_ERROR);
    AckingLink link;
    PacketManager packets(&link, 0);
    DataManager store(0);
    MessageManager manager(0, &packets, &store);
    const std::string text(static_cast<std::size_t>(state.range(0)), 'x');

    for (auto _ : state) {
        if (manager.SendCustomMessage(text.data(), static_cast<int>(text.size()), false) != RESULT_SUCCESS) {
            state.SkipWithError("custom message not acknowledged");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
// The connection ping's 8 characters, then 1 KB and the longest custom text.
BENCHMARK(BM_SendCustomMessageToAck)->Arg(8)->Arg(1024)->Arg(MessageManager::MAX_CUSTOM_MESSAGE_LENGTH);

}  // namespace

BENCHMARK_MAIN();

// Frames per second through the packet layer's receive state machine, for frames of 64 bytes,
// 1 KB and 8 KB, fed from memory by a link that answers every read at once.
#include <benchmark/benchmark.h>

#include <string>

#include "CLogTrace.h"
#include "CommInterface.h"
#include "PacketManager.h"

namespace {

// Serves one frame over and over, byte by byte, and swallows the acknowledgements.
class MemoryLink : public CommInterface {
  public:
    explicit MemoryLink(std::string frame)
        : CommInterface(0, TAG_SETTINGS_COMMUNICATION{}), m_frame(std::move(frame)) {}

    int SetCommSettings(TAG_SETTINGS_COMMUNICATION) override { return 0; }
    TAG_SETTINGS_COMMUNICATION GetCommSettings() override { return TAG_SETTINGS_COMMUNICATION{}; }
    int GetInterfaceId() override { return 7; }
    int Status() override { return STATUS_READY; }
    int Connect(int) override { return 0; }
    int Disconnect() override { return 0; }
    int DisconnectInternal() override { return 0; }
    int SendOneByte(char, int) override { return 1; }
    int Send(char*, int length, int) override { return length; }
    int ReceiveOneByte(char& byte, int) override {
        byte = m_frame[m_next];
        if (++m_next == m_frame.size()) m_next = 0;
        return 1;
    }
    int EnableOnData(bool) override { return 0; }
    unsigned GetInstanceId() override { return 0; }
    void SetConnectionReady() override {}

  private:
    std::string m_frame;
    size_t m_next = 0;
};

// A frame of `frameLength` bytes: STX, payload, ETX, LRC.
std::string MakeFrame(int frameLength) {
    std::string payload = "23.";
    payload.resize(static_cast<size_t>(frameLength - 3), 'A');
    char lrc = 0x03;
    for (char c : payload) lrc ^= c;
    return std::string(1, PacketManager::stx) + payload + std::string(1, PacketManager::etx) +
           std::string(1, lrc);
}

void BM_ReceiveFrame(benchmark::State& state) {
    CLogTrace::SetDefaultLogLevel(LOG_LEVEL_ERROR);
    const int frameLength = static_cast<int>(state.range(0));
    MemoryLink link(MakeFrame(frameLength));
    PacketManager packets(&link, 0);
    for (auto _ : state) {
        if (packets.ReceivePacket(45, 5000, 5000) != PacketManager::kReceivedFrame) {
            state.SkipWithError("frame not received");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * frameLength);
    state.SetLabel("frames/s = items_per_second");
}
BENCHMARK(BM_ReceiveFrame)->Arg(64)->Arg(1024)->Arg(8192);

}  // namespace

BENCHMARK_MAIN();

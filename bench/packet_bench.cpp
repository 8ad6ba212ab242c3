// Frames per second through the packet layer's receive state machine, for frames of 64 bytes,
// 1 KB and 8 KB, fed from memory by a link that answers every read at once: in chunks of up to the
// room the packet layer offers (as a link with a queue does), and one byte per read (the interface's
// default, the cost of the byte-by-byte road). The ratio of the two is printed after the runs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/CLogTrace.h"
#include "packet/PacketManager.h"
#include "RatioReporter.h"
#include "StubLink.h"

namespace {

// Serves one frame over and over and swallows the acknowledgements.
class MemoryLink : public zem_test_support::StubLink {
  public:
    MemoryLink(std::string frame, bool chunks) : m_frame(std::move(frame)), m_chunks(chunks) {}

    int ReceiveOneByte(char& byte, int) override {
        byte = m_frame[m_next];
        if (++m_next == m_frame.size()) m_next = 0;
        return 1;
    }
    // The rest of the current frame, or as much of it as fits.
    int Receive(char* buffer, int room, int timeoutMs) override {
        if (!m_chunks) return CommInterface::Receive(buffer, room, timeoutMs);
        const size_t n = std::min(m_frame.size() - m_next, static_cast<size_t>(room));
        std::memcpy(buffer, m_frame.data() + m_next, n);
        m_next += n;
        if (m_next == m_frame.size()) m_next = 0;
        return static_cast<int>(n);
    }

  private:
    std::string m_frame;
    bool m_chunks;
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

void ReceiveFrames(benchmark::State& state, bool chunks) {
    CLogTrace::SetDefaultLogLevel(LOG_LEVEL_ERROR);
    const int frameLength = static_cast<int>(state.range(0));
    MemoryLink link(MakeFrame(frameLength), chunks);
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

void BM_ReceiveFrame(benchmark::State& state) {
    ReceiveFrames(state, true);
}
void BM_ReceiveFrameByteByByte(benchmark::State& state) {
    ReceiveFrames(state, false);
}
BENCHMARK(BM_ReceiveFrame)->Arg(64)->Arg(1024)->Arg(8192);
BENCHMARK(BM_ReceiveFrameByteByByte)->Arg(64)->Arg(1024)->Arg(8192);

}  // namespace

int main(int argc, char** argv) {
    std::vector<zem_bench::Ratio> ratios;
    for (const char* size : {"64", "1024", "8192"})
        ratios.push_back({std::string("receive ") + size + "-byte frames: byte by byte / in chunks",
                          std::string("BM_ReceiveFrameByteByByte/") + size,
                          std::string("BM_ReceiveFrame/") + size});
    return zem_bench::RunWithRatios(argc, argv, ratios);
}

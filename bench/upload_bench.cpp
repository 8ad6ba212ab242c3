// Upload throughput: a file of 1 MB from this host to the terminal simulator over loopback TCP,
// which puts the file back together from the blocks,
// - through ZEM_SDK_ProcessMessage(FILE_WRITE): the file read whole, escaped (8-bit) block by block
//   into 62 requests, each framed, acknowledged and, without fast download, answered; the upload's
//   own 100 ms pause after every block but the first is part of its time (pause_s; other_s is the
//   rest of one upload's time);
// - the same blocks written on a bare socket with the same handshake (frame, ACK, answer, ACK)
//   and no pause.
// Both report bytes per second of the file; the ratio of their times is printed after the runs.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "messages/FileMessages.h"
#include "FrameCodec.h"
#include "RatioReporter.h"
#include "TerminalSimulator.h"
#include "UploadTerminal.h"
#include "ZEM_SDK.h"

namespace {

using zem_test_support::encodeFrame;
using zem_test_support::FrameDecoder;
using zem_test_support::TerminalSimulator;
using zem_test_support::UploadTerminal;

constexpr std::size_t kFileSize = 1 << 20;
constexpr char kFs = 0x1C;

// 1 MB of every byte value in turn, written once to a temporary file.
const std::string& FileBytes() {
    static const std::string bytes = [] {
        std::string b(kFileSize, '\0');
        for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>(i * 7 % 256);
        return b;
    }();
    return bytes;
}

class BenchFile {
  public:
    BenchFile() {
        char path[] = "/tmp/zem_upload_bench_XXXXXX";
        const int fd = ::mkstemp(path);
        if (fd < 0) return;
        const std::string& bytes = FileBytes();
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
        if (done == bytes.size()) m_path = path;
    }
    ~BenchFile() {
        if (!m_path.empty()) ::unlink(m_path.c_str());
    }
    const std::string& path() const { return m_path; }

  private:
    std::string m_path;
};

TAG_SETTINGS_COMMUNICATION TcpSettings(const std::string& address, int port) {
    TAG_SETTINGS_COMMUNICATION settings;
    std::memset(&settings, 0, sizeof settings);
    settings.Interface_id = TCP_IP_INTERFACE;
    std::snprintf(settings.IP_Address, sizeof settings.IP_Address, "%s", address.c_str());
    std::snprintf(settings.Port_Num, sizeof settings.Port_Num, "%d", port);
    return settings;
}

void Stage(int id, const std::string& value) {
    ZEM_SDK_AddParam(id, value.data(), static_cast<int>(value.size()));
}

void BM_UploadThroughSdk(benchmark::State& state) {
    const BenchFile file;
    TerminalSimulator sim{TerminalSimulator::Tcp{"127.0.0.17", 0}};
    UploadTerminal terminal;
    terminal.attach(sim);
    ZEM_SDK_SetLogCallBack(nullptr);
    ZEM_SDK_SetDefaultLogLevel(LOG_LEVEL_ERROR);
    if (file.path().empty() || ZEM_SDK_Initialize() != RESULT_SUCCESS ||
        ZEM_SDK_Connect(TcpSettings(sim.address(), sim.port())) != RESULT_SUCCESS) {
        ZEM_SDK_Shutdown();
        return state.SkipWithError("no file or no connection");
    }
    const std::string blockSize = std::to_string(state.range(0));
    int blocks = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        terminal.reset();
        Stage(P62_REQ_OS_FILE_NAME, file.path());
        Stage(P62_REQ_FILE_NAME, "bench.bin");
        Stage(P62_REQ_ENCODING_FORMAT, "8");
        Stage(P62_REQ_UNPACK_FLAG, "0");
        Stage(P62_REQ_FAST_DOWNLOAD, "0");
        Stage(P62_REQ_SET_FILE_DATA_MAX_SIZE, blockSize);
        if (ZEM_SDK_ProcessMessage(FILE_WRITE) != RESULT_SUCCESS || terminal.file() != FileBytes()) {
            state.SkipWithError("upload failed");
            break;
        }
        blocks = static_cast<int>(terminal.blocks().size());
        ZEM_SDK_ResetParam(-1);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ZEM_SDK_Shutdown();
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kFileSize));
    // The pauses of one upload, and the rest of its time.
    const double pause = (blocks - 1) * FileWrite::kPauseAfterBlockMs / 1000.0;
    state.counters["blocks"] = blocks;
    state.counters["pause_s"] = pause;
    state.counters["other_s"] = state.iterations() > 0 ? seconds / static_cast<double>(state.iterations()) - pause : 0;
}

// The 62 payloads of the upload of FileBytes() with 8-bit escaping and this block size.
std::vector<std::string> Blocks(int blockSize) {
    const std::string& bytes = FileBytes();
    std::vector<char> block(static_cast<std::size_t>(blockSize) + 2);
    std::vector<std::string> payloads;
    int position = 0;
    int segment = 0;
    while (position < static_cast<int>(bytes.size())) {
        const bool first = position == 0;
        const int written = FileWrite::encodeFileData(
            bytes.data(), &position, static_cast<int>(bytes.size()), block.data(), blockSize, true);
        const bool last = position >= static_cast<int>(bytes.size());
        const char type = first ? (last ? '0' : '1') : (last ? '3' : '2');
        segment = segment == 99 ? 1 : segment + 1;
        char head[24];
        std::snprintf(head, sizeof head, "62.%c8%02d000000", type, segment);
        std::string payload = head;
        if (first) payload += std::string("bench.bin") + kFs;
        payload.append(block.data(), static_cast<std::size_t>(written));
        payloads.push_back(std::move(payload));
    }
    return payloads;
}

// Waits for the ACK of a frame and then for one answer frame, feeding `decoder`; false on time-out.
bool AwaitAckAndAnswer(int fd, FrameDecoder& decoder) {
    bool acked = false;
    char buffer[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0) return false;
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

void BM_UploadBlocksOnBareSocket(benchmark::State& state) {
    TerminalSimulator sim{TerminalSimulator::Tcp{"127.0.0.18", 0}};
    UploadTerminal terminal;
    terminal.attach(sim);
    std::vector<std::string> frames;
    for (const std::string& payload : Blocks(static_cast<int>(state.range(0)))) frames.push_back(encodeFrame(payload));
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
    const char ack = zem_test_support::kAck;
    FrameDecoder decoder;
    for (auto _ : state) {
        terminal.reset();
        for (const std::string& frame : frames) {
            if (send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size()) ||
                !AwaitAckAndAnswer(fd, decoder) || send(fd, &ack, 1, MSG_NOSIGNAL) != 1) {
                state.SkipWithError("exchange failed");
                break;
            }
        }
        if (terminal.file() != FileBytes()) {
            state.SkipWithError("the terminal's file differs");
            break;
        }
    }
    close(fd);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kFileSize));
    state.counters["blocks"] = static_cast<double>(frames.size());
}

// The default block size and the largest.
BENCHMARK(BM_UploadThroughSdk)->Arg(4064)->Arg(8080)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UploadBlocksOnBareSocket)->Arg(4064)->Arg(8080)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return zem_bench::RunWithRatios(
        argc, argv,
        {{"upload time, SDK / bare socket, blocks of 4064", "BM_UploadThroughSdk/4064/iterations:1/real_time",
          "BM_UploadBlocksOnBareSocket/4064/iterations:3/real_time"},
         {"upload time, SDK / bare socket, blocks of 8080", "BM_UploadThroughSdk/8080/iterations:1/real_time",
          "BM_UploadBlocksOnBareSocket/8080/iterations:3/real_time"}});
}

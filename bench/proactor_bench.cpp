// Round trip of one message through an echo peer on loopback with Device::TCP_IP's delegate forms
// (the write and each read completed by the Proactor, the benchmark thread waiting for each
// delegate), against the same round trip with the synchronous forms. The ratio of the two times
// is what the asynchronous engine costs; it is printed after the runs.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "DeviceRoundTrip.h"
#include "LoopbackPeer.h"
#include "RatioReporter.h"
#include "proactor/Proactor.h"
#include "tcp/TCP_IP.h"

namespace {

using zem_test_support::LoopbackPeer;

// One completion at a time: the delegate stores its result and wakes the benchmark thread.
struct Completion {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    bool failed = false;
    unsigned long count = 0;

    void finish(unsigned long n, const ErrorCode& e) {
        std::lock_guard<std::mutex> guard(lock);
        count = n;
        failed = !e.isSucceeded();
        finished = true;
        done.notify_one();
    }
    // The count, or -1 on a failure.
    long wait() {
        std::unique_lock<std::mutex> guard(lock);
        done.wait(guard, [&] { return finished; });
        finished = false;
        return failed ? -1 : static_cast<long>(count);
    }
};

class Target {
  public:
    explicit Target(Completion* completion) : completion_(completion) {}
    virtual ~Target() = default;
    void written(ErrorCode& e) { completion_->finish(0, e); }
    void read(void const*, unsigned long, unsigned long n, ErrorCode& e) { completion_->finish(n, e); }

  private:
    Completion* completion_;
};

bool Connect(benchmark::State& state, Device::TCP_IP& device) {
    ErrorCode e;
    device.connect(3000, e);
    if (!e.isSucceeded()) state.SkipWithError("connect failed");
    return e.isSucceeded();
}

void AsyncRoundTrip(benchmark::State& state) {
    LoopbackPeer peer;
    peer.startEcho();
    ErrorCode e;
    Device::TCP_IP device(Device::TCP_IP_Config(peer.address().c_str(), peer.port()), e);
    if (!Connect(state, device)) return;
    Completion completion;
    const CompletionDelegate written(new Target(&completion), &Target::written);
    const ReadDelegate read(new Target(&completion), &Target::read);
    const std::string out = zem_bench::Message(static_cast<std::size_t>(state.range(0)));
    std::vector<char> in(out.size());
    for (auto _ : state) {
        device.write(out.data(), out.size(), written, e);
        if (!e.isSucceeded() || completion.wait() < 0) return state.SkipWithError("write failed");
        for (std::size_t done = 0; done < in.size();) {
            device.read(in.data() + done, in.size() - done, read, e);
            const long n = e.isSucceeded() ? completion.wait() : -1;
            if (n <= 0) return state.SkipWithError("read failed");
            done += static_cast<std::size_t>(n);
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(out.size()) * 2);
    device.disconnect(0, e);
    Proactor::Proactor::CleanUp();
}

void SyncRoundTrip(benchmark::State& state) {
    LoopbackPeer peer;
    peer.startEcho();
    ErrorCode e;
    Device::TCP_IP device(Device::TCP_IP_Config(peer.address().c_str(), peer.port()), e);
    if (!Connect(state, device)) return;
    zem_bench::TimeRoundTrips(state, device);
    device.disconnect(0, e);
}

BENCHMARK(AsyncRoundTrip)->Arg(64)->Arg(8192)->UseRealTime();
BENCHMARK(SyncRoundTrip)->Arg(64)->Arg(8192)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    std::vector<zem_bench::Ratio> ratios;
    for (const char* size : {"64", "8192"})
        ratios.push_back({std::string("round trip ") + size + " bytes: delegate forms / synchronous forms",
                          std::string("AsyncRoundTrip/") + size + "/real_time",
                          std::string("SyncRoundTrip/") + size + "/real_time"});
    return zem_bench::RunWithRatios(argc, argv, ratios);
}

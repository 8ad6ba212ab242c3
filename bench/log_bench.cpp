// Cost of a log call that its threshold rejects against one that is formatted and emitted.
#include <benchmark/benchmark.h>

#include "base/CLogTrace.h"
#include "ZEM_SDK_Log.h"

namespace {

// The sink discards the line, so the emitted runs time CLogTrace's own work and no output.
void NoOpSink(const char*) {}

// These settings are static, so the threads of a run share them; each thread calls this before its
// loop with the same values.
void Prepare(unsigned options) {
    CLogTrace::SetCallBack(&NoOpSink);
    CLogTrace::SetDefaultLogLevel(LOG_LEVEL_INFO);
    CLogTrace::SetModuleLogLevel("BenchModule", LOG_LEVEL_INFO);
    CLogTrace::SetOutputOptions(options);
}

void BM_FilteredOut(benchmark::State& state) {
    Prepare(0x37);
    CLogTrace log("BenchModule", 1);
    int i = 0;
    // The arguments are evaluated before the call, so ++i is paid for even when the level rejects
    // the line.
    for (auto _ : state) log.Debug("value %d of %s", ++i, "filtered");
}
BENCHMARK(BM_FilteredOut)->ThreadRange(1, 8);

void BM_EmittedFullPrefix(benchmark::State& state) {
    Prepare(0x37);
    CLogTrace log("BenchModule", 1);
    int i = 0;
    for (auto _ : state) log.Info("value %d of %s", ++i, "emitted");
}
BENCHMARK(BM_EmittedFullPrefix)->ThreadRange(1, 8);

// Differs from BM_EmittedFullPrefix only in the output options; compare it with that benchmark's
// one-thread run.
void BM_EmittedNoPrefix(benchmark::State& state) {
    Prepare(0);
    CLogTrace log("BenchModule", 1);
    int i = 0;
    for (auto _ : state) log.Info("value %d of %s", ++i, "emitted");
}
BENCHMARK(BM_EmittedNoPrefix);

}  // namespace

BENCHMARK_MAIN();

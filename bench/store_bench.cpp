// Parameter store throughput: one set and one consuming get per iteration, each thread on its own
// parameter, all threads on one store (so the threads contend for its data lock).
#include <benchmark/benchmark.h>

#include "store/DataManager.h"
#include "ZEM_SDK_Results.h"

namespace {

DataManager& SharedStore() {
    static auto* store = new DataManager(0);
    return *store;
}

void BM_StoreSetAndGet(benchmark::State& state) {
    DataManager& store = SharedStore();
    const int paramId = P23_RES_TRACK1 + state.thread_index();
    const char value[] = "4761739001010119=25122011143804400000";
    char buf[sizeof value];
    for (auto _ : state) {
        if (store.SetData(paramId, value, sizeof value - 1) != RESULT_SUCCESS) {
            state.SkipWithError("SetData failed");
            break;
        }
        int len = sizeof buf;
        if (store.GetData(paramId, buf, &len) != RESULT_SUCCESS) {
            state.SkipWithError("GetData failed");
            break;
        }
        benchmark::DoNotOptimize(buf);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StoreSetAndGet)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

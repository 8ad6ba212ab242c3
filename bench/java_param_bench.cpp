// ZEM_API set-and-get of a parameter from Java against the same through the C interface: per
// iteration one set and one consuming get (its length, then the value) of a track-sized and of a
// 1 KiB value, on instance 0. The Java figure is a whole-process run of zemsdk.bench.ParamBench
// (with its own warm-up) in a Java machine that loads libZEM_SDK.so; the ratio Java / C follows the
// runs. The Java run is skipped when the paths of its parts are not compiled in.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>

#include "RatioReporter.h"
#include "ZEM_SDK.h"

namespace {

constexpr int kParam = P23_RES_TRACK2;

void BM_CSetAndGet(benchmark::State& state) {
    const std::string value(static_cast<std::size_t>(state.range(0)), '7');
    std::string buffer(value.size(), '\0');
    ZEM_SDK_SetLogCallBack(nullptr);
    if (ZEM_SDK_Initialize() != RESULT_SUCCESS) {
        state.SkipWithError("ZEM_SDK_Initialize failed");
        return;
    }
    for (auto _ : state) {
        if (ZEM_SDK_SetParam(kParam, value.data(), static_cast<int>(value.size())) != RESULT_SUCCESS) {
            state.SkipWithError("ZEM_SDK_SetParam failed");
            break;
        }
        int len = ZEM_SDK_GetParamLen(kParam);
        if (len != static_cast<int>(value.size()) ||
            ZEM_SDK_GetParam(kParam, buffer.data(), &len) != RESULT_SUCCESS) {
            state.SkipWithError("ZEM_SDK_GetParam failed");
            break;
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    ZEM_SDK_Shutdown();
}
BENCHMARK(BM_CSetAndGet)->Arg(37)->Arg(1024)->UseRealTime();

#if defined(ZEM_JAVA_EXECUTABLE) && defined(ZEM_JAVA_LIBRARY_DIR) && defined(ZEM_JAVA_CLASS_PATH)
// One whole-process Java run; its time per iteration is reported as the manual time of a single
// benchmark iteration.
void BM_JavaSetAndGet(benchmark::State& state) {
    const std::string command =
        std::string(ZEM_JAVA_EXECUTABLE) + " -Djava.library.path=" + ZEM_JAVA_LIBRARY_DIR + " -cp " +
        ZEM_JAVA_CLASS_PATH + " zemsdk.bench.ParamBench " + std::to_string(state.range(0)) + " 2000000";
    for (auto _ : state) {
        std::unique_ptr<FILE, int (*)(FILE*)> run(popen(command.c_str(), "r"), &pclose);
        if (!run) {
            state.SkipWithError("cannot start java");
            break;
        }
        std::array<char, 256> line{};
        double nanoseconds = 0;
        while (std::fgets(line.data(), line.size(), run.get()) != nullptr) {
            std::sscanf(line.data(), "NS_PER_OP %lf", &nanoseconds);
        }
        if (nanoseconds <= 0) {
            state.SkipWithError("the Java run reported no time");
            break;
        }
        state.SetIterationTime(nanoseconds * 1e-9);
    }
}
BENCHMARK(BM_JavaSetAndGet)->Arg(37)->Arg(1024)->Iterations(1)->UseManualTime();
#endif

}  // namespace

int main(int argc, char** argv) {
    return zem_bench::RunWithRatios(
        argc, argv,
        {{"Java / C set-and-get, 37 bytes", "BM_JavaSetAndGet/37/iterations:1/manual_time",
          "BM_CSetAndGet/37/real_time"},
         {"Java / C set-and-get, 1024 bytes", "BM_JavaSetAndGet/1024/iterations:1/manual_time",
          "BM_CSetAndGet/1024/real_time"}});
}

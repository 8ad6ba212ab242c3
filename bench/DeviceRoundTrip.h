// The round trip that the link benchmarks time: one message written whole through a device to an
// echo peer and read back whole, as often as the benchmark asks.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Corelink.h"

namespace zem_bench {

// `size` letters, A to Z over and over.
inline std::string Message(std::size_t size) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('A' + i % 26);
    return text;
}

// The message is state.range(0) bytes long; any failure ends the run with an error.
inline void TimeRoundTrips(benchmark::State& state, Corelink& device) {
    ErrorCode e;
    const std::string out = Message(static_cast<std::size_t>(state.range(0)));
    std::vector<char> in(out.size());
    for (auto _ : state) {
        for (std::size_t done = 0; done < out.size();) {
            done += device.write(out.data() + done, out.size() - done, 3000, e);
            if (!e.isSucceeded()) return state.SkipWithError("write failed");
        }
        for (std::size_t done = 0; done < in.size();) {
            done += device.read(in.data() + done, in.size() - done, 3000, e);
            if (!e.isSucceeded()) return state.SkipWithError("read failed");
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(out.size()) * 2);
}

}  // namespace zem_bench

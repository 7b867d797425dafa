// SPDX-License-Identifier: ISC
// Samples rendered per second at each rate, one 128-byte piece at a time, as the run does.
#include "conversion/renderer.h"

#include <benchmark/benchmark.h>
#include <cstdint>

namespace {

void render_rate(benchmark::State& state) {
    const int s = static_cast<int>(state.range(0));
    std::uint8_t piece[zaz2ade::piece_size];
    std::uint32_t seed = 1;
    for (std::uint8_t& byte : piece) {
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(seed >> 16);
    }
    alignas(64) static std::uint8_t samples[32768];
    std::size_t total = 0;
    for (auto _ : state) {
        total += zaz2ade::render_piece(piece, sizeof piece, s, false, 96, samples);
        benchmark::DoNotOptimize(samples);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(total));
    state.SetLabel("samples");
}

BENCHMARK(render_rate)->DenseRange(1, zaz2ade::max_samples_per_bit)->ArgName("samples_per_bit");

} // namespace

BENCHMARK_MAIN();

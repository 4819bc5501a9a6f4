// Each hostile page run to its end under the default limits: the time a page job spends before
// a budget stops it (the job's own limit is 20 seconds).
#include <benchmark/benchmark.h>

#include "hostile_pages.hpp"

namespace {

void run_hostile_page(benchmark::State& state) {
    auto cases = weft::test::hostile_cases();
    const auto& chosen = cases[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(chosen.name);
    for (auto _ : state) {
        weft::Device device;
        benchmark::DoNotOptimize(weft::test::run_page(chosen.source, device).warnings);
    }
}

}  // namespace

BENCHMARK(run_hostile_page)->DenseRange(0, 6)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_MAIN();

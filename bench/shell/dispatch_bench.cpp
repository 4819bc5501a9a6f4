// Name lookup of the dispatcher over all command names against a hash-map lookup, with a count of
// allocations made while looking up.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "shell/command_catalog.hpp"
#include "shell/name_index.hpp"

namespace {
std::atomic<long> allocations{0};
}

void* operator new(std::size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// The replacement pairs with the malloc above; the compiler cannot see that.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// The names as a page would send them: fresh buffers, plus a share of unknown names.
std::vector<std::string> probe_names() {
  std::vector<std::string> probes;
  for (const auto& e : tw::command_catalog()) probes.emplace_back(e.name);
  for (const auto& e : tw::command_catalog()) {
    std::string wrong(e.name);
    wrong.back() = 'X';
    probes.push_back(wrong);
    if (probes.size() >= tw::command_catalog().size() + 64) break;
  }
  return probes;
}

std::vector<std::string_view> catalog_names() {
  std::vector<std::string_view> names;
  for (const auto& e : tw::command_catalog()) names.push_back(e.name);
  return names;
}

void BM_NameIndex(benchmark::State& state) {
  auto names = catalog_names();
  tw::NameIndex index(names);
  auto probes = probe_names();
  long before = allocations.load();
  for (auto _ : state) {
    for (const auto& p : probes) benchmark::DoNotOptimize(index.find(p));
  }
  state.counters["allocs_per_lookup"] =
      static_cast<double>(allocations.load() - before) / (static_cast<double>(state.iterations()) * probes.size());
  state.SetItemsProcessed(state.iterations() * static_cast<long>(probes.size()));
}
BENCHMARK(BM_NameIndex);

void ReferenceUnorderedMap(benchmark::State& state) {
  std::unordered_map<std::string_view, int> map;
  auto names = catalog_names();
  for (std::size_t i = 0; i < names.size(); ++i) map.emplace(names[i], static_cast<int>(i));
  auto probes = probe_names();
  long before = allocations.load();
  for (auto _ : state) {
    for (const auto& p : probes) {
      auto it = map.find(std::string_view(p));
      benchmark::DoNotOptimize(it == map.end() ? -1 : it->second);
    }
  }
  state.counters["allocs_per_lookup"] =
      static_cast<double>(allocations.load() - before) / (static_cast<double>(state.iterations()) * probes.size());
  state.SetItemsProcessed(state.iterations() * static_cast<long>(probes.size()));
}
BENCHMARK(ReferenceUnorderedMap);

}  // namespace

BENCHMARK_MAIN();

// The per-call costs in front of the dispatcher: the permission check for the usual callers, and the
// asset lookup and read behind each page request. Only the lookup has a reference doing the same work
// (a hash map of paths); the checks and the read (lookup and decompression) report their own times.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>

#include "json/json.hpp"
#include "shell/app_context_instance.hpp"
#include "shell/assets.hpp"
#include "shell/permission_check.hpp"

namespace {

const tw::PermissionAuthority& authority() { return tw::shell_app_context().value().permissions; }

void check(benchmark::State& state, tw::CallOrigin origin, std::string_view command, nlohmann::json args) {
  const auto& auth = authority();
  for (auto _ : state) benchmark::DoNotOptimize(tw::check_permission(auth, origin, command, args));
}

void BM_ProgramCommandFromOwnPage(benchmark::State& state) { check(state, {}, "greet", nlohmann::json::object()); }
void BM_ShellCommandFromOwnPage(benchmark::State& state) {
  check(state, {}, "plugin:window|set_focus", nlohmann::json::object());
}
void BM_EmitFromRemoteImportPage(benchmark::State& state) {
  check(state, {"web-import", "web-import", "https://example.com/some/article?x=1"}, "plugin:event|emit",
        {{"event", "web-page-extract"}, {"payload", nullptr}});
}
void BM_RefusedRemoteCall(benchmark::State& state) {
  check(state, {"main", "main", "https://example.com/"}, "greet", nlohmann::json::object());
}

void BM_AssetLookup(benchmark::State& state) {
  const auto& table = tw::embedded_assets();
  for (auto _ : state) benchmark::DoNotOptimize(tw::find_asset(table, "/index.html"));
}

void BM_StartPageRead(benchmark::State& state) {
  const auto& table = tw::embedded_assets();
  for (auto _ : state) benchmark::DoNotOptimize(tw::serve_app_asset(table, "/courses/42"));
}

// The same lookup in a hash map of bodies.
void ReferencePathInHashMap(benchmark::State& state) {
  const std::unordered_map<std::string, std::string> bodies{{"/index.html", "<html></html>"}, {"/app.js", ""}, {"/app.css", ""}};
  const std::string path = "/index.html";
  for (auto _ : state) benchmark::DoNotOptimize(bodies.find(path));
}

}  // namespace

// The lookup is shown against the reference registered after it; the benchmarks after the reference
// have none.
BENCHMARK(BM_AssetLookup);
BENCHMARK(ReferencePathInHashMap);
BENCHMARK(BM_StartPageRead);
BENCHMARK(BM_ProgramCommandFromOwnPage);
BENCHMARK(BM_ShellCommandFromOwnPage);
BENCHMARK(BM_EmitFromRemoteImportPage);
BENCHMARK(BM_RefusedRemoteCall);
BENCHMARK_MAIN();

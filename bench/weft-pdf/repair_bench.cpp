// Opening a 16 MB file of unterminated streams: every object fails to parse where the headers
// put it, so each load searches the file for its number.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "cos/document/open.hpp"

namespace {

weft::SharedBuffer unterminated_streams() {
    std::string text = "%PDF-1.7\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
                       "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
                       "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>\nendobj\n";
    const std::string data(999, 'x');
    for (std::uint32_t n = 4; n < 16004; ++n) text += fmt::format("{} 0 obj\n<< /Length {} 0 R >>\nstream\n{}\n", n, n + 1, data);
    text += "trailer\n<< /Root 1 0 R >>\n%%EOF\n";
    return std::make_shared<const weft::Bytes>(text.begin(), text.end());
}

void OpenUnterminatedStreams(benchmark::State& state) {
    const auto bytes = unterminated_streams();
    for (auto _ : state) benchmark::DoNotOptimize(weft::open_document(bytes, std::nullopt));
    state.counters["MB"] = static_cast<double>(bytes->size()) / 1e6;
}
BENCHMARK(OpenUnterminatedStreams)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();

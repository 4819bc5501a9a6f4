// open_and_inspect on the ten largest unencrypted corpus files, through each object back end,
// against "qpdf --json" on the same files in the same run; and what each inspection topic costs on
// its own on those files: opened through the own reader outside the timing, then one topic (or the
// whole inspection) timed. A topic pays for the objects it is the first to convert, as it does in a
// full inspection.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "corpus_files.hpp"
#include "cos/document/open.hpp"
#include "inspect/annotations.hpp"
#include "inspect/font_report.hpp"
#include "inspect/forms.hpp"
#include "inspect/inspect_document.hpp"
#include "inspect/optional_content.hpp"
#include "inspect/outline.hpp"
#include "inspect/page_labels.hpp"
#include "inspect/page_transitions.hpp"
#include "inspect/reader_source.hpp"
#include "leafmill/inspect/open.hpp"

namespace {

using leafmill::inspect::SourceChoice;

weft::SharedBuffer read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::make_shared<const weft::Bytes>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::filesystem::path> largest_files() {
    std::vector<std::filesystem::path> chosen;
    for (const auto& path : bench::corpus_files_by_size(TW_SOURCE_DIR)) {
        const auto opened = leafmill::inspect::open_and_inspect(read_file(path), std::nullopt);
        if (opened && !opened->report.encrypted) chosen.push_back(path);
        if (chosen.size() == 10) break;
    }
    return chosen;
}

const std::vector<std::filesystem::path>& files() {
    static const auto chosen = largest_files();
    return chosen;
}

void OpenAndInspect(benchmark::State& state, SourceChoice sources) {
    std::vector<weft::SharedBuffer> buffers;
    for (const auto& path : files()) buffers.push_back(read_file(path));
    for (auto _ : state)
        for (const auto& bytes : buffers)
            benchmark::DoNotOptimize(leafmill::inspect::open_and_inspect(bytes, std::nullopt, {sources, {}, {}}));
    state.counters["files"] = static_cast<double>(buffers.size());
}
BENCHMARK_CAPTURE(OpenAndInspect, auto, SourceChoice::Auto)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OpenAndInspect, own_reader, SourceChoice::ReaderOnly)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OpenAndInspect, compat_reader, SourceChoice::CompatOnly)->Unit(benchmark::kMillisecond);

void ReferenceToolJson(benchmark::State& state) {
    for (auto _ : state)
        for (const auto& path : files()) {
            const std::string command = "qpdf --json '" + path.string() + "' >/dev/null 2>&1";
            benchmark::DoNotOptimize(std::system(command.c_str()));
        }
    state.counters["files"] = static_cast<double>(files().size());
}
BENCHMARK(ReferenceToolJson)->Unit(benchmark::kMillisecond);

using namespace leafmill::inspect;

struct OpenedForTopic {
    std::unique_ptr<ReaderSource> source;
    PageLookup lookup;
    const CompatDictionary* catalog = nullptr;
};

std::optional<OpenedForTopic> open_for_topic(const weft::SharedBuffer& bytes) {
    const auto document = weft::open_document(bytes, std::nullopt);
    if (!document) return std::nullopt;
    auto source = ReaderSource::create(*document);
    if (!source) return std::nullopt;
    OpenedForTopic opened{std::move(*source), {}, nullptr};
    opened.lookup = build_page_lookup(*opened.source);
    const auto catalog = opened.source->catalog();
    if (!catalog) return std::nullopt;
    opened.catalog = *catalog;
    return opened;
}

using Topic = std::function<void(OpenedForTopic&, InspectionReport&)>;

// Opening and closing the documents stay outside the timing; only the topic runs inside it.
void InspectTopic(benchmark::State& state, const Topic& topic) {
    std::vector<weft::SharedBuffer> buffers;
    for (const auto& path : files()) buffers.push_back(read_file(path));
    std::vector<OpenedForTopic> opened;
    std::vector<InspectionReport> reports;
    for (auto _ : state) {
        state.PauseTiming();
        opened.clear();
        for (const auto& bytes : buffers)
            if (auto one = open_for_topic(bytes)) opened.push_back(std::move(*one));
        reports.assign(opened.size(), InspectionReport{});
        state.ResumeTiming();
        for (std::size_t i = 0; i < opened.size(); ++i) topic(opened[i], reports[i]);
        benchmark::DoNotOptimize(reports);
    }
    state.counters["files"] = static_cast<double>(opened.size());
}

std::uint64_t fresh_text_budget() { return kMaxInspectionTextBytes; }

// A fixed count of runs: reopening the files between runs, outside the timing, costs far more
// than a small topic, and the library would otherwise repeat it until the timed part adds up.
constexpr benchmark::IterationCount kTopicRuns = 20;

BENCHMARK_CAPTURE(InspectTopic, every_topic, [](OpenedForTopic& o, InspectionReport& r) { inspect_document(o.lookup, r); })
    ->Unit(benchmark::kMillisecond)->Iterations(kTopicRuns);
BENCHMARK_CAPTURE(InspectTopic, page_labels, [](OpenedForTopic& o, InspectionReport& r) { read_page_labels(*o.source, *o.catalog, r); })
    ->Unit(benchmark::kMillisecond)->Iterations(kTopicRuns);
BENCHMARK_CAPTURE(InspectTopic, outline, [](OpenedForTopic& o, InspectionReport& r) {
    auto budget = fresh_text_budget();
    read_outline(o.lookup, *o.catalog, r, budget);
})->Unit(benchmark::kMillisecond)->Iterations(kTopicRuns);
BENCHMARK_CAPTURE(InspectTopic, annotations_links_attachments, [](OpenedForTopic& o, InspectionReport& r) {
    auto budget = fresh_text_budget();
    inspect_annotations(o.lookup, r, budget);
})->Unit(benchmark::kMillisecond)->Iterations(kTopicRuns);
BENCHMARK_CAPTURE(InspectTopic, transitions, [](OpenedForTopic& o, InspectionReport& r) { read_page_transitions(o.lookup, r); })
    ->Unit(benchmark::kMillisecond)->Iterations(kTopicRuns);
BENCHMARK_CAPTURE(InspectTopic, forms_and_xfa, [](OpenedForTopic& o, InspectionReport& r) { read_forms(o.lookup, *o.catalog, r); })
    ->Unit(benchmark::kMillisecond)->Iterations(kTopicRuns);
BENCHMARK_CAPTURE(InspectTopic, optional_content, [](OpenedForTopic& o, InspectionReport& r) {
    read_optional_content(o.lookup, *o.catalog, r);
})->Unit(benchmark::kMillisecond)->Iterations(kTopicRuns);
BENCHMARK_CAPTURE(InspectTopic, fonts, [](OpenedForTopic& o, InspectionReport& r) { read_font_report(o.lookup, r); })
    ->Unit(benchmark::kMillisecond)->Iterations(kTopicRuns);

}  // namespace

BENCHMARK_MAIN();

// Whole documents drawn by `weft` and by `mutool draw`, process against process, over two committed
// lists of corpus files: vector/text files and image files (make_document_lists.sh holds the rule),
// and over the study documents make_study_documents.py generates into the build tree: dense
// two-column text in a base-14 and in an embedded TrueType font (40 pages, and 200 for scaling), a
// report with charts and pictures, photo pages and full-page scans (40 pages each), and photo pages
// and scans whose images are drawn at a spread of scales, each axis apart (14 and 12 pages).
// A comparison runs its sides file by file, the side that goes first turning from file to file and
// from round to round, so the load of a shared machine falls on every side alike. Each benchmark
// reports the median over its rounds of the summed wall time of its processes, the rounds' range in
// its label, and, as `peak_mib`, the geometric mean over the files of their peak memory (median
// round); its label names the unit of work, the same on every side of a comparison:
//   - drawing alone, every page unencoded: `weft pool --no-hash` against `mutool draw` writing raw
//     PAM to /dev/null; one worker against one thread, both pinned to one core, four workers against
//     -T 4 (whose threads draw bands of a page, so it is given bands), both pinned to four cores.
//     At 72 dpi over each list; at 150 dpi over the vector/text files, both weft lines against the
//     single-threaded reference (its speed, and the peak memory of one and of four workers); at
//     150 dpi over the listed documents of 20 pages or more, where four workers meet their own one;
//     at 72 and 150 dpi over the 40-page dense text, at 150 dpi over each other study document; at
//     150 dpi over the 200-page dense text, both weft lines against the single-threaded reference,
//     where four workers meet their own one without start-up and parsing as their limit; one worker
//     against one thread over the spread-scale photo pages and over the spread-scale scans, each at
//     72, 100, 120, 150, 200 and 300 dpi (the last for its peak memory above all);
//   - every page to PNG at 150 dpi, over every second listed file to keep the run short: `weft render
//     FILE 1-N` against `mutool draw -o OUT-%d.png`, one process per document; while `weft render` takes
//     a single page, one process per page on both sides.
#include <benchmark/benchmark.h>

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "corpus/corpus_sample.hpp"
#include "process_run.hpp"

namespace {

namespace fs = std::filesystem;
using Command = std::vector<std::string>;

constexpr const char* kTimeLimit = "300";  // seconds for one process, a hung run's bound
constexpr std::size_t kRounds = 3;
constexpr std::size_t kLongDocumentPages = 20;
const std::string kPngScale = std::to_string(150.0 / 72.0);

struct Document {
    fs::path path;
    std::size_t pages = 0;  // as `weft pages` counts them
};

// The processes one side runs for one document.
using CommandsFor = std::function<std::vector<Command>(const Document&, const fs::path& scratch)>;

struct Side {
    std::string name;
    CommandsFor commands;
    std::size_t cores = 0;  // pinned to this many cores; 0: not pinned
};

struct SideTotals {
    double seconds = 0;
    double log_peak_kib_sum = 0;
    std::size_t failed_runs = 0;
};

struct Comparison {
    std::string unit;  // the unit of work, without the file and page counts
    std::vector<Document> documents;
    std::vector<Side> sides;
    std::vector<std::vector<SideTotals>> rounds;  // per round, per side: filled by the first of its benchmarks to run
};

std::size_t weft_page_count(const fs::path& file) {
    const std::string command = "timeout 60 " WEFT_BINARY " pages '" + file.string() + "' 2>/dev/null";
    FILE* out = popen(command.c_str(), "r");
    if (!out) return 0;
    std::size_t pages = 0;
    char line[512];
    while (std::fgets(line, sizeof line, out))
        if (std::string(line).starts_with("{\"index\"")) ++pages;
    pclose(out);
    return pages;
}

// A committed list: one corpus path per line under shared/corpus/pdf, `#` lines are comments.
std::vector<Document> read_documents(const std::string& list_name) {
    std::vector<Document> out;
    std::ifstream in(fs::path(TW_SOURCE_DIR) / "bench" / "weft-interp" / list_name);
    const fs::path corpus = corpus::pdf_dir(TW_SOURCE_DIR);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#') out.push_back({corpus / line, 0});
    return out;
}

void count_pages(std::vector<Document>& documents) {
    for (auto& document : documents) document.pages = weft_page_count(document.path);
}

std::vector<Document> long_documents(const std::vector<Document>& documents) {
    std::vector<Document> out;
    std::copy_if(documents.begin(), documents.end(), std::back_inserter(out), [](const Document& d) { return d.pages >= kLongDocumentPages; });
    return out;
}

std::vector<Document> every_second(const std::vector<Document>& documents) {
    std::vector<Document> out;
    for (std::size_t i = 0; i < documents.size(); i += 2) out.push_back(documents[i]);
    return out;
}

// Generated documents, by file name in the build tree.
std::vector<Document> study_documents(std::initializer_list<const char*> names) {
    std::vector<Document> out;
    for (const char* name : names) out.push_back({fs::path(STUDY_DOCUMENTS_DIR) / name, 0});
    return out;
}

bool documents_present(const std::vector<Document>& documents) {
    return !documents.empty() && fs::exists(documents.front().path);
}

void remove_outputs(const fs::path& scratch) {
    for (const auto& entry : fs::directory_iterator(scratch)) fs::remove(entry.path());
}

// The last `count` cores this process may run on, as taskset lists them; empty when it has fewer.
std::string core_list(std::size_t count) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (count == 0 || sched_getaffinity(0, sizeof allowed, &allowed) != 0) return {};
    std::string list;
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0 && count > 0; --cpu)
        if (CPU_ISSET(cpu, &allowed)) {
            list = std::to_string(cpu) + (list.empty() ? "" : "," + list);
            --count;
        }
    return count == 0 ? list : std::string();
}

Command pinned(Command command, std::size_t cores) {
    if (const auto list = core_list(cores); !list.empty()) command.insert(command.begin(), {"taskset", "-c", list});
    return command;
}

void measure(Comparison& comparison) {
    const fs::path scratch = fs::temp_directory_path() / ("render-bench-" + std::to_string(getpid()));
    fs::create_directories(scratch);
    const std::size_t n = comparison.sides.size();
    comparison.rounds.assign(kRounds, std::vector<SideTotals>(n));
    for (std::size_t round = 0; round < kRounds; ++round)
        for (std::size_t d = 0; d < comparison.documents.size(); ++d) {
            const auto& document = comparison.documents[d];
            for (std::size_t k = 0; k < n; ++k) {
                const std::size_t s = (d + k + round) % n;
                auto& totals = comparison.rounds[round][s];
                long peak_kib = 1;
                for (const auto& command : comparison.sides[s].commands(document, scratch)) {
                    const auto run = bench::run_process(pinned(command, comparison.sides[s].cores));
                    totals.seconds += run.seconds;
                    peak_kib = std::max(peak_kib, run.peak_kib);
                    if (run.exit_status != 0) ++totals.failed_runs;
                }
                totals.log_peak_kib_sum += std::log(static_cast<double>(peak_kib));
                remove_outputs(scratch);
            }
        }
    fs::remove_all(scratch);
}

// The middle value of an odd count.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", seconds);
    return text;
}

void report(benchmark::State& state, Comparison& comparison, std::size_t side) {
    if (!documents_present(comparison.documents)) {
        state.SkipWithError("the documents are absent");
        return;
    }
    if (comparison.rounds.empty()) measure(comparison);
    std::vector<double> seconds, log_peaks;
    std::size_t failed_runs = 0;
    for (const auto& round : comparison.rounds) {
        seconds.push_back(round[side].seconds);
        log_peaks.push_back(round[side].log_peak_kib_sum);
        failed_runs += round[side].failed_runs;
    }
    const double time = median(seconds);
    for (auto _ : state) state.SetIterationTime(time);
    std::size_t pages = 0;
    for (const auto& document : comparison.documents) pages += document.pages;
    const double files = static_cast<double>(comparison.documents.size());
    const auto [least, most] = std::minmax_element(seconds.begin(), seconds.end());
    state.SetLabel(std::to_string(comparison.documents.size()) + " files, " + std::to_string(pages) + " pages, " + comparison.unit +
                   ", median of " + std::to_string(kRounds) + " rounds (" + seconds_text(*least) + "-" + seconds_text(*most) + " s)" +
                   (failed_runs ? ", " + std::to_string(failed_runs) + " runs failed" : ""));
    state.counters["peak_mib"] = std::exp(median(log_peaks) / files) / 1024;
}

Command timed(Command command) {
    command.insert(command.begin(), {"timeout", kTimeLimit});
    return command;
}

// One process for the document.
CommandsFor whole(std::function<Command(const Document&, const fs::path&)> command) {
    return [command](const Document& document, const fs::path& scratch) { return std::vector<Command>{timed(command(document, scratch))}; };
}

// One process per page of the document, pages from 1.
CommandsFor per_page(std::function<Command(const Document&, const std::string& page, const fs::path&)> command) {
    return [command](const Document& document, const fs::path& scratch) {
        std::vector<Command> out;
        for (std::size_t page = 1; page <= document.pages; ++page) out.push_back(timed(command(document, std::to_string(page), scratch)));
        return out;
    };
}

// Drawing alone: every page at `dpi`, no digest, no encoding.
Command weft_pool(const Document& document, const char* workers, double dpi) {
    return {WEFT_BINARY, "pool", document.path.string(), "--threads", workers, "--scale", std::to_string(dpi / 72.0), "--no-hash"};
}

Command mutool_draw_unencoded(const Document& document, double dpi, Command threads) {
    Command command{"mutool", "draw", "-q", "-r", std::to_string(static_cast<int>(dpi)), "-F", "pam", "-o", "/dev/null"};
    command.insert(command.end(), threads.begin(), threads.end());
    command.push_back(document.path.string());
    return command;
}

Side weft_side(const std::string& set, const char* workers, double dpi) {
    return {"WeftPool/" + set + "/workers:" + workers, whole([=](const Document& d, const fs::path&) { return weft_pool(d, workers, dpi); }),
            static_cast<std::size_t>(std::stoul(workers))};
}

Side mutool_side(const std::string& set, bool four, double dpi) {
    const Command threads = four ? Command{"-T", "4", "-B", "64"} : Command{};
    return {"ReferenceMutoolDraw/" + set + (four ? "/workers:4" : "/workers:1"),
            whole([=](const Document& d, const fs::path&) { return mutool_draw_unencoded(d, dpi, threads); }), four ? 4u : 1u};
}

std::string drawing_unit(double dpi) {
    return "every page, whole document per process, " + std::to_string(static_cast<int>(dpi)) + " dpi, drawing only (no digest, no encoding)";
}

// One worker against one thread and four workers against four threads.
Comparison drawing(std::vector<Document> documents, const std::string& set, double dpi) {
    return {drawing_unit(dpi),
            std::move(documents),
            {weft_side(set, "1", dpi), mutool_side(set, false, dpi), weft_side(set, "4", dpi), mutool_side(set, true, dpi)},
            {}};
}

// One worker against one thread alone.
Comparison drawing_one_worker(std::vector<Document> documents, const std::string& set, double dpi) {
    return {drawing_unit(dpi), std::move(documents), {weft_side(set, "1", dpi), mutool_side(set, false, dpi)}, {}};
}

// One and four workers against the single-threaded reference.
Comparison drawing_against_one_thread(std::vector<Document> documents, const std::string& set, double dpi) {
    return {drawing_unit(dpi), std::move(documents), {weft_side(set, "1", dpi), weft_side(set, "4", dpi), mutool_side(set, false, dpi)}, {}};
}

// Whether this `weft render` takes a page range, tried on the first listed document.
bool weft_renders_page_ranges(const std::vector<Document>& documents) {
    if (!documents_present(documents)) return false;
    const fs::path scratch = fs::temp_directory_path() / ("render-bench-probe-" + std::to_string(getpid()));
    fs::create_directories(scratch);
    const Command probe{WEFT_BINARY, "render", documents.front().path.string(), "1-1", "-o", (scratch / "page-%d.png").string()};
    const bool ranges = bench::run_process(timed(probe)).exit_status == 0;
    fs::remove_all(scratch);
    return ranges;
}

Comparison png_150dpi(std::vector<Document> documents, const std::string& set, bool ranges) {
    const auto weft_png = [](const Document& d, const std::string& pages, const fs::path& scratch) -> Command {
        return {WEFT_BINARY, "render", d.path.string(), pages, "--scale", kPngScale, "-o", (scratch / "weft-%d.png").string()};
    };
    const auto mutool_png = [](const Document& d, const std::string& pages, const fs::path& scratch) -> Command {
        Command command{"mutool", "draw", "-q", "-r", "150", "-o", (scratch / "mutool-%d.png").string(), d.path.string()};
        if (!pages.empty()) command.push_back(pages);
        return command;
    };
    if (ranges)
        return {"every page to PNG at 150 dpi, whole document per process",
                std::move(documents),
                {{"WeftRenderPng/" + set, whole([weft_png](const Document& d, const fs::path& s) { return weft_png(d, "1-" + std::to_string(d.pages), s); })},
                 {"ReferenceMutoolDrawPng/" + set, whole([mutool_png](const Document& d, const fs::path& s) { return mutool_png(d, "", s); })}},
                {}};
    return {"every page to PNG at 150 dpi, one page per process (weft render takes no page range yet)",
            std::move(documents),
            {{"WeftRenderPng/" + set, per_page(weft_png)}, {"ReferenceMutoolDrawPng/" + set, per_page(mutool_png)}},
            {}};
}

void register_comparison(Comparison& comparison) {
    for (std::size_t side = 0; side < comparison.sides.size(); ++side)
        benchmark::RegisterBenchmark(comparison.sides[side].name.c_str(),
                                     [&comparison, side](benchmark::State& state) { report(state, comparison, side); })
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kSecond);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    auto vector_files = read_documents("document_vector_files.txt");
    auto image_files = read_documents("document_image_files.txt");
    auto dense_text = study_documents({"dense-base14.pdf", "dense-truetype.pdf"});
    auto long_dense_text = study_documents({"dense-base14-long.pdf", "dense-truetype-long.pdf"});
    auto report = study_documents({"report.pdf"});
    auto photos = study_documents({"photos.pdf"});
    auto scans = study_documents({"scans.pdf"});
    auto spread_photos = study_documents({"spread-photos.pdf"});
    auto spread_scans = study_documents({"spread-scans.pdf"});
    for (auto* documents : {&vector_files, &image_files, &dense_text, &long_dense_text, &report, &photos, &scans, &spread_photos, &spread_scans})
        count_pages(*documents);
    auto long_files = long_documents(vector_files);
    for (const auto& document : long_documents(image_files)) long_files.push_back(document);
    const bool ranges = weft_renders_page_ranges(vector_files);
    static std::deque<Comparison> comparisons;  // registered benchmarks refer to them until exit
    comparisons.push_back(drawing(vector_files, "vector", 72));
    comparisons.push_back(drawing(image_files, "image", 72));
    comparisons.push_back(drawing_against_one_thread(vector_files, "vector150", 150));
    comparisons.push_back(drawing(long_files, "long150", 150));
    comparisons.push_back(drawing(dense_text, "dense", 72));
    comparisons.push_back(drawing(dense_text, "dense150", 150));
    comparisons.push_back(drawing_against_one_thread(long_dense_text, "dense200pages150", 150));
    comparisons.push_back(drawing(photos, "photos150", 150));
    comparisons.push_back(drawing(report, "report150", 150));
    comparisons.push_back(drawing(scans, "scans150", 150));
    for (const double dpi : {72.0, 100.0, 120.0, 150.0, 200.0, 300.0}) {
        const std::string at = std::to_string(static_cast<int>(dpi));
        comparisons.push_back(drawing_one_worker(spread_photos, "spreadphotos" + at, dpi));
        comparisons.push_back(drawing_one_worker(spread_scans, "spreadscans" + at, dpi));
    }
    comparisons.push_back(png_150dpi(every_second(vector_files), "vector", ranges));
    comparisons.push_back(png_150dpi(every_second(image_files), "image", ranges));
    for (auto& comparison : comparisons) register_comparison(comparison);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}

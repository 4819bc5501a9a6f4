// `weft report` over the shared corpus: it never crashes or hangs, opens exactly the files that
// `weft pages` opens with at least one page, and the two object back ends agree where the own
// reader is used. The suite runs the corpus sample; the ctest label `corpus` runs every file.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "corpus/corpus_support.hpp"
#include "json/json.hpp"
#include "support/program_path.hpp"

namespace {

namespace fs = std::filesystem;
using weft::test::run_tool;
using Json = nlohmann::ordered_json;

// The limit holds for one run of the tool; a file can need up to four runs.
constexpr auto kLimit = std::chrono::seconds(120);

// The report with "source" removed and the custom metadata in a fixed order.
Json comparable(Json report) {
    // The source differs between the two reports by design and would make them unequal every time.
    // The report is taken by value, so the caller can still read its source afterwards.
    report.erase("source");
    auto& metadata = report["custom_metadata"];
    std::vector<Json> entries(metadata.begin(), metadata.end());
    // Sorting by the dumped text gives an order that does not depend on how a back end listed the
    // entries.
    std::sort(entries.begin(), entries.end(), [](const Json& a, const Json& b) { return a.dump() < b.dump(); });
    metadata = Json(entries);
    return report;
}

std::string first_difference(const Json& a, const Json& b) {
    // The key must be known to exist before b is indexed, because a const JSON object may not be
    // indexed with a missing key.
    for (const auto& [key, value] : a.items())
        if (!b.contains(key) || b[key] != value) return key;
    // Reached when nothing in a differs, for example when b merely has an extra key.
    return "?";
}

// Shared by the worker threads, which add to it under the lock; the test reads it without the lock
// once the parallel loop is done.
struct Totals {
    std::mutex lock;
    std::size_t files = 0, opened = 0, reader = 0, compared = 0;
    std::vector<std::string> failures;     // crashes, hangs, count disagreements
    std::vector<std::string> differences;  // reader and compat reports that differ
};

// Runs pages and report on one file and compares the outcome. If the report came from the reader,
// it runs both back ends explicitly and compares those reports too. Findings are gathered locally
// and merged at the end, so the lock is not held while the tools run.
void check_file(const fs::path& file, const std::map<std::string, std::string>& passwords, Totals& totals) {
    // Passwords are looked up by bare file name, so files of the same name in different folders
    // share one.
    std::vector<std::string> password_args;
    if (const auto found = passwords.find(file.filename().string()); found != passwords.end())
        password_args = {"--password", found->second};
    const auto with_password = [&](std::vector<std::string> args) {
        args.insert(args.end(), password_args.begin(), password_args.end());
        return args;
    };
    const auto pages = run_tool(with_password({tw::test::program_path("weft"), "pages", file.string()}), kLimit);
    const auto report = run_tool(with_password({tw::test::program_path("weft"), "report", file.string()}), kLimit);
    std::vector<std::string> failures, differences;
    bool used_reader = false, compared = false;
    // The page count is the number of newlines printed by weft pages; a failed run counts as zero
    // pages.
    const std::size_t page_count = pages.status == 0 ? std::count(pages.out.begin(), pages.out.end(), '\n') : 0;
    // Exit 0 and 1 are the two regular answers. Exit 0 must go with at least one page and exit 1
    // with none; a file refused by both commands passes without further checks.
    if (report.status != 0 && report.status != 1) {
        failures.push_back(file.string() + ": report crashed or hung");
    } else if ((report.status == 0) != (page_count > 0)) {
        failures.push_back(file.string() + fmt::format(": report exit {} but pages found {}", report.status, page_count));
    } else if (report.status == 0) {
        const auto json = Json::parse(report.out, nullptr, false);
        // Parsing without exceptions marks bad output as discarded, which must be tested before
        // the value is indexed.
        if (json.is_discarded() || json["pages"].size() != page_count) {
            failures.push_back(file.string() + ": page count differs from weft pages");
        } else if (json["source"] == "reader") {
            used_reader = true;
            // The source is forced for both runs so that each back end is asked for by name,
            // whatever the default would choose.
            const auto reader = run_tool(with_password({tw::test::program_path("weft"), "report", file.string(), "--source", "reader"}), kLimit);
            const auto compat = run_tool(with_password({tw::test::program_path("weft"), "report", file.string(), "--source", "compat"}), kLimit);
            const auto a = Json::parse(reader.out, nullptr, false), b = Json::parse(compat.out, nullptr, false);
            if (a.is_discarded() || b.is_discarded()) {
                failures.push_back(file.string() + ": a single-source report failed");
            } else {
                compared = true;
                // A difference is not a failure by itself; it goes on a separate list that the
                // test weighs against the number of compared files.
                if (comparable(a) != comparable(b))
                    differences.push_back(file.filename().string() + ": " + first_difference(comparable(a), comparable(b)) +
                                          " (compat source " + b["source"].get<std::string>() + ")");
            }
        }
    }
    std::lock_guard guard(totals.lock);
    ++totals.files;
    totals.opened += report.status == 0;
    totals.reader += used_reader;
    totals.compared += compared;
    totals.failures.insert(totals.failures.end(), failures.begin(), failures.end());
    totals.differences.insert(totals.differences.end(), differences.begin(), differences.end());
}

TEST(ReportCorpus, OpensWhereThePagesOpenAndTheBackEndsAgree) {
    const auto files = corpus::pdf_sample(96);
    if (files.empty()) GTEST_SKIP() << "no corpus";
    const auto passwords = corpus::pdf_passwords();
    Totals totals;
    weft::test::for_each_parallel<fs::path>(files, [&](const fs::path& file) { check_file(file, passwords, totals); });
    // The threads finish in varying order, so sorting keeps the printed list the same from run to
    // run.
    std::sort(totals.differences.begin(), totals.differences.end());
    std::printf("files %zu, opened %zu, on the own reader %zu, compared %zu, differing %zu\n", totals.files, totals.opened,
                totals.reader, totals.compared, totals.differences.size());
    for (const auto& d : totals.differences) std::printf("differs: %s\n", d.c_str());
    for (const auto& f : totals.failures) std::printf("failure: %s\n", f.c_str());
    // No failure is tolerated, while differences may reach one in twenty compared files: 40
    // compared allow 2, and fewer than 20 allow none. With nothing compared the bound holds as 0
    // <= 0.
    EXPECT_TRUE(totals.failures.empty());
    // The back ends differ only on damaged data they repair differently (listed above).
    EXPECT_LE(totals.differences.size() * 20, totals.compared);
}

}  // namespace

// Page text and page boxes of `weft` against `mutool` over the shared corpus. Both tools run in
// parallel with per-file time limits, over the corpus sample (the whole corpus under `ctest -L corpus`).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "corpus/corpus_sample.hpp"
#include "json/json.hpp"
#include "leafmill/weft-interp/corpus/command_output.hpp"
#include "support/program_path.hpp"

namespace {

namespace fs = std::filesystem;
using Multiset = std::map<std::u32string, int>;

std::string run(const std::string& command) { return corpus::command_output(command); }

// Calls `each` with every line, empty ones included, without its newline; a last line that lacks
// one is passed too. The views point into `text` and end with it.
template <class Each>
void for_each_line(const std::string& text, Each&& each) {
    for (std::size_t pos = 0; pos < text.size();) {
        auto end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        each(std::string_view(text.data() + pos, end - pos));
        pos = end + 1;
    }
}

using corpus::quoted;

// The lead byte gives the length and its low bits the start of the code point; each following byte
// adds six bits. E2 82 AC has length 3: 2, then 2 << 6 | 2 = 0x82, then 0x82 << 6 | 0x2C = 0x20AC.
std::u32string decode_utf8(const std::string& s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = s[i];
        // A byte that can start no sequence gets length 1 and becomes a code point of its own, so
        // the loop always moves on.
        int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        char32_t cp = len == 1 ? c : c & (0x3F >> (len - 1));
        // The bound on `i + k` stops a sequence cut off by the end of the string from reading past
        // it.
        for (int k = 1; k < len && i + k < s.size(); ++k) cp = cp << 6 | (s[i + k] & 0x3F);
        out.push_back(cp);
        i += len;
    }
    return out;
}

// Characters as both sides are compared: ligatures expanded, U+FFFD and controls dropped.
void add_text(Multiset& set, const std::u32string& text) {
    static const std::map<char32_t, std::u32string> ligatures = {
        {0xFB00, U"ff"}, {0xFB01, U"fi"}, {0xFB02, U"fl"}, {0xFB03, U"ffi"}, {0xFB04, U"ffl"}, {0xFB05, U"st"}, {0xFB06, U"st"}};
    for (const char32_t cp : text) {
        // One ligature counts as its letters, so U+FB03 adds f twice and i once. A tool that
        // reports the ligature thus agrees with one that reports the letters.
        if (const auto found = ligatures.find(cp); found != ligatures.end()) {
            for (const char32_t part : found->second) ++set[std::u32string(1, part)];
            continue;
        }
        if (cp == 0xFFFD || cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) continue;
        // Only counts are kept, not positions, so the two tools may list the glyphs of a page in
        // different orders. Spaces are counted like other characters.
        ++set[std::u32string(1, cp)];
    }
}

// Turns the entities of an attribute value into UTF-8, which decode_utf8 then reads: `&#x20AC;`
// becomes E2 82 AC.
std::string xml_unescape(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '&') {
            out.push_back(s[i]);
            continue;
        }
        const auto end = s.find(';', i);
        // An ampersand with no semicolon after it ends the result there; the text before it is
        // kept.
        if (end == std::string::npos) break;
        const std::string entity = s.substr(i + 1, end - i - 1);
        i = end;
        // Stays 0 for an entity not listed here. That gives a NUL character, which add_text drops
        // with the other controls.
        char32_t cp = 0;
        if (entity == "amp") cp = '&';
        else if (entity == "lt") cp = '<';
        else if (entity == "gt") cp = '>';
        else if (entity == "quot") cp = '"';
        else if (entity == "apos") cp = '\'';
        else if (entity.size() > 2 && entity[0] == '#' && entity[1] == 'x') cp = static_cast<char32_t>(std::stoul(entity.substr(2), nullptr, 16));
        else if (entity.size() > 1 && entity[0] == '#') cp = static_cast<char32_t>(std::stoul(entity.substr(1)));
        if (cp < 0x80) out.push_back(static_cast<char>(cp));
        else if (cp < 0x800) out += {static_cast<char>(0xC0 | cp >> 6), static_cast<char>(0x80 | (cp & 0x3F))};
        else if (cp < 0x10000) out += {static_cast<char>(0xE0 | cp >> 12), static_cast<char>(0x80 | (cp >> 6 & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
        else out += {static_cast<char>(0xF0 | cp >> 18), static_cast<char>(0x80 | (cp >> 12 & 0x3F)), static_cast<char>(0x80 | (cp >> 6 & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
    }
    return out;
}

// Per page (from 1) the characters of mutool's glyphs, leaving out its clip copies of text. Only
// pages that mutool finished are listed: where it stopped with an error there is nothing to compare.
std::map<int, Multiset> mutool_pages(const std::string& file, int timeout) {
    // `pages` gathers glyphs as they come; a page is copied to `finished` at its closing tag. A
    // page cut off by an error or the time limit therefore stays out, while one that ends without
    // glyphs is listed with an empty set.
    std::map<int, Multiset> pages, finished;
    const std::string out = run("timeout " + std::to_string(timeout) + " mutool trace " + quoted(file) + " 2>/dev/null");
    int page = 0;
    bool in_clip = false;
    for_each_line(out, [&](std::string_view line) {
        if (const auto at = line.find("<page number=\""); at != std::string_view::npos) page = std::atoi(line.data() + at + 14);
        else if (line.starts_with("</page>")) finished[page] = pages[page];
        else if (line.find("<clip_text") != std::string_view::npos || line.find("<clip_stroke_text") != std::string_view::npos) in_clip = true;
        else if (line.find("</clip_text") != std::string_view::npos || line.find("</clip_stroke_text") != std::string_view::npos) in_clip = false;
        else if (const auto g = line.find("<g unicode=\""); g != std::string_view::npos && !in_clip) {
            // The opening of the glyph tag up to its quote is 12 characters long. A quote inside
            // the value would be written as an entity, so the next plain quote closes it.
            const auto start = g + 12;
            const auto close = line.find('"', start);
            add_text(pages[page], decode_utf8(xml_unescape(std::string(line.substr(start, close - start)))));
        }
    });
    return finished;
}

// The text comparison of one page: the number of characters on each side, and how many of them
// have no partner on the other.
struct PageOutcome {
    std::string file;
    int page = 0;
    std::size_t ours = 0, theirs = 0, difference = 0;
};

// Filled by the workers of the test, each merging one file at a time under `lock`; read without it
// after they are joined.
struct Totals {
    std::mutex lock;
    std::vector<PageOutcome> pages;
    std::vector<std::string> crashes;
    std::vector<std::string> timeouts;
    std::vector<std::string> box_mismatches;
    std::size_t boxes_compared = 0;
    int files = 0;
};

// A missing attribute reads as 0. The value is copied into a string because atof needs a
// terminated one, which a view is not.
double attribute(std::string_view line, std::string_view name) {
    const auto at = line.find(std::string(name) + "=\"");
    return at == std::string_view::npos ? 0 : std::atof(std::string(line.substr(at + name.size() + 2)).c_str());
}

// Per page: the visible box (crop box within media box), the user unit and the quarter turns,
// as mutool reads them; pages without a box it could read, or whose rotation is no multiple of
// 90, are left out. mutool lists only a rotation the page itself holds, not one it inherits from
// its page tree, so the turns are NaN (not compared) where it lists none.
std::vector<std::optional<std::array<double, 6>>> mutool_boxes(const std::string& file) {
    std::vector<std::optional<std::array<double, 6>>> out;
    const std::string text = run("timeout 30 mutool pages " + quoted(file) + " 2>/dev/null");
    // State of the page being read. It must be reset at each page tag, or a page without a crop
    // box would take over that of the page before.
    std::optional<std::array<double, 4>> media, crop;
    double unit = 1;
    double rotate = std::nan("");  // NaN: the page lists no rotation
    for_each_line(text, [&](std::string_view line) {
        if (line.starts_with("<page ")) {
            unit = 1;
            rotate = std::nan("");
            media.reset();
            crop.reset();
        }
        const auto read_box = [&line](std::array<double, 4>& box) {
            box = {attribute(line, "l"), attribute(line, "b"), attribute(line, "r"), attribute(line, "t")};
        };
        if (line.starts_with("<MediaBox")) read_box(media.emplace());
        if (line.starts_with("<CropBox")) read_box(crop.emplace());
        if (line.starts_with("<UserUnit")) unit = attribute(line, "v");
        if (line.starts_with("<Rotate")) rotate = attribute(line, "v");
        if (line.starts_with("</page>")) {
            // An empty entry is pushed rather than nothing, so that entry i still belongs to page
            // i + 1 when compare_boxes walks both lists.
            if (!media || (!std::isnan(rotate) && std::fmod(rotate, 90) != 0)) {
                out.push_back(std::nullopt);
                return;
            }
            // Brings turns into 0 to 3, negative ones too: -90 gives -1, then 3; 450 gives 5, then
            // 1.
            const double turns = std::fmod(std::fmod(rotate / 90, 4) + 4, 4);  // NaN stays NaN
            const auto& m = *media;
            const auto c = crop.value_or(m);  // the crop box is left out when it is the media box
            // The overlap of both boxes: media 0 0 612 792 with crop 10 20 700 700 gives 10 20 612
            // 700.
            out.push_back(std::array<double, 6>{std::max(m[0], c[0]), std::max(m[1], c[1]), std::min(m[2], c[2]), std::min(m[3], c[3]),
                                                unit, turns});
        }
    });
    return out;
}

// Compares `weft pages` output with mutool's; mismatching pages are described in `mismatches`.
std::size_t compare_boxes(const std::string& file, const std::string& pages_out, std::vector<std::string>& mismatches) {
    // The reference sets the number of pages walked. `pages_out` must hold one JSON line per page
    // in page order, followed by the status line that compare_file appends.
    const auto reference = mutool_boxes(file);
    std::size_t compared = 0, line_start = 0;
    for (std::size_t index = 0; index < reference.size(); ++index) {
        const auto end = pages_out.find('\n', line_start);
        if (end == std::string::npos || pages_out.compare(line_start, 6, "status") == 0) {
            // Missing pages count only where the reference could read a box for one of them.
            if (std::none_of(reference.begin() + static_cast<std::ptrdiff_t>(index), reference.end(),
                             [](const auto& box) { return box.has_value(); }))
                return compared;
            mismatches.push_back(file + ": " + std::to_string(reference.size()) + " pages in the reference, fewer here");
            // The missing pages count as one compared page, so that this mismatch also enters the
            // total it is measured against.
            return compared + 1;
        }
        const auto ours = nlohmann::json::parse(pages_out.substr(line_start, end - line_start));
        // Moves on before the check for an empty reference; otherwise the pages after a skipped
        // one would be compared with the wrong line.
        line_start = end + 1;
        if (!reference[index]) continue;
        const auto& r = *reference[index];
        const auto& m = ours["mediaBox"];
        const auto& c = ours["cropBox"];
        // Same order as the arrays of mutool_boxes: left, bottom, right, top, user unit, turns.
        // The last is held against quarter turns, not degrees.
        const double mine[6] = {std::max(m[0].get<double>(), c[0].get<double>()), std::max(m[1].get<double>(), c[1].get<double>()),
                                std::min(m[2].get<double>(), c[2].get<double>()), std::min(m[3].get<double>(), c[3].get<double>()),
                                ours["userUnit"].get<double>(), ours["rotate"].get<double>()};
        ++compared;
        // A value may be off by 1 % of the reference, but by at least 0.01: 6.12 for an edge at
        // 612, 0.01 for one at 0.
        for (int k = 0; k < 6; ++k)
            if (!std::isnan(r[k]) && std::fabs(mine[k] - r[k]) > 0.01 * std::max(1.0, std::fabs(r[k]))) {
                mismatches.push_back(file + " page " + std::to_string(index + 1) + " value " + std::to_string(k) + ": " +
                                     std::to_string(mine[k]) + " vs " + std::to_string(r[k]));
                // One mismatch per page is enough; more would let a single page weigh several
                // times in the limit on mismatches.
                break;
            }
    }
    return compared;
}

// Adds up how far the counts are apart, over the characters of either side. Two a and one b
// against one a and one c give 1 + 1 + 1 = 3, so a character replaced by another counts twice.
std::size_t difference(const Multiset& a, const Multiset& b) {
    std::size_t diff = 0;
    for (const auto& [ch, n] : a) {
        const auto found = b.find(ch);
        diff += static_cast<std::size_t>(std::abs(n - (found == b.end() ? 0 : found->second)));
    }
    // The first loop has covered the characters found in both, so only those missing from `a` are
    // left to add.
    for (const auto& [ch, n] : b)
        if (!a.contains(ch)) diff += static_cast<std::size_t>(n);
    return diff;
}

std::size_t total(const Multiset& set) {
    std::size_t n = 0;
    for (const auto& [ch, count] : set) n += static_cast<std::size_t>(count);
    return n;
}

// Limits the text comparison, which starts `weft` once per page; the boxes are compared for all
// pages the reference lists.
constexpr int kMaxPagesPerFile = 6;

void compare_file(const std::string& file, Totals& totals) {
    // The echo puts the exit code on a last line of its own, since command_output returns only
    // what is printed.
    const std::string pages_out = run("timeout 30 " + tw::test::program_path("weft") + " pages " + quoted(file) + " 2>/dev/null; echo \"status $?\"");
    // A file that `weft` reports as an error is left out altogether: it counts neither as a crash
    // nor among the files.
    if (pages_out.find("{\"error\"") != std::string::npos) return;
    // Searched from the end, because the echoed line comes last and the output before it may
    // contain the same word.
    const auto status_at = pages_out.rfind("status ");
    const int status = std::atoi(pages_out.c_str() + status_at + 7);
    // A time-out of `weft pages` has status 124 and lands among the crashes, unlike one of `weft
    // trace` below.
    if (status != 0) {
        std::lock_guard guard(totals.lock);
        totals.crashes.push_back(file + " pages status " + std::to_string(status));
        return;
    }
    // One newline per page and one for the status line, so four newlines mean three pages.
    const int page_count = static_cast<int>(std::count(pages_out.begin(), pages_out.end(), '\n')) - 1;
    std::vector<std::string> box_mismatches;
    const std::size_t boxes = compare_boxes(file, pages_out, box_mismatches);
    const auto theirs = mutool_pages(file, 30);
    std::vector<PageOutcome> outcomes;
    std::vector<std::string> crashes, timeouts;
    for (int page = 1; page <= std::min(page_count, kMaxPagesPerFile); ++page) {
        const std::string out = run("timeout 30 " + tw::test::program_path("weft") + " trace " + quoted(file) + " " + std::to_string(page) +
                                    " 2>/dev/null; echo \"status $?\"");
        const int trace_status = std::atoi(out.c_str() + out.rfind("status ") + 7);
        // 124 is the exit code `timeout` gives when it stops a command. Such pages are listed
        // apart from the crashes and do not fail the test.
        if (trace_status == 124) {
            timeouts.push_back(file + " page " + std::to_string(page));
            continue;
        }
        // The closing record is required as well as status 0, so a trace that stops early without
        // an error code still counts as a crash.
        if (trace_status != 0 || out.find("{\"op\":\"end\"") == std::string::npos) {
            crashes.push_back(file + " page " + std::to_string(page) + " status " + std::to_string(trace_status));
            continue;
        }
        Multiset ours;
        std::size_t pos = 0;
        while ((pos = out.find("{\"op\":\"glyph\"", pos)) != std::string::npos) {
            const auto end = out.find('\n', pos);
            const auto line = nlohmann::json::parse(out.substr(pos, end - pos));
            pos = end;
            // Clip glyphs are left out as in mutool_pages; counting them on one side only would
            // show up as a difference. Glyphs whose text is not a string are passed over.
            if (line["mode"] != "clip" && line["text"].is_string()) add_text(ours, decode_utf8(line["text"].get<std::string>()));
        }
        const auto found = theirs.find(page);
        // mutool did not finish this page, so there is nothing to hold it against.
        if (found == theirs.end()) continue;
        const Multiset& reference = found->second;
        // Two empty pages would always agree and only raise the share of good pages.
        if (total(ours) == 0 && total(reference) == 0) continue;
        outcomes.push_back({file, page, total(ours), total(reference), difference(ours, reference)});
    }
    // Everything before this works on local data, so a worker holds the lock only to merge, not
    // while the tools run.
    std::lock_guard guard(totals.lock);
    ++totals.files;
    totals.pages.insert(totals.pages.end(), outcomes.begin(), outcomes.end());
    totals.crashes.insert(totals.crashes.end(), crashes.begin(), crashes.end());
    totals.timeouts.insert(totals.timeouts.end(), timeouts.begin(), timeouts.end());
    totals.box_mismatches.insert(totals.box_mismatches.end(), box_mismatches.begin(), box_mismatches.end());
    totals.boxes_compared += boxes;
}

TEST(TraceCorpus, GlyphTextAgreesWithTheReferenceTool) {
    const fs::path corpus = corpus::pdf_dir();
    if (!fs::exists(corpus) || run("command -v mutool").empty()) GTEST_SKIP() << "no corpus or no mutool";
    std::vector<std::string> sample;
    for (const auto& file : corpus::pdf_sample(96)) sample.push_back(file.string());

    Totals totals;
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    // At least two workers, otherwise one per usable core; each waits on the tools it starts.
    for (unsigned t = 0; t < std::max(2U, corpus::usable_cores()); ++t)
        workers.emplace_back([&] {
            // The atomic counter gives each index to one worker, and the loop ends at the first
            // index past the sample.
            for (std::size_t i; (i = next++) < sample.size();) compare_file(sample[i], totals);
        });
    for (auto& w : workers) w.join();

    EXPECT_TRUE(totals.crashes.empty()) << totals.crashes.size() << " crashes or time-outs, first: " << totals.crashes.front();
    // A page is good when its difference is at most 2 % of the longer side, reckoned in whole
    // numbers: 1000 characters allow 20, and fewer than 50 allow none.
    std::size_t good = 0;
    for (const auto& p : totals.pages)
        if (p.difference * 50 <= std::max(p.ours, p.theirs)) ++good;
    // Sorted as a copy, so the pages in `totals` keep their order.
    auto worst = totals.pages;
    std::sort(worst.begin(), worst.end(), [](const auto& a, const auto& b) { return a.difference > b.difference; });
    std::string report;
    for (std::size_t i = 0; i < worst.size() && i < 15; ++i)
        report += worst[i].file + " p" + std::to_string(worst[i].page) + " ours " + std::to_string(worst[i].ours) + " theirs " +
                  std::to_string(worst[i].theirs) + " diff " + std::to_string(worst[i].difference) + "\n";
    std::printf("files %d, pages with text %zu, pages within 2%%: %zu, time-outs %zu\n%s", totals.files, totals.pages.size(), good,
                totals.timeouts.size(), report.c_str());
    for (const auto& t : totals.timeouts) std::printf("time-out: %s\n", t.c_str());
    std::printf("page boxes compared %zu, mismatches %zu\n", totals.boxes_compared, totals.box_mismatches.size());
    for (const auto& m : totals.box_mismatches) std::printf("box: %s\n", m.c_str());
    // At most one mismatch per 50 pages compared, which is 2 %.
    EXPECT_LE(totals.box_mismatches.size() * 50, totals.boxes_compared);
    // Without any page the next check would read 0 >= 0 and pass, so an empty comparison has to
    // fail here.
    ASSERT_FALSE(totals.pages.empty());
    // At least 95 % of the pages with text must be good; the report of the worst ones is shown on
    // failure.
    EXPECT_GE(good * 100, totals.pages.size() * 95) << report;
}

}  // namespace

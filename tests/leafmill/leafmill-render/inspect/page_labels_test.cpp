// Page labels: styles, ranges, notes, and every fatal limit leaving the physical numbers.
#include <gtest/gtest.h>

#include "inspect/page_labels.hpp"
#include "inspect_test_support.hpp"

namespace leafmill::inspect::test {
namespace {

PageRecord page_labelled(std::string label) {
    PageRecord page;
    page.label = std::move(label);
    return page;
}

struct Labelled {
    std::string labels;  // the page labels joined with ","
    std::vector<std::string> warnings;
};

// Reads the labels of a file with `page_count` pages whose catalog carries `/PageLabels 50 0 R`,
// object 50 being `tree`; `extra` adds further objects.
Labelled label_pages(Backend backend, std::uint32_t page_count, const std::string& tree,
                     const std::function<void(PdfBuilder&)>& extra = {}) {
    auto b = pages_file(page_count, "/PageLabels 50 0 R");
    b.object(50, tree);
    // Calling an empty std::function throws, and the default argument is empty.
    if (extra) extra(b);
    const auto f = LookupFixture::of(b, backend);
    InspectionReport report;
    // The pages start with their physical numbers as labels, counted from 1. Wherever
    // read_page_labels changes nothing, these are what a test sees.
    for (std::uint32_t i = 0; i < page_count; ++i) report.pages.push_back(page_labelled(std::to_string(i + 1)));
    // Without a source the result has no labels, so the caller's comparison fails instead of a
    // null pointer being dereferenced.
    if (!f.source) return {};
    read_page_labels(*f.source, f.dict(1), report);
    Labelled out;
    // The comma depends on the text so far being non-empty, so an empty first label would leave no
    // trace in the result.
    for (const auto& page : report.pages) out.labels += (out.labels.empty() ? "" : ",") + page.label;
    out.warnings = report.warnings;
    return out;
}

// The full warning for a tree that is given up, so tests that use it also fix the wording around
// the reason.
std::string skipped(std::string_view reason) {
    return fmt::format("Page labels were skipped: {}; using physical page numbers.", reason);
}

class PageLabels : public testing::TestWithParam<Backend> {};

TEST_P(PageLabels, StylesAndRanges) {
    struct Case {
        std::uint32_t pages;
        std::string tree;
        std::string expected;
    };
    const std::string prefix_1024(1024, 'p');
    // Numbering restarts in each range, and a start below 1 counts as 1. Letters repeat after 26:
    // start 28 is the second letter in the second round, BB. The largest 64-bit signed start must
    // still count up by one without wrapping. An unknown style shows the prefix alone, or the
    // physical number if there is none. Pages before the first range keep their numbers. Pairs
    // with a negative key, a fractional key or a value that is not a dictionary are skipped, as is
    // a last key without a value. Zero characters are removed from a prefix.
    const Case cases[] = {
        {6, "<< /Nums [0 << /S /r >> 4 << /S /D >>] >>", "i,ii,iii,iv,1,2"},
        {2, "<< /Nums [0 << /S /D /St 0 >>] >>", "1,2"},
        {2, "<< /Nums [0 << /S /D /St -4 >>] >>", "1,2"},
        {3, "<< /Nums [0 << /P (A-) /S /D /St 8 >>] >>", "A-8,A-9,A-10"},
        {2, "<< /Nums [0 << /S /A /St 28 >>] >>", "BB,CC"},
        {2, "<< /Nums [0 << /S /R /St 1994 >>] >>", "MCMXCIV,MCMXCV"},
        {2, "<< /Nums [0 << /S /D /St 9223372036854775807 >>] >>", "9223372036854775807,9223372036854775808"},
        {3, "<< /Nums [0 << /S /a /St 25 >>] >>", "y,z,aa"},
        {2, "<< /Nums [0 << /S /X /P (Cover) >>] >>", "Cover,Cover"},
        {2, "<< /Nums [0 << /S /DD /P /Cover >>] >>", "Cover,Cover"},
        {2, "<< /Nums [0 << /S /X >>] >>", "1,2"},
        {4, "<< /Nums [2 << /S /R >>] >>", "1,2,I,II"},
        {3, "<< /Nums [-1 << /S /r >> 2.5 << /S /r >> 0 7 1 << /P (x) >>] >>", "1,x,x"},
        {2, "<< /Nums [0 << /S /r >> 1] >>", "i,ii"},
        {2, "<< /Nums [0 << /P <FEFF00410042> /S /D >>] >>", "AB1,AB2"},
        {2, "<< /Nums [0 << /P (\\000Z\\000) >>] >>", "Z,Z"},
        {2, "<< /Kids [51 0 R] >>", "T1,T2"},
        {2, "<< /Nums 9 /Kids 7 >>", "1,2"},
        {2, "<< /Nums [0 << /P (" + prefix_1024 + ") >>] >>", prefix_1024 + "," + prefix_1024},
    };
    for (const auto& c : cases) {
        // Object 51 is in each file, but only the tree with /Kids leads to it.
        const auto got = label_pages(GetParam(), c.pages, c.tree,
                                     [](PdfBuilder& b) { b.object(51, "<< /Nums [0 << /P (T) /S /D >>] >>"); });
        EXPECT_EQ(got.labels, c.expected) << c.tree;
        // The streamed message is evaluated only when the check fails, so front() is not called on
        // an empty list.
        EXPECT_TRUE(got.warnings.empty()) << c.tree << ": " << got.warnings.front();
    }
}

TEST_P(PageLabels, NoTreeOrNoDictionaryChangesNothing) {
    // The value is a number where a dictionary is expected; this must count as having no labels,
    // without a warning.
    auto b = pages_file(2, "/PageLabels 12");
    const auto f = LookupFixture::of(b, GetParam());
    InspectionReport report;
    report.pages = {page_labelled("1"), page_labelled("2")};
    read_page_labels(*f.source, f.dict(1), report);
    EXPECT_EQ(report.pages[0].label, "1");
    EXPECT_TRUE(report.warnings.empty());
}

TEST_P(PageLabels, NotesOnSuccess) {
    struct Case {
        std::uint32_t pages;
        std::string tree;
        std::string labels;
        std::vector<std::string> warnings;
    };
    const std::string prefix_1024(1024, 'p');
    // A format pattern with a hole for the page number. It is not a compile-time constant, hence
    // fmt::runtime where it is used.
    const std::string too_long = "labels from page {} exceed 1024 UTF-8 bytes; those pages show their physical page numbers";
    // Keys count from 0 and messages from 1, so key 3 is reported as page 4. Three ways to pass
    // 1024 bytes: a prefix of 1024 plus one digit; 5,000,000 in Roman numerals, which takes 5000
    // times M; and 26625 = 1024 * 26 + 1 in letters, which is "a" 1025 times. The pages concerned
    // fall back to physical numbers and the rest of the tree stays in use.
    const Case cases[] = {
        {5, "<< /Nums [3 << /S /r >> 3 << /S /D /St 7 >>] >>", "1,2,3,7,8",
         {"Page labels: a range starts on page 4 twice; the later one is used."}},
        {3, "<< /Nums [1 << /P (" + prefix_1024 + ") /S /D >>] >>", "1,2,3",
         {"Page labels: " + fmt::format(fmt::runtime(too_long), 2) + "."}},
        {2, "<< /Nums [0 << /S /R /St 5000000 >>] >>", "1,2", {"Page labels: " + fmt::format(fmt::runtime(too_long), 1) + "."}},
        {2, "<< /Nums [0 << /S /a /St 26625 >>] >>", "1,2",
         {"Page labels: " + fmt::format(fmt::runtime(too_long), 1) + "."}},
        // Kids are taken last first: the later duplicate is the one met in the first kid.
        {2, "<< /Kids [51 0 R 52 0 R] >>", "K,K", {"Page labels: a range starts on page 1 twice; the later one is used."}},
    };
    for (const auto& c : cases) {
        const auto got = label_pages(GetParam(), c.pages, c.tree, [](PdfBuilder& b) {
            b.object(51, "<< /Nums [0 << /P (K) >>] >>");
            b.object(52, "<< /Nums [0 << /P (L) >>] >>");
        });
        EXPECT_EQ(got.labels, c.labels) << c.tree;
        // Compares the whole list, so an additional note would fail as well.
        EXPECT_EQ(got.warnings, c.warnings) << c.tree;
    }
}

TEST_P(PageLabels, FatalLimitsKeepPhysicalNumbers) {
    struct Case {
        std::string tree;
        std::function<void(PdfBuilder&)> extra;
        std::string_view reason;
    };
    // One byte over the raw bound named in the reason.
    const std::string raw_2051(2051, 'q');
    // A chain of kids 33 deep: node k (object 60 + k) sits k steps below the root.
    const auto chain = [](std::uint32_t deepest, bool deepest_has_kids) {
        // Captures by value because the returned function runs after the parameters of the outer
        // lambda are gone.
        return [=](PdfBuilder& b) {
            for (std::uint32_t k = 1; k <= deepest; ++k) {
                const bool last = k == deepest;
                // Object 61 is the node at depth 1, which is why the trees below start with /Kids
                // [61 0 R]. The deepest node either has a further kid, object 200, or carries the
                // range that yields "deep".
                b.object(60 + k, last ? (deepest_has_kids ? "<< /Kids [200 0 R] >>" : "<< /Nums [0 << /P (deep) >>] >>")
                                      : fmt::format("<< /Kids [{} 0 R] >>", 61 + k));
            }
            // Object 200 has to exist, so that the chain fails for its depth and not for a missing
            // reference.
            b.object(200, "<< >>");
        };
    };
    std::string many_nums = "<< /Nums [";
    // None of the 200,000 pairs holds a dictionary, so each would be ignored in a small tree.
    // Their number alone must be fatal.
    for (int i = 0; i < 200'000; ++i) many_nums += "0 0 ";
    many_nums += "] >>";
    // The first tree has two usable ranges next to a kid that does not exist, and even those
    // ranges must not be applied. The hexadecimal prefix is 513 UTF-16 units, 1028 raw bytes with
    // the byte order mark and so below the raw bound, but each unit takes 3 bytes in UTF-8: 1539
    // in all.
    const Case cases[] = {
        {"<< /Nums [0 << /P (x) /S /D >> 1 << /S /r >>] /Kids [9 0 R] >>", {}, "a number tree reference is missing or cyclic"},
        {"<< /Kids [51 0 R 51 0 R] >>", [](PdfBuilder& b) { b.object(51, "<< >>"); },
         "the number tree repeats a node or contains a cycle"},
        {"<< /Kids [51 0 R] >>", [](PdfBuilder& b) { b.object(51, "<< /Kids [50 0 R] >>"); },
         "the number tree repeats a node or contains a cycle"},
        {"<< /Kids [61 0 R] >>", chain(32, true), "the number tree is too deep"},
        {"<< /Nums [0 << /P (" + raw_2051 + ") >>] >>", {}, "a raw prefix exceeds 2050 bytes"},
        {"<< /Nums [0 << /P <FEFF" + std::string(4 * 513, 'A') + "> >>] >>", {}, "a decoded prefix exceeds 1024 UTF-8 bytes"},
        {many_nums, {}, "the number tree has too many entries"},
    };
    for (const auto& c : cases) {
        const auto got = label_pages(GetParam(), 2, c.tree, c.extra);
        EXPECT_EQ(got.labels, "1,2") << c.reason;
        // Exactly one warning: a tree that is given up reports its reason and no notes.
        EXPECT_EQ(got.warnings, std::vector<std::string>{skipped(c.reason)}) << c.reason;
    }
    // Nodes 32 steps below the root are still read when they have no kids of their own.
    EXPECT_EQ(label_pages(GetParam(), 1, "<< /Kids [61 0 R] >>", chain(32, false)).labels, "deep");
}

TEST_P(PageLabels, TotalsOverFourMebibytes) {
    // 4097 ranges of 1024-byte prefixes pass 4 MiB of prefixes; 4097 pages of one such prefix pass
    // 4 MiB of labels.
    const std::string prefix(1024, 'p');
    // 4097 * 1024 is 1024 bytes more than 4 MiB. The file has a single page, so prefixes count
    // towards the total even for ranges past the last page.
    std::string prefixes = "<< /Nums [";
    for (int i = 0; i < 4097; ++i) prefixes += fmt::format("{} << /P ({}) >> ", i, prefix);
    prefixes += "] >>";
    auto got = label_pages(GetParam(), 1, prefixes);
    EXPECT_EQ(got.warnings, std::vector<std::string>{skipped("decoded prefixes exceed 4 MiB in total")});
    // Here the prefixes come to just 1024 bytes, so the total of the finished labels is what
    // passes the limit.
    got = label_pages(GetParam(), 4097, "<< /Nums [0 << /P (" + prefix + ") >>] >>");
    EXPECT_EQ(got.warnings, std::vector<std::string>{skipped("custom labels exceed 4 MiB in total")});
    // The first pages would have been labelled before the total was passed; they too must show
    // physical numbers.
    EXPECT_EQ(got.labels.substr(0, 4), "1,2,");
}

// Each PageLabels test runs once per backend, with the same expected labels and warnings for both.
INSTANTIATE_TEST_SUITE_P(Backends, PageLabels, testing::Values(Backend::Reader, Backend::Compat), backend_name);

}  // namespace
}  // namespace leafmill::inspect::test

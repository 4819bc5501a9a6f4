// Page transitions: durations, styles and the effect parameters with their defaults.
#include <gtest/gtest.h>

#include "inspect/page_transitions.hpp"
#include "inspect_test_support.hpp"

namespace leafmill::inspect::test {
namespace {

// Puts the whole record on one line so a single string comparison covers all fields. A missing
// duration reads "dur no 0", which keeps it apart from a real duration of zero, and a missing
// direction reads "none" rather than 0.
std::string transition_text(const PageTransition& t) {
    return fmt::format("page {} dur {}{} style {} dir {} d {} ss {} h {} in {} op {}", t.page, t.has_duration ? "" : "no ",
                       t.duration, static_cast<int>(t.style), t.direction ? std::to_string(*t.direction) : "none",
                       t.transition_duration, t.scale, t.horizontal, t.inward, t.opaque);
}

TEST(PageTransitions, RecordsPerPage) {
    struct Case {
        const char* page_entries;
        const char* expected;  // empty: no record
    };
    // A negative /Dur counts as absent, so alone it yields no record, while -0.0 is a real
    // duration printed without its sign. Style 255 goes with a duration that has no usable /Trans
    // dictionary; style 6 is the fallback for an unknown or missing /S. Bad parameters fall back
    // one by one: /Di 45 becomes 0 but 315 stays, /D -2 becomes 1 but 0 stays.
    const Case cases[] = {
        {"/Dur 5", "page 0 dur 5 style 255 dir 0 d 1 ss 1 h true in true op false"},
        {"/Dur -1", ""},
        {"", ""},
        {"/Dur -1 /Trans << /S /Dissolve >>", "page 0 dur no 0 style 4 dir 0 d 1 ss 1 h true in true op false"},
        {"/Trans << /S /Fly /Di /None /SS 0 /B true >>", "page 0 dur no 0 style 7 dir none d 1 ss 1 h true in true op true"},
        {"/Trans << /S /Wipe /Di 45 >>", "page 0 dur no 0 style 3 dir 0 d 1 ss 1 h true in true op false"},
        {"/Trans << /S /Wipe /Di 315 /SS 0.5 >>", "page 0 dur no 0 style 3 dir 315 d 1 ss 0.5 h true in true op false"},
        {"/Trans << /S /Zoom /D -2 >>", "page 0 dur no 0 style 6 dir 0 d 1 ss 1 h true in true op false"},
        {"/Trans << /S /R /D 0 /Dm /V /M /O >>", "page 0 dur no 0 style 6 dir 0 d 0 ss 1 h false in false op false"},
        {"/Trans << /Dm /Vertical /M /Out /Di 90.0 >>", "page 0 dur no 0 style 6 dir 0 d 1 ss 1 h true in true op false"},
        {"/Dur 2.5 /Trans 20 0 R", "page 0 dur 2.5 style 2 dir 180 d 3 ss 1 h true in true op false"},
        {"/Dur -0.0 /Trans 21 0 R", "page 0 dur 0 style 255 dir 0 d 1 ss 1 h true in true op false"},
    };
    for (const auto& c : cases) {
        PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        b.object(3, fmt::format("<< /Type /Page /Parent 2 0 R {} >>", c.page_entries));
        // Targets for the indirect /Trans cases: object 20 is a real dictionary, object 21 a plain
        // number that must be treated as no transition.
        b.object(20, "<< /S /Box /Di 180 /D 3 >>");
        b.object(21, "7");
        const auto f = LookupFixture::of(b);
        InspectionReport report;
        read_page_transitions(f.lookup, report);
        // No record maps to the empty string, which is how the table spells that outcome.
        const std::string text = report.page_transitions.empty() ? "" : transition_text(report.page_transitions.at(0));
        EXPECT_EQ(text, c.expected) << c.page_entries;
    }
}

}  // namespace
}  // namespace leafmill::inspect::test

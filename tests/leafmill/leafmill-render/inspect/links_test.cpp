// Link records (targets, JavaScript limits, quads, joined URIs) and file attachment annotations.
#include <gtest/gtest.h>

#include "inspect/annotations.hpp"
#include "inspect/link_records.hpp"
#include "inspect_test_support.hpp"

namespace leafmill::inspect::test {
namespace {

// Builds two-page PDFs in memory, runs inspect_annotations over them and compares the links,
// attachments, warnings and remaining text budget with expected values. The tests go through
// link_report, which lets a callback add the annotation objects, puts the base URI into the report
// and hands report and budget to the inspection. Both come back in one struct, so a test can check
// what was recorded and what it cost. target_text flattens a link's target into a short string, so
// that different kinds of target fit one table.
struct Linked {
    InspectionReport report;
    // Goes in as the allowance and comes back as what is left once the inspection has charged it.
    std::uint64_t budget = kMaxInspectionTextBytes;
};

// One page (object 3) listing `annots`; `objects` adds them.
Linked link_report(const std::string& annots, const std::function<void(PdfBuilder&)>& objects,
                   std::optional<std::string> uri_base = std::nullopt, std::uint64_t budget = kMaxInspectionTextBytes) {
    auto b = pages_file(2);
    b.object(3, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [{}] >>", annots));
    objects(b);
    // Taken after `objects` has run, so that the lookup can find what the callback added.
    auto f = LookupFixture::of(b);
    Linked out;
    // Has to be in place before the inspection, which takes the base for relative URIs from the
    // report.
    out.report.uri_base = std::move(uri_base);
    out.budget = budget;
    inspect_annotations(f.lookup, out.report, out.budget);
    return out;
}

// Tries the target kinds in turn and gives "?" for one not listed. JavaScript is cut to 20
// characters to keep failure messages short. A JavaScript action whose source is unavailable
// arrives as ActionOther and reads "other JavaScript".
std::string target_text(const ActionSummary& target) {
    if (const auto* go_to = std::get_if<ActionGoTo>(&target)) return fmt::format("page {}", go_to->destination.page_index);
    if (const auto* uri = std::get_if<ActionUri>(&target)) return "uri " + uri->uri;
    if (const auto* js = std::get_if<ActionJavaScript>(&target)) return "js " + js->source.substr(0, 20);
    if (const auto* other = std::get_if<ActionOther>(&target)) return "other " + other->type;
    return "?";
}

TEST(Links, Targets) {
    struct Case {
        const char* entries;
        const char* expected;  // empty: no link record
        std::optional<std::string> base = std::nullopt;
    };
    // /Dest wins over /A even when it leads nowhere: with page 99 missing there is no link,
    // although the action's own target is good. A relative URI replaces the last segment of an
    // http base, so docs/a.pdf and b.html give docs/b.html. An ftp base is not applied, and an
    // absolute URI stays as it is.
    const Case cases[] = {
        {"/Dest [4 0 R /Fit] /A << /S /GoTo /D [3 0 R /Fit] >>", "page 1"},
        {"/Dest [99 0 R /Fit] /A << /S /GoTo /D [3 0 R /Fit] >>", ""},
        {"", ""},
        {"/A << /S /GoTo /D [4 0 R /Fit] >>", "page 1"},
        {"/A << /S /URI /URI (b.html) >>", "uri b.html"},
        {"/A << /S /URI /URI (b.html) >>", "uri http://example.org/docs/b.html", "http://example.org/docs/a.pdf"},
        {"/A << /S /URI /URI (b.html) >>", "uri b.html", "ftp://example.org/docs/a.pdf"},
        {"/A << /S /URI /URI (https://other.example/) >>", "uri https://other.example/", "http://example.org/"},
        {"/A << /S /JavaScript /JS (app.alert\\(1\\)) >>", "js app.alert(1)"},
        {"/A << /S /JavaScript /JS 30 0 R >>", "js from a stream"},
        {"/A << /S /JavaScript >>", "other JavaScript"},
        {"/A << /S /Named /N /NextPage >>", "other Named"},
        {"/A 5", ""},
    };
    for (const auto& c : cases) {
        const auto got = link_report("20 0 R", [&](PdfBuilder& b) {
            b.object(20, fmt::format("<< /Subtype /Link /Rect [0 0 10 10] {} >>", c.entries));
            // Present in each case, though only the /JS 30 0 R entry refers to it.
            b.stream(30, "", "from a stream");
        }, c.base);
        // The empty check must come first, since links[0] does not exist when no record was made.
        const std::string text = got.report.links.empty() ? "" : target_text(got.report.links[0].target);
        EXPECT_EQ(text, c.expected) << c.entries;
    }
}

// The broken /Dest suppresses the link, but the action behind it is still looked at for the
// document-wide flag.
TEST(Links, JavaScriptSetsTheFlagEvenWithoutARecord) {
    const auto got = link_report("20 0 R", [](PdfBuilder& b) {
        b.object(20, "<< /Subtype /Link /Dest [99 0 R /Fit] /A << /S /JavaScript /JS (x) >> >>");
    });
    EXPECT_TRUE(got.report.links.empty());
    EXPECT_TRUE(got.report.has_javascript);
}

TEST(Links, JavaScriptLimits) {
    const std::string warning =
        "Link JavaScript sources reached the 4 MiB document inspection limit; remaining JavaScript actions are unavailable.";
    // A source over 256 KiB is unavailable but does not use up the document's allowance.
    auto got = link_report("20 0 R 21 0 R", [](PdfBuilder& b) {
        // 256 KiB is 262,144 bytes, so this source is one byte over and the next one exactly at
        // the limit, which is still accepted.
        b.object(20, "<< /Subtype /Link /A << /S /JavaScript /JS (" + std::string(262'145, 'j') + ") >> >>");
        b.object(21, "<< /Subtype /Link /A << /S /JavaScript /JS (" + std::string(262'144, 'k') + ") >> >>");
    });
    ASSERT_EQ(got.report.links.size(), 2u);
    EXPECT_EQ(target_text(got.report.links[0].target), "other JavaScript");
    EXPECT_EQ(std::get<ActionJavaScript>(got.report.links[1].target).source.size(), 262'144u);
    // The warning concerns the document total, so a single oversized source does not raise it.
    EXPECT_TRUE(got.report.warnings.empty());

    // One 200 KiB stream shared by 25 links: decoded once, charged on every use; the 21st use
    // passes 4 MiB, and from there on every JavaScript link is without source, with one warning.
    std::string annots;
    for (int i = 0; i < 25; ++i) annots += fmt::format("{} 0 R ", 100 + i);
    annots += "40 0 R";
    got = link_report(annots, [](PdfBuilder& b) {
        // 20 uses make 4,096,000 bytes, under the 4,194,304 allowed; the 21st would make
        // 4,300,800.
        b.stream(30, "", std::string(204'800, 's'));
        for (int i = 0; i < 25; ++i) b.object(100 + i, "<< /Subtype /Link /A << /S /JavaScript /JS 30 0 R >> >>");
        // Five bytes would fit in the 98,304 left after 20 uses. The link still gets no source,
        // because the refusal stays in force once the limit has been passed.
        b.object(40, "<< /Subtype /Link /A << /S /JavaScript /JS (short) >> >>");
    });
    ASSERT_EQ(got.report.links.size(), 26u);
    // Indexes 20 to 24 are the remaining shared links and 25 is the short one, so six links lose
    // their source but cause one warning.
    for (int i = 0; i < 26; ++i)
        EXPECT_EQ(std::holds_alternative<ActionJavaScript>(got.report.links[i].target), i < 20) << i;
    EXPECT_EQ(got.report.warnings, std::vector<std::string>{warning});
}

TEST(Links, Quads) {
    struct Case {
        const char* quads;
        std::size_t expected;
        std::uint64_t budget = kMaxInspectionTextBytes;
    };
    // Twelve numbers are not whole groups of eight, so none are used. A corner 0.005 beyond the
    // /Rect edge at 10 is tolerated, one 0.02 beyond it is not. A quad costs 32 bytes, so a budget
    // of 31 is one short. Two quads need 64, and with 40 neither is kept, although the first alone
    // would fit.
    const Case cases[] = {
        {"[0 0 10 0 0 10 10 10]", 1},
        {"[0 0 10 0 0 10 10 10 0 0 10 0]", 0},
        {"[0 0 10.02 0 0 10 10 10]", 0},
        {"[0 0 10.005 0 0 10 10 10]", 1},
        {"31 0 R", 1},
        {"[0 0 10 0 0 10 10 10]", 0, 31},
        {"[0 0 10 0 0 10 10 10 0 0 10 0 0 10 10 10]", 0, 40},
    };
    for (const auto& c : cases) {
        const auto got = link_report("20 0 R", [&](PdfBuilder& b) {
            b.object(20, fmt::format("<< /Subtype /Link /Rect [0 0 10 10] /Dest [3 0 R /Fit] /QuadPoints {} >>", c.quads));
            b.object(31, "[0 0 10 0 0 10 10 10]");
        }, std::nullopt, c.budget);
        // Losing the quads never costs the link itself in these cases.
        ASSERT_EQ(got.report.links.size(), 1u) << c.quads;
        EXPECT_EQ(got.report.links[0].quads.size(), c.expected) << c.quads;
    }
    // Quads that did not fit are not charged; those that do are, 32 bytes each.
    const auto got = link_report("20 0 R", [](PdfBuilder& b) {
        b.object(20, "<< /Subtype /Link /Rect [0 0 10 10] /Dest [3 0 R /Fit] /QuadPoints [0 0 10 0 0 10 10 10] >>");
    }, std::nullopt, 100);
    EXPECT_EQ(got.budget, 68u);
}

TEST(Links, JoinedUriGrowthIsCharged) {
    const auto entries = [](PdfBuilder& b) { b.object(20, "<< /Subtype /Link /A << /S /URI /URI (b) >> >>"); };
    // "http://e.org/b" is 13 bytes longer than "b"; the URI itself costs 1.
    auto got = link_report("20 0 R", entries, "http://e.org/", 14);
    EXPECT_EQ(target_text(got.report.links.at(0).target), "uri http://e.org/b");
    EXPECT_EQ(got.budget, 0u);
    // After 1 byte for the URI, 12 remain for a growth of 13, so the link keeps its relative form
    // instead of being dropped.
    got = link_report("20 0 R", entries, "http://e.org/", 13);
    EXPECT_EQ(target_text(got.report.links.at(0).target), "uri b");
}

TEST(Attachments, FileAttachmentAnnotations) {
    struct Case {
        const char* entries;
        std::string expected;  // empty: no attachment
    };
    // With a plain string as /FS the name comes from /Contents, or is "attachment" without it;
    // f.txt is not used. In a dictionary /UF comes before /F. The size is taken from /Params when
    // given (99 for two bytes of data), otherwise from the stream, where "hello" gives 5.
    const Case cases[] = {
        {"/FS (f.txt) /Contents (the file)", "the file size none desc none"},
        {"/FS (f.txt)", "attachment size none desc none"},
        {"", ""},
        {"/FS << /UF (u.txt) /F (f.txt) /Desc (d) /EF << /F 30 0 R >> >>", "u.txt size 5 desc d +key"},
        {"/FS << /F (f.txt) /EF << /UF 31 0 R >> >>", "f.txt size 99 desc none"},
        {"/FS << /Desc 5 >> /Contents (c)", "c size none desc none +key"},
    };
    for (const auto& c : cases) {
        const auto got = link_report("20 0 R", [&](PdfBuilder& b) {
            b.object(20, fmt::format("<< /Subtype /FileAttachment /Rect [0 0 10 10] {} >>", c.entries));
            b.stream(30, "", "hello");
            b.stream(31, "/Params << /Size 99 >>", "hi");
        });
        // The annotation is listed even when it yields no attachment.
        EXPECT_EQ(got.report.annotations.size(), 1u) << c.entries;
        std::string text;
        if (!got.report.attachments.empty()) {
            const auto& a = got.report.attachments[0];
            // "+key" separates a /Desc that is present but not text, such as 5, from one that is
            // missing.
            text = fmt::format("{} size {} desc {}{}", a.name, a.size ? std::to_string(*a.size) : "none",
                               a.description.value_or("none"), a.has_description_key ? " +key" : "");
            EXPECT_EQ(std::get<AnnotationLocation>(a.origin).position, 0u);
        }
        EXPECT_EQ(text, c.expected) << c.entries;
    }
}

}  // namespace
}  // namespace leafmill::inspect::test

// The object access cases, run on both back ends from one table.
#include <gtest/gtest.h>

#include "document/load.hpp"
#include "inspect/page_lookup.hpp"
#include "inspect_test_support.hpp"

namespace leafmill::inspect::test {
namespace {

using Kind = ObjectError::Kind;

// Each TEST_P below runs once per back end, with GetParam() naming the one in use. The tests state
// one expectation where the back ends agree and branch on reader() where they differ, so a change
// to either back end is measured against the same files.
class ObjectSourceTest : public testing::TestWithParam<Backend> {
protected:
    // Takes the builder by value, so a test that passes `b` without moving it still has its own
    // copy. The default trailer expects the catalog to be object 1.
    std::unique_ptr<ObjectSource> open(PdfBuilder b, const std::string& trailer = "/Root 1 0 R") {
        return open_source(GetParam(), finished(std::move(b), trailer));
    }
    bool reader() const { return GetParam() == Backend::Reader; }
};

// Turns success into nullopt, so that a table can hold "resolves" and a particular error in the
// same column.
std::optional<Kind> resolve_error(const ObjectSource& source, ObjectId id) {
    const auto resolved = source.resolve(CompatObject(id));
    if (resolved) return std::nullopt;
    return resolved.error().kind;
}

TEST_P(ObjectSourceTest, ReferenceChainsFollowTheBackEndsHopLimit) {
    struct Case {
        // Counts the reference handed to resolve() as well: length 3 starts at object 10 and ends
        // at the dictionary in object 12.
        std::uint32_t length;
        std::optional<Kind> reader, compat;
    };
    // qpdf reads an object stored as a bare reference as the integer of its number, so Compat
    // never meets a chain longer than one reference.
    for (const Case& c : {Case{127, std::nullopt, std::nullopt}, Case{128, Kind::TooManyReferences, std::nullopt},
                          Case{129, Kind::TooManyReferences, std::nullopt}}) {
        const auto source = open(reference_chain(c.length));
        ASSERT_TRUE(source);
        // The own reader follows 127 references and gives up at 128.
        EXPECT_EQ(resolve_error(*source, {10, 0}), reader() ? c.reader : c.compat) << c.length;
    }
}

TEST_P(ObjectSourceTest, WrongGenerationAndStoredReferences) {
    const auto source = open(reference_chain(3));
    ASSERT_TRUE(source);
    // Object 12 exists with generation 0, so a matching number alone is not enough.
    EXPECT_EQ(resolve_error(*source, {12, 1}), Kind::NotFound);
    EXPECT_FALSE(source->object({12, 1}));
    EXPECT_FALSE(source->object({99, 0}));
    // object() returns what is stored under the number without following it, unlike resolve()
    // further down. That shows how each back end represents a bare reference.
    const auto stored = source->object({10, 0});
    ASSERT_TRUE(stored);
    if (reader()) {
        EXPECT_EQ(**stored, CompatObject(ObjectId{11, 0}));
    } else {
        EXPECT_EQ(**stored, CompatObject(std::int64_t{11}));
    }
    const auto resolved = source->resolve(CompatObject(ObjectId{10, 0}));
    ASSERT_TRUE(resolved);
    // The id is that of the last object reached. Compat stops at 10, because the integer found
    // there is not followed.
    EXPECT_EQ(resolved->id, (reader() ? ObjectId{12, 0} : ObjectId{10, 0}));
    EXPECT_EQ(type_name(*resolved->object), reader() ? "Dictionary" : "Integer");
    // A direct value resolves to itself and has no object id to report.
    EXPECT_EQ(source->resolve(CompatObject(std::int64_t{5}))->id, std::nullopt);
}

// A dictionary inside `levels` arrays: its value stands at depth levels + 1.
std::string nested_value(int levels) { return std::string(levels, '[') + "<< /A 1 >>" + std::string(levels, ']'); }

TEST_P(ObjectSourceTest, NestingBeyondTheLimitIsNotFound) {
    auto b = PdfBuilder::simple();
    // The inner value stands at depth 128 here and at depth 129 in object 6, which puts the two on
    // either side of the limit.
    b.object(5, nested_value(127));
    b.object(6, nested_value(128));
    const auto source = open(b);
    ASSERT_TRUE(source);
    EXPECT_TRUE(source->object({5, 0}));
    // Has to be checked before object 6 is read, since that read raises the flag. The cast holds
    // only for the Reader back end.
    if (reader()) {
        EXPECT_FALSE(static_cast<const ReaderSource&>(*source).conversion_failed());
    }
    const auto deep = source->object({6, 0});
    ASSERT_FALSE(deep);
    // The error is the same as for a missing object; for the own reader, conversion_failed() is
    // what tells the two apart.
    EXPECT_EQ(deep.error().kind, Kind::NotFound);
    if (reader()) {
        EXPECT_TRUE(static_cast<const ReaderSource&>(*source).conversion_failed());
    }
}

TEST_P(ObjectSourceTest, ConversionDropsPieceInfoAndSizesStreamsByTheirData) {
    auto b = PdfBuilder::simple();
    // /B follows the dropped entry, to show that the rest of the dictionary survives.
    b.object(5, "<< /Type /Thing /PieceInfo << /App << /Private 1 >> >> /B 2 >>");
    // /Length says 10 but the data has 12 bytes; both back ends go by the data.
    b.object(6, "<< /Length 10 >>\nstream\n0123456789AB\nendstream");
    const auto source = open(b);
    ASSERT_TRUE(source);
    const auto dict = source->dictionary({5, 0});
    ASSERT_TRUE(dict);
    EXPECT_FALSE((*dict)->has("PieceInfo"));
    EXPECT_TRUE((*dict)->has("Type") && (*dict)->has("B"));
    const auto stream_object = source->object({6, 0});
    ASSERT_TRUE(stream_object);
    const auto* stream = (*stream_object)->as<CompatStream>();
    ASSERT_TRUE(stream);
    // qpdf's recovery keeps the end-of-line before "endstream"; the own reader does not.
    EXPECT_EQ(bytes_text(stream->content), reader() ? "0123456789AB" : "0123456789AB\n");
    // The converted dictionary carries the real size, 12 or 13 depending on the back end, not the
    // 10 written in the file.
    EXPECT_EQ(*stream->dict.get("Length"), CompatObject(static_cast<std::int64_t>(stream->content.size())));
    // A stream is refused here, although it has a dictionary of its own, and `found` names what
    // was met.
    const auto as_dictionary = source->dictionary({6, 0});
    ASSERT_FALSE(as_dictionary);
    EXPECT_EQ(as_dictionary.error().kind, Kind::WrongType);
    EXPECT_EQ(as_dictionary.error().found, "Stream");
}

TEST_P(ObjectSourceTest, DirectRootHasNoCatalogAndNoPages) {
    PdfBuilder b;
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    // The own reader refuses a file without a catalog object, so only Compat can meet this case.
    if (reader()) return;
    // The catalog is written straight into the trailer, so there is no object number for it.
    const auto source = open(b, "/Root << /Type /Catalog /Pages 2 0 R >>");
    ASSERT_TRUE(source);
    const auto catalog = source->catalog();
    ASSERT_FALSE(catalog);
    EXPECT_EQ(catalog.error().kind, Kind::WrongType);
    EXPECT_EQ(catalog.error().expected, "Reference");
    // Objects 2 and 3 form a usable page tree, but without a catalog the walk does not reach it.
    EXPECT_TRUE(source->page_ids().empty());
}

TEST_P(ObjectSourceTest, PageTreeWalk) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint32_t, std::string>> objects;
        // Object numbers in the order the walk should meet them.
        std::vector<std::uint32_t> pages;
    };
    // In the loop case the walk goes 2, 4, 5, passes over 2 as already seen and goes on to 3, so
    // the loop costs no later page. A direct kid has no object number that could serve as a page
    // id. Leaving out the untyped node 4 leaves out page 5 below it as well.
    const std::vector<Case> cases = {
        {"kids loop back to an ancestor",
         {{2, "<< /Type /Pages /Kids [4 0 R 3 0 R] >>"}, {4, "<< /Type /Pages /Kids [5 0 R 2 0 R] >>"}, {3, "<< /Type /Page >>"},
          {5, "<< /Type /Page >>"}},
         {5, 3}},
        {"direct kids are ignored",
         {{2, "<< /Type /Pages /Kids [<< /Type /Page >> 3 0 R] >>"}, {3, "<< /Type /Page >>"}},
         {3}},
        {"a node without a type is skipped",
         {{2, "<< /Type /Pages /Kids [4 0 R 3 0 R] >>"}, {4, "<< /Kids [5 0 R] >>"}, {5, "<< /Type /Page >>"},
          {3, "<< /Type /Page >>"}},
         {3}},
        {"a page listed twice counts once",
         {{2, "<< /Type /Pages /Kids [3 0 R 3 0 R] >>"}, {3, "<< /Type /Page >>"}},
         {3}},
    };
    for (const auto& c : cases) {
        PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        for (const auto& [number, body] : c.objects) b.object(number, body);
        const auto source = open(b);
        ASSERT_TRUE(source) << c.name;
        std::vector<std::uint32_t> pages;
        for (const auto id : source->page_ids()) pages.push_back(id.number);
        EXPECT_EQ(pages, c.pages) << c.name;
    }
}

TEST_P(ObjectSourceTest, DeepPageTreeIsCutWhereTheRendererStops) {
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 10 0 R >>");
    // Every level holds one page and the next level.
    constexpr std::uint32_t kLevels = 300;
    for (std::uint32_t d = 0; d < kLevels; ++d) {
        // Level 0 is node 10 with page 11, level 1 is node 12 with page 13, and so on up to 608
        // and 609.
        const std::uint32_t node = 10 + 2 * d, page = node + 1;
        b.object(node, d + 1 < kLevels ? fmt::format("<< /Type /Pages /Kids [{} 0 R {} 0 R] >>", page, node + 2)
                                       : fmt::format("<< /Type /Pages /Kids [{} 0 R] >>", page));
        b.object(page, fmt::format("<< /Type /Page /Parent {} 0 R >>", node));
    }
    const auto bytes = finished(std::move(b));
    // The renderer's own page count is the yardstick, so the test does not repeat its depth limit
    // as a number.
    const auto drawn = weft::parse_with_renderer(bytes, "");
    ASSERT_TRUE(drawn);
    // If the renderer drew all levels, nothing would be cut and the comparison below would prove
    // little.
    ASSERT_LT((*drawn)->pages.size(), kLevels);
    const auto source = open_source(GetParam(), bytes);
    ASSERT_TRUE(source);
    const auto pages = source->page_ids();
    ASSERT_EQ(pages.size(), (*drawn)->pages.size());
    EXPECT_EQ(pages.front().number, 11u);
    // Page numbers rise by two per level, so n pages end at 11 + 2(n - 1); three pages would end
    // at 15. This shows that the deep end is missing, not some level in between.
    EXPECT_EQ(pages.back().number, 11u + 2 * (pages.size() - 1));
}

TEST_P(ObjectSourceTest, PageFonts) {
    auto b = PdfBuilder();
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Resources 30 0 R >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 20 0 R >> >> >>");
    b.object(20, "<< /Type /Font /BaseFont /PageFont >>");
    b.object(21, "<< /Type /Font /BaseFont /AncestorFont >>");
    b.object(22, "<< /Type /Font /BaseFont /Other >>");
    // /F1 is also defined on the page, /F2 only here, and /F3 is no dictionary.
    b.object(30, "<< /Font << /F1 21 0 R /F2 22 0 R /F3 7 >> >>");
    const auto source = open(b);
    ASSERT_TRUE(source);
    const auto fonts = source->page_fonts({3, 0});
    ASSERT_TRUE(fonts);
    // Fonts are gathered up the /Parent chain and the nearest definition wins: F1 from the page,
    // F2 from the ancestor although the page has its own /Resources. F3 is left out without
    // failing the call.
    ASSERT_EQ(fonts->size(), 2u);
    EXPECT_EQ(*fonts->at(weft::to_bytes("F1"))->get("BaseFont"), CompatObject(CompatName{weft::to_bytes("PageFont")}));
    EXPECT_EQ(*fonts->at(weft::to_bytes("F2"))->get("BaseFont"), CompatObject(CompatName{weft::to_bytes("Other")}));
}

TEST_P(ObjectSourceTest, PageFontsParentChains) {
    {
        PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        // The root names its own page as parent, so climbing from 3 goes to 2 and back to 3.
        b.object(2, "<< /Type /Pages /Kids [3 0 R] /Parent 3 0 R >>");
        b.object(3, "<< /Type /Page /Parent 2 0 R >>");
        const auto source = open(b);
        ASSERT_TRUE(source);
        const auto fonts = source->page_fonts({3, 0});
        ASSERT_FALSE(fonts);
        EXPECT_EQ(fonts.error().kind, Kind::RepeatedNode);
    }
    {
        // The page and 100 ancestors: 101 nodes.
        PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 110 0 R >>");
        for (std::uint32_t n = 10; n < 110; ++n) b.object(n, fmt::format("<< /Type /Pages /Parent {} 0 R >>", n + 1));
        // The root lists page 9 directly, so the page is one step down, while its /Parent chain
        // climbs through 10, 11 and on to 110.
        b.object(110, "<< /Type /Pages /Kids [9 0 R] >>");
        b.object(9, "<< /Type /Page /Parent 10 0 R >>");
        const auto source = open(b);
        ASSERT_TRUE(source);
        const auto fonts = source->page_fonts({9, 0});
        // The own reader stops the long climb with an error; Compat finishes it. An empty optional
        // stands for success.
        EXPECT_EQ(fonts ? std::optional<Kind>() : fonts.error().kind, reader() ? std::optional(Kind::DepthLimit) : std::nullopt);
    }
}

TEST_P(ObjectSourceTest, TrailerNamingEncryptCountsAsEncrypted) {
    const auto plain = open(PdfBuilder::simple());
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->is_encrypted());
    // The own reader drops an /Encrypt entry naming no dictionary from its trailer (with a
    // warning, which sends the open to the compatibility reader).
    const auto named = open(PdfBuilder::simple(), "/Root 1 0 R /Encrypt 99 0 R");
    ASSERT_TRUE(named);
    // For Compat the entry counts by being there, even though object 99 does not exist.
    EXPECT_EQ(named->is_encrypted(), !reader());
}

// Supplies the two parameter values; backend_name makes the test names show which back end failed.
INSTANTIATE_TEST_SUITE_P(Backends, ObjectSourceTest, testing::Values(Backend::Reader, Backend::Compat), backend_name);

}  // namespace
}  // namespace leafmill::inspect::test

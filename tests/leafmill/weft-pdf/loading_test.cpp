/*
 * Opens small documents built in memory and loads objects from them, covering how references,
 * generations, caches, object streams and damaged files are handled. PdfBuilder writes the bytes,
 * open_document reads them, and load_object returns an object or an error, which text_of_load
 * turns into comparable text. Some tests reach into shared state, such as the loading stack, the
 * object cache or the lists of failed numbers; they hold the mutex while doing so, where there is
 * one, and let it go before the next load. The RepairScan tests mostly call the scanning functions
 * directly on raw text.
 */
#include <gtest/gtest.h>

#include <map>

#include "cos/document/load_state.hpp"
#include "cos/document/object_stream.hpp"
#include "cos/document/objects.hpp"
#include "cos/document/open.hpp"
#include "cos/document/repair.hpp"
#include "cos/write_object.hpp"
#include "pdf_builder.hpp"
#include "pdf_test_support.hpp"
#include "zlib_support.hpp"

namespace weft::test {
namespace {

// The builder is taken by value, so the table and startxref are added to a copy. Returns null if
// the document does not open, which callers check before using it.
std::shared_ptr<PdfDocument> open_built(PdfBuilder b, const std::string& trailer = "/Root 1 0 R") {
    b.startxref(b.table(trailer));
    auto doc = open_document(b.buffer(), std::nullopt);
    EXPECT_TRUE(doc) << (doc ? "" : error_text(doc.error()));
    return doc ? *doc : nullptr;
}

std::string text_of_load(const LoadResult& loaded) {
    return loaded ? write_pdf_syntax(**loaded) : error_text(loaded.error());
}

TEST(LoadObject, LengthThatRefersToItselfFallsBackToTheEndstreamSearch) {
    PdfBuilder b = PdfBuilder::simple();
    // Object 4 names itself as its length, while 5 and 6 name each other. Resolving either length
    // leads back to an object still being loaded, so the data are measured up to endstream
    // instead.
    b.object(4, "<< /Length 4 0 R >>\nstream\nabcdef\nendstream");
    b.object(5, "<< /Length 6 0 R >>\nstream\nxyz\nendstream");
    b.object(6, "<< /Length 5 0 R >>\nstream\nuvw\nendstream");
    const auto doc = open_built(b);
    ASSERT_TRUE(doc);
    for (const auto& [n, data] : std::vector<std::pair<std::uint32_t, std::string>>{{4, "abcdef"}, {5, "xyz"}, {6, "uvw"}}) {
        const auto loaded = load_object(*doc, n);
        ASSERT_TRUE(loaded) << n;
        EXPECT_EQ(text_of((*loaded)->as<PdfStream>()->raw_data()), data);
    }
}

TEST(LoadObject, NestingBeyondThirtyTwoLoadsIsACycle) {
    const auto doc = open_built(PdfBuilder::simple());
    ASSERT_TRUE(doc);
    LoadState& state = load_state();
    // Stands in for 32 loads in progress. Object 3 is not among them, so it is the depth alone
    // that is refused.
    for (std::uint32_t n = 100; n < 132; ++n) state.loading_stack.push_back(n);
    EXPECT_EQ(text_of_load(load_object(*doc, 3)), "syntax error at byte 0: reference cycle while loading object 3");
    // The stack outlives this call and would make later loads fail as well. The load that follows
    // also shows that the refusal was not remembered for object 3.
    state.loading_stack.clear();
    EXPECT_EQ(text_of_load(load_object(*doc, 3)), "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
}

TEST(LoadObject, GenerationsDecideWhatAReferenceReads) {
    PdfBuilder b = PdfBuilder::simple();
    b.object(5, "(five)", 1);
    const auto doc = open_built(b);  // the table says generation 0
    ASSERT_TRUE(doc);
    // The generation in the object's own header matches, although the table says otherwise. A
    // generation that fits neither, or a number that was not defined, reads as null and is no
    // error.
    EXPECT_EQ(text_of_load(load_object_checked(*doc, 5, 1)), "(five)");
    EXPECT_EQ(text_of_load(load_object_checked(*doc, 5, 2)), "null");
    EXPECT_EQ(text_of_load(load_object_checked(*doc, 4, 0)), "null");
    EXPECT_EQ(text_of_load(load_object_checked(*doc, 99, 0)), "null");
}

TEST(LoadObject, MissingObjectsAreSearchedOnceAndCached) {
    PdfBuilder b = PdfBuilder::simple();
    b.object(4, "(first copy)");
    b.object(4, "(second copy)");
    b.object(5, "(gone)");
    std::string text;
    {
        PdfBuilder copy = b;
        // Both table offsets now point into object 1, where no header for 4 or 5 stands, so
        // loading has to search the file. For object 4 the later of the two copies wins.
        copy.offsets[4] = copy.offsets[1] + 2;  // inside object 1
        copy.offsets[5] = copy.offsets[1] + 3;
        copy.startxref(copy.table("/Root 1 0 R"));
        text = copy.text;
    }
    // The replacement has the same length, so the other offsets stay right. It removes the only
    // header the search could find for object 5.
    text.replace(text.find("5 0 obj"), 7, "5 0 ob ");
    auto doc = open_document(std::make_shared<const Bytes>(text.begin(), text.end()), std::nullopt);
    ASSERT_TRUE(doc);
    EXPECT_EQ(text_of_load(load_object(**doc, 4)), "(second copy)");
    EXPECT_EQ(text_of_load(load_object(**doc, 5)), "object 5 is missing");
    {
        // Scoped so that the mutex is free again before the next load.
        auto guard = (*doc)->not_found_numbers->mutex.lock();
        EXPECT_TRUE((*doc)->not_found_numbers->numbers.contains(5));
    }
    EXPECT_EQ(text_of_load(load_object(**doc, 5)), "object 5 is missing");
}

TEST(LoadObject, ReferenceChainsStopAfterThirtyThreeLoads) {
    PdfBuilder b = PdfBuilder::simple();
    // Object 10 holds "11 0 R", object 11 holds "12 0 R" and so on up to 50, which is a string.
    for (std::uint32_t n = 10; n < 50; ++n) b.object(n, fmt::format("{} 0 R", n + 1));
    b.object(50, "(end)");
    const auto doc = open_built(b);
    ASSERT_TRUE(doc);
    // The 33 loads are objects 10 to 42. Object 42 holds the reference to 43, which is returned
    // unresolved and without an error. From 30 it takes 21 loads to reach the string.
    EXPECT_EQ(write_pdf_syntax(*resolve_reference(*doc, PdfObject(ObjectId{10, 0}))), "43 0 R");
    EXPECT_EQ(write_pdf_syntax(*resolve_reference(*doc, PdfObject(ObjectId{30, 0}))), "(end)");
}

TEST(ObjectCache, EmptiesDownToTheNewestPastItsLimit) {
    PdfBuilder b = PdfBuilder::simple();
    for (std::uint32_t n = 4; n < 1030; ++n) b.object(n, std::to_string(n));
    const auto doc = open_built(b);
    ASSERT_TRUE(doc);
    ObjectCache& cache = *doc->object_cache;
    {
        // Opening the document may already have cached objects, which would upset the counts
        // below. The weight is cleared together with the entries it sums up.
        auto guard = cache.mutex.lock();
        cache.entries.clear();
        cache.total_weight = 0;
    }
    // Objects 4 to 1027 are 1024 entries, exactly the limit, so nothing is dropped yet.
    for (std::uint32_t n = 4; n < 1028; ++n) ASSERT_TRUE(load_object(*doc, n));
    {
        auto guard = cache.mutex.lock();
        EXPECT_EQ(cache.entries.size(), 1024U);
    }
    ASSERT_TRUE(load_object(*doc, 1029));
    auto guard = cache.mutex.lock();
    // The 1025th entry empties the cache except for itself, and the weight is now that of a single
    // integer object.
    EXPECT_EQ(cache.entries.size(), 1U);
    EXPECT_TRUE(cache.entries.contains(1029));
    EXPECT_EQ(cache.total_weight, 56U);
}

// PNG-up rows of `columns` bytes, every row tagged 2 (its bytes add to the row above).
std::string png_up_rows(const std::string& data, std::size_t columns) {
    std::string rows;
    std::string previous(columns, '\0');
    for (std::size_t at = 0; at < data.size(); at += columns) {
        std::string row = data.substr(at, columns);
        // A short last row is filled with blanks, which do no harm after the last object. The 21
        // bytes of kMembers become 6 rows of 4, with 3 blanks at the end.
        row.resize(columns, ' ');
        rows += '\x02';
        // The difference wraps modulo 256, as the decoder's addition does. It is taken from the
        // plain row above, which for the first row is all zeros.
        for (std::size_t i = 0; i < columns; ++i) rows += static_cast<char>(row[i] - previous[i]);
        previous = row;
    }
    return rows;
}

// A document whose objects 4 and 5 live in object stream 6, written with a compressed entry table.
std::shared_ptr<PdfDocument> object_stream_document(const std::string& stream_entries, const std::string& data,
                                                    std::uint32_t index_of_5 = 1, bool stream_free = false) {
    PdfBuilder b = PdfBuilder::simple();
    // Objects 7 and 8 are targets for indirect decode parameters: a whole dictionary and a single
    // column count.
    b.object(7, "<< /Columns 4 /Predictor 12 >>");
    b.object(8, "4");
    b.stream(6, stream_entries, data);
    const std::uint64_t at = b.text.size();
    // A classic table has no way to describe compressed objects, so 4 and 5 are written as free
    // and get their real entries after opening.
    b.text += fmt::format("xref\n0 9\n0000000000 65535 f \n{:010} 00000 n \n{:010} 00000 n \n{:010} 00000 n \n",
                          b.offsets[1], b.offsets[2], b.offsets[3]);
    b.text += "0000000000 00000 f \n0000000000 00000 f \n";
    b.text += stream_free ? "0000000000 00001 f \n" : fmt::format("{:010} 00000 n \n", b.offsets[6]);
    b.text += fmt::format("{:010} 00000 n \n{:010} 00000 n \ntrailer\n<< /Size 9 /Root 1 0 R >>\n", b.offsets[7], b.offsets[8]);
    b.startxref(at);
    auto doc = open_document(b.buffer(), std::nullopt);
    EXPECT_TRUE(doc);
    // Replace the index with one that places objects 4 and 5 in stream 6.
    XrefEntryMap entries;
    // Copies the entries that were read, so the changes below affect only objects 4, 5 and, if
    // asked, 6.
    for (const auto n : xref_object_numbers(*(*doc)->xref_index, (*doc)->bytes()))
        entries[n] = *xref_lookup(*(*doc)->xref_index, n, (*doc)->bytes());
    if (stream_free) entries[6] = XrefEntry::free(1);
    entries[4] = XrefEntry::compressed(6, 0);
    entries[5] = XrefEntry::compressed(6, index_of_5);
    (*doc)->xref_index = std::make_shared<const XrefIndex>(map_index(std::move(entries)));
    return *doc;
}

// The pairs "4 0" and "5 6" fill the first 8 bytes, hence /First 8. Offset 6 counts from there and
// lands on the blank before (five), which is skipped.
const std::string kMembers = "4 0 5 6 (four) (five)";

TEST(ObjectStream, IndirectDecodeParmsAreResolvedForThePredictor) {
    const std::string packed = zlib_compress(png_up_rows(kMembers, 4));
    // The parameters are a reference, a dictionary with an indirect /Columns, and fully direct. If
    // the references were not resolved, the predictor would not know its row length of 4 and the
    // header pairs would be garbage.
    for (const std::string parms : {"/DecodeParms 7 0 R", "/DecodeParms << /Columns 8 0 R /Predictor 12 /Foo 1 >>",
                                    "/DecodeParms << /Columns 4 /Predictor 12 >>"}) {
        const auto doc = object_stream_document("/Type /ObjStm /N 2 /First 8 /Filter /FlateDecode " + parms, packed);
        ASSERT_TRUE(doc);
        EXPECT_EQ(text_of_load(load_object(*doc, 4)), "(four)") << parms;
        EXPECT_EQ(text_of_load(load_object(*doc, 5)), "(five)") << parms;
    }
}

TEST(ObjectStream, HeaderPairsAndLookups) {
    // Three pairs declared, two given, then the members: two entries.
    const auto doc = object_stream_document("/Type /ObjStm /N 3 /First 8", kMembers);
    const auto stream = load_object_stream(*doc, 6);
    ASSERT_TRUE(stream);
    // /First ends the header after 8 bytes, so the third pair promised by /N is not looked for
    // among the members.
    EXPECT_EQ((*stream)->entries.size(), 2U);
    // A wrong index in the cross-reference entry still finds the member by its number.
    const auto wrong_index = object_stream_document("/Type /ObjStm /N 2 /First 8", kMembers, 7);
    EXPECT_EQ(text_of_load(load_object(*wrong_index, 5)), "(five)");
    // A pair whose offset reaches the end of the data is kept but not valid.
    const auto past_end = object_stream_document("/Type /ObjStm /N 2 /First 8", "4 0 5 99 (four) (five)");
    EXPECT_EQ(text_of_load(load_object(*past_end, 5)), "object 5 is missing");
    // Object 5 cannot be read, but its pair still counts as an entry.
    EXPECT_EQ((*load_object_stream(*past_end, 6))->entries.size(), 2U);
    // A free stream object: every member is missing with the stream's number.
    const auto free_stream = object_stream_document("/Type /ObjStm /N 2 /First 8", kMembers, 1, true);
    EXPECT_EQ(text_of_load(load_object(*free_stream, 4)), "object 6 is missing");
    EXPECT_EQ(text_of_load(load_object(*free_stream, 5)), "object 6 is missing");
}

TEST(ObjectStream, AFailedDecodeIsRememberedForTheOtherMembers) {
    const auto doc = object_stream_document("/Type /ObjStm /N 2 /First 8 /Filter /DCTDecode", kMembers);
    EXPECT_EQ(text_of_load(load_object(*doc, 4)), "stream data could not be decoded: unsupported filter: DCTDecode");
    {
        auto guard = doc->failed_object_streams->mutex.lock();
        // The error is stored under the stream's number, 6, not the member's, so object 5 gets the
        // same error as object 4.
        EXPECT_TRUE(doc->failed_object_streams->errors.contains(6));
    }
    EXPECT_EQ(text_of_load(load_object(*doc, 5)), "stream data could not be decoded: unsupported filter: DCTDecode");
}

TEST(RepairScan, HeadersFoundInRawBytes) {
    const std::string text = "1 0 obj\nx12 0 obj >7 0 obj<< 12 0 %c\nobj 4294967296 0 obj 9 70000 obj +7 0 obj 3 0 objx 5 0 obj 5 0 obj";
    std::string found;
    for (const auto& h : scan_object_headers(span_of(text))) found += fmt::format("{}/{}@{} ", h.number, h.generation, h.offset);
    // A number may follow '>' but not a letter or a sign, which rules out x12 and +7, and a
    // comment may stand before obj. Numbers beyond 32 bits and "objx" are passed over, both copies
    // of 5 are listed, and the generation 70000 is reported as 0.
    EXPECT_EQ(found, "1/0@0 7/0@19 12/0@29 9/0@58 5/0@88 5/0@96 ");
    // Reading at a known offset is more lenient than the scan in one way, as it accepts the plus
    // sign, and stricter in another: the generation 70000 below is no match.
    EXPECT_EQ(object_header_at(span_of(text), 7, 70), 0);
    EXPECT_EQ(object_header_at(span_of(text), 9, 58), std::nullopt);
    EXPECT_EQ(object_header_at(span_of(text), 1, text.size()), std::nullopt);
    // The header is not looked for this far behind the offset.
    EXPECT_EQ(object_header_at(span_of(std::string(126, ' ') + "1 0 obj"), 1, 0), std::nullopt);
    EXPECT_EQ(find_bytes(span_of("abcabc"), "", 0, 6), std::nullopt);
    EXPECT_EQ(find_bytes(span_of("xxabc"), "abc", 0, 5), 2U);
    // The end is exclusive: "abc" occupies bytes 2 to 4 and needs an end of at least 5. An end
    // past the data, as in the next check, is harmless.
    EXPECT_EQ(find_bytes(span_of("xxabc"), "abc", 0, 4), std::nullopt);
    EXPECT_EQ(find_bytes(span_of("startxref startxref"), "startxref", 1, 100), 10U);
}

TEST(RepairScan, SearchPositionsAreHeadersAfterWhiteSpace) {
    // Not indexed: a number glued to text before it, leading zeros, a header without "obj", and
    // numbers past 32 bits. White space and comments may follow "N ".
    const std::string text = "1 0 obj x\n12 0 obj >7 0 obj 012 0 obj 8  0 obj 9 0 ob 4294967296 0 obj 3 %c\n0 obj\t3 7 obj";
    std::string found;
    const auto index = index_header_positions(span_of(text));
    // Copied into an ordered map so that the text compared below comes in number order.
    std::map<std::uint32_t, std::vector<std::uint64_t>> sorted(index.begin(), index.end());
    for (const auto& [number, positions] : sorted)
        for (const auto at : positions) found += fmt::format("{}@{} ", number, at);
    EXPECT_EQ(found, "1@0 3@71 3@82 8@38 12@10 ");
}

TEST(RepairScan, UnterminatedStreamsAreEachSearchedInTheIndex) {
    // Every stream runs to the end of the file, each /Length naming the next object: the rebuild
    // loads them all and every failed load searches for its number.
    PdfBuilder b = PdfBuilder::simple();
    // Writes 400 streams without endstream and no cross-reference table, so opening has to rebuild
    // one from the headers.
    for (std::uint32_t n = 4; n < 404; ++n) b.text += fmt::format("{} 0 obj\n<< /Length {} 0 R >>\nstream\n{}\n", n, n + 1, std::string(100, 'x'));
    b.text += "5 0 obj 42 endobj\ntrailer\n<< /Root 1 0 R >>\n";
    auto doc = open_document(b.buffer(), std::nullopt);
    ASSERT_TRUE(doc);
    EXPECT_EQ(text_of_load(load_object(**doc, 5)), "42");  // the later, whole copy
    EXPECT_EQ(text_of_load(load_object(**doc, 6)), "object 6 is missing");
    // Three objects from the simple document and 400 streams. The second copy of 5 adds a position
    // to a number already there.
    EXPECT_EQ((*doc)->header_positions->positions.size(), 403U);
}

TEST(RepairScan, GenerationReportsStopAfter256Objects) {
    std::string text;
    std::unordered_set<std::uint32_t> reported;
    std::vector<std::string> warnings;
    std::vector<std::uint64_t> offsets;
    for (std::uint32_t n = 1; n <= 300; ++n) {
        // Each entry must point at its own header, so that only the generation differs: 0 in the
        // entry, 1 in the text.
        offsets.push_back(text.size());
        text += fmt::format("{} 1 obj null endobj\n", n);
    }
    std::size_t checked = 0;
    for (std::uint32_t n = 1; n <= 300; ++n, ++checked)
        if (!check_entry_generation(span_of(text), 0, n, XrefEntry::in_use(offsets[n - 1], 0), reported, warnings)) break;
    // The first 256 calls return true and the 257th ends the loop before the counter moves on.
    // That call adds the closing message, which makes 257 warnings.
    EXPECT_EQ(checked, 256U);
    ASSERT_EQ(warnings.size(), 257U);
    EXPECT_EQ(warnings.front(), "object 1: xref generation 0 disagrees with object header generation 1");
    EXPECT_EQ(warnings.back(), "additional xref/header generation disagreements omitted after 256 objects");
}

}  // namespace
}  // namespace weft::test

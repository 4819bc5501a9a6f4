/*
 * Parses single indirect objects out of small file texts and checks the object, the stream data
 * and the byte offsets in errors. parse_at wraps the text in a buffer and reduces the outcome to
 * two strings, so the cases can be tables of input and expectation. A stream's data is found from
 * its declared length when that fits, otherwise by searching for the endstream keyword. The last
 * tests cover who owns the stream's bytes, and the index of endstream positions that threads build
 * and share.
 */
#include <gtest/gtest.h>

#include <thread>

#include "cos/parser/indirect.hpp"
#include "cos/write_object.hpp"
#include "pdf_test_support.hpp"

namespace weft::test {
namespace {

struct Parsed {
    std::string result;  // "N G: object" or the error text
    std::string data;    // raw stream data, when a stream
};

// By default the parser gets the shared buffer, which a stream can then point into, and an index
// for finding endstream. With shared false it gets neither.
Parsed parse_at(const std::string& file, std::uint64_t offset = 0, const LengthResolver& resolver = {},
                bool shared = true) {
    auto buffer = std::make_shared<const Bytes>(bytes_of(file));
    // A new index for each call, because its offsets hold only for the bytes it was built from.
    const EndstreamIndex index;
    const auto parsed = parse_indirect_object(*buffer, shared ? buffer : nullptr, offset, resolver, shared ? &index : nullptr);
    if (!parsed) return {error_text(parsed.error()), ""};
    Parsed out{std::to_string(parsed->number) + " " + std::to_string(parsed->generation) + ": ", ""};
    if (const auto* stream = parsed->object.as<PdfStream>()) {
        // A stream is shown by its dictionary, which makes a repaired /Length visible to the
        // caller.
        out.result += write_pdf_syntax(PdfObject(stream->dict));
        out.data = text_of(stream->raw_data());
    } else {
        out.result += write_pdf_syntax(parsed->object);
    }
    return out;
}

TEST(IndirectObject, HeadersAndBrokenObjects) {
    // Numbers too large are clamped, 4294967296 to 4294967295 and generation 70000 to 65535. A
    // plus sign is accepted, a minus sign is not. Once the header is read, a missing endobj or a
    // word that merely starts with "stream" does no harm to the dictionary before it.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"+7 0 obj 5 endobj", "7 0: 5"},
        {"-1 0 obj 5 endobj", "syntax error at byte 0: expected object header"},
        {"4294967296 70000 obj null", "4294967295 65535: null"},
        {"7 0 endobj", "syntax error at byte 4: expected 'obj'"},
        {"7 0 obj endobj", "syntax error at byte 8: unexpected keyword endobj"},
        {"7 0 obj ) endobj", "7 0: null"},
        {"7 0 obj <</A 1>>streamx endobj", "7 0: << /A 1 >>"},
        {"7 0 obj <</A 1>> 8 0 obj", "7 0: << /A 1 >>"},
    };
    for (const auto& [file, expected] : cases) EXPECT_EQ(parse_at(file).result, expected) << file;
    // An offset past the end of the text is reported as given.
    EXPECT_EQ(parse_at("1 0 obj 5", 50).result, "syntax error at byte 50: expected object header");
}

TEST(IndirectObject, StreamDataStartsAfterOneEndOfLine) {
    // One line end after the keyword is skipped, be it CR LF, LF or a lone CR, along with blanks
    // in front of it. Without a line end the blanks are data, and a second line end is data as
    // well.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"1 0 obj <</Length 3>> stream\r\nabc\r\nendstream", "abc"},
        {"1 0 obj <</Length 3>> stream\nabc\nendstream", "abc"},
        {"1 0 obj <</Length 3>> stream\rabc\rendstream", "abc"},
        {"1 0 obj <</Length 3>> stream  \r\nabc endstream", "abc"},
        {"1 0 obj <</Length 5>> stream  abc endstream", "  abc"},
        {"1 0 obj <</Length 4>> stream\n\nabc endstream", "\nabc"},
    };
    for (const auto& [file, data] : cases) EXPECT_EQ(parse_at(file).data, data) << file;
}

TEST(IndirectObject, DeclaredLengthIsCheckedAndRepaired) {
    struct Case {
        std::string file;
        std::string result;
        std::string data;
    };
    const std::string twenty(20, 'x');
    // A declared length stands if endstream, endobj, a misspelt endstream or the end of the file
    // follows it. Otherwise the first endstream after the data start decides, less one line end
    // before it: in "ab endstream cd" the blank stays, giving 3. If there is none, a length that
    // fits is kept (10 of the 20 bytes) and one that does not is an error at the data start, byte
    // 30 for /Length 99.
    const std::vector<Case> cases = {
        {"1 0 obj <</Length 20>> stream\r\n" + twenty + "\r\nendstream", "1 0: << /Length 20 >>", twenty},
        {"1 0 obj <</Length 20>> stream\r\n" + twenty, "1 0: << /Length 20 >>", twenty},
        {"1 0 obj <</Length 10>> stream\r\n" + twenty + "\r\nendstream", "1 0: << /Length 20 >>", twenty},
        {"1 0 obj <</Length 20>> stream\n" + twenty + "\nendobj 2 0 obj", "1 0: << /Length 20 >>", twenty},
        {"1 0 obj <</Length 20>> stream\n" + twenty + " endstrea\ntrailer", "1 0: << /Length 20 >>", twenty},
        {"1 0 obj <</Length 10>> stream\n" + twenty + " endobj 5", "1 0: << /Length 10 >>", twenty.substr(0, 10)},
        {"1 0 obj <</Length 99>> stream\n" + twenty, "syntax error at byte 30: stream without endstream", ""},
        {"1 0 obj <</A 1>> stream\n" + twenty, "syntax error at byte 24: stream without endstream", ""},
        {"1 0 obj <</A 1>> stream\nab\nendstream", "1 0: << /A 1 /Length 2 >>", "ab"},
        {"1 0 obj <</Length 2 0 R>> stream\nab\nendstream", "1 0: << /Length 2 >>", "ab"},
        {"1 0 obj <</Length 12>> stream\nab endstream cd\nendstream", "1 0: << /Length 3 >>", "ab "},
        {"1 0 obj <</Length -3>> stream\nab\nendstream", "1 0: << /Length 2 >>", "ab"},
    };
    for (const auto& c : cases) {
        const Parsed parsed = parse_at(c.file);
        EXPECT_EQ(parsed.result, c.result) << c.file;
        EXPECT_EQ(parsed.data, c.data) << c.file;
    }
}

TEST(IndirectObject, IndirectLengthUsesTheResolver) {
    const std::string file = "1 0 obj <</Length 9 0 R>> stream\nabcdef\nendstream";
    int calls = 0;
    // Answers the length of object 9 and counts the calls.
    const LengthResolver six = [&](std::uint32_t number, std::uint16_t generation) -> std::optional<std::int64_t> {
        ++calls;
        EXPECT_EQ(number, 9U);
        EXPECT_EQ(generation, 0U);
        return 6;
    };
    EXPECT_EQ(parse_at(file, 0, six).data, "abcdef");
    // The endstream search would find the same six bytes, so the count is what shows that the
    // resolver was asked, and just once.
    EXPECT_EQ(calls, 1);
    // A resolver without an answer leaves the length unknown, and the search for endstream takes
    // over.
    const LengthResolver nothing = [](std::uint32_t, std::uint16_t) { return std::optional<std::int64_t>{}; };
    EXPECT_EQ(parse_at(file, 0, nothing).data, "abcdef");
}

TEST(IndirectObject, WithoutASharedBufferTheStreamOwnsACopy) {
    const std::string file = "1 0 obj <</Length 3>> stream\nabc\nendstream";
    auto buffer = std::make_shared<const Bytes>(bytes_of(file));
    // Without a shared pointer the stream cannot keep the caller's buffer alive, so it gets a new
    // one that holds just the data and starts at 0.
    const auto parsed = parse_indirect_object(*buffer, nullptr, 0, {}, nullptr);
    ASSERT_TRUE(parsed);
    const auto& stream = *parsed->object.as<PdfStream>();
    EXPECT_NE(stream.buffer, buffer);
    EXPECT_EQ(stream.data_start, 0U);
    EXPECT_EQ(text_of(stream.raw_data()), "abc");

    const auto shared = parse_indirect_object(*buffer, buffer, 0, {}, nullptr);
    EXPECT_EQ(shared->object.as<PdfStream>()->buffer, buffer);
    // Here the stream points into the file's buffer. The data follow 8 bytes of header, 13 of
    // dictionary, a blank, the keyword and a line feed: 29.
    EXPECT_EQ(shared->object.as<PdfStream>()->data_start, 29U);
}

TEST(EndstreamIndex, IsBuiltOnceAndSharedByThreads) {
    std::string file;
    // Each round is 34 bytes with the word at 2, 13 and 24. The one at 13 runs on into an x and is
    // no keyword, which leaves two per round.
    for (int i = 0; i < 200; ++i) file += "x endstream\n endstreamx endstream ";
    const Bytes bytes = bytes_of(file);
    const EndstreamIndex index;
    std::vector<std::thread> threads;
    std::vector<const std::vector<std::uint64_t>*> seen(8);
    // Each thread writes only its own slot of a vector sized beforehand, and t is captured by
    // value because the loop goes on changing it. Equal addresses after the joins mean that all
    // eight got the same list.
    for (int t = 0; t < 8; ++t) threads.emplace_back([&, t] { seen[t] = &index.offsets(bytes); });
    for (auto& thread : threads) thread.join();
    for (const auto* list : seen) EXPECT_EQ(list, seen[0]);
    EXPECT_EQ(seen[0]->size(), 400U);
    // The last keyword is nine letters followed by one blank.
    EXPECT_EQ(seen[0]->back(), file.size() - 10);
    // From 3 the search passes the false match at 13.
    EXPECT_EQ(index.first_at_or_after(bytes, 3), 24U);
}

}  // namespace
}  // namespace weft::test

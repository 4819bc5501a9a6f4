/*
 * Pins down the value types behind PDF objects: dictionaries, streams, error texts and the reading
 * of integers. Dictionary tests build keys K0, K1 and so on through one helper, then check that
 * entry order and the optional lookup index still agree after inserts, removals and copies. Stream
 * tests follow the ownership of a shared buffer through a weak pointer.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "pdf_test_support.hpp"

namespace weft::test {
namespace {

// Key number, stored value and entry position are all the same number here, so a test can work out
// where a key must stand.
PdfDictionary numbered_dictionary(int count) {
    PdfDictionary dict;
    for (int i = 0; i < count; ++i) dictionary_insert(dict, bytes_of(fmt::format("K{}", i)), PdfObject(std::int64_t{i}));
    return dict;
}

TEST(Dictionary, GainsItsIndexAtTheThirtySecondKey) {
    PdfDictionary dict = numbered_dictionary(31);
    EXPECT_FALSE(dict.index);
    // Inserting an existing key replaces its value in place: the size stays 31 and K5 stays at
    // position 5, so no index is due yet.
    dictionary_insert(dict, bytes_of("K5"), PdfObject(std::int64_t{50}));
    EXPECT_FALSE(dict.index);
    EXPECT_EQ(dict.entries.size(), 31U);
    EXPECT_EQ(*dict.entries[5].value.as<std::int64_t>(), 50);
    dictionary_insert(dict, bytes_of("K31"), PdfObject(std::int64_t{31}));
    ASSERT_TRUE(dict.index);
    // Keys inserted before the index existed must be found through it too.
    for (int i = 0; i < 32; ++i) EXPECT_EQ(dictionary_find(dict, fmt::format("K{}", i)), std::size_t(i));
}

TEST(Dictionary, RemovalRenumbersTheIndexAndKeepsIt) {
    PdfDictionary dict = numbered_dictionary(40);
    EXPECT_EQ(*dictionary_remove(dict, "K0")->as<std::int64_t>(), 0);
    ASSERT_EQ(dict.entries.size(), 39U);
    for (int i = 1; i < 40; ++i) {
        EXPECT_EQ(dictionary_find(dict, fmt::format("K{}", i)), std::size_t(i - 1));
        EXPECT_EQ(text_of(dict.entries[i - 1].key), fmt::format("K{}", i));
    }
    // Leaves K30 to K39, ten entries. That is below the 32 that brought the index about, yet the
    // index stays, and K35 now stands at 35 - 30 = 5.
    for (int i = 1; i < 30; ++i) dictionary_remove(dict, fmt::format("K{}", i));
    EXPECT_TRUE(dict.index);
    EXPECT_EQ(dictionary_find(dict, "K35"), std::size_t(5));
    EXPECT_FALSE(dictionary_remove(dict, "absent"));
    EXPECT_EQ(dict.entries.size(), 10U);
}

TEST(Dictionary, KeysAreBytesAndTheEmptyNameIsAKey) {
    PdfDictionary dict;
    dictionary_insert(dict, Bytes{}, PdfObject(true));
    dictionary_insert(dict, bytes_of("A"), PdfObject(false));
    EXPECT_EQ(dictionary_find(dict, ""), std::size_t(0));
    EXPECT_EQ(dictionary_find(dict, "A"), std::size_t(1));
    // The explicit length keeps the NUL in the view; a lookup that stopped at the NUL would
    // wrongly match "A".
    EXPECT_FALSE(dictionary_find(dict, std::string_view("A\0", 2)));
    // A copy has its own index.
    PdfDictionary big = numbered_dictionary(33);
    // At 33 keys the index exists when the copy is made. Removing K0 moves K32 to position 31 in
    // the source, which must not show in the copy.
    PdfDictionary copy = big;
    dictionary_remove(big, "K0");
    EXPECT_EQ(dictionary_find(copy, "K32"), std::size_t(32));
}

TEST(Stream, SharesItsBufferAndReadsABadWindowAsEmpty) {
    auto buffer = std::make_shared<const Bytes>(bytes_of("0123456789"));
    std::weak_ptr<const Bytes> watch = buffer;
    // The two numbers are a start and an exclusive end, not a length: 2 and 5 select "234".
    auto source = std::make_unique<PdfObject>(PdfStream{{}, buffer, 2, 5});
    // From here the stream holds the only strong reference, so the weak pointer shows exactly when
    // the last stream lets go.
    buffer.reset();
    PdfObject copy = *source;
    source.reset();
    EXPECT_EQ(text_of(copy.as<PdfStream>()->raw_data()), "234");
    EXPECT_FALSE(watch.expired());
    copy = PdfObject{};
    EXPECT_TRUE(watch.expired());

    auto data = std::make_shared<const Bytes>(bytes_of("abc"));
    // The end lies before the start here, and past the three bytes of data on the next line; both
    // give empty data instead of a clipped window.
    EXPECT_TRUE((PdfStream{{}, data, 2, 1}.raw_data().empty()));
    EXPECT_TRUE((PdfStream{{}, data, 0, 4}.raw_data().empty()));
    EXPECT_EQ(text_of(PdfStream{{}, data, 0, 3}.raw_data()), "abc");
}

TEST(PdfError, MessagesHaveTheirFixedTexts) {
    using K = PdfError::Kind;
    EXPECT_EQ(error_text(PdfError::of(K::NotPdf)), "not a PDF file (no %PDF- header)");
    EXPECT_EQ(error_text(PdfError::syntax("unterminated string", 57)), "syntax error at byte 57: unterminated string");
    EXPECT_EQ(error_text(PdfError::missing_object(12)), "object 12 is missing");
    EXPECT_EQ(error_text(PdfError::not_dictionary({12, 3})), "object 12 3 R is not a dictionary");
    EXPECT_EQ(error_text(PdfError::decode("x")), "stream data could not be decoded: x");
    EXPECT_EQ(error_text(PdfError::of(K::PasswordRequired)), "the document is protected by a password");
    EXPECT_EQ(error_text(PdfError::of(K::WrongPassword)), "the password is incorrect");
    EXPECT_EQ(error_text(PdfError::unsupported_security("R 7")), "unsupported security: R 7");
    EXPECT_EQ(error_text(PdfError::of(K::LockPoisoned)), "internal lock poisoned");
    EXPECT_EQ(error_text(PdfError::of(K::ReadOnlyDecodeLimit)),
              "this document was opened read-only with a decode limit and cannot be saved");
    // The parser's own offset: a literal string left open.
    const std::string open_string = "(" + std::string(56, 'a');
    // The parenthesis and 56 letters make 57 bytes, so the reported offset is the end of the
    // input, not the opening parenthesis.
    EXPECT_EQ(error_text(parse_text(open_string).error()), "syntax error at byte 57: unterminated string");
}

TEST(IntegerRule, AcceptsWholeRealsAndSaturates) {
    EXPECT_EQ(integer_value(PdfObject(std::int64_t{-4})), -4);
    EXPECT_EQ(integer_value(PdfObject(12.0)), 12);
    EXPECT_FALSE(integer_value(PdfObject(12.5)));
    EXPECT_EQ(integer_value(PdfObject(1e300)), INT64_MAX);
    EXPECT_EQ(integer_value(PdfObject(-1e300)), INT64_MIN);
    // Infinity is refused, whereas a finite real out of range, such as 1e300, is clamped to the
    // nearest 64-bit limit.
    EXPECT_FALSE(integer_value(PdfObject(std::numeric_limits<double>::infinity())));
    EXPECT_FALSE(integer_value(PdfObject(name("5"))));
}

}  // namespace
}  // namespace weft::test

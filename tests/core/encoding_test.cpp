/*
 * Checks the text encodings and the digest: percent encoding, SHA-256, lower-case hex, and base64
 * in the standard and the URL alphabet. Expected values are written out in full, so each function
 * is held to exact output. The strict decoder is tested both against the encoder, by round trips,
 * and alone, by a table that fixes one error text for each kind of defective input.
 */
#include "core/encoding.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace tw {
namespace {

std::vector<unsigned char> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Kept apart from hex_lower, which has its own test below, so that a fault there cannot affect the
// digest checks.
std::string hex(std::span<const unsigned char> bytes) {
  std::string out;
  for (const unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

TEST(PercentEncode, KeepsOnlyUnreservedAsciiAndUsesUpperCaseHex) {
  // Encoding works byte by byte, so é, two bytes in UTF-8, gives two escapes. The last input
  // states its length because it begins with a NUL.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b/c", "a%20b%2Fc"},
      {"+%?&=#:@", "%2B%25%3F%26%3D%23%3A%40"},
      {"*'()!", "%2A%27%28%29%21"},
      {"é", "%C3%A9"},
      {std::string_view("\x00\x7f\xff", 3), "%00%7F%FF"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(percent_encode(input), expected) << input;
}

TEST(Sha256, MatchesKnownDigests) {
  EXPECT_EQ(hex(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex(sha256("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // The whole view is hashed, embedded NUL included.
  EXPECT_EQ(hex(sha256(std::string_view("a\0b", 3))), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138");
}

TEST(HexLower, TwoDigitsPerByte) {
  // Small values keep their leading zero: 0x0f gives 0f, so the output is twice as long as the
  // input.
  const unsigned char bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(hex_lower(bytes), "000fa0ff");
  EXPECT_EQ(hex_lower({}), "");
}

TEST(Base64Encode, MatchesRfcVectorsInBothAlphabets) {
  // Columns are the input, the padded standard form and the unpadded URL form. The bytes fb ff
  // split into the six-bit values 62, 63 and 60; the first two are where the alphabets differ,
  // giving +/8= and -_8.
  const std::tuple<std::string_view, std::string_view, std::string_view> cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff", "+/8=", "-_8"},
  };
  for (const auto& [input, standard, url] : cases) {
    EXPECT_EQ(base64_encode(bytes_of(input)), standard) << input;
    EXPECT_EQ(base64url_nopad(bytes_of(input)), url) << input;
  }
}

TEST(Base64Encode, PkceChallengeIsUrlSafeSha256OfVerifier) {
  // The 32 raw bytes of the digest are encoded, not their hex text, which gives 43 characters
  // without padding.
  EXPECT_EQ(base64url_nopad(sha256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Base64DecodeStrict, RoundTripsEveryTailLength) {
  std::vector<unsigned char> data;
  // The data grows by one byte after each check, so lengths 0 to 39 are tried and every remainder
  // by three occurs. The cast keeps the low eight bits: i = 3 gives 304, stored as 48.
  for (int i = 0; i < 40; ++i) {
    const auto decoded = base64_decode_strict(base64_encode(data));
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(*decoded, data);
    data.push_back(static_cast<unsigned char>(i * 97 + 13));
  }
}

TEST(Base64DecodeStrict, AcceptsCanonicalAndGivesOneExactTextOtherwise) {
  struct Case {
    std::string_view input;
    std::string_view expected;  // decoded bytes, or the error text
    bool ok;
  };
  // In QR== the symbols stand for 16 and 17, twelve bits of which one byte uses eight. The last
  // four are 0001 instead of zero, so R, code 82 at offset 1, is reported. In QUJDR one symbol is
  // left after a group of four, and its six bits cannot fill a byte, so the length is reported
  // instead.
  const Case cases[] = {
      {"", "", true},
      {"QQ==", "A", true},
      {"QUI=", "AB", true},
      {"QUJD", "ABC", true},
      {"+/8=", "\xfb\xff", true},
      {"QUJDRA==", "ABCD", true},
      // Padding missing in whole or part; it is checked before the trailing bits.
      {"QQ", "Invalid padding", false},
      {"QQ=", "Invalid padding", false},
      {"QUI", "Invalid padding", false},
      {"QUJDQQ", "Invalid padding", false},
      {"QR", "Invalid padding", false},
      // Unused bits of the last symbol set.
      {"QR==", "Invalid last symbol 82, offset 1.", false},
      {"QUJ=", "Invalid last symbol 74, offset 2.", false},
      {"QUJDQR==", "Invalid last symbol 82, offset 5.", false},
      // A single symbol after the last whole group.
      {"Q", "Invalid input length: 1", false},
      {"QUJDR", "Invalid input length: 5", false},
      // Bytes outside the alphabet: white space, URL alphabet, data URL prefix, non-ASCII.
      {"QUJD\nRA==", "Invalid symbol 10, offset 4.", false},
      {"QUJD\n", "Invalid symbol 10, offset 4.", false},
      {"QQ==\n", "Invalid symbol 10, offset 4.", false},
      {" QQ==", "Invalid symbol 32, offset 0.", false},
      {"QUJD-_==", "Invalid symbol 45, offset 4.", false},
      {"data:QQ==", "Invalid symbol 58, offset 4.", false},
      {"QQ\xc3\xa9", "Invalid symbol 195, offset 2.", false},
      // A lone trailing stray byte is named before an earlier fault.
      {"*UJD\n", "Invalid symbol 10, offset 4.", false},
      // "=" where no padding may stand.
      {"=QQ=", "Invalid symbol 61, offset 0.", false},
      {"Q===", "Invalid symbol 61, offset 1.", false},
      {"QQ=A", "Invalid symbol 61, offset 2.", false},
      {"QQ==QQ==", "Invalid symbol 61, offset 2.", false},
      {"QQ===", "Invalid symbol 61, offset 2.", false},
      {"QUJD=", "Invalid symbol 61, offset 4.", false},
      {"QUJ==", "Invalid symbol 61, offset 3.", false},
  };
  for (const auto& [input, expected, ok] : cases) {
    const auto decoded = base64_decode_strict(input);
    if (ok) {
      ASSERT_TRUE(decoded.has_value()) << input << ": " << decoded.error();
      EXPECT_EQ(*decoded, bytes_of(expected)) << input;
    } else {
      ASSERT_FALSE(decoded.has_value()) << input;
      // The whole text is compared, so the reported byte value and offset must be right as well as
      // the kind of error.
      EXPECT_EQ(decoded.error(), expected) << input;
    }
  }
}

}  // namespace
}  // namespace tw

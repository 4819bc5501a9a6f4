/*
 * Checks signature verification against files made by the real minisign tool, which must be
 * installed for these tests to run. MinisignKeys makes a fresh key pair and signs the data;
 * minisign_verify_base64 then gives the trusted comment on success or an error text. The failing
 * cases change one input at a time.
 */
#include "shell/minisign.hpp"

#include <gtest/gtest.h>

#include "minisign_keys.hpp"

namespace tw {
namespace {

// The span only borrows the string, so a temporary passed here lasts just until the end of the
// full expression.
std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(Minisign, VerifiesPrehashedAndLegacySignaturesOfTheTool) {
  test::MinisignKeys keys;
  std::string data = "package bytes \x01\x02";
  EXPECT_EQ(minisign_verify_base64(keys.public_key_base64(), keys.sign_base64(data), bytes(data)), "1.2.0");
  EXPECT_EQ(minisign_verify_base64(keys.public_key_base64(), keys.sign_base64(data, true, "a b c"), bytes(data)),
            "a b c");
}

TEST(Minisign, RefusesWrongDataKeyAndComment) {
  test::MinisignKeys keys, other;
  std::string data = "package";
  auto sig = keys.sign_base64(data);
  EXPECT_EQ(minisign_verify_base64(keys.public_key_base64(), sig, bytes(std::string("packagf"))).error(),
            "signature verification failed");
  EXPECT_EQ(minisign_verify_base64(other.public_key_base64(), sig, bytes(data)).error(),
            "the signature was made with another key");

  auto file = base64_decode_strict(sig);
  std::string text(file->begin(), file->end());
  auto at = text.find("trusted comment: 1.2.0");
  ASSERT_NE(at, std::string::npos);
  // The old text is 22 characters, 17 for the label and 5 for "1.2.0", and the new one is as long,
  // so only the digits change. The signature over the data still fits, and the comment's own check
  // has to refuse.
  text.replace(at, 22, "trusted comment: 9.9.9");
  EXPECT_EQ(minisign_verify_base64(keys.public_key_base64(), test::base64_of(text), bytes(data)).error(),
            "trusted comment verification failed");
}

TEST(Minisign, RefusesMalformedFiles) {
  test::MinisignKeys keys;
  EXPECT_FALSE(minisign_verify_base64("not base64!", keys.sign_base64("x"), bytes(std::string("x"))));
  EXPECT_FALSE(minisign_verify_base64(keys.public_key_base64(), test::base64_of("untrusted comment: x\nAAAA\n"),
                                      bytes(std::string("x"))));
  EXPECT_FALSE(parse_minisign_key("untrusted comment: k\nRWQ=\n"));
  EXPECT_FALSE(parse_minisign_signature(""));
}

}  // namespace
}  // namespace tw

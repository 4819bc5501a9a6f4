/*
 * Hashes a file's bytes with SHA-256 as they are read block by block, so that the digest and the
 * file identity come from the same read. A path can also be hashed by itself into a short
 * identifier.
 */
#include "auto_import/fingerprint.hpp"

#include <openssl/evp.h>

#include <memory>
#include <span>

#include "auto_import/file_blocks.hpp"
#include "core/encoding.hpp"
#include "core/unicode.hpp"

namespace tw::auto_import {
namespace {

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

}  // namespace

std::optional<Fingerprint> fingerprint_file(const std::filesystem::path& path) {
  DigestContext context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  const auto identity = read_file_blocks(path, [&](std::span<const unsigned char> block) {
    return EVP_DigestUpdate(context.get(), block.data(), block.size()) == 1;
  });
  // No identity also covers a failed digest update, since the callback's false ends the read. A
  // partly fed context never reaches the final step.
  if (!identity) return std::nullopt;
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1) return std::nullopt;
  return Fingerprint{hex_lower(std::span(digest.data(), length)), *identity};
}

std::optional<std::string> sha256_file(const std::filesystem::path& path) {
  auto fingerprint = fingerprint_file(path);
  if (!fingerprint) return std::nullopt;
  return std::move(fingerprint->sha256);
}

std::string file_id(const std::filesystem::path& path) {
  // Hashes the path and not the contents, so an edited file keeps its identifier and a moved one
  // gets another.
  const auto digest = sha256(utf8_lossy(path.native()));
  return hex_lower(std::span(digest.data(), 8));
}

}  // namespace tw::auto_import

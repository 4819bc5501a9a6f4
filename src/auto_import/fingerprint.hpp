#pragma once
// Content fingerprints and file identifiers.
#include <filesystem>
#include <optional>
#include <string>

#include "core/own_files.hpp"

namespace tw::auto_import {

struct Fingerprint {
  std::string sha256;  // of the bytes read, 64 lower-case hexadecimal digits
  FileIdentity identity;  // of the file they were read from
};
// The file's fingerprint; none when it cannot be read (read_file_blocks).
std::optional<Fingerprint> fingerprint_file(const std::filesystem::path& path);
// Its SHA-256 alone.
std::optional<std::string> sha256_file(const std::filesystem::path& path);
// The first 8 bytes of the SHA-256 of the path as (lossy) UTF-8 text, as 16 hexadecimal digits.
std::string file_id(const std::filesystem::path& path);

}  // namespace tw::auto_import

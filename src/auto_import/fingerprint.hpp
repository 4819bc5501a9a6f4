#pragma once
// Content fingerprints and file identifiers.
#include <filesystem>
#include <optional>
#include <string>

namespace tw::auto_import {

// SHA-256 of the file's bytes as 64 lower-case hexadecimal digits; none when it cannot be read.
std::optional<std::string> sha256_file(const std::filesystem::path& path);
// The first 8 bytes of the SHA-256 of the path as (lossy) UTF-8 text, as 16 hexadecimal digits.
std::string file_id(const std::filesystem::path& path);

}  // namespace tw::auto_import

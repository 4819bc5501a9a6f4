#pragma once
// Reads a whole file through one buffer of fixed size.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <span>

namespace tw::auto_import {

inline constexpr std::size_t kFileBlockBytes = 262'144;

// Opens `path` read-only and hands each block read (at most kFileBlockBytes) to `on_block` until
// the end of the file; false when the file cannot be opened or read (or `on_block` answers false).
bool read_file_blocks(const std::filesystem::path& path,
                      const std::function<bool(std::span<const unsigned char>)>& on_block);

}  // namespace tw::auto_import

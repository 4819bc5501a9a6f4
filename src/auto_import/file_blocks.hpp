#pragma once
// Reads a whole file through one buffer of fixed size.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>

#include "core/own_files.hpp"

namespace tw::auto_import {

inline constexpr std::size_t kFileBlockBytes = 262'144;

// Opens `path` read-only (a regular file, no link at its last name: open_regular_file) and hands each
// block read (at most kFileBlockBytes) to `on_block` until the end of the file. Answers the identity
// of the file read; none when it cannot be opened or read (or `on_block` answers false).
std::optional<FileIdentity> read_file_blocks(const std::filesystem::path& path,
                      const std::function<bool(std::span<const unsigned char>)>& on_block);

}  // namespace tw::auto_import

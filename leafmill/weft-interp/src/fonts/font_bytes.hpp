#pragma once
// A font program's bytes, kept alive by their owner for as long as a face reads them: the decoded
// stream of an embedded program, or a font file. A file within a few megabytes (every built-in
// substitute) is read whole once when it is opened: FreeType reads a face's tables a few bytes at
// a time, and text pages asked for thousands of two-byte reads of the same places. A larger one (a
// CJK collection) is held open and read a part at a time where a face or a lookup asks, so it costs
// only the tables used. Neither is mapped: a file cut short meanwhile gives short reads or the
// bytes as they were read, never a fault.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "cos/object.hpp"

namespace weft {

// What tells one font file from another, and from the same file changed: its device, its inode,
// its size and its time of change, as it was opened.
struct FileStamp {
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t changed_seconds = 0, changed_nanoseconds = 0;
};

// A regular font file, read whole when it was opened or held open to be read on demand.
class FontFile {
public:
    // Holds `descriptor` open for reads on demand.
    FontFile(int descriptor, FileStamp stamp) : descriptor_(descriptor), stamp_(stamp) {}
    // The file's whole contents, read at opening.
    FontFile(Bytes contents, FileStamp stamp) : descriptor_(-1), stamp_(stamp), contents_(std::move(contents)) {}
    ~FontFile();
    FontFile(const FontFile&) = delete;
    FontFile& operator=(const FontFile&) = delete;
    // Its size when it was opened.
    std::uint64_t size() const { return stamp_.size; }
    const FileStamp& stamp() const { return stamp_; }
    // Empty when the file is read on demand.
    std::span<const std::uint8_t> contents() const { return contents_; }
    // Fills `into` from `offset` on; the count read, short at the end of the file or on an error.
    std::size_t read(std::uint64_t offset, std::span<std::uint8_t> into) const;

private:
    int descriptor_;
    FileStamp stamp_;
    Bytes contents_;
};

struct FontBytes {
    FontBytes() = default;
    FontBytes(SharedBuffer buffer);  // NOLINT(google-explicit-constructor): an embedded program's bytes
    FontBytes(std::shared_ptr<const FontFile> file);  // NOLINT(google-explicit-constructor): a font file's
    std::shared_ptr<const void> owner;
    std::span<const std::uint8_t> data;   // the bytes in memory (a file's read whole), or empty for a file read on demand
    std::shared_ptr<const FontFile> file;  // the file the bytes come from, or null for an embedded program
    explicit operator bool() const { return !data.empty() || file; }
    std::uint64_t size() const { return file ? file->size() : data.size(); }
    // Fills `into` from `offset` on, from memory or the file; the count read.
    std::size_t read(std::uint64_t offset, std::span<std::uint8_t> into) const;
    // The `length` bytes at `offset`, or nothing when they cannot all be read.
    std::optional<Bytes> read_part(std::uint64_t offset, std::uint64_t length) const;
};

// Font files up to this size are read whole when they are opened.
inline constexpr std::uint64_t kWholeFontFileBytes = 4 << 20;

// The regular file at `path` (links followed), read whole when it has at most `whole_up_to` bytes,
// else opened for reading on demand; nothing when it is no regular file, cannot be opened or read,
// is empty, or is larger than `max_size` bytes.
std::optional<FontBytes> open_font_file(const std::string& path, std::uint64_t max_size, std::uint64_t whole_up_to = kWholeFontFileBytes);

}  // namespace weft

#pragma once
// A font program's bytes, kept alive by their owner for as long as a face reads them: the decoded
// stream of an embedded program, or a font file. A file is neither read whole nor mapped: it is
// held open and read a part at a time where a face or a lookup asks, so a large collection costs
// only the tables used, and a file cut short meanwhile gives short reads, never a fault.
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

// An open regular font file.
class FontFile {
public:
    FontFile(int descriptor, FileStamp stamp) : descriptor_(descriptor), stamp_(stamp) {}
    ~FontFile();
    FontFile(const FontFile&) = delete;
    FontFile& operator=(const FontFile&) = delete;
    // Its size when it was opened.
    std::uint64_t size() const { return stamp_.size; }
    const FileStamp& stamp() const { return stamp_; }
    // Fills `into` from `offset` on; the count read, short at the end of the file or on an error.
    std::size_t read(std::uint64_t offset, std::span<std::uint8_t> into) const;

private:
    int descriptor_;
    FileStamp stamp_;
};

struct FontBytes {
    FontBytes() = default;
    FontBytes(SharedBuffer buffer);  // NOLINT(google-explicit-constructor): an embedded program's bytes
    FontBytes(std::shared_ptr<const FontFile> file);  // NOLINT(google-explicit-constructor): a font file's
    std::shared_ptr<const void> owner;
    std::span<const std::uint8_t> data;   // the bytes in memory, or empty for a file
    std::shared_ptr<const FontFile> file;  // the file read on demand, or null for bytes in memory
    explicit operator bool() const { return !data.empty() || file; }
    std::uint64_t size() const { return file ? file->size() : data.size(); }
    // Fills `into` from `offset` on, from memory or the file; the count read.
    std::size_t read(std::uint64_t offset, std::span<std::uint8_t> into) const;
    // The `length` bytes at `offset`, or nothing when they cannot all be read.
    std::optional<Bytes> read_part(std::uint64_t offset, std::uint64_t length) const;
};

// The regular file at `path` (links followed), opened for reading on demand; nothing when it is
// no regular file, cannot be opened, is empty, or is larger than `max_size` bytes.
std::optional<FontBytes> open_font_file(const std::string& path, std::uint64_t max_size);

}  // namespace weft

/*
 * Holds the state of one opened document as plain members and shared pointers. Copying a
 * PdfDocument copies the pointers, so the copies go on using the same caches, failure records and
 * warnings, while a pointer replaced in one copy leaves the others as they were. The caches can be
 * filled through a const document, since the pointer is const and not what it points to; each
 * carries its own mutex, to be held while its map or total is touched.
 */
#pragma once
// The opened document: file bytes, cross-reference index, trailer, warnings and per-document caches.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cos/document/poison_mutex.hpp"
#include "cos/document/xref.hpp"
#include "cos/object.hpp"
#include "cos/parser/indirect.hpp"
#include "pdf_limits.hpp"

namespace weft {

struct SecurityHandler;
struct ObjectStream;

using SharedObject = std::shared_ptr<const PdfObject>;
using LoadResult = PdfResult<SharedObject>;

// The result may be an error as well as an object, so a failed load can be held like a successful
// one.
struct CacheEntry {
    LoadResult result;
    std::uint64_t weight = 0;
};

struct ObjectCache {
    PoisonableMutex mutex;
    std::unordered_map<std::uint32_t, CacheEntry> entries;
    std::uint64_t total_weight = 0;
};

// Keyed by the object number of the stream itself, not of its members. The shared pointer lets a
// reader go on using a stream after its slot has been dropped.
struct ObjectStreamCache {
    struct Slot {
        std::shared_ptr<const ObjectStream> stream;
        std::uint64_t weight = 0;
    };
    PoisonableMutex mutex;
    std::unordered_map<std::uint32_t, Slot> streams;
    std::uint64_t total_weight = 0;
};

// Object streams whose decode failed, so that each further member does not decode them again.
struct FailedObjectStreams {
    PoisonableMutex mutex;
    std::unordered_map<std::uint32_t, PdfError> errors;
};

struct NotFoundNumbers {
    PoisonableMutex mutex;
    std::unordered_set<std::uint32_t> numbers;
};

// Where each object number's headers ("N G obj" after white space) stand in the file, ascending;
// built by the first whole-file search and used by every later one.
struct HeaderPositions {
    // Threads that share the document wait here for a single build.
    std::once_flag built;
    std::unordered_map<std::uint32_t, std::vector<std::uint64_t>> positions;
};

struct ScannedPlace {
    std::uint64_t offset = 0;
    std::uint16_t generation = 0;
};
using ScannedHeaderMap = std::map<std::uint32_t, ScannedPlace>;

// The members start out non-null except `buffer` and `security_handler`, which need a check before
// use.
struct PdfDocument {
    PdfDictionary trailer;
    std::string version;
    std::optional<std::uint32_t> encrypt_object;
    SharedBuffer buffer;
    std::shared_ptr<const EndstreamIndex> endstream_index = std::make_shared<EndstreamIndex>();
    std::shared_ptr<const XrefIndex> xref_index = std::make_shared<const XrefIndex>(XrefMapIndex{});
    std::shared_ptr<const ScannedHeaderMap> scanned_header_map = std::make_shared<const ScannedHeaderMap>();
    std::shared_ptr<std::vector<std::string>> warnings = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<ObjectCache> object_cache = std::make_shared<ObjectCache>();
    std::shared_ptr<ObjectStreamCache> object_stream_cache = std::make_shared<ObjectStreamCache>();
    std::shared_ptr<FailedObjectStreams> failed_object_streams = std::make_shared<FailedObjectStreams>();
    std::shared_ptr<const std::unordered_set<std::uint32_t>> exempt_objects =
        std::make_shared<const std::unordered_set<std::uint32_t>>();
    std::shared_ptr<NotFoundNumbers> not_found_numbers = std::make_shared<NotFoundNumbers>();
    std::shared_ptr<HeaderPositions> header_positions = std::make_shared<HeaderPositions>();
    std::uint64_t decode_limit = kMaxDocumentDecodeBytes;
    std::uint64_t header_offset = 0;
    std::shared_ptr<const SecurityHandler> security_handler;
    // Starts at 1 because PDF reserves object number 0 for the head of the free list.
    std::uint32_t next_object_number = 1;
    bool rebuilt_without_prev = false;

    // Gives an empty span before a buffer is set, so readers need no null check.
    ByteSpan bytes() const { return buffer ? ByteSpan(*buffer) : ByteSpan(); }
};

}  // namespace weft

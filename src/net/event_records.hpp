#pragma once
// The line and record stage of an event-stream reader: bytes in, records out. Only a line feed ends a
// line (a carriage return just before it is dropped; one anywhere else stays), each complete line must
// be UTF-8, and a blank line hands on the record when its data is not empty. The bytes of a long line
// are scanned once: only the newly arrived bytes are searched for the line's end. A line and a
// record's data are held in memory, so each is capped, and memory that cannot be had for them ends the
// stream with "out of memory".
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace tw::net {

inline constexpr const char* kStreamNotUtf8 = "stream did not contain valid UTF-8";
inline constexpr std::size_t kMaxStreamLineBytes = std::size_t{16} << 20;
inline constexpr std::size_t kMaxStreamRecordBytes = std::size_t{16} << 20;
inline constexpr const char* kStreamLineTooLong = "stream line longer than 16777216 bytes";
inline constexpr const char* kStreamRecordTooLarge = "stream record larger than 16777216 bytes";

// A finished record's data, owned by whoever handles it, so that it can be let go of as soon as it has
// been read (before anything made from it is built).
class StreamRecord {
 public:
  StreamRecord() = default;
  StreamRecord(std::vector<char> bytes, std::size_t begin) : bytes_(std::move(bytes)), begin_(begin) {}
  explicit StreamRecord(std::string_view data) : bytes_(data.begin(), data.end()) {}
  StreamRecord(StreamRecord&&) noexcept = default;
  StreamRecord& operator=(StreamRecord&&) noexcept = default;
  ~StreamRecord() { let_go(); }

  std::string_view data() const { return {bytes_.data() + begin_, bytes_.size() - begin_}; }
  // The memory it takes.
  std::size_t held_bytes() const { return bytes_.capacity(); }
  // Frees its memory (a large record's given back to the system, as the splitter does with its large
  // buffers); answers how much that was.
  std::size_t let_go();

 private:
  std::vector<char> bytes_;
  std::size_t begin_ = 0;  // where the data starts in `bytes_`
};

class EventRecordSplitter {
 public:
  // Calls `on_record(event, record)` for every record the bytes finish; `event` lives for that call,
  // the record is the callee's.
  // Fails on a line that is not UTF-8, a line longer than kMaxStreamLineBytes or a record whose data
  // grows past kMaxStreamRecordBytes; the splitter is then worthless.
  template <class OnRecord>
  Status feed(std::string_view bytes, OnRecord&& on_record) {
    while (!bytes.empty()) {
      auto end = bytes.find('\n');
      std::string_view line = bytes.substr(0, end);
      if (partial_.size() + line.size() > kMaxStreamLineBytes + 1) return fail(kStreamLineTooLong);
      if (end == std::string_view::npos) return keep_partial(bytes);
      if (!partial_.empty()) {
        if (auto kept = keep_partial(line); !kept) return kept;
        line = std::string_view(partial_.data(), partial_.size());
      }
      bytes.remove_prefix(end + 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.size() > kMaxStreamLineBytes) return fail(kStreamLineTooLong);
      auto ready = take_line(line);
      partial_.clear();
      if (!ready) return fail(std::move(ready.error()));
      if (*ready) hand_on(on_record);
    }
    return {};
  }

  // The bytes it keeps: the line and the record being built, and room kept for the next ones (not a
  // record it has handed on).
  std::size_t held_bytes() const { return partial_.capacity() + data_.capacity(); }
  // The most feeding it a piece of `piece_bytes` may add to what it holds: the line buffer grown by
  // half (at least by the piece) and the record's data grown to twice its size (at least by the piece).
  std::size_t growth_by(std::size_t piece_bytes) const {
    return std::max(piece_bytes, partial_.size() / 2) + std::max(piece_bytes, data_.size());
  }

  // The end of the body: a last line without a line feed still counts, then the record being built is
  // handed on when its data is not empty.
  template <class OnRecord>
  Status finish(OnRecord&& on_record) {
    if (!partial_.empty()) {
      std::string_view line(partial_.data(), partial_.size());
      if (line.back() == '\r') line.remove_suffix(1);
      if (line.size() > kMaxStreamLineBytes) return fail(kStreamLineTooLong);
      auto ready = take_line(line);
      partial_.clear();
      if (!ready) return fail(std::move(ready.error()));
      if (*ready) {
        hand_on(on_record);
        return {};
      }
    }
    if (has_data()) hand_on(on_record);
    return {};
  }

 private:
  // Grows by half rather than doubling: a line of many megabytes then stays in memory the allocator
  // reuses, instead of fresh pages for every long line. Memory that cannot be had is "out of memory".
  Status keep_partial(std::string_view bytes);

  // Applies one line (the whole of it, or a view into `partial_`) to the record being built: true when
  // a blank line finished a record with data, an error when the line is not UTF-8, the record's data
  // would grow too large or its memory cannot be had.
  Result<bool> take_line(std::string_view line);
  Status append_data(std::string_view value);
  bool has_data() const { return data_.size() > data_begin_; }

  template <class OnRecord>
  void hand_on(OnRecord& on_record) {
    on_record(std::string_view(event_), StreamRecord(std::exchange(data_, {}), std::exchange(data_begin_, 0)));
    event_ = "message";
    let_go_of_large_buffers();
  }
  // Between records a stream keeps only a small line buffer: many streams that once had a large record
  // would otherwise keep that much memory each. (The record's own buffer went with it.)
  void let_go_of_large_buffers();

  std::vector<char> partial_;
  std::string event_ = "message";
  std::vector<char> data_;
  std::size_t data_begin_ = 0;  // where the record's data starts in `data_`
};

}  // namespace tw::net

#include "net/event_records.hpp"

#include <algorithm>

#include "core/allocation_failure.hpp"
#include "core/freed_memory.hpp"
#include "core/unicode.hpp"

namespace tw::net {

Status EventRecordSplitter::keep_partial(std::string_view bytes) {
  return answer_allocation_failure([&]() -> Status {
    std::size_t needed = partial_.size() + bytes.size();
    if (needed > partial_.capacity()) partial_.reserve(std::max(needed, partial_.size() + partial_.size() / 2));
    partial_.insert(partial_.end(), bytes.begin(), bytes.end());
    return {};
  });
}

// The first value of a record that arrived over several reads takes over the line's buffer, where it
// stays: a data line of many megabytes is then not copied again.
Status EventRecordSplitter::append_data(std::string_view value) {
  if (data_.size() - data_begin_ + value.size() > kMaxStreamRecordBytes) return fail(kStreamRecordTooLarge);
  const char* base = partial_.data();
  bool in_partial = !partial_.empty() && value.data() >= base && value.data() <= base + partial_.size();
  if (has_data() || !in_partial) {
    data_.insert(data_.end(), value.begin(), value.end());
    return {};
  }
  data_begin_ = static_cast<std::size_t>(value.data() - base);
  data_.swap(partial_);
  data_.resize(data_begin_ + value.size());
  return {};
}

std::size_t StreamRecord::let_go() {
  std::size_t freed = bytes_.capacity();
  std::vector<char>().swap(bytes_);
  begin_ = 0;
  freed_in_bulk(freed);
  return freed;
}

// A fresh vector takes the buffer's place: assigning `{}` would only empty it, keeping its memory.
void EventRecordSplitter::let_go_of_large_buffers() {
  constexpr std::size_t kKeptBufferBytes = std::size_t{1} << 20;
  if (!partial_.empty() || partial_.capacity() <= kKeptBufferBytes) return;
  std::size_t let_go = partial_.capacity();
  std::vector<char>().swap(partial_);
  freed_in_bulk(let_go);
}

Result<bool> EventRecordSplitter::take_line(std::string_view line) {
  return answer_allocation_failure([&]() -> Result<bool> {
    if (!is_valid_utf8(line)) return fail(kStreamNotUtf8);
    if (line.empty()) {
      bool ready = has_data();
      if (!ready) {
        event_ = "message";
        data_.clear();
        data_begin_ = 0;
      }
      return ready;
    }
    if (line.starts_with("event:")) {
      event_ = trim_white_space(line.substr(6));
    } else if (line.starts_with("data:")) {
      if (auto appended = append_data(trim_white_space(line.substr(5))); !appended) return fail(std::move(appended.error()));
    }
    return false;
  });
}

}  // namespace tw::net

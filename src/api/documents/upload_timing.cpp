/*
 * Keeps the process-wide upload waits behind a mutex and works out time-outs from byte counts.
 * Callers get a copy, so a wait already running keeps the values it began with.
 */
#include "api/documents/upload_timing.hpp"

#include <algorithm>
#include <limits>
#include <mutex>

namespace tw::documents {
namespace {

std::mutex timing_mutex;
UploadTiming current_timing;

std::uint32_t seconds_for(std::uint64_t base, std::uint64_t bytes, std::uint64_t bytes_per_second) {
  // Capped before narrowing, so a huge size gives the longest time-out and not a wrapped, short
  // one.
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(base + bytes / bytes_per_second, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

UploadTiming upload_timing() {
  std::lock_guard lock(timing_mutex);
  return current_timing;
}

void set_upload_timing_for_test(const UploadTiming& timing) {
  std::lock_guard lock(timing_mutex);
  current_timing = timing;
}

// For 1,234,567 bytes this gives 600 + 24 = 624 s; as a single part, 60 + 61 = 121 s.
std::uint32_t direct_upload_timeout_s(std::uint64_t bytes) { return seconds_for(600, bytes, 50'000); }
std::uint32_t part_timeout_s(std::uint64_t bytes) { return seconds_for(60, bytes, 20'000); }

}  // namespace tw::documents

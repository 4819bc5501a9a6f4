#pragma once
// The waits and time-outs of uploads: the direct upload's stall watch, the retry waits of the chunked
// upload, and the per-request time-outs that grow with the bytes sent.
#include <array>
#include <chrono>
#include <cstdint>

namespace tw::documents {

struct UploadTiming {
  std::chrono::milliseconds stall_poll{5'000};   // how long the waiting loop waits before each stall check
  std::chrono::milliseconds stall_limit{45'000}; // idle time beyond which the direct upload is stalled
  std::array<std::chrono::milliseconds, 3> retry_delays{std::chrono::milliseconds(0), std::chrono::milliseconds(2'000),
                                                        std::chrono::milliseconds(6'000)};  // before each attempt
};

UploadTiming upload_timing();
// Test seam: scaled waits, so stalls and retries can be tested in moments.
void set_upload_timing_for_test(const UploadTiming& timing);

// 600 s plus 1 s for every full 50,000 bytes.
std::uint32_t direct_upload_timeout_s(std::uint64_t bytes);
// 60 s plus 1 s for every full 20,000 bytes of the part.
std::uint32_t part_timeout_s(std::uint64_t bytes);

}  // namespace tw::documents

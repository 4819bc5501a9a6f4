/*
 * Finds table-like stacks of lines and sets their `stacked` mark. Lines are first grouped by item
 * count and rounded edges and height, then each large enough group is sorted by y0 and cut into
 * runs of touching lines. Marks are only set, never cleared.
 */
#include "stacked_lines.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_map>

#include "float_order.h"

namespace leafmill::text::detail {

namespace {

constexpr std::uint64_t kMinItems = 8;
constexpr std::size_t kMinStack = 4;

struct StackKey {
  std::uint64_t count;
  std::int64_t x0;
  std::int64_t x1;
  std::int64_t height;
  bool operator==(const StackKey&) const = default;
};

struct StackKeyHash {
  std::size_t operator()(const StackKey& key) const {
    std::uint64_t h = key.count;
    for (const std::int64_t part : {key.x0, key.x1, key.height}) {
      h = (h ^ static_cast<std::uint64_t>(part)) * 0x100000001B3ull;
      h ^= h >> 31;
    }
    return static_cast<std::size_t>(h);
  }
};

// Eighths of a unit, rounded half away from zero, saturating.
std::int64_t quantize(float value) {
  // The limits are tested before the cast, which is undefined for a float out of range. 10.05
  // becomes 80 and 10.07 becomes 81, so close values can still part. NaN passes both tests and
  // must be kept out by the caller.
  const float scaled = std::round(value * 8.0f);
  if (scaled >= 9223372036854775808.0f) return std::numeric_limits<std::int64_t>::max();
  if (scaled < -9223372036854775808.0f) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(scaled);
}

bool finite_box(const Box& box) {
  return std::isfinite(box.x0) && std::isfinite(box.y0) && std::isfinite(box.x1) &&
         std::isfinite(box.y1);
}

void mark_contiguous_runs(std::vector<TextLine>& lines, std::vector<std::size_t>& group) {
  std::stable_sort(group.begin(), group.end(), [&](std::size_t a, std::size_t b) {
    return total_order_key(lines[a].bbox.y0) < total_order_key(lines[b].bbox.y0);
  });
  std::size_t run_start = 0;
  // k runs one past the end so that the last run is closed too.
  for (std::size_t k = 1; k <= group.size(); ++k) {
    bool contiguous = false;
    if (k < group.size()) {
      const Box& prev = lines[group[k - 1]].bbox;
      const Box& next = lines[group[k]].bbox;
      // The gap or overlap may be at most a twentieth of the upper line's height: 0.5 for a height
      // of 10.
      contiguous = std::fabs(next.y0 - prev.y1) <= 0.05f * (prev.y1 - prev.y0);
    }
    if (contiguous) continue;
    if (k - run_start >= kMinStack) {
      for (std::size_t r = run_start; r < k; ++r) lines[group[r]].stacked = 1;
    }
    run_start = k;
  }
}

}  // namespace

void mark_stacked_lines(std::vector<TextLine>& lines) {
  std::unordered_map<StackKey, std::vector<std::size_t>, StackKeyHash> groups;
  for (std::size_t id = 0; id < lines.size(); ++id) {
    const TextLine& line = lines[id];
    // A line with extra ranges or an inverted range counts as 0 items and so is left out.
    const std::uint64_t count =
        !line.extra_ranges.empty() || line.end < line.first ? 0 : line.end - line.first;
    if (count < kMinItems || !finite_box(line.bbox)) continue;
    const StackKey key{count, quantize(line.bbox.x0), quantize(line.bbox.x1),
                       quantize(line.bbox.y1 - line.bbox.y0)};
    groups[key].push_back(id);
  }
  for (auto& [key, group] : groups) {
    if (group.size() >= kMinStack) mark_contiguous_runs(lines, group);
  }
}

}  // namespace leafmill::text::detail

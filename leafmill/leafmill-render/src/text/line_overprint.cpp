#include "line_overprint.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace leafmill::text::detail {

namespace {

constexpr std::size_t kMaxComparisons = 32;
constexpr std::size_t kNoLine = std::numeric_limits<std::size_t>::max();

struct CellKey {
  std::uint64_t text_hash;
  std::int32_t cell_x;
  std::int32_t cell_y;
  bool operator==(const CellKey&) const = default;
};

// Seeded once per thread so that crafted texts cannot force collisions; no result depends on it.
std::uint64_t thread_hash_seed() {
  thread_local const std::uint64_t seed = [] {
    std::random_device device;
    return (std::uint64_t{device()} << 32) ^ device();
  }();
  return seed;
}

struct CellKeyHash {
  std::size_t operator()(const CellKey& key) const {
    std::uint64_t h = key.text_hash ^ thread_hash_seed();
    h ^= (std::uint64_t{static_cast<std::uint32_t>(key.cell_x)} << 32) |
         static_cast<std::uint32_t>(key.cell_y);
    h *= 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};

// Equal texts in equal order hash alike.
std::uint64_t line_text_hash(const KeptItems& kept, const TextLine& line) {
  std::uint64_t hash = 0;
  for (std::size_t p = line.first; p < line.end; ++p) hash = mix_word(hash, kept.text_keys[p]);
  return hash;
}

// The newest surviving line of each key, in one block of slots found by linear probing; room for
// twice the keyed lines keeps every probe short and some slot free.
class NewestLines {
 public:
  explicit NewestLines(std::size_t line_count) {
    std::size_t room = 16;
    while (room < 2 * line_count) room *= 2;
    slots_.resize(room);
  }

  // The newest line of `key`; kNoLine when there is none.
  std::size_t find(const CellKey& key) const { return slots_[slot_of(key)].line; }

  // Makes `line` the newest of `key`; returns the line it follows, kNoLine when it is the first.
  std::size_t replace(const CellKey& key, std::size_t line) {
    Slot& slot = slots_[slot_of(key)];
    const std::size_t previous = slot.line;
    slot.key = key;
    slot.line = line;
    return previous;
  }

 private:
  struct Slot {
    CellKey key{};
    std::size_t line = kNoLine;
  };

  // The slot that holds `key`, or the free one where it goes.
  std::size_t slot_of(const CellKey& key) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = CellKeyHash{}(key) & mask;
    while (slots_[at].line != kNoLine && !(slots_[at].key == key)) at = (at + 1) & mask;
    return at;
  }

  std::vector<Slot> slots_;
};

std::int32_t saturating_cell(float value) {
  const float floored = std::floor(value);
  if (std::isnan(floored)) return 0;
  if (floored >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
  if (floored < -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(floored);
}

std::int32_t saturating_add(std::int32_t value, std::int32_t delta) {
  const std::int64_t sum = std::int64_t{value} + delta;
  if (sum > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (sum < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(sum);
}

bool is_earlier_copy(const KeptItems& kept, const TextLine& earlier, const TextLine& line) {
  if (earlier.end - earlier.first != line.end - line.first) return false;
  for (std::size_t k = 0; k < line.end - line.first; ++k) {
    const std::size_t w = earlier.first + k;
    const std::size_t c = line.first + k;
    const float tol = 0.2f * kept.height(c);
    if (kept.texts[w] != kept.texts[c] ||
        !(std::fabs(kept.boxes[w].x0 - kept.boxes[c].x0) < tol) ||
        !(std::fabs(kept.boxes[w].y0 - kept.boxes[c].y0) < tol)) {
      return false;
    }
  }
  return true;
}

// Moves line i to the front part of survivors.
void keep_line(std::vector<TextLine>& lines, std::size_t i, std::size_t& survivors) {
  if (i != survivors) lines[survivors] = std::move(lines[i]);
  ++survivors;
}

}  // namespace

void remove_overprinted_lines(const KeptItems& kept, std::vector<TextLine>& lines) {
  // Lines of one item are never keyed: room only for the others.
  const auto keyed = static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(), [](const TextLine& line) { return line.end - line.first >= 2; }));
  NewestLines newest(keyed);
  std::vector<std::size_t> previous_same_key;
  previous_same_key.reserve(lines.size());
  std::size_t survivors = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    TextLine& line = lines[i];
    if (line.end - line.first < 2) {
      previous_same_key.push_back(kNoLine);
      keep_line(lines, i, survivors);
      continue;
    }
    const float cell = 0.2f * line.height;
    const CellKey key{line_text_hash(kept, line), saturating_cell(kept.boxes[line.first].x0 / cell),
                      saturating_cell(kept.boxes[line.first].y0 / cell)};
    std::size_t budget = kMaxComparisons;
    bool copy = false;
    for (std::int32_t dx = -1; dx <= 1 && !copy && budget > 0; ++dx) {
      for (std::int32_t dy = -1; dy <= 1 && !copy && budget > 0; ++dy) {
        const CellKey probe{key.text_hash, saturating_add(key.cell_x, dx),
                            saturating_add(key.cell_y, dy)};
        for (std::size_t w = newest.find(probe); w != kNoLine && budget > 0; w = previous_same_key[w]) {
          --budget;
          if (is_earlier_copy(kept, lines[w], line)) {
            copy = true;
            break;
          }
        }
      }
    }
    if (copy) continue;
    previous_same_key.push_back(newest.replace(key, survivors));
    keep_line(lines, i, survivors);
  }
  lines.resize(survivors);
}

}  // namespace leafmill::text::detail

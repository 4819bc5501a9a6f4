#include "word_spaces.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "float_order.h"

namespace leafmill::text::detail {

namespace {

bool same_leader_text(const KeptItems& kept, std::size_t a, std::size_t b) {
  return kept.texts[a] == kept.texts[b];
}

// Both neighbours belong to a run of five or more equal leader items (dots, dashes, rules).
bool in_leader_run(const KeptItems& kept, const std::vector<std::size_t>& order, std::size_t i) {
  const std::size_t prev = order[i - 1];
  if (!kept.traits[prev].leader_like || !same_leader_text(kept, prev, order[i])) return false;
  std::size_t further = 0;
  for (std::size_t k = 1; k <= 3 && i - 1 >= k && same_leader_text(kept, order[i - 1 - k], prev);
       ++k) {
    ++further;
  }
  for (std::size_t k = 1; k <= 3 && i + k < order.size() && same_leader_text(kept, order[i + k], prev);
       ++k) {
    ++further;
  }
  return further >= 3;
}

// The gap before each ordered item that has one, and the sample of those outside leader runs.
void measure_gaps(const KeptItems& kept, const std::vector<std::size_t>& order,
                  WordSpaceScratch& scratch) {
  scratch.gaps.resize(order.size());
  scratch.sample.clear();
  float right = -kInfinity;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const std::size_t p = order[i];
    const Box& box = kept.boxes[p];
    if (kept.is_base(p)) {
      const float gap = box.x0 - right;
      scratch.gaps[i] = gap;
      if (i > 0 && !in_leader_run(kept, order, i)) scratch.sample.push_back(total_order_key(gap));
      right = box.x1;
      continue;
    }
    // A mark that runs on into the next glyph moves the right edge.
    if (p + 1 < kept.size() &&
        std::fabs(kept.boxes[p + 1].x0 - box.x1) <= 0.05f * kept.height(p) && right < box.x1) {
      right = box.x1;
    }
  }
}

float typical_gap(std::vector<std::uint32_t>& sample) {
  if (sample.empty()) return 0;
  const auto nth = sample.begin() + static_cast<std::ptrdiff_t>(sample.size() / 3);
  std::nth_element(sample.begin(), nth, sample.end());
  const float gap = from_total_order_key(*nth);
  return gap > 0 ? gap : 0;
}

}  // namespace

void decide_word_spaces(const KeptItems& kept, const std::vector<std::size_t>& order,
                        float line_height, const std::vector<std::size_t>& cluster_breaks,
                        WordSpaceScratch& scratch, std::vector<std::uint8_t>& flags) {
  flags.assign(order.size(), 0);
  measure_gaps(kept, order, scratch);
  const float threshold = typical_gap(scratch.sample) + 0.15f * line_height;
  // The lists are read through views made once: a flag is a byte, which may alias anything, so
  // each flag written would otherwise have every list's place read again.
  const std::span<const std::size_t> ordered(order);
  const std::span<const std::size_t> anchors(kept.anchor_of);
  const std::span<const TextTraits> traits(kept.traits);
  const std::span<const float> gaps(scratch.gaps);
  const std::span<std::uint8_t> out(flags);
  for (std::size_t i = 1; i < ordered.size(); ++i) {
    const std::size_t p = ordered[i];
    if (anchors[p] != p) continue;  // a mark: no gap before it
    const float g = gaps[i];
    const TextTraits& before = traits[anchors[ordered[i - 1]]];
    const TextTraits& after = traits[p];
    const bool tight_cjk = before.has_wide_cjk && after.has_wide_cjk && g < 0.5f * line_height;
    const bool tight_mark = (before.tight_marks || after.tight_marks) && g < 0.6f * line_height;
    const bool forced = std::binary_search(cluster_breaks.begin(), cluster_breaks.end(), p);
    out[i] = !tight_cjk && !tight_mark && (forced || g > threshold) && !before.blank &&
             !after.blank && !before.ends_blank && !after.starts_blank;
  }
}

}  // namespace leafmill::text::detail

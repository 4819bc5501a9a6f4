#include "line_merging.h"

#include <cmath>
#include <limits>
#include <optional>

#include "float_order.h"
#include "line_geometry.h"
#include "merge_candidates.h"

namespace leafmill::text::detail {

namespace {

class FragmentMerger {
 public:
  FragmentMerger(std::vector<TextLine>& lines, LayoutWork& work)
      : lines_(lines), alive_(lines.size(), 1), index_(lines), work_(work) {}

  void run() {
    do {
      merge_side_by_side();
    } while (merge_scripts() && !work_.stopped());
    std::size_t kept = 0;
    for (std::size_t id = 0; id < lines_.size(); ++id) {
      if (!alive_[id]) continue;
      if (id != kept) lines_[kept] = std::move(lines_[id]);
      ++kept;
    }
    lines_.resize(kept);
  }

 private:
  // A restart after a merge of S into D meets first the earlier targets, of which only the pairs
  // with the grown D can have changed, then D's own scan from the start; the later targets that
  // were scanned before can only have gained the grown line as a source, and the targets after
  // them come next with full scans. This walks exactly that sequence.
  void merge_side_by_side() {
    for (std::size_t next = 0; next < lines_.size() && !work_.stopped();) {
      std::size_t target = next++;
      std::optional<std::size_t> source = first_source_for(target);
      for (;;) {
        while (source) {
          absorb(target, *source);
          if (const auto earlier = first_target_taking(target, 0, target)) {
            source = target;
            target = *earlier;
          } else {
            source = first_source_for(target);
          }
        }
        const auto later = first_target_taking(target, target + 1, next);
        if (!later) break;
        source = target;
        target = *later;
      }
    }
  }

  // Script lines in line order: each goes into the nearest wider line that can take it.
  bool merge_scripts() {
    bool merged = false;
    for (std::size_t id = 0; id < lines_.size() && !work_.stopped(); ++id) {
      if (!index_.contains(id)) continue;
      const TextLine& source = lines_[id];
      const float center = center_y(source.bbox);
      std::optional<std::size_t> best;
      float best_distance = 0;
      // A target passes only when the source is at least 0.45 of its height and the centres
      // differ by less than 0.7 of it: less than 1.56 source heights; the boxes are then less
      // than 1.2 of its height apart across: less than 2.67 source heights.
      index_.for_each_near(source, 2.0 * source.height, 3.0 * source.height, work_, [&](std::size_t candidate) {
        if (candidate == id || !script_merge_fits(source, lines_[candidate])) return;
        const float distance = std::fabs(center_y(lines_[candidate].bbox) - center);
        if (!best || distance < best_distance || (distance == best_distance && candidate < *best)) {
          best = candidate;
          best_distance = distance;
        }
      });
      if (best) {
        absorb(*best, id);
        merged = true;
      }
    }
    return merged;
  }

  void absorb(std::size_t target, std::size_t source) {
    merge_line(lines_[target], lines_[source]);
    alive_[source] = 0;
    index_.erase(source);
    index_.update(target, lines_[target]);
  }

  // The first line in line order that can be merged into `target`. A pair passes only when the
  // centres differ by less than 0.3 of the smaller height, so at most 0.3 of the target's, and the
  // boxes lie less than 8 of it apart across.
  std::optional<std::size_t> first_source_for(std::size_t target) {
    if (!index_.contains(target)) return std::nullopt;
    const TextLine& line = lines_[target];
    std::optional<std::size_t> first;
    index_.for_each_near(line, 0.3f * line.height, 8.0 * line.height, work_, [&](std::size_t candidate) {
      if (candidate != target && (!first || candidate < *first) &&
          side_by_side_mergeable(line, lines_[candidate])) {
        first = candidate;
      }
    });
    return first;
  }

  // The first target in [from, to) in line order that can take `source`.
  std::optional<std::size_t> first_target_taking(std::size_t source, std::size_t from,
                                                 std::size_t to) {
    if (!index_.contains(source)) return std::nullopt;
    const TextLine& line = lines_[source];
    std::optional<std::size_t> first;
    index_.for_each_near(line, 0.3f * line.height, 8.0 * line.height, work_, [&](std::size_t candidate) {
      if (candidate >= from && candidate < to && candidate != source &&
          (!first || candidate < *first) && side_by_side_mergeable(lines_[candidate], line)) {
        first = candidate;
      }
    });
    return first;
  }

  std::vector<TextLine>& lines_;
  std::vector<std::uint8_t> alive_;
  MergeCandidates index_;
  LayoutWork& work_;
};

}  // namespace

void merge_line(TextLine& target, const TextLine& source) {
  extend_line(target, source.bbox, source.height);
  target.text_right = max_ignoring_nan(target.text_right, source.text_right);
  target.extra_ranges.emplace_back(source.first, source.end);
  target.extra_ranges.insert(target.extra_ranges.end(), source.extra_ranges.begin(),
                             source.extra_ranges.end());
}

bool side_by_side_mergeable(const TextLine& target, const TextLine& source) {
  if (target.stacked != source.stacked) return false;
  const float m = min_ignoring_nan(target.height, source.height);
  const float g1 = source.bbox.x0 - target.bbox.x1;
  const float g2 = target.bbox.x0 - source.bbox.x1;
  const float gap = max_ignoring_nan(g1, g2);
  const bool ends_in_wide_blanks = std::isfinite(target.text_right) &&
                                   target.bbox.x1 - target.text_right >= 2.0f * m && 0 <= g1 &&
                                   g1 < 8.0f * m;
  return (gap < 1.2f * m || ends_in_wide_blanks) &&
         std::fabs(center_y(target.bbox) - center_y(source.bbox)) < 0.3f * m &&
         std::fabs(target.height / source.height - 1.0f) < 0.35f;
}

bool script_merge_fits(const TextLine& source, const TextLine& target) {
  const float hs = source.height;
  const float ht = target.height;
  const float ws = width_of(source.bbox);
  return width_of(target.bbox) > ws &&
         max_ignoring_nan(source.bbox.x0 - target.bbox.x1, target.bbox.x0 - source.bbox.x1) <
             1.2f * ht &&
         source.stacked == target.stacked && ws < 3.0f * ht && hs >= 0.45f * ht &&
         (hs < 0.9f * ht || hs <= ht) && script_position_ok(source.bbox, hs, target.bbox, ht);
}

void merge_line_fragments(std::vector<TextLine>& lines, LayoutWork& work) {
  FragmentMerger(lines, work).run();
}

}  // namespace leafmill::text::detail

#include "line_merging.h"

#include <cmath>
#include <limits>
#include <optional>
#include <set>

#include "float_order.h"
#include "line_geometry.h"

namespace leafmill::text::detail {

namespace {

// A line whose centre or height is not finite fails every merge test, as target and as source.
bool can_merge(const TextLine& line) {
  return std::isfinite(center_y(line.bbox)) && std::isfinite(line.height);
}

// The mergeable lines by centre, so that each merge test only meets lines whose centres are
// close enough for it to pass.
class CenterIndex {
 public:
  explicit CenterIndex(const std::vector<TextLine>& lines) : key_(lines.size()) {
    for (std::size_t id = 0; id < lines.size(); ++id) insert(id, lines[id]);
  }

  bool contains(std::size_t id) const { return key_[id].has_value(); }

  void erase(std::size_t id) {
    if (key_[id]) entries_.erase({*key_[id], id});
    key_[id].reset();
  }

  void update(std::size_t id, const TextLine& line) {
    erase(id);
    insert(id, line);
  }

  // Calls visit(id) for every line whose centre lies within `radius` of `center`, and a few more
  // (the window is widened by far more than the rounding of the tests it stands for).
  template <class Visit>
  void for_each_near(float center, double radius, LayoutWork& work, Visit visit) const {
    const double slack = (std::fabs(double{center}) + radius) * 1e-12;
    const double lo = double{center} - radius - slack;
    const double hi = double{center} + radius + slack;
    for (auto at = entries_.lower_bound({lo, 0}); at != entries_.end() && at->first <= hi; ++at) {
      if (work.step()) return;
      visit(at->second);
    }
  }

 private:
  void insert(std::size_t id, const TextLine& line) {
    if (!can_merge(line)) return;
    key_[id] = double{center_y(line.bbox)};
    entries_.insert({*key_[id], id});
  }

  std::set<std::pair<double, std::size_t>> entries_;
  std::vector<std::optional<double>> key_;
};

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
  // with the grown D can have changed, then D's own scan from the start; later targets come next
  // with full scans. This walks exactly that sequence.
  void merge_side_by_side() {
    for (std::size_t target = 0; target < lines_.size() && !work_.stopped(); ++target) {
      std::optional<std::size_t> source = first_source_for(target);
      while (source) {
        absorb(target, *source);
        if (const auto earlier = first_target_taking(target)) {
          source = target;
          target = *earlier;
        } else {
          source = first_source_for(target);
        }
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
      // differ by less than 0.7 of it: less than 1.56 source heights.
      index_.for_each_near(center, 2.0 * source.height, work_, [&](std::size_t candidate) {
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
  // centres differ by less than 0.3 of the smaller height, so at most 0.3 of the target's.
  std::optional<std::size_t> first_source_for(std::size_t target) const {
    if (!index_.contains(target)) return std::nullopt;
    const TextLine& line = lines_[target];
    std::optional<std::size_t> first;
    index_.for_each_near(center_y(line.bbox), 0.3f * line.height, work_, [&](std::size_t candidate) {
      if (candidate != target && (!first || candidate < *first) &&
          side_by_side_mergeable(line, lines_[candidate])) {
        first = candidate;
      }
    });
    return first;
  }

  // The first target before `source` in line order that can take it.
  std::optional<std::size_t> first_target_taking(std::size_t source) const {
    if (!index_.contains(source)) return std::nullopt;
    const TextLine& line = lines_[source];
    std::optional<std::size_t> first;
    index_.for_each_near(center_y(line.bbox), 0.3f * line.height, work_, [&](std::size_t candidate) {
      if (candidate < source && (!first || candidate < *first) &&
          side_by_side_mergeable(lines_[candidate], line)) {
        first = candidate;
      }
    });
    return first;
  }

  std::vector<TextLine>& lines_;
  std::vector<std::uint8_t> alive_;
  CenterIndex index_;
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

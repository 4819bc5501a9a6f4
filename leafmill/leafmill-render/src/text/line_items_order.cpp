/*
 * Puts the items of one line, gathered from its own range and the ranges merged into it, into
 * reading order. Ranges made only of very thin items are set aside, and the others are ordered
 * first. If items of different wide ranges overlap horizontally, those ranges form a cluster that
 * is read one range after the other instead of being interleaved by x. The thin items are then
 * slotted in by their anchor's left edge. The scratch object carries state between the steps: the
 * sweep fills the parent links that the clustering reads, so the sweep has to run first.
 */
#include "line_items_order.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "float_order.h"
#include "line_geometry.h"

namespace leafmill::text::detail {

namespace {

// Anchor order: anchor x in the total order, then the anchor, then the position. A mark sorts
// right after its base.
std::tuple<std::uint32_t, std::size_t, std::size_t> anchor_key(const KeptItems& kept, std::size_t p) {
  const std::size_t anchor = kept.anchor(p);
  // The x enters as an integer key, so a NaN coordinate still compares consistently, which
  // std::sort needs from its comparator.
  return {total_order_key(kept.boxes[anchor].x0), anchor, p};
}

auto anchor_order(const KeptItems& kept) {
  return [&kept](std::size_t a, std::size_t b) { return anchor_key(kept, a) < anchor_key(kept, b); };
}

// Sorts positions by anchor; a line's items mostly come in that order already, and the order is
// total (positions break ties), so a sorted range is left as it is. The check makes each key once.
void sort_by_anchor(const KeptItems& kept, std::vector<std::size_t>::iterator first,
                    std::vector<std::size_t>::iterator last) {
  if (first == last) return;
  auto previous = anchor_key(kept, *first);
  for (auto at = first + 1; at != last; ++at) {
    const auto key = anchor_key(kept, *at);
    // One inversion is enough to send the whole range to the sort.
    if (key < previous) {
      std::sort(first, last, anchor_order(kept));
      return;
    }
    previous = key;
  }
}

// True when no item is wider than a twentieth of its height, so at height 10 the limit is 0.5. A
// NaN width fails the test and makes the range wide. An empty range counts as narrow, so every
// wide range has at least one item, which gather_cluster relies on when it takes a lead.
bool is_narrow(const KeptItems& kept, const ItemRange& range) {
  for (std::size_t p = range.first; p < range.second; ++p) {
    if (!(width_of(kept.boxes[p]) <= 0.05f * kept.height(p))) return false;
  }
  return true;
}

std::size_t find_root(std::vector<std::size_t>& parent, std::size_t node) {
  while (parent[node] != node) {
    // Points the node at its grandparent on the way up, which shortens the chain for later
    // lookups.
    parent[node] = parent[parent[node]];
    node = parent[node];
  }
  return node;
}

// Joins the wide ranges whose items overlap horizontally. Returns false when no two ranges were
// joined. A spent budget joins them all.
bool sweep_overlaps(const KeptItems& kept, LineOrderScratch& s) {
  const auto& pairs = s.pairs;
  s.parent.resize(s.wide.size());
  for (std::size_t r = 0; r < s.parent.size(); ++r) s.parent[r] = r;
  // Bounds the inner loop at 16 steps per item, so 100 items allow 1600 steps, where many long
  // overlapping boxes would otherwise make the sweep quadratic.
  std::size_t budget = 16 * pairs.size();
  bool joined = false;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const auto [a, ra] = pairs[i];
    if (!kept.is_base(a)) continue;
    const Box& box_a = kept.boxes[a];
    for (std::size_t j = i + 1; j < pairs.size(); ++j) {
      const auto [b, rb] = pairs[j];
      const bool base = kept.is_base(b);
      // The pairs are sorted by anchor x, so once a base starts at or beyond the right edge of a,
      // no later base can overlap a. Marks are left out of this test because they are sorted by
      // their base's x, not their own.
      if (base && kept.boxes[b].x0 >= box_a.x1) break;
      if (budget == 0) {
        // Range 0 becomes the root of all, giving a single cluster whatever was joined before.
        std::fill(s.parent.begin(), s.parent.end(), 0);
        return true;
      }
      --budget;
      if (!base) continue;
      const Box& box_b = kept.boxes[b];
      const float ha = kept.height(a);
      const float hb = kept.height(b);
      const std::size_t root_a = find_root(s.parent, ra);
      const std::size_t root_b = find_root(s.parent, rb);
      // Items of one range share a root and are never compared further. A script may overhang its
      // base without that meaning two separate runs of text, so such a pair joins nothing.
      if (root_a == root_b || is_script_of(box_b, hb, box_a, ha) ||
          is_script_of(box_a, ha, box_b, hb)) {
        continue;
      }
      const float overlap = min_ignoring_nan(box_a.x1, box_b.x1) - box_b.x0;
      // Box b starts no further left than a, so the overlap begins at b's left edge. With heights
      // 10 and 8 it must exceed 2 to join the ranges.
      if (overlap > 0.25f * min_ignoring_nan(ha, hb)) {
        s.parent[root_a] = root_b;
        joined = true;
      }
    }
  }
  return joined;
}

// Appends one cluster of several ranges to the gathered list, one sub-line after the other.
void gather_cluster(const KeptItems& kept, const TextLine& line, LineOrderScratch& s,
                    std::size_t first, std::size_t end, LineOrder& result) {
  s.cluster_positions.clear();
  s.sub_lines.clear();
  for (std::size_t c = first; c < end; ++c) {
    const ItemRange& range = s.wide[s.cluster_of[c].second];
    SubLine sub;
    sub.slice_start = s.cluster_positions.size();
    for (std::size_t p = range.first; p < range.second; ++p) s.cluster_positions.push_back(p);
    sub.slice_end = s.cluster_positions.size();
    sort_by_anchor(kept, s.cluster_positions.begin() + sub.slice_start, s.cluster_positions.end());
    sub.range_first = range.first;
    // Taken after the sort, so this is the sub-line's first item in reading order, not necessarily
    // the first of its range.
    sub.lead = s.cluster_positions[sub.slice_start];
    sub.min_x0 = kInfinity;
    sub.max_x1 = -kInfinity;
    for (std::size_t k = sub.slice_start; k < sub.slice_end; ++k) {
      const std::size_t p = s.cluster_positions[k];
      sub.min_x0 = min_ignoring_nan(sub.min_x0, kept.anchor_x(p));
      sub.max_x1 = max_ignoring_nan(sub.max_x1, kept.boxes[p].x1);
    }
    s.sub_lines.push_back(sub);
  }
  std::sort(s.sub_lines.begin(), s.sub_lines.end(), [](const SubLine& a, const SubLine& b) {
    return std::pair(total_order_key(a.min_x0), a.range_first) <
           std::pair(total_order_key(b.min_x0), b.range_first);
  });
  OrderUnit unit{s.gathered.size(), 0, s.sub_lines.front().range_first, kInfinity};
  float reach = -kInfinity;
  for (const SubLine& sub : s.sub_lines) {
    // A break is forced when a sub-line starts more than half a line height left of the furthest
    // right edge so far. With height 10 and reach 100, a start at 20 is below 95 and gets one,
    // while a start at 97 does not. The first sub-line never does, as reach is still minus
    // infinity.
    if (sub.min_x0 < reach - 0.5f * line.height) result.cluster_breaks.push_back(sub.lead);
    s.gathered.insert(s.gathered.end(), s.cluster_positions.begin() + sub.slice_start,
                      s.cluster_positions.begin() + sub.slice_end);
    reach = max_ignoring_nan(reach, sub.max_x1);
    unit.key = std::min(unit.key, sub.range_first);
    unit.x = min_ignoring_nan(unit.x, sub.min_x0);
  }
  unit.end = s.gathered.size();
  s.units.push_back(unit);
}

// Reads the clusters of overlapping ranges one sub-line after the other and places the clusters
// and the remaining single items by their left edges.
void order_clusters(const KeptItems& kept, const TextLine& line, LineOrderScratch& s,
                    LineOrder& result) {
  s.cluster_of.clear();
  for (std::size_t r = 0; r < s.wide.size(); ++r) s.cluster_of.emplace_back(find_root(s.parent, r), r);
  // Sorting by root puts the ranges of one cluster next to each other, which the scan below
  // depends on.
  std::sort(s.cluster_of.begin(), s.cluster_of.end());
  s.gathered.clear();
  s.units.clear();
  for (std::size_t first = 0; first < s.cluster_of.size();) {
    std::size_t end = first + 1;
    while (end < s.cluster_of.size() && s.cluster_of[end].first == s.cluster_of[first].first) ++end;
    if (end - first == 1) {
      const ItemRange& range = s.wide[s.cluster_of[first].second];
      // A range that overlaps no other is split into one unit per item, so its items can still
      // interleave with other ranges and fall on either side of a cluster.
      for (std::size_t p = range.first; p < range.second; ++p) {
        s.units.push_back({s.gathered.size(), s.gathered.size() + 1, p, kept.anchor_x(p)});
        s.gathered.push_back(p);
      }
    } else {
      gather_cluster(kept, line, s, first, end, result);
    }
    first = end;
  }
  std::sort(s.units.begin(), s.units.end(), [](const OrderUnit& a, const OrderUnit& b) {
    return std::pair(total_order_key(a.x), a.key) < std::pair(total_order_key(b.x), b.key);
  });
  for (const OrderUnit& unit : s.units) {
    s.merged.insert(s.merged.end(), s.gathered.begin() + unit.start, s.gathered.begin() + unit.end);
  }
  // Breaks were added cluster by cluster; they leave here in ascending item position, not in
  // reading order.
  std::sort(result.cluster_breaks.begin(), result.cluster_breaks.end());
}

// Orders the positions of the wide ranges into s.merged.
void order_wide_ranges(const KeptItems& kept, const TextLine& line, LineOrderScratch& s,
                       LineOrder& result) {
  s.merged.clear();
  if (s.wide.size() <= 1) {
    for (const ItemRange& range : s.wide) {
      for (std::size_t p = range.first; p < range.second; ++p) s.merged.push_back(p);
    }
    sort_by_anchor(kept, s.merged.begin(), s.merged.end());
    return;
  }
  s.pairs.clear();
  for (std::size_t r = 0; r < s.wide.size(); ++r) {
    for (std::size_t p = s.wide[r].first; p < s.wide[r].second; ++p) s.pairs.emplace_back(p, r);
  }
  const auto by_anchor = anchor_order(kept);
  std::sort(s.pairs.begin(), s.pairs.end(),
            [&](const auto& a, const auto& b) { return by_anchor(a.first, b.first); });
  if (!sweep_overlaps(kept, s)) {
    for (const auto& pair : s.pairs) s.merged.push_back(pair.first);
    return;
  }
  order_clusters(kept, line, s, result);
}

}  // namespace

void order_line_items(const KeptItems& kept, const TextLine& line, LineOrderScratch& s,
                      LineOrder& result) {
  result.order.clear();
  result.cluster_breaks.clear();
  s.ranges.assign(1, {line.first, line.end});
  s.ranges.insert(s.ranges.end(), line.extra_ranges.begin(), line.extra_ranges.end());
  s.wide.clear();
  s.narrow.clear();
  for (const ItemRange& range : s.ranges) {
    if (is_narrow(kept, range)) {
      for (std::size_t p = range.first; p < range.second; ++p) s.narrow.push_back(p);
    } else {
      s.wide.push_back(range);
    }
  }
  order_wide_ranges(kept, line, s, result);
  sort_by_anchor(kept, s.narrow.begin(), s.narrow.end());
  std::size_t next = 0;
  for (const std::size_t n : s.narrow) {
    // Equal anchors put the narrow item after the wide one: with wide anchors 10, 30, 45, a narrow
    // item at 30 lands before 45. A cluster can make the anchors step back left, but the cursor
    // only moves forward: with 10, 50, 12, an item at 20 goes before 50.
    while (next < s.merged.size() && kept.anchor_x(n) >= kept.anchor_x(s.merged[next])) {
      result.order.push_back(s.merged[next++]);
    }
    result.order.push_back(n);
  }
  result.order.insert(result.order.end(), s.merged.begin() + next, s.merged.end());
}

}  // namespace leafmill::text::detail

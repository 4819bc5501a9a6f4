#include "blocks.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>
#include <set>

#include "float_order.h"

namespace leafmill::text::detail {

namespace {

float box_height(const Box& box) { return box.y1 - box.y0; }

float horizontal_overlap(const Box& a, const Box& b) {
  return min_ignoring_nan(a.x1, b.x1) - max_ignoring_nan(a.x0, b.x0);
}

float vertical_overlap(const Box& a, const Box& b) {
  return min_ignoring_nan(a.y1, b.y1) - max_ignoring_nan(a.y0, b.y0);
}

bool columns_overlap(const Box& a, const Box& b) {
  return horizontal_overlap(a, b) >
         0.3f * max_ignoring_nan(min_ignoring_nan(width_of(a), width_of(b)), 1.0f);
}

bool fits_block(const TextLine& line, const TextBlock& block, const TextLine& last) {
  const float gap = line.bbox.y0 - last.bbox.y1;
  return gap > -0.5f * last.height && gap < 1.1f * max_ignoring_nan(last.height, line.height) &&
         columns_overlap(line.bbox, block.bbox) &&
         std::fabs(last.height / line.height - 1.0f) < 0.6f && last.stacked == line.stacked;
}

void grow(Box& box, const Box& by) {
  box.x0 = min_ignoring_nan(box.x0, by.x0);
  box.y0 = min_ignoring_nan(box.y0, by.y0);
  box.x1 = max_ignoring_nan(box.x1, by.x1);
  box.y1 = max_ignoring_nan(box.y1, by.y1);
}

bool finite_upright(const Box& box) {
  return std::isfinite(box.x0) && std::isfinite(box.y0) && std::isfinite(box.x1) &&
         std::isfinite(box.y1) && box.x0 <= box.x1 && box.y0 <= box.y1;
}

// Selects the next block of the reading order from the remaining ones. The remaining blocks are
// kept sorted by their top edge, so that each test of a selection looks only at the blocks whose
// tops can pass it. The bounds hold for blocks whose boxes (and first and last lines' boxes) are
// finite and upright: every test then needs a positive overlap. The few other blocks are always
// examined in full, as is everything when the block a test is measured against is one of them.
class BlockPicker {
 public:
  BlockPicker(const std::vector<TextLine>& lines, const std::vector<TextBlock>& blocks,
              const std::vector<std::size_t>& remaining, LayoutWork& work)
      : lines_(lines), blocks_(blocks), regular_(blocks.size(), false),
        remaining_(blocks.size(), false), work_(work) {
    for (const std::size_t b : remaining) {
      remaining_[b] = true;
      regular_[b] = finite_upright(box(b)) && finite_upright(line_box(b, false)) &&
                    finite_upright(line_box(b, true));
      by_top_.insert(top_entry(b));
      if (!regular_[b]) irregular_.insert(b);
    }
  }

  void pick_all(std::vector<std::size_t>& order) {
    std::optional<std::size_t> previous;
    while (!by_top_.empty() && !work_.step()) {
      const std::size_t top = by_top_.begin()->second;
      std::size_t pick = fallback_of(top);
      if (previous) {
        if (const auto below = continuation_of(*previous)) pick = *below;
      }
      by_top_.erase(top_entry(pick));
      irregular_.erase(pick);
      remaining_[pick] = false;
      order.push_back(pick);
      previous = pick;
    }
  }

 private:
  // Ties between equal keys go to the first remaining block, the one made first.
  using Entry = std::pair<std::uint32_t, std::size_t>;

  const Box& box(std::size_t block) const { return blocks_[block].bbox; }

  Entry top_entry(std::size_t block) const { return {total_order_key(box(block).y0), block}; }

  // A block's first or last line's box, or the block's own box when it has no lines.
  const Box& line_box(std::size_t block, bool last) const {
    const auto& members = blocks_[block].lines;
    if (members.empty()) return box(block);
    return lines_[last ? members.back() : members.front()].bbox;
  }

  // Calls visit(c) for every remaining block that a test measured against `against` can pass
  // only with a top above `bound`, or for every remaining block when `against` is not regular,
  // until visit answers true; answers whether it did. A block may be visited twice. The blocks
  // nearest above `bound` come first: a block that vetoes a continuation is mostly close to it.
  template <class Visit>
  bool visit_above(std::size_t against, float bound, Visit visit) const {
    const auto end = regular_[against] ? by_top_.lower_bound({total_order_key(bound), 0}) : by_top_.end();
    for (auto at = std::make_reverse_iterator(end); at != by_top_.rend(); ++at) {
      if (work_.step()) return false;
      if (visit(at->second)) return true;
    }
    if (!regular_[against]) return false;
    for (const std::size_t c : irregular_) {
      if (work_.step()) return false;
      if (visit(c)) return true;
    }
    return false;
  }

  bool left_and_beside(std::size_t left, std::size_t of) const {
    return box(of).x0 + 1.0f >= box(left).x1 &&
           vertical_overlap(box(left), box(of)) >
               0.5f * min_ignoring_nan(box_height(box(left)), box_height(box(of)));
  }

  // The leftmost block beside `top` to its left, or `top` itself. `top` is the topmost block,
  // and one beside it overlaps it vertically: its top lies above the bottom of `top`. Which
  // blocks lie beside it depends on them and `top` alone, and `top` stays the topmost block until
  // it is picked: so they are listed by x0 once, and those picked since are passed over.
  std::size_t fallback_of(std::size_t top) {
    if (beside_top_of_ != top) {
      beside_top_of_ = top;
      beside_top_.clear();
      next_beside_ = 0;
      visit_above(top, box(top).y1, [&](std::size_t c) {
        if (left_and_beside(c, top)) beside_top_.push_back({total_order_key(box(c).x0), c});
        return false;
      });
      std::sort(beside_top_.begin(), beside_top_.end());
    }
    while (next_beside_ < beside_top_.size() && !remaining_[beside_top_[next_beside_].second]) ++next_beside_;
    return next_beside_ < beside_top_.size() ? beside_top_[next_beside_].second : top;
  }

  // The block right below `previous` in its column, unless another block must be read first.
  // The blocks are visited by top from the least that lies below: the first that overlaps the
  // column is the one, and none beyond the distance it is accepted at can be.
  std::optional<std::size_t> continuation_of(std::size_t previous) const {
    const Box& v = box(previous);
    const Box& last = line_box(previous, true);
    const float g = max_ignoring_nan(last.y1 - last.y0, 0.1f) * 0.5f;
    const float least = v.y1 - g;
    // -0 sorts before +0 but compares equal to it.
    const Entry from{total_order_key(least == 0 ? -0.0f : least), 0};
    std::optional<std::size_t> below;
    for (auto at = by_top_.lower_bound(from); at != by_top_.end() && !work_.step(); ++at) {
      const std::size_t c = at->second;
      if (!(box(c).y0 - v.y1 < 5.0f * g)) return std::nullopt;
      if (box(c).y0 >= least && columns_overlap(box(c), v)) {
        below = c;
        break;
      }
    }
    if (!below) return std::nullopt;
    // Every veto needs a block whose top lies above the bottom of `below`.
    const bool vetoed = visit_above(*below, box(*below).y1, [&](std::size_t other) {
      return other != *below && vetoes(other, *below);
    });
    if (vetoed || work_.stopped()) return std::nullopt;
    return below;
  }

  bool vetoes(std::size_t other, std::size_t next) const {
    const Box& o = box(other);
    const Box& n = box(next);
    if (n.y0 > o.y0 && horizontal_overlap(o, n) > 0) return true;
    if (left_and_beside(other, next)) return true;
    const Box& first_o = line_box(other, false);
    const Box& first_n = line_box(next, false);
    return vertical_overlap(first_o, first_n) >
           0.3f * max_ignoring_nan(box_height(first_o), box_height(first_n));
  }

  const std::vector<TextLine>& lines_;
  const std::vector<TextBlock>& blocks_;
  // Whether a block's box and its first and last lines' boxes are finite and upright.
  std::vector<bool> regular_;
  std::set<Entry> by_top_;            // the remaining blocks by top
  std::set<std::size_t> irregular_;   // the remaining blocks that are not regular
  std::vector<bool> remaining_;
  // The blocks beside the topmost block `beside_top_of_` by x0, those before `next_beside_` picked.
  std::optional<std::size_t> beside_top_of_;
  std::vector<Entry> beside_top_;
  std::size_t next_beside_ = 0;
  LayoutWork& work_;
};

}  // namespace

std::vector<TextBlock> group_lines_into_blocks(const std::vector<TextLine>& lines, LayoutWork& work) {
  std::vector<std::size_t> sorted(lines.size());
  for (std::size_t i = 0; i < sorted.size(); ++i) sorted[i] = i;
  std::stable_sort(sorted.begin(), sorted.end(), [&](std::size_t a, std::size_t b) {
    return total_order_key(lines[a].bbox.y0) < total_order_key(lines[b].bbox.y0);
  });
  float tallest = 0;
  for (const TextLine& line : lines) tallest = max_ignoring_nan(tallest, line.height);
  std::vector<TextBlock> blocks;
  // Blocks that a later line may still join, in creation order. The lines come in ascending y0,
  // so a block whose last line ends further above the current line than any line height allows
  // can never be joined again.
  std::vector<std::size_t> open;
  for (const std::size_t id : sorted) {
    const TextLine& line = lines[id];
    std::optional<std::size_t> joined;
    std::size_t still_open = 0;
    for (const std::size_t b : open) {
      if (work.step()) return blocks;
      const TextLine& last = lines[blocks[b].lines.back()];
      if (line.bbox.y0 - last.bbox.y1 >= 1.1f * max_ignoring_nan(last.height, tallest)) continue;
      if (!joined && fits_block(line, blocks[b], last)) joined = b;
      open[still_open++] = b;
    }
    open.resize(still_open);
    if (joined) {
      blocks[*joined].lines.push_back(id);
      grow(blocks[*joined].bbox, line.bbox);
    } else {
      open.push_back(blocks.size());
      blocks.push_back({{id}, line.bbox});
    }
  }
  return blocks;
}

std::vector<std::size_t> order_blocks(const std::vector<TextLine>& lines,
                                      const std::vector<TextBlock>& blocks, LayoutWork& work) {
  std::vector<std::size_t> plain;
  std::vector<std::size_t> stacked;
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    const auto& members = blocks[b].lines;
    const bool is_stacked = !members.empty() && lines[members.front()].stacked == 1;
    (is_stacked ? stacked : plain).push_back(b);
  }
  std::vector<std::size_t> order;
  order.reserve(blocks.size());
  BlockPicker(lines, blocks, plain, work).pick_all(order);
  order.insert(order.end(), stacked.begin(), stacked.end());
  return order;
}

}  // namespace leafmill::text::detail

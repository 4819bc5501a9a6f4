#include "blocks.h"

#include <algorithm>
#include <cmath>
#include <optional>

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

// Selects the next block of the reading order from the remaining ones.
class BlockPicker {
 public:
  BlockPicker(const std::vector<TextLine>& lines, const std::vector<TextBlock>& blocks,
              std::vector<std::size_t> remaining)
      : lines_(lines), blocks_(blocks), remaining_(std::move(remaining)) {}

  void pick_all(std::vector<std::size_t>& order) {
    std::optional<std::size_t> previous;
    while (!remaining_.empty()) {
      const std::size_t top = topmost();
      std::size_t pick = fallback_of(top);
      if (previous) {
        if (const auto below = continuation_of(*previous)) pick = *below;
      }
      remaining_.erase(std::find(remaining_.begin(), remaining_.end(), pick));
      order.push_back(pick);
      previous = pick;
    }
  }

 private:
  const Box& box(std::size_t block) const { return blocks_[block].bbox; }

  // A block's first or last line's box, or the block's own box when it has no lines.
  const Box& line_box(std::size_t block, bool last) const {
    const auto& members = blocks_[block].lines;
    if (members.empty()) return box(block);
    return lines_[last ? members.back() : members.front()].bbox;
  }

  // The first remaining block that passes `accept` with the smallest `key` in the total order.
  template <class Accept>
  std::optional<std::size_t> first_smallest(Accept accept, bool by_x0) const {
    std::optional<std::size_t> best;
    for (const std::size_t c : remaining_) {
      if (!accept(c)) continue;
      const float key = by_x0 ? box(c).x0 : box(c).y0;
      if (!best || total_order_key(key) < total_order_key(by_x0 ? box(*best).x0 : box(*best).y0)) {
        best = c;
      }
    }
    return best;
  }

  std::size_t topmost() const {
    return *first_smallest([](std::size_t) { return true; }, false);
  }

  bool left_and_beside(std::size_t left, std::size_t of) const {
    return box(of).x0 + 1.0f >= box(left).x1 &&
           vertical_overlap(box(left), box(of)) >
               0.5f * min_ignoring_nan(box_height(box(left)), box_height(box(of)));
  }

  // The leftmost block beside `top` to its left, or `top` itself.
  std::size_t fallback_of(std::size_t top) const {
    const auto left = first_smallest([&](std::size_t c) { return left_and_beside(c, top); }, true);
    return left.value_or(top);
  }

  // The block right below `previous` in its column, unless another block must be read first.
  std::optional<std::size_t> continuation_of(std::size_t previous) const {
    const Box& v = box(previous);
    const Box& last = line_box(previous, true);
    const float g = max_ignoring_nan(last.y1 - last.y0, 0.1f) * 0.5f;
    const auto below = first_smallest(
        [&](std::size_t c) { return box(c).y0 >= v.y1 - g && columns_overlap(box(c), v); }, false);
    if (!below || !(box(*below).y0 - v.y1 < 5.0f * g)) return std::nullopt;
    for (const std::size_t other : remaining_) {
      if (other != *below && vetoes(other, *below)) return std::nullopt;
    }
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
  std::vector<std::size_t> remaining_;
};

}  // namespace

std::vector<TextBlock> group_lines_into_blocks(const std::vector<TextLine>& lines) {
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
                                      const std::vector<TextBlock>& blocks) {
  std::vector<std::size_t> plain;
  std::vector<std::size_t> stacked;
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    const auto& members = blocks[b].lines;
    const bool is_stacked = !members.empty() && lines[members.front()].stacked == 1;
    (is_stacked ? stacked : plain).push_back(b);
  }
  std::vector<std::size_t> order;
  order.reserve(blocks.size());
  BlockPicker(lines, blocks, std::move(plain)).pick_all(order);
  order.insert(order.end(), stacked.begin(), stacked.end());
  return order;
}

}  // namespace leafmill::text::detail

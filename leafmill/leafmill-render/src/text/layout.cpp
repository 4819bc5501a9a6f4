/*
 * Puts text items into reading order. The layout_page_text overloads all end in
 * lay_out_kept_items, which builds lines, merges them, groups them into blocks and orders the
 * blocks. Each line is then ordered and spaced on its own and appended through ResultWriter, which
 * assigns the output line numbers. All steps work on kept positions; input numbers replace them
 * only at the very end.
 */
#include "leafmill/text/layout.h"

#include <cmath>
#include <limits>
#include <optional>

#include "blocks.h"
#include "kept_items.h"
#include "kept_layout.h"
#include "line_building.h"
#include "line_items_order.h"
#include "line_merging.h"
#include "line_overprint.h"
#include "rtl_lines.h"
#include "stacked_lines.h"
#include "word_spaces.h"

namespace leafmill::text::detail {

namespace {

// Appends the ordered lines to the result, numbering output lines and joining a one-line block
// onto the previous output line where they share a baseline (a list number and its heading).
class ResultWriter {
 public:
  explicit ResultWriter(LayoutResult& result) : result_(result) {}

  // Call before the block's first append: a zero appended_in_block_ marks the one line that may
  // join the previous output line.
  void start_block(std::size_t line_count) {
    block_lines_ = line_count;
    appended_in_block_ = 0;
  }

  // The order must not be empty, as its first flag is written unconditionally. The line is kept by
  // address for the next call, so the caller's list of lines must not change in between.
  void append(const TextLine& line, bool has_rtl, const std::vector<std::size_t>& order,
              const std::vector<std::uint8_t>& flags) {
    const std::size_t start = result_.order.size();
    result_.order.insert(result_.order.end(), order.begin(), order.end());
    result_.space_before.insert(result_.space_before.end(), flags.begin(), flags.end());
    result_.space_before.resize(result_.order.size(), 0);
    result_.space_before[start] = 0;
    const std::optional<float> join_gap = joining_gap(line, has_rtl);
    std::uint32_t number = next_line_;
    if (join_gap) {
      number = next_line_ == 0 ? 0 : next_line_ - 1;
      const float h = min_ignoring_nan(previous_->height, line.height);
      // The line's first item normally has no space before it, but a joined one may need it: with
      // heights 10 and 12, a gap of 2 exceeds 1.5 and sets the flag.
      result_.space_before[start] = *join_gap > 0.15f * h ? 1 : 0;
    } else if (next_line_ != std::numeric_limits<std::uint32_t>::max()) {
      ++next_line_;
    }
    result_.line_index.resize(result_.order.size(), number);
    previous_ = &line;
    previous_has_rtl_ = has_rtl;
    // Set only after joining_gap has read the value of the block before.
    if (appended_in_block_ == 0) previous_block_single_ = block_lines_ == 1;
    ++appended_in_block_;
  }

 private:
  // The gap to the previous output line when this line continues it, else nothing.
  std::optional<float> joining_gap(const TextLine& line, bool has_rtl) const {
    if (!previous_ || appended_in_block_ != 0 || has_rtl || previous_has_rtl_) return std::nullopt;
    const TextLine& prev = *previous_;
    const float h_min = min_ignoring_nan(prev.height, line.height);
    const float h_max = max_ignoring_nan(prev.height, line.height);
    const float gap = line.bbox.x0 - prev.bbox.x1;
    // The baseline is estimated at a fifth of the height above the bottom edge, so different sizes
    // can match: bottom 100 with height 10 gives 98, bottom 101 with height 14 gives 98.2.
    const float prev_base = prev.bbox.y1 - 0.2f * prev.height;
    const float this_base = line.bbox.y1 - 0.2f * line.height;
    // A one-line block may continue any line that fits. A longer block joins only a one-line block
    // narrower than eight of its heights, such as under 80 at height 10. A NaN in the gap or
    // baselines fails the comparisons and prevents joining.
    const bool joins =
        gap > -0.15f * h_min && std::fabs(prev_base - this_base) < 0.2f * h_min &&
        gap < 8.0f * h_max &&
        (block_lines_ < 2 || (previous_block_single_ && prev.bbox.x1 - prev.bbox.x0 < 8.0f * prev.height)) &&
        prev.stacked == line.stacked;
    if (!joins) return std::nullopt;
    return gap;
  }

  LayoutResult& result_;
  std::uint32_t next_line_ = 0;
  const TextLine* previous_ = nullptr;
  bool previous_has_rtl_ = false;
  bool previous_block_single_ = false;
  std::size_t block_lines_ = 0;
  std::size_t appended_in_block_ = 0;
};

}  // namespace

}  // namespace leafmill::text::detail

namespace leafmill::text {

std::vector<LayoutView> views_of(std::span<const LayoutItem> items) {
  std::vector<LayoutView> views;
  views.reserve(items.size());
  for (const LayoutItem& item : items) views.push_back({item.text, item.bbox});
  return views;
}

LayoutResult layout_page_text(std::span<const LayoutItem> items) {
  LayoutWork work;
  return layout_page_text(items, work);
}

LayoutResult layout_page_text(std::span<const LayoutItem> items, LayoutWork& work) {
  return layout_page_text(views_of(items), work);
}

LayoutResult layout_page_text(std::span<const LayoutView> items, LayoutWork& work) {
  return detail::lay_out_kept_items(detail::keep_items(items), work);
}

}  // namespace leafmill::text

namespace leafmill::text::detail {

LayoutResult lay_out_kept_items(KeptItems kept, LayoutWork& work) {
  LayoutResult result;
  if (kept.size() == 0) return result;
  // Every kept item comes out once: room for all spares the copies of growing line by line.
  result.order.reserve(kept.size());
  result.line_index.reserve(kept.size());
  result.space_before.reserve(kept.size());

  // Also ties combining marks to their bases in kept.anchor_of, which holds only the identity map
  // until then.
  std::vector<TextLine> lines = build_lines(kept);
  remove_overprinted_lines(kept, lines);
  mark_stacked_lines(lines);
  merge_line_fragments(lines, work);
  const std::vector<TextBlock> blocks = group_lines_into_blocks(lines, work);
  const std::vector<std::size_t> block_order = order_blocks(lines, blocks, work);

  ResultWriter writer(result);
  LineOrderScratch order_scratch;
  WordSpaceScratch space_scratch;
  LineOrder line_order;
  std::vector<std::uint8_t> flags;
  std::vector<BidiEntry> bidi_entries;
  for (const std::size_t b : block_order) {
    writer.start_block(blocks[b].lines.size());
    for (const std::size_t id : blocks[b].lines) {
      // A stop drops the lines already written, so callers get an empty result rather than a
      // partial one.
      if (work.step()) return {};
      const TextLine& line = lines[id];
      order_line_items(kept, line, order_scratch, line_order);
      const bool has_rtl = line_has_rtl(kept, line_order.order);
      if (has_rtl) repair_rtl_marks(kept, line_order.order);
      // Runs before the right-to-left reordering, which is given the flags together with the
      // order.
      decide_word_spaces(kept, line_order.order, line.height, line_order.cluster_breaks,
                         space_scratch, flags);
      if (has_rtl) reorder_rtl_line(kept, line_order.order, flags, bidi_entries);
      writer.append(line, has_rtl, line_order.order, flags);
    }
  }
  if (work.stopped()) return {};
  // Has to come last, since the steps above index kept by position. With input_index {4, 9, 2},
  // the order {1, 0, 2} becomes {9, 4, 2}.
  for (std::uint64_t& entry : result.order) entry = kept.input_index[entry];
  return result;
}

}  // namespace leafmill::text::detail

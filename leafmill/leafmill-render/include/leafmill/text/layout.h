#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "leafmill/text/box.h"

namespace leafmill::text {

// One text span of a group, with its box in the group's upright frame (text runs along +x).
struct LayoutItem {
  std::string text;
  Box bbox;
};

// The same item as the layout reads it: a view of its text, which must outlive the layout call.
struct LayoutView {
  std::string_view text;
  Box bbox;
};

// Three parallel arrays: input indices in reading order, each entry's output line number and
// whether a word space goes before it.
struct LayoutResult {
  std::vector<std::uint64_t> order;
  std::vector<std::uint32_t> line_index;
  std::vector<std::uint8_t> space_before;
};

// The steps a layout takes (each block, line or candidate it examines) and its stop: the cancel
// flag of the page's run, read every 256 steps so that the check costs next to nothing. Once the
// flag is seen raised every stage returns at once and the layout comes out empty: a run stopped
// by its time limit is dropped whole.
class LayoutWork {
 public:
  explicit LayoutWork(const std::atomic<bool>* stop = nullptr) : stop_(stop) {}
  // Counts one step; true once the run was stopped.
  bool step() {
    if ((++steps_ & 255) == 0 && stop_ != nullptr && stop_->load(std::memory_order_relaxed)) stopped_ = true;
    return stopped_;
  }
  bool stopped() const { return stopped_; }
  std::uint64_t steps() const { return steps_; }

 private:
  const std::atomic<bool>* stop_;
  std::uint64_t steps_ = 0;
  bool stopped_ = false;
};

// Puts one group's items into reading order. Pure: no state, no configuration, never fails; its
// steps are counted in `work`, and it ends early with an empty result once `work` was stopped.
LayoutResult layout_page_text(std::span<const LayoutView> items, LayoutWork& work);
LayoutResult layout_page_text(std::span<const LayoutItem> items, LayoutWork& work);
LayoutResult layout_page_text(std::span<const LayoutItem> items);

// Views of the items, in step with them.
std::vector<LayoutView> views_of(std::span<const LayoutItem> items);

}  // namespace leafmill::text

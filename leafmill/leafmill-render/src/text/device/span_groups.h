#pragma once
// Hand-over of recorded spans to the layout, and the page's grouping into one reading order.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>
#include <span>
#include <vector>

#include "leafmill/text/group_layout.h"
#include "text_device.h"

namespace leafmill::text {

// Whether a span runs along neither axis. Inline: every span of a page is asked.
inline bool is_slanted(const TextSpan& span) {
  return std::min(std::fabs(span.direction[0]), std::fabs(span.direction[1])) > kDirectionTolerance;
}

// What one pass over the recorded spans finds: a view of each, each one's direction class (4 for
// one beyond the four), how many spans each class has, and whether any span is slanted.
struct SpanSurvey {
  std::vector<SpanView> views;
  std::vector<std::uint8_t> classes;
  std::array<std::size_t, 4> class_counts{};
  bool any_slanted = false;
};
SpanSurvey survey_spans(std::span<const TextSpan> spans);

// Anchors of spans that share one direction: their extent along and across it.
std::vector<Box> fixed_direction_anchors(std::span<const TextSpan> spans,
                                         std::span<const std::uint64_t> indices,
                                         std::array<double, 2> direction);
// Anchors of a chain: spans laid end to end along their own directions.
std::vector<Box> chained_anchors(std::span<const TextSpan> spans,
                                 std::span<const std::uint64_t> indices);

struct PageOrder {
  std::vector<PageTextItem> items;
  std::vector<std::uint32_t> item_groups;
  std::vector<std::uint8_t> item_kinds;
};

// Groups the spans by writing direction, lays each group out and merges them into one order. A
// raised `stop` (the page run's cancel flag) ends each layout early; the order is then unfinished.
PageOrder order_page_text(std::vector<TextSpan> spans, float page_width, float page_height,
                          const std::atomic<bool>* stop = nullptr);

}  // namespace leafmill::text

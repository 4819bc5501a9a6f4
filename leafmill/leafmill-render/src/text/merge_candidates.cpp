#include "merge_candidates.h"

#include <algorithm>

namespace leafmill::text::detail {

namespace {

// Beyond this a box is met by every test rather than entered in columns: single-precision
// gaps there are rounded by less than the narrowest column.
constexpr double kFarthestEdge = 1e6;
constexpr std::int64_t kMaxColumnsOfALine = 64;
constexpr std::int64_t kMaxColumnsOfATest = 256;

// Four times the median line height, so that a test spans a few columns of lines of the
// page's usual size; at least one unit.
double column_width_for(const std::vector<TextLine>& lines) {
  std::vector<float> heights;
  for (const TextLine& line : lines)
    if (std::isfinite(line.height)) heights.push_back(line.height);
  if (heights.empty()) return 1;
  const auto middle = heights.begin() + static_cast<std::ptrdiff_t>(heights.size() / 2);
  std::nth_element(heights.begin(), middle, heights.end());
  return std::max(4.0 * double{*middle}, 1.0);
}

}  // namespace

template <class Change>
void MergeCandidates::change_columns(std::size_t id, Change change) {
  const Place& place = *places_[id];
  const Entry entry{place.center, id};
  if (!place.columns) {
    change(unplaced_, entry);
    return;
  }
  for (std::int64_t column = place.columns->first; column <= place.columns->second; ++column)
    change(columns_[column], entry);
}

MergeCandidates::MergeCandidates(const std::vector<TextLine>& lines)
    : column_width_(column_width_for(lines)), places_(lines.size()) {
  for (std::size_t id = 0; id < lines.size(); ++id) insert(id, lines[id]);
}

std::int64_t MergeCandidates::column_at(double x) const {
  return static_cast<std::int64_t>(std::floor(x / column_width_));
}

std::optional<MergeCandidates::Span> MergeCandidates::columns_of(const TextLine& line) const {
  const double x0 = line.bbox.x0, x1 = line.bbox.x1;
  if (!(x0 <= x1) || !(std::fabs(x0) <= kFarthestEdge) || !(std::fabs(x1) <= kFarthestEdge)) return std::nullopt;
  const Span span{column_at(x0), column_at(x1)};
  if (span.second - span.first >= kMaxColumnsOfALine) return std::nullopt;
  return span;
}

std::optional<MergeCandidates::Span> MergeCandidates::columns_within(const TextLine& line, double reach) const {
  if (!columns_of(line) || !(reach <= kFarthestEdge)) return std::nullopt;
  // One column more on each side covers the rounding of the tests' single-precision gaps.
  const Span span{column_at(double{line.bbox.x0} - reach) - 1, column_at(double{line.bbox.x1} + reach) + 1};
  if (span.second - span.first >= kMaxColumnsOfATest) return std::nullopt;
  return span;
}

void MergeCandidates::erase(std::size_t id) {
  if (!places_[id]) return;
  all_.erase({places_[id]->center, id});
  if (columns_made_) change_columns(id, [](std::set<Entry>& set, const Entry& entry) { set.erase(entry); });
  places_[id].reset();
}

void MergeCandidates::update(std::size_t id, const TextLine& line) {
  erase(id);
  insert(id, line);
}

void MergeCandidates::insert(std::size_t id, const TextLine& line) {
  if (!std::isfinite(center_y(line.bbox)) || !std::isfinite(line.height)) return;
  places_[id] = Place{center_y(line.bbox), columns_of(line)};
  all_.insert({places_[id]->center, id});
  if (columns_made_) enter_in_columns(id);
}

void MergeCandidates::enter_in_columns(std::size_t id) {
  change_columns(id, [](std::set<Entry>& set, const Entry& entry) { set.insert(entry); });
}

void MergeCandidates::make_columns() {
  columns_made_ = true;
  for (const auto& [center, id] : all_) enter_in_columns(id);
}

}  // namespace leafmill::text::detail

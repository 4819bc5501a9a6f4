#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "leafmill/text/layout.h"
#include "text_line.h"

namespace leafmill::text::detail {

// The mergeable lines (finite centre and height) by centre, so that each merge test only meets
// lines whose centres are close enough for it to pass. Where many lines share such a window (a
// table row of many cells) they are also found within columns of the page, so that a test meets
// only those whose boxes come near enough across. A line goes into every column its box spans;
// a line whose box cannot be placed so (not finite, inverted, far out or very wide) goes into
// none and meets every test, as a test spanning very many columns meets every line. Most pages
// never crowd a window, so the columns are made only when one first does, and serve every test
// from then on.
class MergeCandidates {
 public:
  explicit MergeCandidates(const std::vector<TextLine>& lines);

  bool contains(std::size_t id) const { return places_[id].has_value(); }
  void erase(std::size_t id);
  void update(std::size_t id, const TextLine& line);

  // Calls visit(id) for every line whose centre lies within `radius` of the centre of `line` and
  // whose box comes within `reach` of its box across, and for a few more, some of them twice
  // (the bounds are widened by far more than the rounding of the tests they stand for).
  template <class Visit>
  void for_each_near(const TextLine& line, double radius, double reach, LayoutWork& work,
                     Visit visit) {
    const double center = center_y(line.bbox);
    const double slack = (std::fabs(center) + radius) * 1e-12;
    const Window window{center - radius - slack, center + radius + slack};
    // Until a window is crowded its lines are visited as they come; the first crowded window
    // goes on in the columns, which meet its first lines again, and so do all later ones.
    if (!columns_made_) {
      if (visit_uncrowded_window(window, work, visit)) return;
      make_columns();
    }
    visit_in_columns(line, reach, window, work, visit);
  }

 private:
  using Entry = std::pair<double, std::size_t>;  // centre, line
  using Span = std::pair<std::int64_t, std::int64_t>;  // first and last column
  struct Window {
    double lo, hi;
  };
  struct Place {
    double center;
    std::optional<Span> columns;  // none: in no column
  };

  static constexpr std::size_t kCrowdedWindow = 16;

  template <class Visit>
  static void visit_window(const std::set<Entry>& entries, Window window, LayoutWork& work,
                           Visit visit) {
    for (auto at = entries.lower_bound({window.lo, 0}); at != entries.end() && at->first <= window.hi;
         ++at) {
      if (work.step()) return;
      visit(at->second);
    }
  }

  // Visits the window of all lines unless it holds more than kCrowdedWindow of them, in which
  // case it stops there; answers whether it visited the whole window (or was stopped).
  template <class Visit>
  bool visit_uncrowded_window(Window window, LayoutWork& work, Visit visit) const {
    auto at = all_.lower_bound({window.lo, 0});
    for (std::size_t visited = 0; at != all_.end() && at->first <= window.hi; ++at, ++visited) {
      if (visited == kCrowdedWindow) return false;
      if (work.step()) return true;
      visit(at->second);
    }
    return true;
  }

  template <class Visit>
  void visit_in_columns(const TextLine& line, double reach, Window window, LayoutWork& work,
                        Visit visit) const {
    const auto columns = columns_within(line, reach);
    if (!columns) {
      visit_window(all_, window, work, visit);
      return;
    }
    visit_window(unplaced_, window, work, visit);
    const auto [first, last] = *columns;
    for (std::int64_t column = first; column <= last && !work.stopped(); ++column) {
      if (const auto found = columns_.find(column); found != columns_.end())
        visit_window(found->second, window, work, visit);
    }
  }

  std::int64_t column_at(double x) const;
  std::optional<Span> columns_of(const TextLine& line) const;
  // The columns that a box within `reach` across of the line's box may lie in; none when the
  // line is in no column or the test would span too many.
  std::optional<Span> columns_within(const TextLine& line, double reach) const;
  void insert(std::size_t id, const TextLine& line);
  // Calls change(set, entry) for each column set that holds line `id`, or for the unplaced set.
  template <class Change>
  void change_columns(std::size_t id, Change change);
  void enter_in_columns(std::size_t id);
  void make_columns();

  double column_width_;
  bool columns_made_ = false;
  std::set<Entry> all_;
  std::set<Entry> unplaced_;
  std::unordered_map<std::int64_t, std::set<Entry>> columns_;
  std::vector<std::optional<Place>> places_;  // none: not mergeable, or merged away
};

}  // namespace leafmill::text::detail

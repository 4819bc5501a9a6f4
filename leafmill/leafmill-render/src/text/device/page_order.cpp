#include <algorithm>
#include <cmath>
#include <limits>

#include "leafmill/text/group_transfer.h"
#include "span_groups.h"

namespace leafmill::text {

namespace {

bool directions_agree(const std::array<double, 2>& a, const std::array<double, 2>& b) {
  return a[0] * b[0] + a[1] * b[1] > 0 && std::fabs(b[0] * a[1] - a[0] * b[1]) <= kDirectionTolerance;
}

struct Extent {
  double u_min = kNaN, u_max = kNaN, v_min = kNaN, v_max = kNaN;
  double s = 0, t = 0;  // middles of the start and end edges along the direction
};

Extent measure(const TextSpan& span, const std::array<double, 2>& d) {
  Extent x;
  double u[4];
  for (std::size_t i = 0; i < 4; ++i) {
    const double px = span.quad[2 * i], py = span.quad[2 * i + 1];
    u[i] = d[0] * px + d[1] * py;
    const double v = d[0] * py - d[1] * px;
    x.v_min = min_ignoring_nan(x.v_min, v);
    x.v_max = max_ignoring_nan(x.v_max, v);
  }
  x.s = (u[0] + u[3]) / 2;
  x.t = (u[1] + u[2]) / 2;
  return x;
}

// Span i continues the run of span i - 1 along one line.
bool continues_run(const TextSpan& prev, const TextSpan& span) {
  const auto& d = prev.direction;
  const auto& di = span.direction;
  if (!(std::fabs(d[0] * di[1] - d[1] * di[0]) < d[0] * di[0] + d[1] * di[1])) return false;
  const Extent p = measure(prev, d), c = measure(span, d), own = measure(span, di);
  const double e = std::max(std::min(p.v_max - p.v_min, own.v_max - own.v_min), 0.1);
  if (!(std::fabs((p.v_min + p.v_max) / 2 - (c.v_min + c.v_max) / 2) < 0.5 * e)) return false;
  const double start = std::min(c.s, c.t);
  return start - std::max(p.s, p.t) < 3 * e && start > std::min(p.s, p.t) - 2 * e;
}

// `any_slanted`: whether any span is slanted. A chain needs one: a page without one has none,
// and its runs need not be traced.
std::vector<std::vector<std::uint64_t>> find_chains(const std::vector<TextSpan>& spans, bool any_slanted,
                                                    std::vector<bool>& grouped) {
  std::vector<std::vector<std::uint64_t>> chains;
  if (!any_slanted) return chains;
  auto close_run = [&](std::size_t begin, std::size_t end) {
    bool run_slanted = false;
    for (std::size_t i = begin; i < end; ++i) run_slanted = run_slanted || is_slanted(spans[i]);
    if (!run_slanted) return;
    bool all_agree = true;
    for (std::size_t i = begin; i < end && all_agree; ++i)
      all_agree = directions_agree(spans[begin].direction, spans[i].direction);
    if (all_agree) return;
    std::vector<std::uint64_t> chain;
    for (std::size_t i = begin; i < end; ++i) {
      grouped[i] = true;
      chain.push_back(i);
    }
    chains.push_back(std::move(chain));
  };
  std::size_t begin = 0;
  for (std::size_t i = 1; i <= spans.size(); ++i) {
    if (i < spans.size() && continues_run(spans[i - 1], spans[i])) continue;
    if (begin < spans.size()) close_run(begin, i);
    begin = i;
  }
  return chains;
}

struct SlantedGroup {
  std::array<double, 2> direction;
  std::vector<std::uint64_t> indices;
};

struct EmbeddedRun {
  std::vector<std::uint64_t> indices;
  std::vector<std::uint32_t> lines;  // all one line number, the run's in its group
  std::vector<std::uint8_t> kinds;
  std::uint64_t key = kNoPosition;
  std::uint8_t quarter_turn = 1;
};

bool is_class_group(const GroupLayout& group) { return group.flag == 1; }

// Passes a box through the class frame and back in single precision.
void round_trip_bounds(std::array<float, 4>& b, std::uint8_t quarter_turn, float w, float h) {
  auto back_x = [w](float v) { return w - (w - v); };
  auto back_y = [h](float v) { return h - (h - v); };
  if (quarter_turn == 1 || quarter_turn == 2) {
    b[0] = back_x(b[0]);
    b[2] = back_x(b[2]);
  }
  if (quarter_turn == 2 || quarter_turn == 3) {
    b[1] = back_y(b[1]);
    b[3] = back_y(b[3]);
  }
}

class Emitter {
 public:
  Emitter(std::vector<TextSpan>&& spans, float w, float h)
      : width_(w), height_(h), spans_(std::move(spans)), taken_(spans_.size(), 0) {
    // Every span is emitted at most once.
    out_.items.reserve(spans_.size());
    out_.lines.reserve(spans_.size());
    out_.spaces.reserve(spans_.size());
  }

  // A batch whose runs of equal line numbers each become one output line after those in the
  // output; `quarter_turn` is the class frame of its spans.
  void emit_lines(std::span<const std::uint64_t> order, std::span<const std::uint32_t> line_index,
                  std::span<const std::uint8_t> kinds, std::uint8_t quarter_turn) {
    const std::size_t n = std::min({order.size(), line_index.size(), kinds.size()});
    // Read through views made once: a flag is a byte, which may alias anything, so each one
    // written would otherwise have the lists' places read again.
    const std::span<TextSpan> spans(spans_);
    const std::span<std::uint8_t> taken(taken_);
    std::uint32_t line = 0;
    bool line_started = false;  // whether the run has put out an item yet
    for (std::size_t i = 0; i < n; ++i) {
      if (i > 0 && line_index[i] != line_index[i - 1]) line_started = false;
      const std::uint64_t s = order[i];
      if (s >= spans.size() || taken[s] != 0) continue;
      TextSpan& span = spans[s];
      // An upright frame's round trip changes nothing.
      if (quarter_turn != 0) round_trip_bounds(span.bounds, quarter_turn, width_, height_);
      if (!line_started) {
        line = next_base_line(out_.lines);
        line_started = true;
      }
      take(out_.items, span);
      taken[s] = 1;
      out_.lines.push_back(line);
      out_.spaces.push_back(kinds[i]);
    }
  }

  // A batch of a group without a class, its line numbers continuing those in the output.
  void emit_unclassed(std::span<const std::uint64_t> order, std::span<const std::uint32_t> line_index,
                      std::span<const std::uint8_t> kinds) {
    append_group_items(out_, taken_, [this](std::vector<PageTextItem>& items, std::uint64_t s) { take(items, spans_[s]); },
                       order, line_index, kinds, order.size());
  }

  PageOrder finish() { return {std::move(out_.items), std::move(out_.lines), std::move(out_.spaces)}; }

 private:
  // Each span's text moves once, straight into the page's items.
  static void take(std::vector<PageTextItem>& items, TextSpan& span) {
    items.emplace_back(std::move(span.text), span.bounds, span.quad, span.direction_f32);
  }

  float width_, height_;
  std::vector<TextSpan> spans_;
  std::vector<std::uint8_t> taken_;  // 1 once a span's item is in the output
  PageTextOutput<PageTextItem> out_;
};

struct Line {
  std::size_t begin, end;
};

std::vector<Line> lines_of(const GroupLayout& g) {
  const std::size_t n = std::min({g.order.size(), g.line_index.size(), g.space_before.size()});
  std::vector<Line> lines;
  for (std::size_t i = 0; i < n;) {
    std::size_t j = i + 1;
    while (j < n && g.line_index[j] == g.line_index[i]) ++j;
    lines.push_back({i, j});
    i = j;
  }
  return lines;
}

// Moves the vertical runs whose centre lies inside the dominant group's box out of their groups.
std::vector<EmbeddedRun> take_embedded_runs(std::vector<GroupLayout>& groups, std::size_t dominant,
                                            const std::vector<TextSpan>& spans) {
  auto may_hold_runs = [&](std::size_t g) {
    const auto& group = groups[g];
    return g != dominant && is_class_group(group) && (group.quarter_turn == 1 || group.quarter_turn == 3) &&
           group.order.size() == group.line_index.size() && group.order.size() == group.space_before.size();
  };
  std::vector<EmbeddedRun> runs;
  bool any = false;
  for (std::size_t g = 0; g < groups.size() && !any; ++g) any = may_hold_runs(g);
  if (!any) return runs;
  double x0 = kNaN, y0 = kNaN, x1 = kNaN, y1 = kNaN;
  for (const std::uint64_t s : groups[dominant].order) {
    if (s >= spans.size()) continue;
    const auto b = spans[s].bounds;
    x0 = min_ignoring_nan(x0, b[0]);
    y0 = min_ignoring_nan(y0, b[1]);
    x1 = max_ignoring_nan(x1, b[2]);
    y1 = max_ignoring_nan(y1, b[3]);
  }
  for (std::size_t g = 0; g < groups.size(); ++g) {
    if (!may_hold_runs(g)) continue;
    auto& group = groups[g];
    GroupLayout kept = group;
    kept.order.clear();
    kept.line_index.clear();
    kept.space_before.clear();
    for (const Line line : lines_of(group)) {
      double rx0 = kNaN, ry0 = kNaN, rx1 = kNaN, ry1 = kNaN;
      for (std::size_t i = line.begin; i < line.end; ++i) {
        if (group.order[i] >= spans.size()) continue;
        const auto b = spans[group.order[i]].bounds;
        rx0 = min_ignoring_nan(rx0, b[0]);
        ry0 = min_ignoring_nan(ry0, b[1]);
        rx1 = max_ignoring_nan(rx1, b[2]);
        ry1 = max_ignoring_nan(ry1, b[3]);
      }
      const double cx = (rx1 + rx0) / 2, cy = (ry1 + ry0) / 2;
      const bool inside = cx >= x0 && cx <= x1 && cy >= y0 && cy <= y1;
      if (inside) {
        EmbeddedRun run;
        run.quarter_turn = group.quarter_turn;
        run.indices.assign(group.order.begin() + line.begin, group.order.begin() + line.end);
        run.lines.assign(group.line_index.begin() + line.begin, group.line_index.begin() + line.end);
        run.kinds.assign(group.space_before.begin() + line.begin, group.space_before.begin() + line.end);
        runs.push_back(std::move(run));
      } else {
        kept.order.insert(kept.order.end(), group.order.begin() + line.begin, group.order.begin() + line.end);
        kept.line_index.insert(kept.line_index.end(), group.line_index.begin() + line.begin, group.line_index.begin() + line.end);
        kept.space_before.insert(kept.space_before.end(), group.space_before.begin() + line.begin, group.space_before.begin() + line.end);
      }
    }
    group = std::move(kept);
  }
  return runs;
}

// Keys the embedded runs by where a plain upright layout of the body and the runs puts them.
std::vector<std::uint64_t> place_embedded_runs(std::vector<EmbeddedRun>& runs, const GroupLayout& dominant,
                                               std::span<const SpanView> views, const std::atomic<bool>* stop) {
  std::vector<std::uint64_t> indices = dominant.order;
  std::vector<Box> anchors;
  for (const auto& run : runs) indices.insert(indices.end(), run.indices.begin(), run.indices.end());
  for (const std::uint64_t s : indices) anchors.push_back(s < views.size() ? views[s].box : Box{});
  const GroupLayout plain = lay_out_text_spans(views, std::move(indices), std::move(anchors), 1, 0, stop);
  std::vector<std::uint64_t> table = reading_ranks(plain.order, views.size());
  for (auto& run : runs) run.key = earliest_position(run.indices, table);
  std::stable_sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
  return table;
}

}  // namespace

PageOrder order_page_text(std::vector<TextSpan> spans, float page_width, float page_height,
                          const std::atomic<bool>* stop) {
  // One pass over the spans, which are large, serves every question the grouping asks of them
  // all; the class lists are then made from the small class table.
  const SpanSurvey survey = survey_spans(spans);
  const std::vector<SpanView>& views = survey.views;
  std::vector<bool> grouped(spans.size(), false);
  const auto chains = find_chains(spans, survey.any_slanted, grouped);

  std::vector<SlantedGroup> slanted_groups;
  std::array<std::vector<std::uint64_t>, 4> class_lists;
  // Room for every span of each class made once from the counts, written in place and cut to the
  // spans that joined after: nearly every span joins its class, and growing a list span by span
  // went through a call each time.
  for (std::size_t c = 0; c < class_lists.size(); ++c) class_lists[c].resize(survey.class_counts[c]);
  std::array<std::size_t, 4> class_sizes{};
  for (std::size_t i = 0; i < spans.size(); ++i) {
    // Only a page with a slanted span has spans in chains.
    if (survey.any_slanted && grouped[i]) continue;
    if (survey.any_slanted && is_slanted(spans[i])) {
      auto it = std::find_if(slanted_groups.begin(), slanted_groups.end(),
                             [&](const auto& g) { return directions_agree(g.direction, spans[i].direction); });
      if (it == slanted_groups.end()) slanted_groups.push_back({spans[i].direction, {i}});
      else it->indices.push_back(i);
    } else if (const std::uint8_t c = survey.classes[i]; c <= 3) {
      class_lists[c][class_sizes[c]++] = i;
    }
  }
  for (std::size_t c = 0; c < class_lists.size(); ++c) class_lists[c].resize(class_sizes[c]);

  std::vector<GroupLayout> groups = lay_out_orientation_groups(views, page_width, page_height, std::move(class_lists), stop);

  // The last upright class group, when it has more spans than every other group; none: groups.size().
  const std::size_t none = groups.size();
  std::size_t dominant = none;
  for (std::size_t g = 0; g < groups.size(); ++g)
    if (is_class_group(groups[g]) && groups[g].quarter_turn == 0) dominant = g;
  if (dominant != none)
    for (std::size_t g = 0; g < groups.size(); ++g)
      if (g != dominant && groups[g].order.size() >= groups[dominant].order.size()) {
        dominant = none;
        break;
      }

  std::vector<EmbeddedRun> embedded;
  std::vector<std::uint64_t> first_table;
  if (dominant != none) {
    embedded = take_embedded_runs(groups, dominant, spans);
    if (!embedded.empty()) first_table = place_embedded_runs(embedded, groups[dominant], views, stop);
  }

  std::vector<GroupLayout> special;
  for (const auto& chain : chains)
    special.push_back(lay_out_text_spans(views, chain, chained_anchors(spans, chain), 0, 0, stop));
  for (const auto& group : slanted_groups)
    special.push_back(lay_out_text_spans(views, group.indices,
                                         fixed_direction_anchors(spans, group.indices, group.direction), 0, 0, stop));
  std::vector<std::uint64_t> second_table;
  std::vector<std::uint64_t> special_keys;
  if (!special.empty()) {
    std::array<std::vector<std::uint64_t>, 4> all_lists;
    for (std::size_t i = 0; i < spans.size(); ++i)
      if (survey.classes[i] <= 3) all_lists[survey.classes[i]].push_back(i);
    second_table = reading_positions(lay_out_orientation_groups(views, page_width, page_height, all_lists, stop), spans.size());
    order_groups_by_position(special, second_table);
    for (const auto& g : special) special_keys.push_back(earliest_position(g.order, second_table));
  }

  Emitter emitter(std::move(spans), page_width, page_height);
  std::size_t next_special = 0, next_embedded = 0;
  // `below` absent: every group still waiting.
  auto emit_special = [&](std::optional<std::uint64_t> below) {
    for (; next_special < special.size() && (!below || special_keys[next_special] < *below); ++next_special) {
      const auto& g = special[next_special];
      emitter.emit_unclassed(g.order, g.line_index, g.space_before);
    }
  };
  auto emit_embedded = [&](std::optional<std::uint64_t> below) {
    for (; next_embedded < embedded.size() && (!below || embedded[next_embedded].key < *below); ++next_embedded) {
      const auto& run = embedded[next_embedded];
      emitter.emit_lines(run.indices, run.lines, run.kinds, run.quarter_turn);
    }
  };
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const auto& group = groups[g];
    const std::uint8_t turn = is_class_group(group) ? group.quarter_turn : 0;
    // Only groups of other kinds go in between lines: without them the group goes out whole.
    if (special.empty() && (dominant != g || embedded.empty())) {
      emitter.emit_lines(group.order, group.line_index, group.space_before, turn);
      continue;
    }
    for (const Line line : lines_of(group)) {
      const std::size_t size = line.end - line.begin;
      const std::span<const std::uint64_t> members(group.order.data() + line.begin, size);
      if (!special.empty()) emit_special(earliest_position(members, second_table));
      if (dominant == g && !embedded.empty()) emit_embedded(earliest_position(members, first_table));
      emitter.emit_lines(members, std::span(group.line_index.data() + line.begin, size),
                         std::span(group.space_before.data() + line.begin, size), turn);
    }
    if (dominant == g) emit_embedded(std::nullopt);
  }
  emit_special(std::nullopt);
  return emitter.finish();
}

}  // namespace leafmill::text

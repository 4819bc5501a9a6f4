/*
 * Finds runs of spans that repeat the glyphs of an earlier recorded replacement and gives them the
 * same treatment. Spans are put in a grid by the minimum corner of their bounds, so each record
 * tests only candidates near its first piece. Matches are claimed first, then the list is rebuilt
 * in one sweep. Step and byte budgets, shared by all records, bound the work; when one runs out,
 * the remaining spans stay as they are.
 */
#include "replacement_duplicates.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

namespace leafmill::text {

namespace {

// The grid cell of a coordinate: floor(value / 8) in single precision, saturated; NaN gives 0.
std::int64_t cell_of(float value) {
  const float cell = std::floor(value * 0.125f);
  if (std::isnan(cell)) return 0;
  // Clamped before the cast, because converting an out-of-range float to an integer is undefined.
  // In range, 20 gives cell 2 and -1 gives cell -1.
  if (cell >= 9.2233720368547758e18f) return std::numeric_limits<std::int64_t>::max();
  if (cell <= -9.2233720368547758e18f) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(cell);
}

struct SpanCell {
  std::int64_t x, y;
  bool operator==(const SpanCell&) const = default;
};

struct SpanCellHash {
  std::size_t operator()(const SpanCell& k) const {
    return std::hash<std::int64_t>()(k.x) * 0x9E3779B97F4A7C15ULL ^ std::hash<std::int64_t>()(k.y);
  }
};

// The 20 % tolerance of a piece: max(height, 0.1) * 0.2 in single precision.
float tolerance_of(const std::array<float, 4>& b) { return std::max(b[3] - b[1], 0.1f) * 0.2f; }

// Half-open range of span positions. The record pointer refers into the caller's list, which must
// not change during the call.
struct Match {
  std::size_t begin, end;
  const ReplacementRecord* record;
};

bool run_matches(const std::vector<TextSpan>& spans, const std::vector<bool>& taken, std::size_t s,
                 const std::vector<ReplacementPiece>& pieces) {
  const std::size_t n = pieces.size();
  // Written as a subtraction after the check on s, so the sum s + n can't overflow.
  if (s > spans.size() || n > spans.size() - s) return false;
  for (std::size_t k = 0; k < n; ++k) {
    const TextSpan& span = spans[s + k];
    const ReplacementPiece& piece = pieces[k];
    const float tolerance = tolerance_of(piece.bounds);
    // Text must be equal and the minimum corner must differ by less than the piece's tolerance, 2
    // for a height of 10. The far corner isn't compared, and NaN fails the test.
    if (taken[s + k] || span.text != piece.text ||
        !(std::fabs(span.bounds[0] - piece.bounds[0]) < tolerance) ||
        !(std::fabs(span.bounds[1] - piece.bounds[1]) < tolerance))
      return false;
  }
  return true;
}

}  // namespace

// Once a run has been merged or removed, later spans shift, so the span indices in the records no
// longer fit the list.
void resolve_replacement_duplicates(std::vector<TextSpan>& spans,
                                    const std::vector<ReplacementRecord>& replacements) {
  if (replacements.empty()) return;
  std::vector<bool> taken(spans.size(), false);
  // Spans made by the replacements themselves can't be matched as duplicates.
  for (const auto& record : replacements)
    if (record.span_index && *record.span_index < spans.size()) taken[*record.span_index] = true;

  std::unordered_map<SpanCell, std::vector<std::size_t>, SpanCellHash> grid;
  for (std::size_t i = 0; i < spans.size(); ++i)
    if (!taken[i]) grid[{cell_of(spans[i].bounds[0]), cell_of(spans[i].bounds[1])}].push_back(i);

  std::uint64_t budget = kMaxDuplicateSearchSteps;
  std::vector<Match> matches;
  bool exhausted = false;
  for (const auto& record : replacements) {
    if (exhausted) break;
    if (record.pieces.empty()) continue;
    const auto& first = record.pieces.front().bounds;
    const float m = tolerance_of(first);
    // The window can cross cells: x = 15 with tolerance 2 reaches from 13 to 17, so columns 1 and
    // 2 are searched.
    const std::int64_t col0 = cell_of(first[0] - m), col1 = cell_of(first[0] + m);
    const std::int64_t row0 = cell_of(first[1] - m), row1 = cell_of(first[1] + m);
    // Computed in long double, since the saturated cell numbers could overflow a 64-bit
    // difference.
    const long double cells = (static_cast<long double>(col1) - col0 + 1) * (static_cast<long double>(row1) - row0 + 1);
    if (!(cells <= kMaxSearchCells)) continue;
    const std::uint64_t n = record.pieces.size();
    for (std::int64_t col = col0; col <= col1 && !exhausted; ++col) {
      for (std::int64_t row = row0; row <= row1 && !exhausted; ++row) {
        if (budget == 0) {
          exhausted = true;
          break;
        }
        --budget;
        const auto cell = grid.find({col, row});
        if (cell == grid.end()) continue;
        for (const std::size_t s : cell->second) {
          // A candidate costs 2n + 1 steps, 7 for three pieces. Testing first keeps the unsigned
          // budget from wrapping; matches found before the stop are still applied.
          if (budget <= 2 * n) {
            exhausted = true;
            break;
          }
          budget -= 2 * n + 1;
          if (!run_matches(spans, taken, s, record.pieces)) continue;
          // Claiming the run at once keeps matches from overlapping, which the sweep below relies
          // on.
          std::fill(taken.begin() + static_cast<std::ptrdiff_t>(s), taken.begin() + static_cast<std::ptrdiff_t>(s + n), true);
          matches.push_back({s, s + n, &record});
        }
      }
    }
  }
  if (matches.empty()) return;
  // Matches were found in record and cell order, but the sweep needs them by position.
  std::sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) { return a.begin < b.begin; });

  std::uint64_t text_budget = kMaxDuplicateTextBytes;
  std::vector<TextSpan> rebuilt;
  rebuilt.reserve(spans.size());
  std::size_t at = 0;
  for (const Match& match : matches) {
    for (; at < match.begin; ++at) rebuilt.push_back(std::move(spans[at]));
    const std::vector<TextSpan> run(std::make_move_iterator(spans.begin() + static_cast<std::ptrdiff_t>(match.begin)),
                                    std::make_move_iterator(spans.begin() + static_cast<std::ptrdiff_t>(match.end)));
    at = match.end;
    const std::string& text = match.record->actual_text;
    std::optional<TextSpan> merged;
    // A text larger than the remaining bytes leaves its run unmerged, and a smaller one later may
    // still fit. Within the budget, a text without visible content drops the run.
    if (text.size() <= text_budget) {
      text_budget -= text.size();
      if (!has_visible_content(text)) continue;
      merged = merge_replacement_span(run, text);
    }
    if (merged) rebuilt.push_back(std::move(*merged));
    else rebuilt.insert(rebuilt.end(), run.begin(), run.end());
  }
  for (; at < spans.size(); ++at) rebuilt.push_back(std::move(spans[at]));
  spans = std::move(rebuilt);
}

}  // namespace leafmill::text

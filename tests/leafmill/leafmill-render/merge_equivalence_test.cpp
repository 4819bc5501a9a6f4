/*
 * Compares the merge of line fragments with a slow, literal reference on thousands of small random
 * line sets. The reference borrows the pair tests and the joining of two lines from detail, so
 * what is compared is which lines merge, into which target and in what order. Both start from
 * copies of the same input, and the results must agree in list order, ranges and the exact bits of
 * each float. Counters at the end make sure the random input led to enough merging to mean
 * something.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <optional>
#include <random>
#include <utility>

#include "line_merging.h"

namespace leafmill::text::testing {
namespace {

using detail::TextLine;

// The merge step as written: the all-pairs side-by-side scan restarts after every merge, the
// script pass takes the nearest qualifying line, and both repeat until the script pass merges
// nothing. Cubic, so only for small cases.
void reference_merge(std::vector<TextLine>& lines) {
  // Joining a script can change a line's box so that it now fits a neighbour, hence the return to
  // the side-by-side scan. The loop ends because each merge removes a line.
  for (;;) {
    for (bool merged = true; merged;) {
      merged = false;
      // Both loops stop as soon as something merged: the erase has shifted the indices, and the
      // grown target may now fit a pair that was refused before.
      for (std::size_t d = 0; d < lines.size() && !merged; ++d) {
        for (std::size_t s = 0; s < lines.size() && !merged; ++s) {
          // Each pair is tried both ways round, with d as the line that stays and s as the one
          // that goes.
          if (s == d || !detail::side_by_side_mergeable(lines[d], lines[s])) continue;
          detail::merge_line(lines[d], lines[s]);
          lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(s));
          merged = true;
        }
      }
    }
    bool any_script = false;
    // After a merge s is not advanced, because the erase moved the next line into its place.
    for (std::size_t s = 0; s < lines.size();) {
      const float center = detail::center_y(lines[s].bbox);
      std::optional<std::size_t> best;
      for (std::size_t t = 0; t < lines.size(); ++t) {
        if (t == s || !detail::script_merge_fits(lines[s], lines[t])) continue;
        // The strict comparison leaves a tie with the earlier line.
        if (!best || std::fabs(detail::center_y(lines[t].bbox) - center) <
                         std::fabs(detail::center_y(lines[*best].bbox) - center)) {
          best = t;
        }
      }
      if (!best) {
        ++s;
        continue;
      }
      // Merge before erasing: best may lie behind s, and its index would then be off by one.
      detail::merge_line(lines[*best], lines[s]);
      lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(s));
      any_script = true;
    }
    if (!any_script) return;
  }
}

// Lines crowded onto a few baselines with mixed heights, gaps around the merge limits, blank
// tails, script-sized pieces, stacked flags, and now and then a non-finite coordinate, a box
// inverted across or one far wider than a page.
std::vector<TextLine> random_lines(std::mt19937& rng) {
  // Each draw moves the shared generator on, so adding, removing or reordering draws changes the
  // lines that a seed stands for.
  auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
  auto chance = [&](double p) { return std::bernoulli_distribution(p)(rng); };
  const int count = std::uniform_int_distribution<int>(2, 24)(rng);
  const int baselines = std::uniform_int_distribution<int>(1, 3)(rng);
  std::vector<TextLine> lines;
  for (int i = 0; i < count; ++i) {
    const float base = 14.0f * static_cast<float>(std::uniform_int_distribution<int>(0, baselines - 1)(rng));
    float h = chance(0.25) ? uniform(4.5f, 8.0f) : uniform(9.0f, 11.5f);
    float center = base + uniform(-1.5f, 1.5f);
    // Most of the short pieces are moved off the baseline, up or down, to act as superscripts and
    // subscripts.
    if (h < 8.0f && chance(0.6)) center += chance(0.5) ? -uniform(1.5f, 5.0f) : uniform(1.5f, 4.0f);
    const float x0 = uniform(-40, 240);
    const float width = h < 8.0f ? uniform(1, 12) : uniform(3, 60);
    TextLine line;
    // Starts are 4 apart and ranges at most 3 long, so ranges never touch and a first index
    // identifies one input line.
    line.first = static_cast<std::size_t>(i) * 4;
    line.end = line.first + 1 + static_cast<std::size_t>(i % 3);
    line.bbox = {x0, center - h / 2, x0 + width, center + h / 2};
    line.height = h;
    line.text_right = chance(0.2) ? line.bbox.x1 - uniform(0, 30) : (chance(0.05) ? -INFINITY : line.bbox.x1);
    line.stacked = chance(0.1) ? 1 : 0;
    // The box is damaged after height and text_right are set, so those two still describe the
    // sound box.
    if (chance(0.03)) line.bbox.y0 = NAN;
    if (chance(0.02)) line.bbox.x1 = INFINITY;
    if (chance(0.02)) line.bbox.x0 = NAN;
    if (chance(0.02)) std::swap(line.bbox.x0, line.bbox.x1);
    if (chance(0.01)) line.bbox.x1 = line.bbox.x0 + 5000;
    lines.push_back(line);
  }
  return lines;
}

// Comparing with == would reject two equal NaN coordinates and accept 0 for -0.
bool same_bits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

void expect_same_lines(const std::vector<TextLine>& got, const std::vector<TextLine>& want, int seed) {
  // A fatal failure leaves just this function, so the caller has to check for it. It also keeps
  // want[i] within range below.
  ASSERT_EQ(got.size(), want.size()) << "seed " << seed;
  for (std::size_t i = 0; i < got.size(); ++i) {
    const TextLine& a = got[i];
    const TextLine& b = want[i];
    EXPECT_TRUE(a.first == b.first && a.end == b.end && a.extra_ranges == b.extra_ranges &&
                same_bits(a.bbox.x0, b.bbox.x0) && same_bits(a.bbox.y0, b.bbox.y0) &&
                same_bits(a.bbox.x1, b.bbox.x1) && same_bits(a.bbox.y1, b.bbox.y1) &&
                same_bits(a.height, b.height) && same_bits(a.text_right, b.text_right) &&
                a.stacked == b.stacked)
        << "seed " << seed << " line " << i;
  }
}

TEST(MergeEquivalence, MatchesTheRestartingAllPairsScan) {
  int cascades = 0;
  int script_merges = 0;
  for (int seed = 0; seed < 10000; ++seed) {
    // Seeds repeat their lines with the same standard library; the standard does not fix how the
    // distributions turn random bits into values.
    std::mt19937 rng(static_cast<std::uint32_t>(seed));
    const std::vector<TextLine> input = random_lines(rng);
    std::vector<TextLine> want = input;
    reference_merge(want);
    std::vector<TextLine> got = input;
    LayoutWork work;
    detail::merge_line_fragments(got, work);
    expect_same_lines(got, want, seed);
    if (HasFatalFailure()) return;
    for (const TextLine& line : want) {
      // Three extra ranges mean that at least four input lines ended up in one.
      if (line.extra_ranges.size() >= 3) ++cascades;
      for (const auto& range : line.extra_ranges) {
        for (const TextLine& original : input) {
          // Heights under 8 are the script-sized pieces; this counts those that were merged into
          // another line.
          if (original.first == range.first && original.height < 8.0f) ++script_merges;
        }
      }
    }
  }
  // The generated cases must exercise chains of merges and the script pass.
  EXPECT_GT(cascades, 300);
  EXPECT_GT(script_merges, 300);
}

}  // namespace
}  // namespace leafmill::text::testing

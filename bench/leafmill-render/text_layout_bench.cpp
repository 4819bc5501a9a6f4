#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "leafmill/text/layout.h"

namespace {

using leafmill::text::LayoutItem;

// Glyph items of one line of text: `size` high, glyphs 0.5 x size wide and 0.05 x size apart,
// words 0.4 x size apart, as a page text device records them (one item per glyph).
void set_line(std::vector<LayoutItem>& items, const std::string& text, float x, float y, float size) {
  for (const char c : text) {
    if (c != ' ') items.push_back({std::string(1, c), {x, y, x + 0.5f * size, y + size}});
    x += c == ' ' ? 0.35f * size : 0.55f * size;
  }
}

// Varied words so that lines differ in length and text.
std::string words_for(int line, int glyphs) {
  static const char* const kWords[] = {"the", "layout", "of", "page", "text", "reads", "down",
                                       "each", "column", "then", "across", "a", "dense", "line"};
  std::string text;
  for (int w = line; static_cast<int>(text.size()) < glyphs; ++w) {
    if (!text.empty()) text += ' ';
    text += kWords[(w * 7 + line) % 14];
  }
  return text.substr(0, static_cast<std::size_t>(glyphs));
}

// Two columns of 2,500 lines each, about 12 glyph items per line, in paragraphs of 8 lines,
// recorded column by column. With `fragmented`, the second half of every line is recorded
// before the first, so line building yields two fragments per line that the merge step joins.
std::vector<LayoutItem> dense_two_column_page(bool fragmented) {
  std::vector<LayoutItem> items;
  for (int column = 0; column < 2; ++column) {
    float y = 0;
    for (int line = 0; line < 2500; ++line) {
      const std::string text = words_for(line + column * 2500, 14);
      const float x = 90.0f * static_cast<float>(column);
      if (fragmented) {
        set_line(items, text.substr(7), x + 7 * 4.4f, y, 8);
        set_line(items, text.substr(0, 7), x, y, 8);
      } else {
        set_line(items, text, x, y, 8);
      }
      y += line % 8 == 7 ? 20 : 9.6f;
    }
  }
  return items;
}

// A letter-sized page: a heading and 46 lines of about 80 characters in one column.
std::vector<LayoutItem> ordinary_page() {
  std::vector<LayoutItem> items;
  set_line(items, "Chapter 3: Reading order", 72, 60, 18);
  for (int line = 0; line < 46; ++line) {
    set_line(items, words_for(line, 88), 72, 100.0f + 14.0f * static_cast<float>(line), 10);
  }
  return items;
}

// Glyphs `size` high strewn over a page (labels of a scatter plot or a map): few of them form
// lines, so nearly every glyph becomes a block of its own.
std::vector<LayoutItem> scattered_page(int glyphs, float size = 8) {
  std::vector<LayoutItem> items;
  std::uint32_t seed = 12345;
  auto next = [&seed](float range) {
    seed = seed * 1664525u + 1013904223u;
    return range * static_cast<float>(seed >> 8) / static_cast<float>(1u << 24);
  };
  for (int g = 0; g < glyphs; ++g) {
    const float x = next(600);
    const float y = next(800);
    items.push_back({std::string(1, static_cast<char>('a' + g % 26)), {x, y, x + size / 2, y + size}});
  }
  return items;
}

// Each page's layout reports its own time: no other code does the same work (a sort of the same items
// by position, a bound below it, is not a reference for it).
using MakePage = std::vector<LayoutItem> (*)();

void LayoutPage(benchmark::State& state, MakePage make) {
  const auto items = make();
  std::uint32_t lines = 0;
  for (auto _ : state) {
    auto result = leafmill::text::layout_page_text(items);
    benchmark::DoNotOptimize(result.order.data());
    lines = result.line_index.empty() ? 0 : result.line_index.back() + 1;
  }
  state.counters["items"] = static_cast<double>(items.size());
  state.counters["output_lines"] = lines;
  state.SetLabel("one page's " + std::to_string(items.size()) + " glyph items, in process");
}

std::vector<LayoutItem> dense_page() { return dense_two_column_page(false); }
std::vector<LayoutItem> fragmented_page() { return dense_two_column_page(true); }
std::vector<LayoutItem> scattered_2000() { return scattered_page(2000); }
std::vector<LayoutItem> scattered_8000() { return scattered_page(8000); }
// 100,000 glyphs one unit high: a page that costs the square of its glyphs when blocks or line
// fragments are compared all with all.
std::vector<LayoutItem> scattered_100000_small() { return scattered_page(100000, 1); }

BENCHMARK_CAPTURE(LayoutPage, dense_two_column, dense_page)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LayoutPage, dense_fragmented, fragmented_page)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LayoutPage, ordinary, ordinary_page)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LayoutPage, scattered_2000, scattered_2000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LayoutPage, scattered_8000, scattered_8000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LayoutPage, scattered_100000_small, scattered_100000_small)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

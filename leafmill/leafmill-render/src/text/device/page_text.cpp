/*
 * Runs one page's content through a text device and turns the collected spans into ordered items,
 * groups and kinds, or into an error string. The per-page path is interpret, close any open
 * replacement text, resolve duplicates of replacements, then order the spans using the page size.
 * A wrapper puts a time limit and exception handling around that path, and a last step joins the
 * items into lines. An optional shared cache carries fonts and a span count from one page to the
 * next.
 */
#include "leafmill/text/page_text.h"

#include <cmath>
#include <exception>
#include <limits>

#include "document/page_run.hpp"
#include "leafmill/raster/render_pool.hpp"
#include "leafmill/text/system_fonts.h"
#include "replacement_duplicates.h"
#include "span_groups.h"
#include "text_device.h"

namespace leafmill::text {

namespace {

// The crop box intersected with the media box, x1 and y1 raised to x0 and y0.
weft::Rect effective_box(const weft::PageInfo& page) {
  weft::Rect box{max_ignoring_nan(page.crop_box.x0, page.media_box.x0),
                 max_ignoring_nan(page.crop_box.y0, page.media_box.y0),
                 min_ignoring_nan(page.crop_box.x1, page.media_box.x1),
                 min_ignoring_nan(page.crop_box.y1, page.media_box.y1)};
  // Boxes that don't overlap collapse to zero size instead of going negative: crop 0..10 with
  // media 20..30 gives x0 = 20 and x1 = 10, which is raised to 20.
  box.x1 = max_ignoring_nan(box.x1, box.x0);
  box.y1 = max_ignoring_nan(box.y1, box.y0);
  return box;
}

// The page width and height for the grouping, in single precision.
std::array<float, 2> page_size(const weft::PageInfo& page) {
  const weft::Rect box = effective_box(page);
  float width = static_cast<float>(box.x1 - box.x0), height = static_cast<float>(box.y1 - box.y0);
  const float unit = page.user_unit;
  constexpr float kTiny = 1.0f / 4096;
  // A side this small, measured before the user unit is applied, makes both sides fall back to 612
  // by 792. The fallback is still scaled below, so a unit of 2 gives 1224 by 1584.
  if (std::fabs(width) <= kTiny || std::fabs(height) <= kTiny) {
    width = 612;
    height = 792;
  } else {
    // Smallest side that is still at least 1 after scaling. With a unit of 2 it is 0.5, so a side
    // of 0.25 becomes 0.5 and ends as 1. Rounding can leave the product just under 1, hence the
    // step to the next float.
    float least = 1.0f / unit;
    if (least * unit < 1 && std::isfinite(least))
      least = std::nextafter(least, std::numeric_limits<float>::infinity());
    width = std::max(width, least);
    height = std::max(height, least);
  }
  width *= unit;
  height *= unit;
  if (page.rotate == 1 || page.rotate == 3) std::swap(width, height);
  return {width, height};
}

std::array<double, 4> visible_area_of(const weft::PageInfo& page) {
  const weft::Rect box = effective_box(page);
  const weft::Matrix m = weft::initial_page_transform(page);
  // NaN marks an area without points yet, so the first corner replaces it. All four corners are
  // transformed because a rotation can turn any of them into an extreme.
  std::array<double, 4> area{kNaN, kNaN, kNaN, kNaN};
  for (const weft::Point corner : {weft::Point{box.x0, box.y0}, weft::Point{box.x1, box.y0},
                                   weft::Point{box.x1, box.y1}, weft::Point{box.x0, box.y1}}) {
    const weft::Point p = weft::apply(m, corner);
    area = {min_ignoring_nan(area[0], p.x), min_ignoring_nan(area[1], p.y),
            max_ignoring_nan(area[2], p.x), max_ignoring_nan(area[3], p.y)};
  }
  return area;
}

}  // namespace

std::variant<PageText, std::string> extract_page_text(const PageSource& document,
                                                      std::uint64_t page_index,
                                                      const weft::InterpreterSettings& job_settings,
                                                      TextOptions options,
                                                      DocumentTextCache* shared) {
  if (page_index >= document.pages.size()) return std::string(kPageUnreadable);
  const weft::PageInfo& page = document.pages[page_index];
  const auto [width, height] = page_size(page);

  weft::InterpreterSettings settings = job_settings;
  // Shared with the sink below, which passes each warning on to the caller's sink first and then
  // notes whether the content was incomplete.
  auto incomplete = std::make_shared<bool>(false);
  settings.warning_sink = std::make_shared<weft::WarningSink>(
      [incomplete, sink = job_settings.warning_sink](std::uint8_t kind, std::string_view details) {
        if (sink && *sink) (*sink)(kind, details);
        if (kind == static_cast<std::uint8_t>(weft::WarningKind::ContentIncomplete)) *incomplete = true;
      });

  TextDevice device(std::move(options), visible_area_of(page));
  {
    // Text pages share no cache but the document's fonts, when given.
    weft::InterpreterCache cache;
    if (shared) {
      cache.faces = shared->fonts.faces;
      cache.document_fonts = &shared->fonts;
      device.spans.reserve(shared->last_page_glyphs);
    }
    const weft::RunContext context{document.objects, document.optional_content, cache, settings, device};
    weft::PageRun run(context, page);
    run.run_content();
    if (settings.context_flags[0] && run.has_annotations()) {
      // Replacement text left open by the page content must end here, or it would take in the
      // glyphs of the annotations.
      device.close_replacement_text();
      run.run_annotations();
    }
    device.close_replacement_text();
  }
  // Taken before duplicates are merged, so it is the number of spans the device collected; the
  // next page reserves that much.
  if (shared) shared->last_page_glyphs = device.spans.size();

  // Must come before the ordering, because the replacement records point at spans by their
  // position in the device's list.
  resolve_replacement_duplicates(device.spans, device.replacements);
  if (device.mixed_replacement) return std::string(kMixedReplacement);

  PageOrder order = order_page_text(std::move(device.spans), width, height, settings.cancel_flag.get());
  PageText text;
  text.items = std::move(order.items);
  text.item_groups = std::move(order.item_groups);
  text.item_kinds = std::move(order.item_kinds);
  text.content_incomplete = *incomplete;
  return text;
}

std::variant<PageText, std::string> document_page_text(const weft::ParsedDocument& document,
                                                       std::uint64_t page_index,
                                                       const weft::InterpreterSettings& settings,
                                                       weft::RunDeadline& deadline,
                                                       DocumentTextCache* shared) {
  try {
    const PageSource source{*document.objects, document.optional_content, document.pages};
    weft::InterpreterSettings limited = settings;
    // The copy leaves the caller's settings alone while this run gets the deadline's cancel flag.
    // An error string from the run is returned as it is, even past the limit; only finished text
    // is exchanged for the overrun message.
    limited.cancel_flag = deadline.start();
    auto text = extract_page_text(source, page_index, limited, {}, shared);
    // The run stopped by the limit has read part of the page at most: no text rather than some.
    if (!deadline.passed() || !std::holds_alternative<PageText>(text)) return text;
    PageJob job;
    job.page = page_index;
    job.kind = kTextJob;
    return overrun_message(job, deadline.limit());
  } catch (const std::exception& failure) {
    return std::string(kPageUnreadable) + ": " + failure.what();
  }
}

weft::InterpreterSettings text_job_settings() {
  weft::InterpreterSettings settings;
  settings.font_provider = make_system_font_provider(weft::builtin_font_provider(), true);
  return settings;
}

std::string page_text_lines(const PageText& text) {
  std::string out;
  // Guards against lists of unequal length by stopping at the shortest. Items a, b, c with groups
  // 0, 0, 1 and kinds 0, 1, 0 give "a b", a newline, "c" and a final newline; a change of group
  // wins over a kind of 1.
  const std::size_t n = std::min({text.items.size(), text.item_groups.size(), text.item_kinds.size()});
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0 && text.item_groups[i] != text.item_groups[i - 1]) out += '\n';
    else if (i > 0 && text.item_kinds[i] == 1) out += ' ';
    out += text.items[i].text;
  }
  if (n > 0) out += '\n';
  return out;
}

}  // namespace leafmill::text

#pragma once
// One-page in-memory documents run through the page text driver, and spans made by hand.
#include <string>
#include <variant>

#include "leafmill/text/page_text.h"
#include "leafmill/weft-interp/interp_test_support.hpp"
#include "text_device.h"

namespace leafmill::text::test {

inline constexpr std::string_view kHelvetica =
    "/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>";

inline std::variant<PageText, std::string> extract(const weft::ObjectSource& source, TextOptions options = {},
                                                   weft::InterpreterSettings settings = {}) {
  const auto catalog = source.load({1, 0});
  const auto pages = weft::collect_pages(source, catalog);
  const auto config = weft::read_optional_content(source, catalog);
  return extract_page_text({source, config, pages}, 0, settings, std::move(options));
}

// The page's lines, or "error: MESSAGE".
inline std::string lines_of(const std::variant<PageText, std::string>& result) {
  if (const auto* message = std::get_if<std::string>(&result)) return "error: " + *message;
  return page_text_lines(std::get<PageText>(result));
}

// An upright span of `text` with its box from (x0, y0) to (x1, y1).
inline TextSpan upright_span(std::string text, float x0, float y0, float x1, float y1) {
  TextSpan span;
  span.text = std::move(text);
  span.bounds = {x0, y0, x1, y1};
  span.quad = {x0, y1, x1, y1, x1, y0, x0, y0};
  return span;
}

}  // namespace leafmill::text::test

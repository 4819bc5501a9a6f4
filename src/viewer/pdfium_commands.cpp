/*
 * Turns command arguments into PDFium work and wraps the resulting bytes as replies. Both handlers
 * read their arguments first, then check the library, and only then touch the file, so a malformed
 * request gets its own error even where PDFium is absent. Page images go through the shared page
 * thread, while previews are drawn on the thread that runs the command.
 */
#include "viewer/pdfium_commands.hpp"

#include "core/allocation_failure.hpp"
#include "core/app_data_paths.hpp"
#include "core/json_read.hpp"
#include "viewer/page_previews.hpp"
#include "viewer/pdf_pages.hpp"
#include "viewer/pdfium_library.hpp"

namespace tw::viewer {
namespace {

constexpr const char* kPdfiumUnsupported = "unsupported";

Result<Bytes> pdf_page_image(const Args& args) {
  auto path = arg_string(args, "path");
  if (!path) return fail(std::move(path.error()));
  auto page = arg_u32(args, "page");
  if (!page) return fail(std::move(page.error()));
  auto width = arg_u32(args, "width");
  if (!width) return fail(std::move(width.error()));
  // The detailed load error is replaced by this one fixed word.
  if (!pdfium()) return fail(kPdfiumUnsupported);
  auto found = resolve_in_app_data(*path);
  if (!found) return fail(std::move(found.error()));
  // The canonical path is also the page thread's cache key, so different spellings of it reuse one
  // open document.
  auto png = request_page_from_thread(found->place.canonical, std::move(found->file), *page, *width);
  if (!png) return fail(std::move(png.error()));
  return Bytes{std::move(*png)};
}

Result<std::vector<std::uint32_t>> read_page_numbers(const Args& args) {
  std::vector<std::uint32_t> pages;
  // Order and repeats are kept as sent.
  auto read = read_arg(args, "pages", false, [&](json::In& in) { in.array([&] { pages.push_back(in.u32()); }); });
  if (!read) return fail(std::move(read.error()));
  return pages;
}

Result<Bytes> pdf_page_previews(const Args& args) {
  auto path = arg_string(args, "path");
  if (!path) return fail(std::move(path.error()));
  auto pages = read_page_numbers(args);
  if (!pages) return fail(std::move(pages.error()));
  if (!pdfium()) return fail(kPdfiumUnsupported);
  // The page thread applies this wrapper to its own jobs; previews bypass that thread and need it
  // here.
  auto body = answer_allocation_failure([&] { return page_previews_task(*path, *pages); });
  if (!body) return fail(std::move(body.error()));
  return Bytes{std::move(*body)};
}

}  // namespace

std::span<const CommandDef> pdfium_commands() {
  // Static storage keeps the returned span valid after the call.
  static const CommandDef kCommands[] = {
      {.name = "pdf_page_image", .mode = Mode::Async, .bytes = pdf_page_image},
      {.name = "pdf_page_previews", .mode = Mode::Async, .bytes = pdf_page_previews},
  };
  return kCommands;
}

}  // namespace tw::viewer

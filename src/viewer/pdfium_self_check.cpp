/*
 * Exercises PDFium on one file and reports each stage on standard error. It prints where the
 * library was found and whether it loaded, draws page 1 through the preview renderer, and writes
 * the JPEG next to the input.
 */
#include "viewer/pdfium_self_check.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <iostream>

#include "core/own_files.hpp"
#include "viewer/page_previews.hpp"
#include "viewer/pdfium_library.hpp"

namespace tw::viewer {
namespace {

void print_pdfium_line(const std::string& text) { std::cerr << "[pdfium] " << text << std::endl; }

}  // namespace

void pdfium_self_check(std::string_view file) {
  const auto dir = pdfium_find_dir();
  const bool loaded = pdfium().has_value();
  print_pdfium_line(fmt::format("dir={} loaded={}", dir ? dir->string() : "none", loaded));
  const std::filesystem::path path(file);
  auto opened = open_regular_file(path, LastName::LinkFollowed);
  // The library line is already out by now; a file that cannot be opened adds no further line.
  if (!opened) return;
  const auto previews = render_preview_jpegs(std::move(*opened), {1});
  if (!previews) return print_pdfium_line(previews.error());
  // The renderer leaves out a page it cannot draw instead of failing, so an empty list is the only
  // sign of it.
  if (previews->empty()) return print_pdfium_line("page 1 not drawn");
  const auto& jpeg = previews->front().jpeg;
  auto output = path;
  // "a.pdf" becomes "a.preview.jpg" in the same folder, and an existing file of that name is
  // overwritten.
  output.replace_extension("preview.jpg");
  {
    // The inner scope closes the stream, and so flushes it, before the final line is printed.
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
  }
  print_pdfium_line(fmt::format("page 1 drawn: {} ({} bytes)", output.string(), jpeg.size()));
}

}  // namespace tw::viewer

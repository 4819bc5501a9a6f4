#pragma once
// For the PDFium tests: the stand-in library's folder, PDF files of chosen page sizes, and readers of
// the PNG and JPEG files the commands answer.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/command.hpp"

namespace tw::viewer::test {

// Where the build puts the stand-in library, and the one lacking an entry point.
std::filesystem::path stand_in_pdfium_dir();
std::filesystem::path incomplete_pdfium_dir();

// A PDF whose pages have these sizes in points, each with a filled shape so it is not blank.
std::string pdf_with_page_sizes(const std::vector<std::pair<double, double>>& sizes);
void write_file(const std::filesystem::path& file, const std::string& bytes);

// Calls a bytes command as the dispatcher does: the bytes, or the error text.
Result<std::vector<std::uint8_t>> call_bytes(std::span<const CommandDef> table, std::string_view name, const nlohmann::json& args);

struct PngImage {
  std::vector<std::string> chunk_types;  // in file order
  std::uint32_t width = 0, height = 0;
  std::uint8_t bit_depth = 0, colour_type = 0, interlace = 0;
  std::vector<std::uint8_t> filters;  // one per row
  std::vector<std::uint8_t> rgb;      // the pixels after undoing the filters
  bool crcs_match = true;
};
// Reads an 8-bit RGB PNG; nothing when its structure cannot be read.
std::optional<PngImage> read_png(const std::vector<std::uint8_t>& bytes);
// Reads Cairo's RGBA PNG (`weft render`) as RGB over white.
std::optional<PngImage> read_png_file(const std::filesystem::path& file);

struct JpegMarkers {
  std::vector<std::uint8_t> markers;             // the second byte of each marker segment, in order
  std::map<int, std::vector<std::uint8_t>> dqt;  // table id -> 64 values in zig-zag order
  std::vector<std::vector<std::uint8_t>> dht;    // each table: class/id byte, 16 counts, values
  std::uint16_t width = 0, height = 0;
  std::vector<std::uint8_t> sampling;  // per component: horizontal << 4 | vertical
  bool jfif = false;
};
std::optional<JpegMarkers> read_jpeg_markers(const std::vector<std::uint8_t>& bytes);

// "<first 8 bytes of the path's SHA-256 in hex>-<size>-<mtime seconds>", computed here on its own.
std::string preview_folder_name(const std::filesystem::path& pdf);

// The (page, jpeg) records of a previews reply.
std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> preview_records_of(const std::vector<std::uint8_t>& body);

bool tool_installed(const std::string& name);

}  // namespace tw::viewer::test

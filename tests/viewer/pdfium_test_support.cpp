/*
 * Makes the small PDFs the viewer tests open and takes apart the bytes the viewer answers. The
 * makers build object strings and leave the file layout to `pdf_from_objects`. The readers walk
 * PNG chunks, JPEG segments or preview records by their length fields, and the PNG and JPEG ones
 * answer nothing when a signature or a length does not fit. Both PNG readers share one decoder and
 * differ in what they do with alpha. No state is kept between calls.
 */
#include "pdfium_test_support.hpp"

#include <openssl/sha.h>
#include <sys/stat.h>
#include <zlib.h>

#include <fmt/format.h>

#include <cstdio>
#include <fstream>

#include "json/json.hpp"
#include "leafmill/pdf_from_objects.hpp"
#include "leafmill/weft-interp/corpus/command_output.hpp"
#include "support/command_calls.hpp"
#include "support/read_file.hpp"
#include "weft-stream-codecs/predictor.hpp"
#include "support/program_path.hpp"

namespace tw::viewer::test {
namespace fs = std::filesystem;
namespace {

// Each byte is widened to 32 unsigned bits before its shift, so a top byte of 0x80 or more does
// not land in the sign bit of an int.
std::uint32_t be32(const std::uint8_t* p) { return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3]; }
std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

// Gathers the IDAT data while walking the chunks, inflates it in one go, then undoes the row
// filters. A wrong CRC is only recorded in `crcs_match`, so a test can still look at the rest of
// the image.
std::optional<PngImage> decode_png(const std::vector<std::uint8_t>& bytes, bool blend_alpha_over_white) {
  static const std::uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  if (bytes.size() < 8 || !std::equal(kSignature, kSignature + 8, bytes.begin())) return std::nullopt;
  PngImage image;
  std::vector<std::uint8_t> packed;
  // A chunk is 12 bytes around its data: length, type and CRC, four bytes each. Fewer than 12
  // bytes left at the end stop the walk without an error.
  for (std::size_t at = 8; at + 12 <= bytes.size();) {
    const std::uint32_t length = be32(&bytes[at]);
    if (at + 12 + length > bytes.size()) return std::nullopt;
    const std::string type(bytes.begin() + static_cast<std::ptrdiff_t>(at + 4), bytes.begin() + static_cast<std::ptrdiff_t>(at + 8));
    const std::uint8_t* data = &bytes[at + 8];
    // The CRC covers the type and the data but not the length field, hence the start at `at + 4`
    // and the four extra bytes.
    const auto crc = static_cast<std::uint32_t>(crc32(0, &bytes[at + 4], length + 4));
    if (crc != be32(&bytes[at + 8 + length])) image.crcs_match = false;
    image.chunk_types.push_back(type);
    if (type == "IHDR") {
      image.width = be32(data);
      image.height = be32(data + 4);
      image.bit_depth = data[8];
      image.colour_type = data[9];
      image.interlace = data[12];
    }
    // All IDAT chunks together hold a single zlib stream, cut at arbitrary places, so they are
    // joined before inflating.
    if (type == "IDAT") packed.insert(packed.end(), data, data + length);
    at += 12 + length;
  }
  // Colour type 6 is RGBA; every other type is read as three bytes a pixel.
  const std::size_t pixel_bytes = image.colour_type == 6 ? 4 : 3;
  const std::size_t row_bytes = std::size_t{image.width} * pixel_bytes;
  // Each row starts with its filter byte. An RGB image of 200 by 300 inflates to 601 * 300 =
  // 180300 bytes.
  std::vector<std::uint8_t> raw((row_bytes + 1) * image.height);
  uLongf raw_size = raw.size();
  // Data longer than the buffer makes `uncompress` fail, and shorter data shows in `raw_size`, so
  // just the exact size passes.
  if (uncompress(raw.data(), &raw_size, packed.data(), packed.size()) != Z_OK || raw_size != raw.size()) return std::nullopt;
  // The filter bytes are copied out here because `raw` is moved into the predictor below.
  for (std::size_t y = 0; y < image.height; ++y) image.filters.push_back(raw[y * (row_bytes + 1)]);
  // Predictor 15 is PDF's name for PNG filtering in which each row's own filter byte decides.
  const weft::PredictorParams params{15, static_cast<std::int64_t>(pixel_bytes), 8, image.width};
  auto unfiltered = weft::apply_predictor(params, std::move(raw), "png");
  if (unfiltered.data.size() != row_bytes * image.height) return std::nullopt;
  std::vector<std::uint8_t> pixels = std::move(unfiltered.data);
  if (pixel_bytes == 3) {
    image.rgb = std::move(pixels);
    return image;
  }
  for (std::size_t at = 0; at < pixels.size(); at += 4)
    for (int c = 0; c < 3; ++c) {
      // Alpha 255 leaves the colour as it is, which is how the unblended reading drops the alpha
      // byte. Otherwise the 127 rounds to nearest: black at alpha 128 gives (0 + 255 * 127 + 127)
      // / 255 = 127.
      const int alpha = blend_alpha_over_white ? pixels[at + 3] : 255;
      image.rgb.push_back(static_cast<std::uint8_t>((pixels[at + c] * alpha + 255 * (255 - alpha) + 127) / 255));
    }
  return image;
}

}  // namespace

fs::path stand_in_pdfium_dir() { return tw::test::program_path("pdfium"); }
fs::path incomplete_pdfium_dir() { return tw::test::program_path("fixtures/pdfium-without-form-type"); }

std::string pdf_with_page_sizes(const std::vector<std::pair<double, double>>& sizes) {
  // Object numbers are positions in this list plus one, so the catalog is 1 and the page tree 2.
  // The tree stays empty until the page numbers are known.
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
  std::string kids;
  for (const auto& [width, height] : sizes) {
    // Each page takes two numbers, itself and its content stream: 3 and 4 for the first page, 5
    // and 6 for the second. The two pushes below must keep that order.
    const std::size_t page = objects.size() + 1;
    kids += std::to_string(page) + " 0 R ";
    // The green rectangle fills the lower left quarter: 306 by 396 points on a page of 612 by 792.
    const std::string content = "0 0.5 0 rg 0 0 " + std::to_string(width / 2) + " " + std::to_string(height / 2) + " re f";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(width) + " " + std::to_string(height) +
                      "] /Contents " + std::to_string(page + 1) + " 0 R >>");
    objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
  }
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(sizes.size()) + " >>";
  return leafmill_test::pdf_from_objects(objects);
}

void write_file(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

Result<std::vector<std::uint8_t>> call_bytes(std::span<const CommandDef> table, std::string_view name, const nlohmann::json& args) {
  const auto& command = tw::test::find_command(table, name);
  auto reply = command.bytes(Args{command.name, args});
  if (!reply) return fail(std::move(reply.error()));
  return std::move(reply->data);
}

std::optional<PngImage> read_png(const std::vector<std::uint8_t>& bytes) { return decode_png(bytes, false); }

std::optional<PngImage> read_png_file(const fs::path& file) {
  const std::string text = tw::test::read_file(file);
  return decode_png(std::vector<std::uint8_t>(text.begin(), text.end()), true);
}

// Follows the segments from the start marker to the start of scan, collecting tables and frame
// data on the way. A segment that does not begin with 0xFF or runs past the end gives nothing.
std::optional<JpegMarkers> read_jpeg_markers(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return std::nullopt;
  JpegMarkers found;
  found.markers.push_back(0xD8);
  for (std::size_t at = 2; at + 4 <= bytes.size();) {
    if (bytes[at] != 0xFF) return std::nullopt;
    const std::uint8_t marker = bytes[at + 1];
    found.markers.push_back(marker);
    // The length counts its own two bytes but not the marker's, so the data is `length - 2` bytes
    // and the next marker lies `2 + length` further on.
    const std::uint16_t length = be16(&bytes[at + 2]);
    if (at + 2 + length > bytes.size()) return std::nullopt;
    const std::uint8_t* data = &bytes[at + 4];
    const std::size_t data_length = length - 2u;
    // The explicit 5 keeps the closing zero byte, which a plain C string would lose.
    if (marker == 0xE0) found.jfif = data_length >= 5 && std::string(data, data + 5) == std::string("JFIF\0", 5);
    // One segment may hold several tables of 65 bytes, an id byte and 64 values each; 130 data
    // bytes are two tables. The low four bits of the id byte are the table id.
    if (marker == 0xDB)
      for (std::size_t t = 0; t + 65 <= data_length; t += 65) found.dqt[data[t] & 0x0F].assign(data + t + 1, data + t + 65);
    if (marker == 0xC4)
      for (std::size_t t = 0; t + 17 <= data_length;) {
        std::size_t values = 0;
        // The 16 counts say how many codes each bit length has, and their sum is the number of
        // value bytes after them.
        for (int i = 1; i <= 16; ++i) values += data[t + static_cast<std::size_t>(i)];
        found.dht.emplace_back(data + t, data + t + 17 + values);
        t += 17 + values;
      }
    // These are the frame headers. 0xC4, 0xC8 and 0xCC lie in the same range but mean other
    // segments.
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      found.height = be16(data + 1);
      found.width = be16(data + 3);
      // Each component takes three bytes from offset 6, with the sampling byte second: offsets 7,
      // 10 and 13.
      for (std::size_t c = 0; c < data[5]; ++c) found.sampling.push_back(data[6 + c * 3 + 1]);
    }
    if (marker == 0xDA) break;  // entropy-coded data follows
    at += 2 + length;
  }
  return found;
}

std::string preview_folder_name(const fs::path& pdf) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  // The path is hashed exactly as spelled, so another spelling of the same file gives another
  // name.
  SHA256(reinterpret_cast<const unsigned char*>(pdf.c_str()), pdf.native().size(), digest);
  std::string name;
  for (int i = 0; i < 8; ++i) name += fmt::format("{:02x}", digest[i]);
  struct stat info {};
  ::stat(pdf.c_str(), &info);
  return fmt::format("{}-{}-{}", name, info.st_size, info.st_mtim.tv_sec);
}

std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> preview_records_of(const std::vector<std::uint8_t>& body) {
  std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> records;
  auto le32 = [&](std::size_t at) {
    return std::uint32_t{body[at]} | std::uint32_t{body[at + 1]} << 8 | std::uint32_t{body[at + 2]} << 16 | std::uint32_t{body[at + 3]} << 24;
  };
  // A record is a page number and a length, both little-endian, then that many bytes of JPEG. An
  // empty body gives no records.
  for (std::size_t at = 0; at + 8 <= body.size();) {
    const std::uint32_t page = le32(at), length = le32(at + 4);
    records.emplace_back(page, std::vector<std::uint8_t>(body.begin() + static_cast<std::ptrdiff_t>(at + 8),
                                                         body.begin() + static_cast<std::ptrdiff_t>(at + 8 + length)));
    at += 8 + length;
  }
  return records;
}

// `command -v` prints something just when the shell finds the name, so empty output means it is
// not installed.
bool tool_installed(const std::string& name) { return !corpus::command_output("command -v " + name + " 2>/dev/null").empty(); }

}  // namespace tw::viewer::test

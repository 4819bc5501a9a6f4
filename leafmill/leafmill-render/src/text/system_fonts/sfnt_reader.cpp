/*
 * Reads the parts of a TrueType or OpenType file needed to map a code point to a glyph and to
 * fetch name texts. open_sfnt_face picks a face and keeps its table directory; the two queries
 * find their table through that directory and read from the file on demand. Damaged or short data
 * leads to an empty result or to zeros from the bounds-checked Reader, so counts and offsets taken
 * from the file are checked against the real sizes before use.
 */
#include "sfnt_reader.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "text/utf8.hpp"

namespace leafmill::text {

namespace {

struct Reader {
  std::span<const std::uint8_t> bytes;
  // Written as a subtraction so that a huge `at` or `n` cannot wrap round and pass.
  bool has(std::size_t at, std::size_t n) const { return at <= bytes.size() && n <= bytes.size() - at; }
  std::uint16_t u16(std::size_t at) const {
    return has(at, 2) ? static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]) : 0;
  }
  std::uint32_t u32(std::size_t at) const {
    return has(at, 4) ? static_cast<std::uint32_t>(u16(at)) << 16 | u16(at + 2) : 0;
  }
};

struct Table {
  std::uint64_t offset = 0, length = 0;
};

// Where the face's table `tag` lies in the file; nothing when the face has none inside it.
std::optional<Table> find_table(const SfntFace& face, std::string_view tag) {
  const Reader r{face.directory};
  const std::uint16_t count = r.u16(4);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t record = 12 + 16 * i;
    if (!r.has(record, 16)) return std::nullopt;
    if (std::string_view(reinterpret_cast<const char*>(&face.directory[record]), 4) != tag) continue;
    const Table table{r.u32(record + 8), r.u32(record + 12)};
    // Offsets count from the start of the file, also for a face inside a collection. The first
    // record with the tag decides; if its table does not fit, no later record is tried.
    if (table.offset > face.file->size() || table.length > face.file->size() - table.offset) return std::nullopt;
    return table;
  }
  return std::nullopt;
}

// A higher rank is preferred and 0 means unusable. Windows symbol maps come first, then the full
// Unicode ones, then the rest.
int subtable_rank(std::uint16_t platform, std::uint16_t encoding) {
  if (platform == 3 && encoding == 0) return 3;
  if ((platform == 3 && encoding == 10) || (platform == 0 && encoding == 4)) return 2;
  if ((platform == 3 && encoding == 1) || (platform == 0 && encoding != 5) || platform == 2) return 1;
  return 0;
}

std::optional<std::uint32_t> format4_glyph(const Reader& r, std::size_t at, std::size_t end, char32_t c) {
  if (c > 0xFFFF) return std::nullopt;
  const std::size_t segments = r.u16(at + 6) / 2;
  // The extra 2 skips a padding field between the end codes and the start codes.
  const std::size_t ends = at + 14, starts = ends + 2 * segments + 2;
  const std::size_t deltas = starts + 2 * segments, range_offsets = deltas + 2 * segments;
  if (range_offsets + 2 * segments > end) return std::nullopt;
  for (std::size_t i = 0; i < segments; ++i) {
    // Segments are taken as sorted by end code, so the first one that ends at or after c is the
    // only one that can hold it.
    if (c > r.u16(ends + 2 * i)) continue;
    const std::uint16_t start = r.u16(starts + 2 * i);
    if (c < start) return std::nullopt;
    const std::uint16_t delta = r.u16(deltas + 2 * i), range = r.u16(range_offsets + 2 * i);
    // The sum is meant to wrap at 16 bits: 0x41 with delta 0xFFE3 gives 0x10024, cut to glyph 36.
    if (range == 0) return static_cast<std::uint16_t>(c + delta);
    // The range offset counts from the place of its own entry, not from the start of the subtable.
    const std::size_t glyph_at = range_offsets + 2 * i + range + 2 * (c - start);
    if (glyph_at + 2 > end) return std::nullopt;
    const std::uint16_t glyph = r.u16(glyph_at);
    // Glyph 0 is returned as a value, so callers can get either 0 or nothing for a character the
    // font lacks.
    return glyph == 0 ? 0 : static_cast<std::uint16_t>(glyph + delta);
  }
  return std::nullopt;
}

// The subtable at `at` holds `groups` groups sorted by their first code point; only those a binary
// search visits are read.
std::optional<std::uint32_t> format12_glyph(const weft::FontBytes& file, std::uint64_t at, std::uint64_t groups, char32_t c) {
  const auto group = [&](std::uint64_t index) { return file.read_part(at + 16 + 12 * index, 12); };
  std::uint64_t low = 0, high = groups;  // the group sought is below `high`, at `low` or later
  while (low < high) {
    const std::uint64_t middle = low + (high - low) / 2;
    const auto read = group(middle);
    if (!read) return std::nullopt;
    if (Reader{*read}.u32(4) < c) low = middle + 1;
    else high = middle;
  }
  // `low` is now the first group whose last code is not below c, or `groups` if there is none. A
  // group from 0x20 that starts at glyph 3 maps 0x41 to 3 + 33 = 36.
  const auto found = low < groups ? group(low) : std::nullopt;
  if (!found) return std::nullopt;
  const Reader r{*found};
  if (c < r.u32(0)) return std::nullopt;
  return r.u32(8) + (c - r.u32(0));
}

std::string utf16be_text(const Reader& r, std::size_t at, std::size_t length) {
  std::string out;
  for (std::size_t i = 0; i + 1 < length; i += 2) {
    char32_t unit = r.u16(at + i);
    // The second half of a pair must also lie within `length`. D83D DE00 gives 0x10000 + 0xF400 +
    // 0x200 = 0x1F600; an unpaired half becomes U+FFFD, and an odd last byte is ignored.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < length) {
      const char32_t low = r.u16(at + i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        weft::append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    weft::append_utf8(out, unit >= 0xD800 && unit <= 0xDFFF ? 0xFFFD : unit);
  }
  return out;
}

// Mac OS Roman, bytes 0x80 to 0xFF.
constexpr std::array<char16_t, 128> kMacRomanHigh = {
    0xC4, 0xC5, 0xC7, 0xC9, 0xD1, 0xD6, 0xDC, 0xE1, 0xE0, 0xE2, 0xE4, 0xE3, 0xE5, 0xE7, 0xE9, 0xE8,
    0xEA, 0xEB, 0xED, 0xEC, 0xEE, 0xEF, 0xF1, 0xF3, 0xF2, 0xF4, 0xF6, 0xF5, 0xFA, 0xF9, 0xFB, 0xFC,
    0x2020, 0xB0, 0xA2, 0xA3, 0xA7, 0x2022, 0xB6, 0xDF, 0xAE, 0xA9, 0x2122, 0xB4, 0xA8, 0x2260, 0xC6, 0xD8,
    0x221E, 0xB1, 0x2264, 0x2265, 0xA5, 0xB5, 0x2202, 0x2211, 0x220F, 0x3C0, 0x222B, 0xAA, 0xBA, 0x3A9, 0xE6, 0xF8,
    0xBF, 0xA1, 0xAC, 0x221A, 0x192, 0x2248, 0x2206, 0xAB, 0xBB, 0x2026, 0xA0, 0xC0, 0xC3, 0xD5, 0x152, 0x153,
    0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0xF7, 0x25CA, 0xFF, 0x178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,
    0x2021, 0xB7, 0x201A, 0x201E, 0x2030, 0xC2, 0xCA, 0xC1, 0xCB, 0xC8, 0xCD, 0xCE, 0xCF, 0xCC, 0xD3, 0xD4,
    0xF8FF, 0xD2, 0xDA, 0xDB, 0xD9, 0x131, 0x2C6, 0x2DC, 0xAF, 0x2D8, 0x2D9, 0x2DA, 0xB8, 0x2DD, 0x2DB, 0x2C7};

std::string mac_roman_text(const Reader& r, std::size_t at, std::size_t length) {
  std::string out;
  for (std::size_t i = 0; i < length; ++i) {
    // Indexes the bytes without a bounds check, so the caller must have made sure that the whole
    // range lies inside them.
    const std::uint8_t b = r.bytes[at + i];
    weft::append_utf8(out, b < 0x80 ? b : kMacRomanHigh[b - 0x80]);
  }
  return out;
}

}  // namespace

std::optional<SfntFace> open_sfnt_face(const weft::FontBytes& file, std::uint32_t index) {
  const auto head = file.read_part(0, 12);
  if (!head) return std::nullopt;
  std::uint64_t offset = 0;
  if (std::string_view(reinterpret_cast<const char*>(head->data()), 4) == "ttcf") {
    const std::uint32_t count = Reader{*head}.u32(8);
    const auto entry = index < count && 12 + 4 * std::uint64_t{count} <= file.size() ? file.read_part(12 + 4 * std::uint64_t{index}, 4) : std::nullopt;
    if (!entry) return std::nullopt;
    offset = Reader{*entry}.u32(0);
  } else if (index != 0) {
    return std::nullopt;
  }
  auto directory = file.read_part(offset, 12);
  if (!directory) return std::nullopt;
  const std::string_view version(reinterpret_cast<const char*>(directory->data()), 4);
  // The explicit length 4 is needed because the literal starts with a zero byte and would
  // otherwise count as empty.
  if (version != std::string_view("\0\1\0\0", 4) && version != "true" && version != "OTTO") return std::nullopt;
  // The table records; a directory cut short keeps the records that are whole.
  const std::uint64_t records = std::min<std::uint64_t>(Reader{*directory}.u16(4), (file.size() - offset - 12) / 16);
  const auto rest = file.read_part(offset + 12, 16 * records);
  if (!rest) return std::nullopt;
  directory->insert(directory->end(), rest->begin(), rest->end());
  // The face keeps a pointer to `file`, which must outlive it.
  return SfntFace{&file, std::move(*directory)};
}

std::optional<std::uint32_t> sfnt_glyph_of(const SfntFace& face, char32_t code_point) {
  const auto cmap = find_table(face, "cmap");
  if (!cmap) return std::nullopt;
  // The encoding records, then the chosen subtable alone: the other subtables are not read.
  const auto head = face.file->read_part(cmap->offset, std::min<std::uint64_t>(cmap->length, 4));
  if (!head) return std::nullopt;
  const std::uint64_t records = std::min<std::uint64_t>(Reader{*head}.u16(2), cmap->length < 4 ? 0 : (cmap->length - 4) / 8);
  const auto encodings = face.file->read_part(cmap->offset + 4, 8 * records);
  if (!encodings) return std::nullopt;
  const Reader r{*encodings};
  int best_rank = 0;
  std::uint32_t best = 0;
  std::uint16_t best_format = 0;
  for (std::size_t i = 0; i < records; ++i) {
    const std::uint32_t sub = r.u32(8 * i + 4);
    // The 16 bytes required here keep `room - 16` below from wrapping; the test on `sub` must come
    // first for the same reason.
    if (sub == 0 || sub > cmap->length || cmap->length - sub < 16) continue;
    const int rank = subtable_rank(r.u16(8 * i), r.u16(8 * i + 2));
    // Equal ranks go on, so the last usable one wins. The rank is stored only after the format
    // check, so a subtable in another format never displaces a readable one.
    if (rank == 0 || rank < best_rank) continue;
    const auto header = face.file->read_part(cmap->offset + sub, 2);
    const std::uint16_t format = header ? Reader{*header}.u16(0) : 0;
    if (format != 4 && format != 12) continue;
    best_rank = rank;
    best = sub;
    best_format = format;
  }
  if (best_rank == 0) return std::nullopt;
  const std::uint64_t at = cmap->offset + best, room = cmap->length - best;
  if (best_format == 12) {
    const auto header = face.file->read_part(at, 16);
    // The stated group count is capped by the space left: a room of 40 bytes holds 2 groups.
    return header ? format12_glyph(*face.file, at, std::min<std::uint64_t>(Reader{*header}.u32(12), (room - 16) / 12), code_point) : std::nullopt;
  }
  const auto subtable = face.file->read_part(at, room);
  return subtable ? format4_glyph(Reader{*subtable}, 0, subtable->size(), code_point) : std::nullopt;
}

// Joins the texts of all records with this id, in table order and with repeats, by single spaces.
// A record that cannot be decoded adds an empty text but still its space, so A, unreadable, B
// gives two spaces between A and B.
std::string sfnt_name_text(const SfntFace& face, std::uint16_t name_id) {
  const auto table = find_table(face, "name");
  const auto name = table ? face.file->read_part(table->offset, table->length) : std::nullopt;
  if (!name) return {};
  const Reader r{*name};
  const std::size_t end = name->size();
  const std::uint16_t count = r.u16(2);
  const std::size_t storage = r.u16(4);
  std::string joined;
  bool first = true;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t record = 6 + 12 * i;
    if (record + 12 > end) break;
    if (r.u16(record + 6) != name_id) continue;
    const std::uint16_t platform = r.u16(record), encoding = r.u16(record + 2);
    const std::size_t length = r.u16(record + 8), at = storage + r.u16(record + 10);
    std::string text;
    // This check is what mac_roman_text relies on for its direct indexing.
    if (at <= end && length <= end - at) {
      if (platform == 0 || (platform == 3 && (encoding == 0 || encoding == 1 || encoding == 10)))
        text = utf16be_text(r, at, length);
      else if (platform == 1 && encoding == 0)
        text = mac_roman_text(r, at, length);
    }
    if (!first) joined += ' ';
    joined += text;
    first = false;
  }
  return joined;
}

}  // namespace leafmill::text

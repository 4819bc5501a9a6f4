#include "content/inline_image.hpp"

#include <cstring>

#include "cos/parser/lexer.hpp"
#include "filters/filter_chain.hpp"
#include "filters/flate.hpp"
#include "objects/object_source.hpp"

namespace weft {
namespace {

int components_of(const PdfObject* cs) {
    const auto name = name_text(cs);
    if (name == "G" || name == "DeviceGray" || name == "I" || name == "Indexed") return 1;
    if (name == "RGB" || name == "DeviceRGB") return 3;
    if (name == "CMYK" || name == "DeviceCMYK") return 4;
    if (const auto* array = cs ? cs->as<PdfArray>() : nullptr; array && !array->empty()) {
        const auto base = name_text(&(*array)[0]);
        if (base == "I" || base == "Indexed") return 1;
    }
    return 0;
}

bool is_mask(const PdfDictionary& dict) {
    const auto* mask = inline_image_entry(dict, "ImageMask", "IM");
    return mask && mask->as<bool>() && *mask->as<bool>();
}

// The bytes of the image's samples when its size, depth and colour components are known.
std::optional<std::uint64_t> samples_size(const PdfDictionary& dict) {
    const auto width = integer_of(inline_image_entry(dict, "Width", "W"));
    const auto height = integer_of(inline_image_entry(dict, "Height", "H"));
    if (!width || !height || *width <= 0 || *height <= 0 || *width > 1 << 20 || *height > 1 << 20) return std::nullopt;
    std::int64_t bpc = 1, components = 1;
    if (!is_mask(dict)) {
        const auto* bpc_value = inline_image_entry(dict, "BitsPerComponent", "BPC");
        bpc = integer_of(bpc_value).value_or(0);
        components = components_of(inline_image_entry(dict, "ColorSpace", "CS"));
    }
    if (bpc <= 0 || bpc > 16 || components == 0) return std::nullopt;
    return static_cast<std::uint64_t>(*height) * ((static_cast<std::uint64_t>(*width) * components * bpc + 7) / 8);
}

std::optional<std::uint64_t> unfiltered_size(const PdfDictionary& dict) {
    if (inline_image_entry(dict, "Filter", "F")) return std::nullopt;
    return samples_size(dict);
}

std::optional<FilterKind> first_filter(const PdfDictionary& dict) {
    const PdfObject* filter = inline_image_entry(dict, "Filter", "F");
    if (const auto* array = filter ? filter->as<PdfArray>() : nullptr) filter = array->empty() ? nullptr : &(*array)[0];
    const auto* name = filter ? filter->as<PdfName>() : nullptr;
    if (!name) return std::nullopt;
    return filter_kind_of(name->bytes);
}

// Inline images are small: data that inflates past this is not read through to find its end.
constexpr std::uint64_t kMaxInflatedForEnd = 16 * 1024 * 1024;

// How far Flate data is inflated to find where it ends: what the samples take, with room for a
// predictor's tag on each row and a little more, since data that inflates past its image holds
// nothing the image shows. A small image with a long tail costs no more to read than its rows.
std::uint64_t most_inflated_for_end(const PdfDictionary& dict) {
    const auto size = samples_size(dict);
    if (!size) return kMaxInflatedForEnd;
    const auto height = static_cast<std::uint64_t>(*integer_of(inline_image_entry(dict, "Height", "H")));
    return std::min(kMaxInflatedForEnd, *size + height + *size / 8 + 4096);
}

// One past the end of data that the first filter marks itself: ASCIIHex's '>', ASCII85's "~>",
// RunLength's end code, the end of a Flate stream; nothing for other filters, or when the end is
// missing.
std::optional<std::uint64_t> marked_end(ByteSpan data, std::uint64_t start, FilterKind kind, const PdfDictionary& dict) {
    const std::string_view text = as_text(data);
    switch (kind) {
        case FilterKind::FlateDecode: {
            const auto length = flate_encoded_length(data.subspan(start), most_inflated_for_end(dict));
            return length ? std::optional<std::uint64_t>(start + *length) : std::nullopt;
        }
        case FilterKind::ASCIIHexDecode: {
            const auto at = text.find('>', start);
            return at == std::string_view::npos ? std::nullopt : std::optional<std::uint64_t>(at + 1);
        }
        case FilterKind::ASCII85Decode: {
            const auto at = text.find("~>", start);
            return at == std::string_view::npos ? std::nullopt : std::optional<std::uint64_t>(at + 2);
        }
        case FilterKind::RunLengthDecode:
            for (std::uint64_t pos = start; pos < data.size();) {
                const std::uint8_t length = data[pos];
                if (length == 128) return pos + 1;
                pos += length < 128 ? length + 2u : 2u;
            }
            return std::nullopt;
        default: return std::nullopt;
    }
}

// Where the data ends by its own length: its computed size when unfiltered, else the end that
// its first filter marks.
std::optional<std::uint64_t> known_data_end(ByteSpan data, std::uint64_t data_start, const PdfDictionary& dict) {
    if (data_start > data.size()) return std::nullopt;
    if (const auto size = unfiltered_size(dict)) return *size <= data.size() - data_start ? std::optional<std::uint64_t>(data_start + *size) : std::nullopt;
    const auto filter = first_filter(dict);
    return filter ? marked_end(data, data_start, *filter, dict) : std::nullopt;
}

// After "EI": white space or the end, and the next few bytes look like content, not binary data.
bool plausible_after_ei(ByteSpan data, std::uint64_t after) {
    if (after < data.size() && !is_pdf_whitespace(data[after])) return false;
    for (std::uint64_t i = after; i < data.size() && i < after + 32; ++i) {
        const std::uint8_t b = data[i];
        if (b >= 0x7F || (b < 0x20 && !is_pdf_whitespace(b))) return false;
    }
    return true;
}

std::optional<std::uint64_t> ei_at(ByteSpan data, std::uint64_t pos) {
    while (pos < data.size() && is_pdf_whitespace(data[pos])) ++pos;
    if (pos + 2 <= data.size() && data[pos] == 'E' && data[pos + 1] == 'I' &&
        (pos + 2 == data.size() || is_pdf_terminator(data[pos + 2])))
        return pos + 2;
    return std::nullopt;
}

}  // namespace

const PdfObject* inline_image_entry(const PdfDictionary& dict, std::string_view full, std::string_view abbreviation) {
    if (const auto* value = dict.get(full)) return value;
    return dict.get(abbreviation);
}

std::optional<InlineImageEnd> find_inline_image_end(ByteSpan data, std::uint64_t data_start, const PdfDictionary& dict) {
    if (const auto end = known_data_end(data, data_start, dict))
        if (const auto after = ei_at(data, *end)) return InlineImageEnd{*end, *after};
    for (std::uint64_t pos = data_start; pos + 2 <= data.size(); ++pos) {
        if (data[pos] != 'E' || data[pos + 1] != 'I') continue;
        if (pos > data_start && !is_pdf_whitespace(data[pos - 1])) continue;
        if (!plausible_after_ei(data, pos + 2)) continue;
        std::uint64_t end = pos;
        if (end > data_start && is_pdf_whitespace(data[end - 1])) --end;
        return InlineImageEnd{end, pos + 2};
    }
    return std::nullopt;
}

}  // namespace weft

#include <algorithm>
#include <cmath>
#include <utility>

#include "filters/filter_chain.hpp"
#include "fonts/font.hpp"
#include "fonts/glyph_names.hpp"

namespace weft {
namespace {

constexpr std::int64_t kFlagFixedPitch = 1, kFlagSerif = 2, kFlagSymbolic = 4, kFlagItalic = 64, kFlagForceBold = 1 << 18;

std::optional<Bytes> stream_bytes(const FontEnvironment& env, const ObjectRef& value) {
    const auto* stream = value ? value->as<PdfStream>() : nullptr;
    if (!stream) return std::nullopt;
    auto data = decode_stream_data(*stream, env.decode_limit);
    if (!data) return std::nullopt;
    return std::move(*data);
}

bool name_has(std::string_view name, std::string_view part) { return name.find(part) != std::string_view::npos; }

bool is_standard14_name(std::string_view name) {
    for (const std::string_view standard : {"Times-Roman", "Times-Bold", "Times-Italic", "Times-BoldItalic", "Helvetica", "Helvetica-Bold",
                                            "Helvetica-Oblique", "Helvetica-BoldOblique", "Courier", "Courier-Bold", "Courier-Oblique",
                                            "Courier-BoldOblique", "Symbol", "ZapfDingbats"})
        if (name == standard) return true;
    return false;
}

FontRequest request_for(const FontEnvironment& env, const Font& font, const ObjectRef& descriptor) {
    FontRequest request;
    request.name = font.base_name;
    const auto flags = integer_of(entry(*env.source, descriptor, "Flags").get()).value_or(0);
    const auto weight = number_value(entry(*env.source, descriptor, "FontWeight").get()).value_or(400);
    request.fixed_pitch = flags & kFlagFixedPitch;
    request.serif = flags & kFlagSerif;
    request.italic = (flags & kFlagItalic) || name_has(request.name, "Italic") || name_has(request.name, "Oblique");
    request.bold = (flags & kFlagForceBold) || weight >= 600 || name_has(request.name, "Bold") || name_has(request.name, "Black") ||
                   name_has(request.name, "Heavy");
    request.collection = font.collection;
    request.standard14 = font.kind != FontKind::Type0 && is_standard14_name(request.name);
    request.weight = weight >= 0 && weight <= 4294967295.0 ? static_cast<std::uint32_t>(weight) : 400;
    request.name_bold = name_has(request.name, "Bold");
    return request;
}

// Takes what opening the face needs: the font's program streams, else the request to the
// font provider.
void attach_face(const FontEnvironment& env, Font& font, const ObjectRef& descriptor) {
    std::vector<ObjectRef> programs;
    for (const auto* key : {"FontFile", "FontFile2", "FontFile3"})
        if (auto program = entry(*env.source, descriptor, key); program && program->as<PdfStream>()) programs.push_back(std::move(program));
    font.substituted = programs.empty();
    font.open_face = [programs = std::move(programs), request = request_for(env, font, descriptor), provider = env.font_provider,
                      faces = env.faces, limit = env.decode_limit]() -> OpenedFace {
        for (const auto& program : programs) {
            auto data = decode_stream_data(*program->as<PdfStream>(), limit);
            if (!data) continue;
            if (auto face = FontFace::open(faces, std::make_shared<const Bytes>(std::move(*data)), 0)) return {std::move(face), false};
        }
        if (const auto substitute = provider ? provider(request) : std::nullopt)
            return {FontFace::open(faces, substitute->bytes, substitute->face_index), true};
        return {nullptr, true};
    };
}

// Whether the font provider's face for the request opens: then the font has a face whatever its
// own program holds.
bool substitute_opens(const FontEnvironment& env, const FontRequest& request) {
    const auto substitute = env.font_provider ? env.font_provider(request) : std::nullopt;
    return substitute && FontFace::open(env.faces, substitute->bytes, substitute->face_index);
}

std::shared_ptr<const CMap> cmap_from(const FontEnvironment& env, const ObjectRef& value) {
    if (!value) return nullptr;
    if (const auto* name = value->as<PdfName>()) return env.cmap_provider ? env.cmap_provider(as_text(name->bytes)) : nullptr;
    if (const auto data = stream_bytes(env, value)) {
        auto cmap = parse_cmap(*data, env.cmap_provider, env.cmap_entry_limit);
        // An embedded CMap may name its parent in the stream dictionary.
        if (!cmap->parent && env.cmap_provider) {
            if (const auto parent = entry(*env.source, value, "UseCMap"); parent && parent->as<PdfName>())
                cmap->parent = env.cmap_provider(as_text(parent->as<PdfName>()->bytes));
        }
        if (const auto mode = integer_of(entry(*env.source, value, "WMode").get()))
            cmap->wmode = *mode == 1;
        return cmap;
    }
    return nullptr;
}

// Glyph names from the font program itself, for codes the encoding leaves open.
void fill_names_from_face(const Font& font, bool use_builtin) {
    if (!font.face) return;
    for (unsigned code = 0; code < 256; ++code) {
        if (!font.glyph_names[code].empty()) continue;
        std::optional<std::uint32_t> glyph;
        if (font.face->is_truetype()) {
            for (const std::uint32_t candidate : {code, 0xF000 + code, 0xF100 + code, 0xF200 + code})
                if ((glyph = font.face->cmap_glyph(3, 0, candidate))) break;
            if (!glyph) glyph = font.face->cmap_glyph(1, 0, code);
        } else if (use_builtin) {
            glyph = font.face->builtin_glyph(code);
        }
        if (glyph) font.glyph_names[code] = font.face->glyph_name(*glyph);
    }
}

// What a simple font's /Encoding says: the base encoding it names, if any, and its Differences in
// their order.
struct EncodingEntries {
    std::optional<BaseEncoding> base;
    std::vector<std::pair<std::uint8_t, std::string>> differences;
};

EncodingEntries read_encoding_entries(const FontEnvironment& env, const ObjectRef& font_dict) {
    EncodingEntries entries;
    const auto encoding = entry(*env.source, font_dict, "Encoding");
    if (const auto* name = name_value(encoding.get())) entries.base = base_encoding_named(as_text(name->bytes));
    else if (encoding) entries.base = base_encoding_named(name_text(entry(*env.source, encoding, "BaseEncoding").get()));
    if (const auto differences = entry(*env.source, encoding, "Differences")) {
        if (const auto* array = differences->as<PdfArray>()) {
            std::int64_t code = -1;
            for (const auto& element : *array) {
                const auto value = resolve(*env.source, alias(differences, element));
                if (const auto number = value ? integer_value(*value) : std::nullopt) {
                    code = *number;
                } else if (const auto* name = name_value(value.get()); name && code < 256) {
                    // Names past code 255 fall outside the encoding; the count stops there.
                    if (code >= 0) entries.differences.emplace_back(static_cast<std::uint8_t>(code), as_text(name->bytes));
                    ++code;
                }
            }
        }
    }
    return entries;
}

// The glyph names per code that the encoding entries give, with the base encoding they name or
// that the font's face (opened by now) decides; whether the face's built-in encoding names the
// codes left open.
bool apply_encoding_names(const Font& font, const EncodingEntries& entries) {
    std::optional<BaseEncoding> base = entries.base;
    // Without a base encoding, a font's own program decides; a non-symbolic font without one
    // falls back to the standard encoding.
    const bool program_encoding = !base && font.face && !font.face->is_truetype() && font.kind != FontKind::Type3;
    // Type 3 fonts without a base encoding are read as WinAnsi, which is what their producers
    // write in practice (Latin-1 accents at their Latin-1 codes).
    if (!base && font.kind == FontKind::Type3) base = BaseEncoding::WinAnsi;
    if (!base && !program_encoding && !font.symbolic) base = BaseEncoding::Standard;
    if (!base && font.kind == FontKind::TrueType && !font.face) base = BaseEncoding::Standard;
    // Codes whose names say nothing fall back to the base encoding's names, or the standard
    // encoding's when there is none.
    for (unsigned code = 0; code < 256; ++code) font.base_glyph_names[code] = encoding_glyph_name(base.value_or(BaseEncoding::Standard), code);
    if (base)
        for (unsigned code = 0; code < 256; ++code) font.glyph_names[code] = std::string(font.base_glyph_names[code]);
    for (const auto& [code, name] : entries.differences) font.glyph_names[code] = name;
    return program_encoding || !base;
}

void apply_encoding(const Font& font, const EncodingEntries& entries) { fill_names_from_face(font, apply_encoding_names(font, entries)); }

// Whether the font gives its widths in /Widths; else they are marked to come from the program.
bool read_simple_widths(const FontEnvironment& env, Font& font, const ObjectRef& font_dict, const ObjectRef& descriptor) {
    const auto first = number_value(entry(*env.source, font_dict, "FirstChar").get()).value_or(0);
    const auto widths = number_array(*env.source, entry(*env.source, font_dict, "Widths"));
    const auto missing = number_value(entry(*env.source, descriptor, "MissingWidth").get());
    if (widths && std::isfinite(first)) {
        for (std::size_t i = 0; i < widths->size(); ++i) {
            const double code = first + static_cast<double>(i);
            if (code >= 0 && code < 256) font.widths[static_cast<std::size_t>(code)] = (*widths)[i];
        }
        if (missing)
            for (auto& width : font.widths)
                if (!width) width = *missing;
        return true;
    }
    if (missing) font.widths.fill(*missing);
    // Fonts without widths (the standard 14) take them from their program, read on first use:
    // the face is yet to be opened, and if none comes of it the widths stay unknown.
    if (face_pending(font)) font.widths_from_program.set();
    return false;
}

void load_simple(const FontEnvironment& env, Font& font, const ObjectRef& font_dict) {
    const auto descriptor = entry(*env.source, font_dict, "FontDescriptor");
    const auto flags = entry(*env.source, descriptor, "Flags");
    font.symbolic = integer_of(flags.get()).value_or(0) & kFlagSymbolic;
    if (font.kind == FontKind::Type3) {
        if (const auto matrix = number_array(*env.source, entry(*env.source, font_dict, "FontMatrix")); matrix && matrix->size() == 6)
            font.font_matrix = {(*matrix)[0], (*matrix)[1], (*matrix)[2], (*matrix)[3], (*matrix)[4], (*matrix)[5]};
        font.type3_char_procs = entry(*env.source, font_dict, "CharProcs");
        if (auto resources = entry(*env.source, font_dict, "Resources"); dictionary_of(resources.get())) font.type3_resources = std::move(resources);
    } else {
        if (font.base_name == "Symbol" || font.base_name == "ZapfDingbats") font.symbolic = true;
        attach_face(env, font, descriptor);
    }
    const bool widths_given = read_simple_widths(env, font, font_dict, descriptor);
    auto entries = read_encoding_entries(env, font_dict);
    // Text reads the program only for widths /Widths lacks and for names the encoding leaves to
    // it, so a device that does not paint leaves it to be opened on first need, provided a face is
    // sure to come of it: whether one is missing is reported when the font is set.
    const bool text_may_do_without = widths_given && (font.to_unicode || entries.base);
    if (face_pending(font) && (env.paints || !text_may_do_without || !substitute_opens(env, request_for(env, font, descriptor))))
        face_of(font);
    if (!face_pending(font)) {
        apply_encoding(font, entries);
    } else if (entries.base) {
        // A base encoding the font names leaves the face only the codes without a name.
        apply_encoding_names(font, entries);
        font.complete_encoding = [](const Font& opened) { fill_names_from_face(opened, false); };
    } else {
        font.complete_encoding = [entries = std::move(entries)](const Font& opened) { apply_encoding(opened, entries); };
    }
}

// Walks a W or W2 array: "c [v...]" gives consecutive CIDs from c one group of `group` values
// each; "c1 c2 v..." gives the CIDs c1 to c2 one group. `add(first, last, values)` takes each.
template <class Add>
void walk_cid_metrics(const FontEnvironment& env, const ObjectRef& holder, std::size_t group, Add&& add) {
    const auto* array = holder ? holder->as<PdfArray>() : nullptr;
    const auto number_at = [&](std::size_t i) { return number_value(resolve(*env.source, alias(holder, (*array)[i])).get()); };
    for (std::size_t i = 0; array && i + 1 < array->size();) {
        const auto first = number_at(i);
        const auto next = resolve(*env.source, alias(holder, (*array)[i + 1]));
        if (!first || *first < 0 || *first > 4294967295.0) return;
        const auto cid = static_cast<std::uint32_t>(*first);
        if (next && next->as<PdfArray>()) {
            const auto values = number_array(*env.source, next).value_or(std::vector<double>{});
            for (std::size_t k = 0; k + group <= values.size(); k += group)
                add(cid + static_cast<std::uint32_t>(k / group), cid + static_cast<std::uint32_t>(k / group), &values[k]);
            i += 2;
            continue;
        }
        if (i + 2 + group > array->size()) return;
        const auto last = number_value(next.get());
        std::vector<double> values;
        for (std::size_t k = 0; k < group; ++k)
            if (const auto v = number_at(i + 2 + k)) values.push_back(*v);
        if (last && values.size() == group && *last >= *first)
            add(cid, static_cast<std::uint32_t>(std::min(*last, 4294967295.0)), values.data());
        i += 2 + group;
    }
}

void read_cid_widths(const FontEnvironment& env, Font& font, const ObjectRef& cid_font) {
    font.default_width = number_value(entry(*env.source, cid_font, "DW").get()).value_or(1000);
    walk_cid_metrics(env, entry(*env.source, cid_font, "W"), 1, [&font](std::uint32_t first, std::uint32_t last, const double* v) {
        font.cid_widths.push_back({first, last, v[0]});
    });
    std::stable_sort(font.cid_widths.begin(), font.cid_widths.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    if (const auto dw2 = number_array(*env.source, entry(*env.source, cid_font, "DW2")); dw2 && dw2->size() == 2) {
        font.default_vy = (*dw2)[0];
        font.default_w1 = (*dw2)[1];
    }
    walk_cid_metrics(env, entry(*env.source, cid_font, "W2"), 3, [&font](std::uint32_t first, std::uint32_t last, const double* v) {
        font.cid_vertical.push_back({first, last, v[0], v[1], v[2]});
    });
    std::stable_sort(font.cid_vertical.begin(), font.cid_vertical.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

void load_composite(const FontEnvironment& env, Font& font, const ObjectRef& font_dict) {
    font.encoding = cmap_from(env, entry(*env.source, font_dict, "Encoding"));
    if (!font.encoding) font.encoding = identity_cmap(0);
    font.vertical = font.encoding->wmode == 1;
    const auto descendants = entry(*env.source, font_dict, "DescendantFonts");
    ObjectRef cid_font;
    if (const auto* array = descendants ? descendants->as<PdfArray>() : nullptr; array && !array->empty())
        cid_font = resolve(*env.source, alias(descendants, array->front()));
    const auto info = entry(*env.source, cid_font, "CIDSystemInfo");
    const auto registry = entry(*env.source, info, "Registry");
    const auto ordering = entry(*env.source, info, "Ordering");
    const auto* registry_text = registry ? registry->as<PdfString>() : nullptr;
    const auto* ordering_text = ordering ? ordering->as<PdfString>() : nullptr;
    if (registry_text && ordering_text)
        font.collection = std::string(as_text(registry_text->bytes)) + "-" + std::string(as_text(ordering_text->bytes));
    font.collection_unicode = collection_unicode_table(font.collection);
    font.cid_font_type2 = is_name(entry(*env.source, cid_font, "Subtype").get(), "CIDFontType2");
    read_cid_widths(env, font, cid_font);
    const auto descriptor = entry(*env.source, cid_font, "FontDescriptor");
    attach_face(env, font, descriptor);
    if (const auto map = stream_bytes(env, entry(*env.source, cid_font, "CIDToGIDMap"))) {
        font.cid_to_gid.resize(map->size() / 2);
        for (std::size_t i = 0; i < font.cid_to_gid.size(); ++i)
            font.cid_to_gid[i] = static_cast<std::uint16_t>((*map)[2 * i] << 8 | (*map)[2 * i + 1]);
    }
}

}  // namespace

std::string strip_subset_prefix(std::string_view name) {
    if (name.size() > 7 && name[6] == '+' &&
        std::all_of(name.begin(), name.begin() + 6, [](char c) { return c >= 'A' && c <= 'Z'; }))
        name.remove_prefix(7);
    return std::string(name);
}

std::shared_ptr<Font> load_font(const FontEnvironment& env, const ObjectRef& font_dict) {
    auto font = std::make_shared<Font>();
    const auto subtype = name_text(entry(*env.source, font_dict, "Subtype").get());
    font->base_name = strip_subset_prefix(name_text(entry(*env.source, font_dict, "BaseFont").get()));
    if (subtype == "TrueType") font->kind = FontKind::TrueType;
    else if (subtype == "Type3") font->kind = FontKind::Type3;
    else if (subtype == "Type0") font->kind = FontKind::Type0;
    const auto to_unicode = entry(*env.source, font_dict, "ToUnicode");
    if (to_unicode && to_unicode->as<PdfStream>()) font->to_unicode = cmap_from(env, to_unicode);
    font->to_unicode_identity = is_name(to_unicode.get(), "Identity-H") || is_name(to_unicode.get(), "Identity-V");
    if (font->kind == FontKind::Type0) load_composite(env, *font, font_dict);
    else load_simple(env, *font, font_dict);
    return font;
}

}  // namespace weft

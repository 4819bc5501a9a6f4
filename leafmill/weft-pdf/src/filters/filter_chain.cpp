/*
 * Reads a stream's /Filter and /DecodeParms into a list of steps and runs the raw bytes through
 * them, each step's output feeding the next. Names and parameters are paired by position, and
 * Crypt entries are left out of the chain. The whole chain is checked for undecodable kinds before
 * the first step runs. Flate and LZW output also passes through the predictor. The byte limit
 * applies to each step, and exceeding it fails the whole decode, while other step failures keep
 * the bytes recovered so far.
 */
#include "filters/filter_chain.hpp"

#include <array>

#include <fmt/format.h>

#include "filters/ascii_hex.hpp"
#include "filters/flate.hpp"
#include "pdf_limits.hpp"
#include "text/utf8.hpp"
#include "weft-stream-codecs/ascii85.hpp"
#include "weft-stream-codecs/lzw.hpp"
#include "weft-stream-codecs/predictor.hpp"
#include "weft-stream-codecs/runlength.hpp"

namespace weft {
namespace {

struct KindName {
    std::string_view full;
    std::string_view abbreviation;
    FilterKind kind;
};

// Searched in both directions: filter_kind_of accepts the full name or the abbreviation, and
// filter_step_name returns the full name, so messages use the long form even when the file had the
// short one.
constexpr std::array<KindName, 10> kKindNames{{
    {"FlateDecode", "Fl", FilterKind::FlateDecode},
    {"LZWDecode", "LZW", FilterKind::LZWDecode},
    {"ASCIIHexDecode", "AHx", FilterKind::ASCIIHexDecode},
    {"ASCII85Decode", "A85", FilterKind::ASCII85Decode},
    {"RunLengthDecode", "RL", FilterKind::RunLengthDecode},
    {"DCTDecode", "DCT", FilterKind::DCTDecode},
    {"JPXDecode", "", FilterKind::JPXDecode},
    {"JBIG2Decode", "", FilterKind::JBIG2Decode},
    {"CCITTFaxDecode", "CCF", FilterKind::CCITTFaxDecode},
    {"Crypt", "", FilterKind::Crypt},
}};

// The remaining kinds are recognised so they can be named in an error, but decode_steps refuses a
// chain that holds one.
bool is_decodable(FilterKind kind) {
    return kind == FilterKind::FlateDecode || kind == FilterKind::LZWDecode || kind == FilterKind::ASCIIHexDecode ||
           kind == FilterKind::ASCII85Decode || kind == FilterKind::RunLengthDecode;
}

// A missing or non-integer entry leaves the field's default in place.
void read_param(const PdfDictionary& dict, std::string_view key, std::int64_t& field) {
    if (const auto value = integer_entry(dict, key)) field = *value;
}

FilterParams read_params(const PdfDictionary* dict) {
    FilterParams params;
    if (!dict) return params;
    read_param(*dict, "Predictor", params.predictor);
    read_param(*dict, "Colors", params.colors);
    read_param(*dict, "BitsPerComponent", params.bits_per_component);
    read_param(*dict, "Columns", params.columns);
    read_param(*dict, "EarlyChange", params.early_change);
    return params;
}

// The bytes a step inflates to for `expected` bytes after its predictor: a PNG row carries a tag
// byte. 0 (not known) when the parameters make no sense.
std::uint64_t before_predictor(const FilterParams& params, std::uint64_t expected) {
    // Predictors below 10 add no tag bytes, so the size is unchanged.
    if (expected == 0 || params.predictor < 10) return expected;
    constexpr std::int64_t kMaxColumns = std::int64_t{1} << 32;
    // These bounds keep the product below at most 2^42 bits, so it can't overflow, and make a row
    // at least one byte, so the division is never by zero.
    if (params.colors < 1 || params.colors > 64 || params.bits_per_component < 1 || params.bits_per_component > 16 || params.columns < 1 ||
        params.columns > kMaxColumns)
        return 0;
    const auto row = static_cast<std::uint64_t>((params.colors * params.bits_per_component * params.columns + 7) / 8);
    // One tag byte for each row, counting a partial last row. With 3 colors, 8 bits and 10 columns
    // a row is 30 bytes, so 300 expected bytes come from 300 + 10 = 310.
    return expected + (expected + row - 1) / row;
}

// Only Flate makes use of `expected`, converted to the size before its predictor; LZW takes the
// early-change parameter instead.
StepResult run_step(const FilterStep& step, ByteSpan input, std::uint64_t limit, std::uint64_t expected) {
    const std::string name = filter_step_name(step);
    switch (step.kind) {
        case FilterKind::FlateDecode:
            return finish_predicted_step(flate_decode_step(input, limit, before_predictor(step.params, expected)), step.params, name);
        case FilterKind::LZWDecode:
            return finish_predicted_step(lzw_decode(input, limit, step.params.early_change), step.params, name);
        case FilterKind::ASCIIHexDecode: return ascii_hex_decode(input, limit);
        case FilterKind::ASCII85Decode: return ascii85_decode(input, limit);
        case FilterKind::RunLengthDecode: return run_length_decode(input, limit);
        // decode_steps has already turned these kinds away, so a chain run from there doesn't get
        // here.
        default: return {Bytes{}, Unsupported{name}};
    }
}

}  // namespace

// Both the message and exceeds_decode_limit use this prefix. Unsupported filters are Decode errors
// too, so the text is what tells the two apart; build such errors through over_limit_error.
constexpr std::string_view kOverLimit = "decoded output exceeds the limit of ";

PdfError unsupported_filter_error(std::string what) { return PdfError::decode(fmt::format("unsupported filter: {}", what)); }
PdfError over_limit_error(std::uint64_t limit) { return PdfError::decode(fmt::format("{}{} bytes", kOverLimit, limit)); }

FilterKind filter_kind_of(ByteSpan name) {
    // One leading slash is tolerated, so "/Fl" and "Fl" give the same kind.
    if (!name.empty() && name[0] == '/') name = name.subspan(1);
    const std::string_view text = as_text(name);
    for (const auto& entry : kKindNames)
        if (text == entry.full || (!entry.abbreviation.empty() && text == entry.abbreviation)) return entry.kind;
    return FilterKind::Other;
}

std::string filter_step_name(const FilterStep& step) {
    for (const auto& entry : kKindNames)
        if (entry.kind == step.kind) return std::string(entry.full);
    return step.other_name;
}

// Returns the next step that isn't Crypt and moves `position` past it, or nullopt at the end.
// Callers start at 0 and pass the same variable each time.
std::optional<FilterStep> next_filter_step(const std::vector<ByteSpan>& names,
                                           const std::vector<const PdfDictionary*>& params, std::size_t& position) {
    while (position < names.size()) {
        // The index is taken before the Crypt test so that names and parameters stay paired. For
        // names Crypt, FlateDecode and parameters null, X, the single step returned is Flate with
        // X.
        const std::size_t p = position++;
        const ByteSpan name = names[p];
        if (as_text(name) == "Crypt") continue;
        FilterStep step;
        step.kind = filter_kind_of(name);
        if (step.kind == FilterKind::Other) step.other_name = utf8_lossy(name);
        step.params = read_params(p < params.size() ? params[p] : nullptr);
        return step;
    }
    return std::nullopt;
}

// An absent or null /Filter gives an empty list, meaning unfiltered data, while nullopt means the
// entry is malformed. The spans point into the dictionary, which must outlive them.
std::optional<std::vector<ByteSpan>> filter_names(const PdfDictionary& dict) {
    const PdfObject* filter = dict.get("Filter");
    std::vector<ByteSpan> names;
    if (!filter || filter->is_null()) return names;
    if (const auto* name = filter->as<PdfName>()) {
        names.push_back(name->bytes);
        return names;
    }
    const auto* array = filter->as<PdfArray>();
    if (!array) return std::nullopt;
    for (const auto& element : *array) {
        const auto* name = element.as<PdfName>();
        if (!name) return std::nullopt;
        names.push_back(name->bytes);
    }
    return names;
}

// Holds pointers into `dict`, so it must stay alive and unchanged while the list is in use. A
// single dictionary lands at position 0 and so belongs to the first filter only.
std::vector<const PdfDictionary*> decode_parms_list(const PdfDictionary& dict) {
    std::vector<const PdfDictionary*> list;
    const PdfObject* parms = dict.get("DecodeParms");
    if (!parms) return list;
    if (const auto* single = parms->as<PdfDictionary>()) {
        list.push_back(single);
    } else if (const auto* array = parms->as<PdfArray>()) {
        for (const auto& element : *array) {
            if (const auto* d = element.as<PdfDictionary>()) {
                list.push_back(d);
            } else if (const auto* s = element.as<PdfStream>()) {
                list.push_back(&s->dict);
            } else {
                // The null keeps later parameters lined up with their filters; read_params turns
                // it into defaults.
                list.push_back(nullptr);
            }
        }
    }
    return list;
}

// The predictor runs even on the output of a failed step, so partial data is still usable. The
// filter's own failure then takes precedence over one from the predictor.
StepResult finish_predicted_step(StepResult result, const FilterParams& params, const std::string& filter) {
    const PredictorParams predictor{params.predictor, params.colors, params.bits_per_component, params.columns};
    StepResult predicted = apply_predictor(predictor, std::move(result.data), filter);
    if (!result.failure) return predicted;
    return {std::move(predicted.data), std::move(result.failure)};
}

bool exceeds_decode_limit(const PdfError& error) {
    return error.kind == PdfError::Kind::Decode && error.text.starts_with(kOverLimit);
}

// Callers can lower the ceiling but not raise it above kMaxDecodeBytes.
std::uint64_t effective_decode_limit(std::uint64_t decode_limit) { return std::min(decode_limit, kMaxDecodeBytes); }

PdfResult<std::vector<FilterStep>> stream_filter_steps(const PdfStream& stream) { return dictionary_filter_steps(stream.dict); }

PdfResult<std::vector<FilterStep>> dictionary_filter_steps(const PdfDictionary& dict) {
    const auto names = filter_names(dict);
    if (!names) return pdf_fail(unsupported_filter_error("/Filter is not a name or an array of names"));
    const auto params = decode_parms_list(dict);
    std::vector<FilterStep> steps;
    std::size_t position = 0;
    while (auto step = next_filter_step(*names, params, position)) steps.push_back(std::move(*step));
    // Counted after Crypt entries are dropped, so they don't use up the allowance.
    if (steps.size() > kMaxFilterSteps) return pdf_fail(unsupported_filter_error(fmt::format("a chain of {} filters", steps.size())));
    return steps;
}

PdfResult<Bytes> decode_steps(std::span<const FilterStep> steps, ByteSpan raw, std::uint64_t limit, std::uint64_t expected) {
    // Unfiltered data is copied as it is, under the same limit as decoded data.
    if (steps.empty()) {
        if (raw.size() > limit) return pdf_fail(over_limit_error(limit));
        return Bytes(raw.begin(), raw.end());
    }
    for (const auto& step : steps)
        if (!is_decodable(step.kind)) return pdf_fail(unsupported_filter_error(filter_step_name(step)));

    Bytes current;
    ByteSpan input = raw;
    for (const auto& step : steps) {
        // `expected` describes the final output, so only the last step gets it; earlier steps get
        // 0, for not known.
        StepResult result = run_step(step, input, limit, &step == &steps.back() ? expected : 0);
        // Limit failures end the decode. Any other failure falls through, and the step's partial
        // bytes become the next input.
        if (result.failure && std::holds_alternative<LimitExceeded>(*result.failure)) return pdf_fail(over_limit_error(limit));
        // `input` may still view the old contents of `current`, so the buffer is replaced only
        // after the step has finished reading, and the view is then renewed.
        current = std::move(result.data);
        input = current;
    }
    return current;
}

PdfResult<Bytes> decode_stream_data(const PdfStream& stream, std::uint64_t decode_limit) {
    const auto steps = stream_filter_steps(stream);
    if (!steps) return pdf_fail(steps.error());
    return decode_steps(*steps, stream.raw_data(), effective_decode_limit(decode_limit));
}

}  // namespace weft

#pragma once
// The stream filter chain: /Filter and /DecodeParms into at most eight decoding steps.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cos/object.hpp"

namespace weft {

enum class FilterKind {
    FlateDecode,
    LZWDecode,
    ASCIIHexDecode,
    ASCII85Decode,
    RunLengthDecode,
    DCTDecode,
    JPXDecode,
    JBIG2Decode,
    CCITTFaxDecode,
    Crypt,
    Other,
};

struct FilterParams {
    std::int64_t predictor = 1;
    std::int64_t colors = 1;
    std::int64_t bits_per_component = 8;
    std::int64_t columns = 1;
    std::int64_t early_change = 1;
};

struct FilterStep {
    FilterKind kind = FilterKind::Other;
    std::string other_name;  // the name's text when `kind` is Other
    FilterParams params;
};

inline constexpr std::size_t kMaxFilterSteps = 8;

// The full name of a kind ("DCTDecode" also for /DCT); for Other, the step's own text.
std::string filter_step_name(const FilterStep& step);
FilterKind filter_kind_of(ByteSpan name);

// The steps of a chain one at a time: the step at or after `position`, moving `position` past it;
// nothing at the end. "Crypt" names produce no step but use up their /DecodeParms position.
std::optional<FilterStep> next_filter_step(const std::vector<ByteSpan>& names,
                                           const std::vector<const PdfDictionary*>& params, std::size_t& position);

// Reads /Filter as a list of names; nothing when it is not a name or an array of names.
std::optional<std::vector<ByteSpan>> filter_names(const PdfDictionary& dict);
// One entry per /DecodeParms position, null where that position has no dictionary.
std::vector<const PdfDictionary*> decode_parms_list(const PdfDictionary& dict);

// Runs a predictor over the output of a FlateDecode or LZWDecode step.
StepResult finish_predicted_step(StepResult result, const FilterParams& params, const std::string& filter);

// The limit every step of a chain works under: the caller's, but never above 1 GiB.
std::uint64_t effective_decode_limit(std::uint64_t decode_limit);

// The "unsupported filter: {}" and "decoded output exceeds the limit of {} bytes" failures.
PdfError unsupported_filter_error(std::string what);
PdfError over_limit_error(std::uint64_t limit);

// The steps of a stream's chain; fails when /Filter is malformed or the chain is too long.
PdfResult<std::vector<FilterStep>> stream_filter_steps(const PdfStream& stream);
// The same for a dictionary with /Filter and /DecodeParms (an inline image's, keys spelt out).
PdfResult<std::vector<FilterStep>> dictionary_filter_steps(const PdfDictionary& dict);
// Runs decodable steps over `raw` under `limit`; any other kind fails as unsupported. `expected`,
// when not 0, is the size the chain should yield (an image's samples), which a last Flate step then
// makes without a copy.
PdfResult<Bytes> decode_steps(std::span<const FilterStep> steps, ByteSpan raw, std::uint64_t limit, std::uint64_t expected = 0);
// True for the failure of a decode that produced more than its limit.
bool exceeds_decode_limit(const PdfError& error);

// The decoded data of a stream, under the effective limit min(decode_limit, 1 GiB).
PdfResult<Bytes> decode_stream_data(const PdfStream& stream, std::uint64_t decode_limit);

}  // namespace weft

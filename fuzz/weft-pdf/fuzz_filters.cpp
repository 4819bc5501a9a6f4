// Any bytes through the filter chain: the first bytes choose up to three filters and their
// parameters, the rest is the raw stream data. A small decode limit keeps every run cheap.
#include <array>
#include <cstddef>
#include <cstdint>

#include "filters/filter_chain.hpp"

namespace {

// Turns a 13-byte header into the Filter and DecodeParms arrays of a stream and decodes the
// remaining bytes through them. Both arrays grow in step, so entry i of one belongs to entry i of
// the other. Table lookups take the byte modulo the table size, so any header gives a valid index.
constexpr std::uint64_t kMaxFuzzDecodeBytes = 1 << 20;
constexpr std::array<const char*, 7> kNames{"FlateDecode", "LZWDecode", "ASCIIHexDecode", "ASCII85Decode",
                                            "RunLengthDecode", "Crypt", "DCTDecode"};
// Includes 3 and 0, which PDF does not define as predictors, so unknown values get tried too.
constexpr std::array<std::int64_t, 8> kPredictors{1, 2, 10, 12, 15, 3, 0, 13};

weft::PdfDictionary parameters(const std::uint8_t* control) {
    weft::PdfDictionary parms;
    weft::dictionary_insert(parms, weft::to_bytes("Predictor"), weft::PdfObject(kPredictors[control[0] % 8]));
    weft::dictionary_insert(parms, weft::to_bytes("Colors"), weft::PdfObject(std::int64_t{control[1] % 5}));
    // % binds tighter than <<, so the top three bits give 1 to 32: 7 % 6 is 1, giving 2 bits.
    weft::dictionary_insert(parms, weft::to_bytes("BitsPerComponent"), weft::PdfObject(std::int64_t{1} << (control[1] >> 5) % 6));
    weft::dictionary_insert(parms, weft::to_bytes("Columns"), weft::PdfObject(std::int64_t{control[2]}));
    weft::dictionary_insert(parms, weft::to_bytes("EarlyChange"), weft::PdfObject(std::int64_t{control[2] & 1}));
    return parms;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // One count byte, three filter choices and three parameter bytes for each of three steps: 1 +
    // 3 + 3 * 3.
    constexpr std::size_t kControl = 13;
    if (size < kControl) return 0;
    weft::PdfArray filters;
    weft::PdfArray parms;
    const std::size_t steps = 1 + data[0] % 3;
    for (std::size_t i = 0; i < steps; ++i) {
        filters.push_back(weft::PdfName{weft::to_bytes(kNames[data[1 + i] % kNames.size()])});
        parms.push_back(parameters(data + 4 + 3 * i));
    }
    weft::PdfStream stream;
    weft::dictionary_insert(stream.dict, weft::to_bytes("Filter"), weft::PdfObject(std::move(filters)));
    weft::dictionary_insert(stream.dict, weft::to_bytes("DecodeParms"), weft::PdfObject(std::move(parms)));
    stream.buffer = std::make_shared<const weft::Bytes>(data + kControl, data + size);
    stream.data_end = size - kControl;
    (void)weft::decode_stream_data(stream, kMaxFuzzDecodeBytes);
    return 0;
}

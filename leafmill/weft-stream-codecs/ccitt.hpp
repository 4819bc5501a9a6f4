#pragma once
// CCITT fax decoding (Group 3 one- and two-dimensional, Group 4) into packed 1-bit rows.
#include <atomic>
#include <cstdint>
#include <span>

#include "weft-stream-codecs/step_result.hpp"

namespace weft {

// The usual CCITT parameters, with their usual defaults.
struct CcittParams {
    std::int64_t k = 0;  // < 0: pure two-dimensional (Group 4); 0: one-dimensional; > 0: mixed, tagged after each end of line
    bool end_of_line = false;
    bool encoded_byte_align = false;  // each row starts on a byte boundary
    std::int64_t columns = 1728;
    std::int64_t rows = 0;  // 0: as many as the data holds
    bool end_of_block = true;
    bool black_is_1 = false;  // false: black pixels come out as 0 bits
    std::int64_t damaged_rows_before_error = 0;
};

struct CcittResult {
    StepResult step;              // rows of ceil(columns / 8) bytes; on failure, the rows decoded before it
    std::uint64_t rows = 0;       // complete rows in `step.data`
    std::size_t bytes_used = 0;   // input bytes read, an end-of-block code included
};

inline constexpr const char* kCcittFilter = "CCITTFaxDecode";

// Decodes at most `limit` bytes of rows; a set `cancel` flag ends decoding between rows.
CcittResult ccitt_decode(std::span<const std::uint8_t> input, const CcittParams& params, std::uint64_t limit,
                         const std::atomic<bool>* cancel = nullptr);

}  // namespace weft

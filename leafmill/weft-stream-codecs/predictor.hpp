#pragma once
#include <cstdint>
#include <string>

#include "weft-stream-codecs/step_result.hpp"

namespace weft {

struct PredictorParams {
    std::int64_t predictor = 1;
    std::int64_t colors = 1;
    std::int64_t bits_per_component = 8;
    std::int64_t columns = 1;
};

// Undoes the TIFF (2) or PNG (10 to 15) predictor on decoded bytes. A failure is corrupt data
// labelled with `filter`; its partial output holds the rows decoded before it.
StepResult apply_predictor(const PredictorParams& params, Bytes data, const std::string& filter);

}  // namespace weft

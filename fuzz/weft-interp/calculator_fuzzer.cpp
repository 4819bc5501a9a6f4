// Feeds the PostScript calculator a program made from the input and runs it on inputs taken
// from its first bytes.
#include <cstdint>
#include <string_view>
#include <vector>

#include "color/ps_calculator.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<double> inputs;
    for (std::size_t i = 0; i < size && i < 4; ++i) inputs.push_back(data[i] / 255.0);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto program = weft::compile_calculator(text)) (void)weft::run_calculator(*program, inputs);
    return 0;
}

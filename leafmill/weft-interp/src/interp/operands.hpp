#pragma once
// Reading operator operands: the last N operands, each of the expected kind, or nothing.
#include <array>
#include <cmath>
#include <cstddef>
#include <optional>
#include <vector>

#include "cos/object.hpp"

namespace weft {

template <std::size_t N>
std::optional<std::array<double, N>> last_numbers(const std::vector<PdfObject>& operands) {
    if (operands.size() < N) return std::nullopt;
    std::array<double, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
        const auto& operand = operands[operands.size() - N + i];
        if (const auto* integer = operand.as<std::int64_t>()) out[i] = static_cast<double>(*integer);
        else if (const auto* real = operand.as<double>()) out[i] = *real;
        else return std::nullopt;
    }
    return out;
}

template <class T>
const T* last_operand(const std::vector<PdfObject>& operands, std::size_t from_end = 0) {
    if (operands.size() <= from_end) return nullptr;
    return operands[operands.size() - 1 - from_end].as<T>();
}

// An MCID: an integer that fits in 32 bits, or a real cut to its integer part when that fits.
std::optional<std::int32_t> mcid_value(const PdfObject* value);

}  // namespace weft

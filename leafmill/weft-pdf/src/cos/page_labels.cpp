/*
 * Writes page numbers as repeated letters or as roman numerals, working out the length before
 * adding text so that a huge number is refused cheaply.
 */
#include "cos/page_labels.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace weft {
namespace {

constexpr std::uint64_t kMaxLabelBytes = 1024;

struct RomanDigit {
    std::uint64_t value;
    std::string_view text;
};
constexpr std::array<RomanDigit, 13> kRoman{{{1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"},
                                              {90, "xc"}, {50, "l"}, {40, "xl"}, {10, "x"}, {9, "ix"},
                                              {5, "v"}, {4, "iv"}, {1, "i"}}};

}  // namespace

std::optional<std::string> page_label_letters(std::uint64_t number, std::uint64_t limit) {
    const std::uint64_t room = std::min(limit, kMaxLabelBytes);
    const std::uint64_t m = number == 0 ? 0 : number - 1;
    // Number 28 gives m = 27, so two letters of index 1: "bb". Zero is treated like 1 and gives
    // "a".
    const std::uint64_t count = m / 26 + 1;
    if (count > room) return std::nullopt;
    return std::string(count, static_cast<char>('a' + m % 26));
}

std::optional<std::string> page_label_roman(std::uint64_t number, std::uint64_t limit) {
    const std::uint64_t room = std::min(limit, kMaxLabelBytes);
    std::string out;
    // Greedy from the largest value down: 1994 becomes m, cm, xc, iv. Zero leaves the text empty.
    for (const auto& digit : kRoman) {
        const std::uint64_t times = number / digit.value;
        number %= digit.value;
        std::uint64_t bytes = 0;
        // The text never exceeds room, so the subtraction cannot wrap.
        if (__builtin_mul_overflow(times, digit.text.size(), &bytes) || bytes > room - out.size()) return std::nullopt;
        for (std::uint64_t i = 0; i < times; ++i) out += digit.text;
    }
    return out;
}

}  // namespace weft

#pragma once
// One command-line value read whole: a number with nothing after it.
#include <charconv>
#include <string>

namespace weft {

template <class T>
bool read_value(const std::string& text, T& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc{} && end == text.data() + text.size();
}

}  // namespace weft

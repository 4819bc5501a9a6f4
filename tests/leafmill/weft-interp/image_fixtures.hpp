#pragma once
// Image files written by python3-pil for the decoder tests, in a directory of their own.
#include "script_fixtures.hpp"

namespace weft::test {

inline std::optional<std::filesystem::path> image_fixtures() {
    static const auto made = script_fixtures("make_image_fixtures.py");
    return made;
}

}  // namespace weft::test

#pragma once
// Image files written by python3-pil for the decoder tests, in a directory of their own.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <unistd.h>

#include "leafmill/weft-interp/corpus/command_output.hpp"

namespace weft::test {

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The directory holding the fixtures, made once per test program; nothing when no python3 with
// PIL is at hand.
inline std::optional<std::filesystem::path> image_fixtures() {
    static const std::optional<std::filesystem::path> made = [] () -> std::optional<std::filesystem::path> {
        const auto dir = std::filesystem::temp_directory_path() / ("weft-image-fixtures-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        const char* root = std::getenv("TW_SOURCE_DIR");
        if (!root) return std::nullopt;
        const std::string script = corpus::quoted(std::string(root) + "/tests/leafmill/weft-interp/fixtures/make_image_fixtures.py");
        // PIL may live with the system's python only.
        for (const char* python : {"python3", "/usr/bin/python3"}) {
            corpus::command_output(std::string(python) + " " + script + " " + corpus::quoted(dir.string()) + " 2>/dev/null");
            if (std::filesystem::exists(dir / "RGBA.jp2.raw")) return dir;
        }
        return std::nullopt;
    }();
    return made;
}

}  // namespace weft::test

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

// The directory holding the fixtures, made once per test program and removed when it ends (the
// suite runs one program per test case); nothing when no python3 with PIL is at hand.
inline std::optional<std::filesystem::path> image_fixtures() {
    struct Made {
        std::filesystem::path dir = std::filesystem::temp_directory_path() / ("weft-image-fixtures-" + std::to_string(::getpid()));
        bool ready = false;
        Made() {
            std::filesystem::create_directories(dir);
            const char* root = std::getenv("TW_SOURCE_DIR");
            if (!root) return;
            const std::string script = corpus::quoted(std::string(root) + "/tests/leafmill/weft-interp/fixtures/make_image_fixtures.py");
            // PIL may live with the system's python only.
            for (const char* python : {"python3", "/usr/bin/python3"}) {
                corpus::command_output(std::string(python) + " " + script + " " + corpus::quoted(dir.string()) + " 2>/dev/null");
                ready = std::filesystem::exists(dir / "RGBA.jp2.raw");
                if (ready) return;
            }
        }
        ~Made() {
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        }
    };
    static const Made made;
    if (!made.ready) return std::nullopt;
    return made.dir;
}

}  // namespace weft::test

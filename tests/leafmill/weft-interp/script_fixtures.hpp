#pragma once
// Files written by a Python script of fixtures/ (with python3-pil or python3-fonttools), in a
// directory of their own.
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <unistd.h>

#include "leafmill/weft-interp/corpus/command_output.hpp"
#include "support/program_path.hpp"

namespace weft::test {

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The directory holding the files of fixtures/`script`, beside the test programs and named after the
// script: the first test program to need them makes them, the rest (the suite runs one program per
// test case) find them there. Nothing when no python3 with the script's modules is at hand.
inline std::optional<std::filesystem::path> script_fixtures(const std::string& script_name) {
    namespace fs = std::filesystem;
    const fs::path script = tw::test::source_path("tests/leafmill/weft-interp/fixtures/" + script_name);
    if (!fs::exists(script)) return std::nullopt;
    const fs::path dir = tw::test::program_path(script.stem().string() + "-" + std::to_string(std::hash<std::string>{}(read_file(script))));
    if (fs::exists(dir)) return dir;
    // Made aside and renamed into place, so a program starting meanwhile never sees half a folder.
    const fs::path part = dir.string() + ".part-" + std::to_string(::getpid());
    fs::create_directories(part);
    bool written = false;
    // The modules may live with the system's python only.
    for (const char* python : {"python3", "/usr/bin/python3"}) {
        written = corpus::command_output(std::string(python) + " " + corpus::quoted(script.string()) + " " +
                                         corpus::quoted(part.string()) + " 2>/dev/null && echo written")
                      .find("written") != std::string::npos;
        if (written) break;
    }
    std::error_code ignored;
    if (written) fs::rename(part, dir, ignored);  // fails when another program was first
    fs::remove_all(part, ignored);
    if (!fs::exists(dir)) return std::nullopt;
    return dir;
}

}  // namespace weft::test

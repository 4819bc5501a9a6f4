// Faces opened from the same program at the same index share their glyphs' coverage across the
// workers of a pool, so their identity must be equal exactly then: the same bytes wherever they
// lie, or the same font file opened again; another byte, index or file names other glyphs.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <unistd.h>

#include "fonts/face_identity.hpp"

namespace {

using weft::face_identity;

weft::FontBytes program_bytes(std::string text) { return weft::FontBytes(std::make_shared<const weft::Bytes>(text.begin(), text.end())); }

std::filesystem::path font_file_with(const std::string& name, const std::string& text) {
    const auto path = std::filesystem::temp_directory_path() / ("face-identity-" + std::to_string(::getpid()) + "-" + name);
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

TEST(FaceIdentity, EqualForTheSameProgramAtTheSameIndexOnly) {
    const std::string program = "a font program of some length, more than a word or two";
    std::string changed = program;
    changed.back() ^= 1;
    EXPECT_EQ(face_identity(program_bytes(program), 0), face_identity(program_bytes(program), 0));  // bytes of their own
    EXPECT_NE(face_identity(program_bytes(program), 0), face_identity(program_bytes(changed), 0));
    EXPECT_NE(face_identity(program_bytes(program), 0), face_identity(program_bytes(program), 1));
    EXPECT_NE(face_identity(program_bytes(program), 0), face_identity(program_bytes(program + std::string(1, '\0')), 0));  // a trailing zero

    const auto path = font_file_with("one", program), other = font_file_with("other", program);
    const auto opened = weft::open_font_file(path.string(), 1 << 20), again = weft::open_font_file(path.string(), 1 << 20);
    const auto other_file = weft::open_font_file(other.string(), 1 << 20);
    ASSERT_TRUE(opened && again && other_file);
    EXPECT_EQ(face_identity(*opened, 0), face_identity(*again, 0));
    EXPECT_NE(face_identity(*opened, 0), face_identity(*other_file, 0));
    EXPECT_NE(face_identity(*opened, 0), face_identity(*opened, 1));
    std::filesystem::remove(path);
    std::filesystem::remove(other);
}

}  // namespace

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
#include "forged_programs.hpp"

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

// Programs made to end alike in a hash of two invertible lanes: any such hash can be led there
// with 16 chosen bytes, a digest cannot.
TEST(FaceIdentity, ProgramsMadeToMeetInATwoLaneHashDiffer) {
    const auto [one, other] = weft::test::forged_programs("a font program of some length", "another program, longer than the first", 0);
    ASSERT_EQ(one.size(), other.size());
    ASSERT_NE(one, other);
    ASSERT_EQ(weft::test::two_lane_state(one, 0), weft::test::two_lane_state(other, 0));
    EXPECT_NE(face_identity(program_bytes(one), 0), face_identity(program_bytes(other), 0));
}

}  // namespace

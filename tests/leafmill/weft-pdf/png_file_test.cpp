// Page buffers to PNG files: opaque pages as RGB, others as RGBA, each pixel as it was given.
#include <gtest/gtest.h>

#include <png.h>

#include <filesystem>
#include <vector>

#include "png_file.hpp"

namespace weft::test {
namespace {

struct ReadBack {
    bool ok = false;
    bool alpha = false;  // the file's own format carries alpha
    std::vector<std::uint8_t> rgba;
};

// Decodes a PNG through libpng's simplified API. A failure at either step leaves `ok` false, so a
// caller checks it before the pixels.
ReadBack read_png(const std::filesystem::path& path) {
    ReadBack back;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return back;
    // Taken before the next line replaces the format with RGBA; afterwards the flag would be set
    // for an opaque file too.
    back.alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    image.format = PNG_FORMAT_RGBA;
    // The size follows from the format just set: 3 x 2 pixels at 4 bytes each give 24.
    back.rgba.resize(PNG_IMAGE_SIZE(image));
    back.ok = png_image_finish_read(&image, nullptr, back.rgba.data(), 0, nullptr) != 0;
    return back;
}

TEST(PngFile, WritesEveryPixelAsGiven) {
    const auto dir = std::filesystem::path(testing::TempDir()) / "png_file_test";
    std::filesystem::create_directories(dir);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> rgba;  // 3 x 2 pixels
        bool alpha;
    };
    // The pixel 200, 100, 50 at alpha 1 is the hard one: scaled by 1/255 and back, its colour
    // would be lost.
    const std::vector<Case> cases = {
        {"opaque", {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 1, 2, 3, 255, 250, 251, 252, 255, 0, 0, 0, 255}, false},
        {"translucent", {255, 0, 0, 255, 10, 20, 30, 128, 0, 0, 0, 0, 1, 2, 3, 255, 200, 100, 50, 1, 9, 9, 9, 254}, true},
    };
    for (const Case& c : cases) {
        const auto path = dir / (std::string(c.name) + ".png");
        ASSERT_TRUE(write_rgba_png(c.rgba, 3, 2, path.string())) << c.name;
        const ReadBack back = read_png(path);
        ASSERT_TRUE(back.ok) << c.name;
        EXPECT_EQ(back.alpha, c.alpha) << c.name;
        EXPECT_EQ(back.rgba, c.rgba) << c.name;  // straight colour, not rounded through premultiplied alpha
    }
    // Nine pixels need 36 bytes and the buffer holds 24, so the write is refused.
    EXPECT_FALSE(write_rgba_png(cases[0].rgba, 3, 3, (dir / "short.png").string()));
    // A missing parent folder makes the write fail; the writer does not create it.
    EXPECT_FALSE(write_rgba_png(cases[0].rgba, 3, 2, (dir / "no-such-folder" / "page.png").string()));
}

}  // namespace
}  // namespace weft::test

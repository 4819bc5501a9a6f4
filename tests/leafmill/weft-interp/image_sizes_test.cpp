// An image drawn at many sizes on one page is decoded once for the page, whichever way it is
// drawn, and each size looks as it does drawn from an image decoded for it alone.
#include <gtest/gtest.h>
#include "hostile_pages.hpp"
#include "image/image_decode.hpp"
#include "raster_test_support.hpp"

namespace {

using namespace weft::test;

constexpr int kSide = 512;
constexpr int kSizes = 40;

std::string grey_samples() {
    std::string grey(kSide * kSide, '\0');
    for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<char>((i % kSide) * 3 ^ (i / kSide) * 5);
    return grey;
}

// The i-th size, in points: from 4 to nearly the page's 200, so that every level of reduction
// between the image's grid and the device is drawn.
double size_at(int i) { return 4 + i * 190.0 / kSizes; }

std::string placement(int i) {
    const double s = size_at(i);
    return std::to_string(s) + " 0 0 " + std::to_string(s) + " " + std::to_string(i % 7) + " " + std::to_string(i % 5) + " cm";
}

// An image XObject with `entries`, the samples deflated.
std::string image_object(const std::string& entries) {
    return stream_object(flate(grey_samples()),
                         "/Type /XObject /Subtype /Image /Width " + std::to_string(kSide) + " /Height " + std::to_string(kSide) +
                             " /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode " + entries);
}

// A page drawing one image XObject (object 5, with `entries`) at every size; `distinct` gives each
// size its own copy of it, objects 6 on, so that each is decoded for itself.
std::string xobject_page(const std::string& entries, const std::vector<std::string>& more, bool distinct) {
    std::string content, names;
    std::vector<std::string> objects{image_object(entries)};
    objects.insert(objects.end(), more.begin(), more.end());
    for (int i = 0; i < kSizes; ++i) {
        const std::string name = distinct ? "/I" + std::to_string(i) : "/I";
        content += "q " + placement(i) + " " + name + " Do Q\n";
        if (distinct) {
            names += name + " " + std::to_string(5 + objects.size()) + " 0 R ";
            objects.push_back(image_object(entries));
        }
    }
    if (!distinct) names = "/I 5 0 R";
    return one_page_file(content, "/Resources << /XObject << " + names + " >> >>", objects);
}

// A soft mask for the image, object 6.
const std::string kSoftMask = stream_object(flate(std::string(64 * 64, '\x90')),
                                            "/Type /XObject /Subtype /Image /Width 64 /Height 64 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode");

// A form drawing the image inline, placed at every size; `distinct` gives each size a copy of the
// form (and so of the inline image).
std::string inline_page(bool distinct) {
    const std::string form = stream_object("BI /W " + std::to_string(kSide) + " /H " + std::to_string(kSide) + " /CS /G /BPC 8 /F /Fl ID " +
                                               flate(grey_samples()) + "\nEI",
                                           "/Type /XObject /Subtype /Form /BBox [0 0 1 1]");
    std::string content, names;
    std::vector<std::string> objects{form};
    for (int i = 0; i < kSizes; ++i) {
        const std::string name = distinct ? "/F" + std::to_string(i) : "/F";
        content += "q " + placement(i) + " " + name + " Do Q\n";
        if (distinct) {
            names += name + " " + std::to_string(5 + objects.size()) + " 0 R ";
            objects.push_back(form);
        }
    }
    if (!distinct) names = "/F 5 0 R";
    return one_page_file(content, "/Resources << /XObject << " + names + " >> >>", objects);
}

// A Type 3 glyph drawing an image XObject over its square, shown at every size; `distinct` gives
// each size a font of its own, whose resources name a copy of the image.
std::string glyph_page(bool distinct) {
    const std::string procedure = stream_object("1000 0 0 0 1000 1000 d1 q 1000 0 0 1000 0 0 cm /I Do Q");
    std::vector<std::string> objects{image_object(""), procedure};
    std::string fonts, text;
    for (int f = 0; f < (distinct ? kSizes : 1); ++f) {
        fonts += "/T" + std::to_string(f) + " " + std::to_string(5 + objects.size()) + " 0 R ";
        const std::string image = distinct ? std::to_string(5 + objects.size() + 1) : "5";
        objects.push_back("<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << /a 6 0 R >> "
                          "/Encoding << /Type /Encoding /Differences [97 /a] >> /FirstChar 97 /LastChar 97 /Widths [1000] "
                          "/Resources << /XObject << /I " + image + " 0 R >> >> >>");
        if (distinct) objects.push_back(image_object(""));
    }
    for (int i = 0; i < kSizes; ++i)
        text += "/T" + std::to_string(distinct ? i : 0) + " " + std::to_string(size_at(i)) + " Tf " + std::to_string(i % 7) + " " + std::to_string(i % 5) + " Td (a) Tj ";
    return one_page_file("BT " + text + "ET", "/Resources << /Font << " + fonts + ">> >>", objects);
}

CountedDrawing draw_sizes(const std::string& file) { return draw_counted(file, 2.0f, weft::image_decodes_on_this_thread); }

TEST(ImageSizes, AnImageDrawnAtManySizesIsDecodedOnceForThePage) {
    const struct {
        const char* name;
        std::string once, distinct;
        std::uint64_t decodes;  // of the page drawing one image at every size
    } cases[] = {
        {"image XObject", xobject_page("", {}, false), xobject_page("", {}, true), 1},
        {"with its soft mask", xobject_page("/SMask 6 0 R", {kSoftMask}, false), xobject_page("/SMask 6 0 R", {kSoftMask}, true), 2},
        {"inline in a form", inline_page(false), inline_page(true), 1},
        {"in a Type 3 glyph", glyph_page(false), glyph_page(true), 1},
    };
    for (const auto& c : cases) {
        const CountedDrawing once = draw_sizes(c.once), distinct = draw_sizes(c.distinct);
        EXPECT_EQ(once.counted, c.decodes) << c.name;
        EXPECT_GE(distinct.counted, std::uint64_t{kSizes}) << c.name;
        EXPECT_GT(marked_pixels(once.image), 1000u) << c.name;
        EXPECT_EQ(once.image.rgb, distinct.image.rgb) << c.name;
    }
}

}  // namespace

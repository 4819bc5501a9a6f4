// Blend modes, soft masks and knockout groups in the ways they meet, and clips made by text,
// drawn here and by the reference tools: each must agree with one of them within the limit the
// corpus comparison gives pages with transparency. Knockout members are also checked pixel by
// pixel, where the reference tools differ.
#include <gtest/gtest.h>

#include <array>

#include "raster_test_support.hpp"
#include "reference_agreement.hpp"

namespace {

using namespace weft::test;

constexpr double kTransparencyLimit = 0.02;

const std::string kFormEntries = "/Type /XObject /Subtype /Form /BBox [0 0 200 200]";
const std::string kMultiply = "/Mul << /BM /Multiply >>";

std::string form_object(const std::string& content, const std::string& entries) { return stream_object(content, kFormEntries + " " + entries); }

// A luminosity mask whose group is white all over: it lets everything through.
std::string white_mask_group() { return form_object("1 g 0 0 200 200 re f", "/Group << /S /Transparency /CS /DeviceGray >>"); }

struct TransparencyCase {
    const char* name;
    std::string content, page_entries;
    std::vector<std::string> objects;  // numbered from 5
};

void PrintTo(const TransparencyCase& c, std::ostream* out) { *out << c.name; }

const TransparencyCase kTransparencyCases[] = {
    // White multiplied over orange leaves orange.
    {"blend mode under a soft mask", "1 0.5 0 rg 0 0 200 200 re f /M gs 1 1 1 rg 0 0 200 200 re f",
     "/Resources << /ExtGState << /M << /BM /Multiply /SMask << /S /Luminosity /G 5 0 R >> >> >> >>", {white_mask_group()}},
    {"blend mode set in a form drawn under a soft mask", "1 0.5 0 rg 0 0 200 200 re f /M gs /Fm Do",
     "/Resources << /ExtGState << /M << /SMask << /S /Luminosity /G 5 0 R >> >> >> /XObject << /Fm 6 0 R >> >>",
     {white_mask_group(), form_object("/Mul gs 1 1 1 rg 0 0 200 200 re f", "/Resources << /ExtGState << " + kMultiply + " >> >>")}},
    // The second member knocks the first out and blends with what lies behind the group.
    {"blend mode in a knockout group over its backdrop", "1 0.5 0 rg 0 0 200 200 re f /Ko Do", "/Resources << /XObject << /Ko 5 0 R >> >>",
     {form_object("0 1 0 rg 0 0 100 200 re f /Mul gs 0.5 0.5 1 rg 20 20 160 160 re f",
           "/Group << /S /Transparency /K true >> /Resources << /ExtGState << " + kMultiply + " >> >>")}},
    // A member drawn at no opacity still takes the place of what the group drew beneath it.
    {"group of no opacity in a knockout group", "1 0.5 0 rg 0 0 200 200 re f /Ko Do", "/Resources << /XObject << /Ko 5 0 R >> >>",
     {form_object("0 0 1 rg 20 20 160 160 re f /Zero gs /In Do",
           "/Group << /S /Transparency /I true /K true >> /Resources << /ExtGState << /Zero << /ca 0 /CA 0 >> >> /XObject << /In 6 0 R >> >>"),
      form_object("0 1 0 rg 60 60 80 80 re f", "/Group << /S /Transparency >>")}},
    // Spaces have no outline: the clip they make is empty and the fill after them shows nowhere.
    {"text clip of glyphs without outlines", "0 1 0 rg 0 0 200 60 re f BT /Helv 70 Tf 7 Tr 10 80 Td (    ) Tj ET 0 0 1 rg 0 0 200 200 re f",
     "/Resources << /Font << /Helv 5 0 R >> >>", {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}},
    // The image's own soft mask replaces the one of the graphics state, whose group is empty.
    {"image with a soft mask of its own under another", "/Fm Do", "/Resources << /XObject << /Fm 5 0 R >> >>",
     {form_object("/S gs 180 0 0 180 10 10 cm /Im Do",
           "/Group << /S /Transparency >> /Resources << /ExtGState << /S << /SMask << /S /Luminosity /G 6 0 R >> >> >> /XObject << /Im 7 0 R >> >>"),
      form_object("q Q", "/Group << /S /Transparency /CS /DeviceCMYK >>"),
      stream_object("FF0000 00FF00 0000FF FFFF00>",
                    "/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /ASCIIHexDecode /SMask 8 0 R"),
      stream_object("FF FF C0 C0>", "/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /ASCIIHexDecode")}},
};

class TransparencyReference : public ::testing::TestWithParam<TransparencyCase> {};

TEST_P(TransparencyReference, AgreesWithTheReferenceTools) {
    const TransparencyCase& c = GetParam();
    expect_agreement(c.name, one_page_file(c.content, c.page_entries, c.objects), kTransparencyLimit);
}

INSTANTIATE_TEST_SUITE_P(Drawings, TransparencyReference, ::testing::ValuesIn(kTransparencyCases), [](const auto& info) { return test_name(info.param.name); });

// Where a knockout group's second member, multiplying, covers the first: it blends with what
// lies behind the group, and with nothing when the group is isolated (showing its own colour).
TEST(KnockoutGroup, MembersBlendWithTheGroupsBackdropOnly) {
    struct KnockoutCase {
        const char* group;
        std::array<std::uint8_t, 3> overlap;
    };
    const KnockoutCase cases[] = {
        {"/S /Transparency /K true", {128, 64, 0}},
        {"/S /Transparency /I true /K true", {128, 128, 255}},
    };
    for (const auto& c : cases) {
        const auto document = parse_bytes(one_page_file(
            "1 0.5 0 rg 0 0 200 200 re f /Ko Do", "/Resources << /XObject << /Ko 5 0 R >> >>",
            {form_object("0 1 0 rg 0 0 100 200 re f /Mul gs 0.5 0.5 1 rg 20 20 160 160 re f",
                         std::string("/Group << ") + c.group + " >> /Resources << /ExtGState << " + kMultiply + " >> >>")}));
        ASSERT_TRUE(document);
        const auto image = image_of(render_job(*document, 1));
        ASSERT_EQ(image.width, 200u);
        const std::uint8_t* p = image.at(60, 100);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(p[k], c.overlap[k], 2) << c.group << " channel " << k;
    }
}

}  // namespace

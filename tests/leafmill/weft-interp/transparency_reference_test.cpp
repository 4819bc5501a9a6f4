// Blend modes, soft masks and knockout groups in the ways they meet, and clips made by text,
// drawn here and by the reference tools: each must agree with one of them within the limit the
// corpus comparison gives pages with transparency.
#include <gtest/gtest.h>

#include "raster_test_support.hpp"
#include "reference_agreement.hpp"

namespace {

using namespace weft::test;

constexpr double kTransparencyLimit = 0.02;

struct TransparencyCase {
    const char* name;
    std::string content, page_entries;
    std::vector<std::string> objects;  // numbered from 5
};

void PrintTo(const TransparencyCase& c, std::ostream* out) { *out << c.name; }

const TransparencyCase kTransparencyCases[] = {
    // Spaces have no outline: the clip they make is empty and the fill after them shows nowhere.
    {"text clip of glyphs without outlines", "0 1 0 rg 0 0 200 60 re f BT /Helv 70 Tf 7 Tr 10 80 Td (    ) Tj ET 0 0 1 rg 0 0 200 200 re f",
     "/Resources << /Font << /Helv 5 0 R >> >>", {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}},
};

class TransparencyReference : public ::testing::TestWithParam<TransparencyCase> {};

TEST_P(TransparencyReference, AgreesWithTheReferenceTools) {
    const TransparencyCase& c = GetParam();
    expect_agreement(c.name, one_page_file(c.content, c.page_entries, c.objects), kTransparencyLimit);
}

INSTANTIATE_TEST_SUITE_P(Drawings, TransparencyReference, ::testing::ValuesIn(kTransparencyCases), [](const auto& info) { return test_name(info.param.name); });

}  // namespace

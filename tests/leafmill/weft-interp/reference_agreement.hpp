#pragma once
// A small file drawn by the page job against the reference tools' drawings of it.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>

#include "raster_test_support.hpp"

namespace weft::test {

// The render difference a plain page may show from a reference.
constexpr double kPlainPageLimit = 0.01;

enum class Agreement { WithEither, WithBoth };

// Draws page 1 of `bytes` here and with the reference tools: the page must show something and
// agree with one of them (or, where they agree with each other, with both) within `limit` of the
// render difference.
inline void expect_agreement(const std::string& name, const std::string& bytes, double limit, Agreement agreement = Agreement::WithEither) {
    const auto file = write_temp_file("raster-" + name, bytes);
    const auto references = reference_renders(file);
    if (references.empty()) GTEST_SKIP() << "no reference tool";
    const auto document = parse_bytes(bytes);
    ASSERT_TRUE(document);
    const auto result = render_job(*document, 1);
    ASSERT_FALSE(result.message) << *result.message;
    const auto ours = image_of(result);
    EXPECT_GT(marked_pixels(references[0]), 200u);  // the case draws something
    const auto d = best_difference(ours, references);
    ASSERT_TRUE(d) << name << ": " << ours.width << " x " << ours.height << " pixels here, " << references[0].width << " x " << references[0].height << " there";
    EXPECT_LE(*d, limit) << name << ": " << marked_pixels(ours) << " marked pixels here, " << marked_pixels(references[0]) << " there";
    if (agreement == Agreement::WithBoth) {
        EXPECT_EQ(references.size(), 2u) << name;
        for (const auto& reference : references) EXPECT_LE(render_difference(ours, reference).value_or(1), limit) << name;
    }
    if (!::testing::Test::HasFailure()) std::filesystem::remove(file);  // a failing case's file stays for a look
}

// A case's name as a test name: letters and digits, the rest underscores.
inline std::string test_name(std::string name) {
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

}  // namespace weft::test

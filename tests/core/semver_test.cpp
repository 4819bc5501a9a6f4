/*
 * Checks parsing, printing and ordering of semantic versions. parse_semver gives a version or an
 * error that quotes the input, to_string gives the text back with its pre-release and build parts,
 * and semver_compare orders two parsed versions.
 */
#include "core/semver.hpp"

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(SemVer, ParsesAndPrints) {
  auto v = parse_semver("1.1.34").value();
  EXPECT_EQ(v.major, 1u);
  EXPECT_EQ(v.minor, 1u);
  EXPECT_EQ(v.patch, 34u);
  EXPECT_EQ(parse_semver("2.0.0-rc.1+build.5").value().to_string(), "2.0.0-rc.1+build.5");
  // Only dots separate identifiers, so `a-b` stays one.
  EXPECT_EQ(parse_semver("1.0.0-a-b").value().pre_release, std::vector<std::string>{"a-b"});
}

TEST(SemVer, RefusesWhatIsNoVersion) {
  EXPECT_EQ(parse_semver("1.1").error(), "invalid semantic version `1.1`: expected major.minor.patch");
  EXPECT_EQ(parse_semver("01.1.1").error(), "invalid semantic version `01.1.1`: leading zero in `01`");
  for (const char* bad : {"", "1.1.1.1", "v1.1.1", "1.1.x", "1.1.1-", "1.1.1-01", "1.1.1+", "1.1.1-a..b",
                          "1.1.1+a_b", "99999999999999999999.0.0", " 1.1.1"})
    EXPECT_FALSE(parse_semver(bad).has_value()) << bad;
}

// Numeric identifiers compare as numbers, so beta.2 comes before beta.11, and they rank below
// words, so alpha.1 comes before alpha.beta. A pre-release comes before its release.
TEST(SemVer, PrecedenceFollowsTheStandard) {
  // In ascending order; each pair of neighbours compares less.
  const char* ordered[] = {"1.0.0-alpha",      "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                           "1.0.0-beta.2",     "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                           "1.1.34",           "1.1.35",        "1.2.0",            "1.10.0",
                           "2.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    auto a = parse_semver(ordered[i]).value();
    auto b = parse_semver(ordered[i + 1]).value();
    EXPECT_EQ(semver_compare(a, b), std::strong_ordering::less) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_EQ(semver_compare(b, a), std::strong_ordering::greater);
  }
  // Build metadata takes no part in the order, so `+x` leaves the two equal.
  EXPECT_EQ(semver_compare(parse_semver("1.1.34+x").value(), parse_semver("1.1.34").value()),
            std::strong_ordering::equal);
}

}  // namespace
}  // namespace tw

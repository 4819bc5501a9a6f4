/*
 * Turns version text into a SemVer and back, and ranks two of them. Parsing cuts the text from the
 * right: the build part, then the pre-release, then the three numbers; the first bad piece ends it
 * with an error that quotes the whole text. Comparison leans on what parsing has enforced, above
 * all that numeric pre-release identifiers carry no leading zeros.
 */
#include "core/semver.hpp"

#include <fmt/format.h>

#include <charconv>

namespace tw {
namespace {

bool all_digits(std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos; }

bool identifier_chars(std::string_view s) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
  return !s.empty();
}

// Yields at least one part, and an empty one wherever separators touch or end the text: "1..2"
// gives "1", "", "2". The identifier and number checks then refuse the empty part. The parts are
// views into the characters of `s`.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

// Numeric identifiers: digits only, no leading zero (except "0" itself), fitting 64 bits.
Result<std::uint64_t> numeric(std::string_view s) {
  if (!all_digits(s)) return fail("expected a number, found `" + std::string(s) + "`");
  if (s.size() > 1 && s[0] == '0') return fail("leading zero in `" + std::string(s) + "`");
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return fail("number too large: `" + std::string(s) + "`");
  return v;
}

}  // namespace

std::string SemVer::to_string() const {
  std::string out = fmt::format("{}.{}.{}", major, minor, patch);
  if (!pre_release.empty()) out += fmt::format("-{}", fmt::join(pre_release, "."));
  if (!build.empty()) out += fmt::format("+{}", fmt::join(build, "."));
  return out;
}

Result<SemVer> parse_semver(std::string_view text) {
  auto error = [&](const std::string& why) {
    return fail(fmt::format("invalid semantic version `{}`: {}", text, why));
  };
  SemVer v;
  std::string_view rest = text;
  // The build part goes first because it may itself contain hyphens: the dash in "1.0.0+a-b" must
  // not start a pre-release.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    for (auto id : split(rest.substr(plus + 1), '.')) {
      if (!identifier_chars(id)) return error("invalid build identifier `" + std::string(id) + "`");
      v.build.emplace_back(id);
    }
    rest = rest.substr(0, plus);
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    for (auto id : split(rest.substr(dash + 1), '.')) {
      if (!identifier_chars(id)) return error("invalid pre-release identifier `" + std::string(id) + "`");
      // Only all-digit identifiers are held to this: "01" is refused, "01a" passes.
      if (all_digits(id) && id.size() > 1 && id[0] == '0') return error("leading zero in `" + std::string(id) + "`");
      v.pre_release.emplace_back(id);
    }
    rest = rest.substr(0, dash);
  }
  auto core = split(rest, '.');
  if (core.size() != 3) return error("expected major.minor.patch");
  std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    auto n = numeric(core[i]);
    if (!n) return error(n.error());
    *fields[i] = *n;
  }
  return v;
}

std::strong_ordering semver_compare(const SemVer& a, const SemVer& b) {
  if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0) return c;
  if (a.pre_release.empty() != b.pre_release.empty())
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  for (std::size_t i = 0; i < std::min(a.pre_release.size(), b.pre_release.size()); ++i) {
    const auto& x = a.pre_release[i];
    const auto& y = b.pre_release[i];
    bool xn = all_digits(x), yn = all_digits(y);
    // Numeric identifiers rank below alphanumeric ones and compare by value.
    if (xn != yn) return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    if (xn) {
      // Without leading zeros the longer number is the larger: "9" ranks below "10" because 1 < 2,
      // where text order would say the opposite. Equal lengths go on to the text comparison, which
      // then agrees with numeric order, so nothing is converted and nothing can overflow.
      if (auto c = x.size() <=> y.size(); c != 0) return c;
    }
    if (auto c = x <=> y; c != 0) return c;
  }
  // All shared identifiers are equal here, so the longer list ranks higher: 1.0.0-alpha comes
  // before 1.0.0-alpha.1.
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace tw

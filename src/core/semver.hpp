#pragma once
// Semantic versions (SemVer 2.0.0): parsing and precedence, for the package version and the releases
// the updater is offered.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tw {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;
  std::vector<std::string> build;  // ignored by precedence

  std::string to_string() const;
};

// Errors: "invalid semantic version `T`: " + reason.
Result<SemVer> parse_semver(std::string_view text);

// Precedence: build metadata does not count, a pre-release ranks below its release.
std::strong_ordering semver_compare(const SemVer& a, const SemVer& b);

}  // namespace tw

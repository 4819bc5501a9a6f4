/*
 * Splits paths into components by their text alone, without asking the file system, for equality
 * and prefix tests.
 */
#include "core/path_compare.hpp"

#include <algorithm>

namespace tw {

std::vector<std::string> path_components(const std::filesystem::path& p) {
  std::vector<std::string> out;
  for (const auto& part : p) {
    // A trailing separator gives an empty part, so "a/./b/" becomes a, b; ".." is kept.
    if (part.empty() || part == ".") continue;
    out.push_back(part.string());
  }
  return out;
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return path_components(a) == path_components(b);
}

bool path_starts_with(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto p = path_components(path), r = path_components(root);
  // The size test keeps std::equal from reading past the end of p.
  return r.size() <= p.size() && std::equal(r.begin(), r.end(), p.begin());
}

}  // namespace tw

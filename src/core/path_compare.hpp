#pragma once
// Paths compared component by component: repeated separators and "." components do not count.
#include <filesystem>
#include <string>
#include <vector>

namespace tw {

std::vector<std::string> path_components(const std::filesystem::path& p);
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);
// Whether `path` begins with all of `root`'s components.
bool path_starts_with(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace tw

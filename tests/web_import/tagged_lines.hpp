#pragma once
// The diagnostic lines that the imports write under one tag, in the order written.
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace tw::test {

inline std::vector<std::string> tagged_lines(const std::string& logged, std::string_view tag) {
  std::vector<std::string> out;
  std::istringstream in(logged);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(tag)) out.push_back(line);
  return out;
}

}  // namespace tw::test

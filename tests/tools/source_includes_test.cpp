// The program's own code reaches the PDF toolkit only through the toolkit's public headers (the
// `include/` folders of its libraries), so that the toolkit's inner layout can change under it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/program_path.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

bool is_source(const fs::path& file) {
  const auto extension = file.extension();
  return extension == ".hpp" || extension == ".h" || extension == ".cpp";
}

// Every header of the toolkit outside a public folder, by the names it is included with: its
// path in its library and below the library's `src/`.
std::set<std::string> inner_toolkit_headers(const fs::path& toolkit) {
  std::set<std::string> names;
  for (const auto& library : fs::directory_iterator(toolkit)) {
    if (!library.is_directory()) continue;
    for (const auto& entry : fs::recursive_directory_iterator(library.path())) {
      if (!entry.is_regular_file() || !is_source(entry.path()) || entry.path().extension() == ".cpp") continue;
      const fs::path name = entry.path().lexically_relative(library.path());
      if (*name.begin() == "include") continue;
      names.insert(name.generic_string());
      if (*name.begin() == "src") names.insert(name.lexically_relative("src").generic_string());
    }
  }
  return names;
}

TEST(SourceIncludes, ProgramReachesTheToolkitOnlyThroughItsPublicHeaders) {
  const fs::path program = test::source_path("src");
  const std::set<std::string> inner = inner_toolkit_headers(test::source_path("leafmill"));
  ASSERT_TRUE(inner.contains("document/load.hpp"));
  const std::regex include_line(R"(^\s*#\s*include\s*"([^"]+)\")");
  std::vector<std::string> reached;
  for (const auto& entry : fs::recursive_directory_iterator(program)) {
    if (!entry.is_regular_file() || !is_source(entry.path())) continue;
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) {
      std::smatch match;
      if (!std::regex_search(line, match, include_line)) continue;
      const std::string name = match[1];
      // A header of the program's own that shares a name with one of the toolkit's is its own.
      if (inner.contains(name) && !fs::exists(program / name))
        reached.push_back(entry.path().lexically_relative(program).generic_string() + ": " + name);
    }
  }
  EXPECT_EQ(reached, std::vector<std::string>{});
}

}  // namespace
}  // namespace tw

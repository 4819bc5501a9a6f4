#pragma once
// A link another local program could plant at the name of a file of ours, to a file of its choosing:
// a writer must replace the name (or refuse), never write through it to the file behind.
#include <filesystem>
#include <fstream>
#include <string>

namespace tw::test {

enum class PlantedLink { Symbolic, Hard };

inline const char* name_of(PlantedLink kind) { return kind == PlantedLink::Symbolic ? "symbolic link" : "hard link"; }

// Makes `target` holding `content` and puts a link of that kind to it at `name` (whatever stood there
// goes); parent folders are made.
inline void plant_link(PlantedLink kind, const std::filesystem::path& name, const std::filesystem::path& target,
                       const std::string& content) {
  std::filesystem::create_directories(name.parent_path());
  std::filesystem::create_directories(target.parent_path());
  std::ofstream(target, std::ios::binary | std::ios::trunc) << content;
  std::filesystem::remove(name);
  if (kind == PlantedLink::Symbolic)
    std::filesystem::create_symlink(target, name);
  else
    std::filesystem::create_hard_link(target, name);
}

}  // namespace tw::test

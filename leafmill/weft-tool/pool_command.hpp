#pragma once
// `weft pool`: every page of a file through a real render pool, one JSON line per page.
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace weft {

// weft pool FILE [--threads N] [--scale S] [--time-limit SEC]
int run_pool_command(const std::vector<std::string>& args, const std::optional<std::string>& password, std::ostream& out,
                     std::ostream& err);

}  // namespace weft

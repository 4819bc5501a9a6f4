#pragma once
// `weft pages` and `weft trace`: page boxes and the interpreter's callbacks as JSON lines.
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace weft {

// weft pages FILE
int run_pages_command(const std::vector<std::string>& args, const std::optional<std::string>& password,
                      std::ostream& out, std::ostream& err);
// weft trace FILE PAGE (PAGE from 1)
int run_trace_command(const std::vector<std::string>& args, const std::optional<std::string>& password,
                      std::ostream& out, std::ostream& err);

}  // namespace weft

#pragma once
// `weft pages`, `weft trace` and `weft text`: page boxes, the interpreter's callbacks as JSON lines,
// and page text.
#include <expected>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "document/load.hpp"

namespace weft {

// The file parsed with the password, or the load failure's name (or "cannot open FILE").
std::expected<SharedParser, std::string> open_parsed_file(const std::string& path, const std::optional<std::string>& password);
// One JSON line {"error": text} and status 1.
int report_open_failure(std::ostream& out, const std::string& text);

// weft pages FILE
int run_pages_command(const std::vector<std::string>& args, const std::optional<std::string>& password,
                      std::ostream& out, std::ostream& err);
// weft trace FILE PAGE (PAGE from 1)
int run_trace_command(const std::vector<std::string>& args, const std::optional<std::string>& password,
                      std::ostream& out, std::ostream& err);

// weft text FILE [--page N] (N from 1)
int run_text_command(const std::vector<std::string>& args, const std::optional<std::string>& password,
                     std::ostream& out, std::ostream& err);

}  // namespace weft

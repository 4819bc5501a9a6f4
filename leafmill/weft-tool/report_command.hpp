#pragma once
// `weft report`: the structure report of a document as one JSON line.
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "leafmill/inspect/open.hpp"

namespace weft {

// Report fields in the report's declared order, then "source".
nlohmann::ordered_json report_json(const leafmill::inspect::OpenedDocument& opened);
nlohmann::ordered_json open_error_json(const leafmill::inspect::OpenError& error);

// weft report FILE [--source auto|reader|compat]
int run_report_command(const std::vector<std::string>& args, const std::optional<std::string>& password,
                       std::ostream& out, std::ostream& err);

}  // namespace weft

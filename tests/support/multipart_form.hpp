#pragma once
// Reading a multipart/form-data request body back into its parts, for tests of form uploads.
#include <optional>
#include <string>
#include <vector>

#include "support/fake_service.hpp"

namespace tw::test {

struct FormField {
  std::string name;
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
  std::string content;
};

// The parts in order, by the boundary of the request's Content-Type; throws when the body does not
// follow the format (no boundary, a part without its blank line, a missing closing delimiter).
std::vector<FormField> parse_multipart(const Recorded& request);

}  // namespace tw::test

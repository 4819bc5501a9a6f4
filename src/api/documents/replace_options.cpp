/*
 * Decides which of the replacement, duplicate and title options go along with a request. All three
 * functions rest on replaces_given, so an empty `replaces` is treated everywhere as if it were
 * absent.
 */
#include "api/documents/replace_options.hpp"

#include "core/unicode.hpp"
#include "json/json.hpp"

namespace tw::documents {

bool replaces_given(const std::optional<std::string>& replaces) { return replaces && !replaces->empty(); }

bool keeps_material_title(const std::optional<std::string>& replaces, const std::optional<std::string>& title) {
  return replaces_given(replaces) && title && !trim_white_space(*title).empty();
}

void add_replace_options(nlohmann::json& body, std::optional<std::string> replaces, bool allow_duplicate) {
  // A true replaces_given also means the optional holds a value, which the dereference needs.
  if (replaces_given(replaces)) body["replaces"] = std::move(*replaces);
  else if (allow_duplicate) body["allowDuplicate"] = true;
}

}  // namespace tw::documents

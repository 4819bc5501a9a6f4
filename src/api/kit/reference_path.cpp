/*
 * Builds the service path of a module's reference; the kind needs no encoding because only five
 * fixed plain words pass the check.
 */
#include "api/kit/reference_path.hpp"

#include "api/kit/forms.hpp"
#include "core/encoding.hpp"

namespace tw::api {

Result<std::string> reference_kind_path(std::string_view module_id, std::string_view kind) {
  if (!in_word_list(kind, "mindmap glossary practice cheatsheet lessonplan"))
    return fail("invalid reference kind: " + std::string(kind));
  return "/modules/" + percent_encode(module_id) + "/" + std::string(kind);
}

}  // namespace tw::api

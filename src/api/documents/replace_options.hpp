#pragma once
// The replacement and duplicate options of an upload, a staging commit and an office conversion:
// a non-empty `replaces` wins over `allowDuplicate`, and a title goes along only with a replacement.
#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

namespace tw::documents {

// Sets `replaces` when it is given and not empty; otherwise `allowDuplicate` true when asked for.
void add_replace_options(nlohmann::json& body, std::optional<std::string> replaces, bool allow_duplicate);

// Whether `replaces` is given with a length above zero.
bool replaces_given(const std::optional<std::string>& replaces);

// Whether a material title goes along: with a replacement, and not blank after a White_Space trim.
bool keeps_material_title(const std::optional<std::string>& replaces, const std::optional<std::string>& title);

}  // namespace tw::documents

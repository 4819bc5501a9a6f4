#pragma once
// File names proposed by the page or the service, made safe to create inside a folder.
#include <string>
#include <string_view>

namespace tw {

// Keeps Unicode letters (Alphabetic) and numbers (Nd, Nl, No), the space, ".", "_" and "-"; every
// other character (ill-formed UTF-8 included) becomes one "_". Then strips spaces, then dots, from
// both ends; "essay" when nothing is left. The result never names another folder.
std::string sanitize_filename(std::string_view name);

}  // namespace tw

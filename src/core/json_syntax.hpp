#pragma once
// Whether a text is one well-formed JSON value, checked without building it: nothing of the text is
// copied, so a text of many megabytes costs no memory to check.
#include <string_view>

namespace tw {

// One JSON value with white space around it allowed, as a strict parser would accept it (escapes and
// surrogate pairs included); the text must be UTF-8 already, which is not checked here.
bool is_one_json_value(std::string_view text);

}  // namespace tw

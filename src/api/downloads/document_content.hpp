#pragma once
// The content text of a stored document as the service serves it, kept in doc_cache after the first
// non-blank answer and answered from there afterwards.
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tw::downloads {

Result<std::string> document_content(std::string_view doc_id);

}  // namespace tw::downloads

#pragma once
// Local copies of the user's stored documents, recorded in doc_cache and answered without the network
// while the file is there.
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tw::downloads {

// The path of the document's local copy ("{files}/{id}.{ext}"), downloading it first when no recorded
// copy exists. One download per document at a time; a call that waited finds the other's copy.
// Ids with "/", "\", ":" or NUL are refused ("invalid document id"): the copy must lie in the files folder.
Result<std::string> ensure_document_file(std::string_view doc_id);

// Whether something can be found at `path` (links followed).
bool path_exists(const std::string& path);

// Refuses ids that would leave the files folder or be cut short by the file system.
bool is_local_name_safe(std::string_view id);

}  // namespace tw::downloads

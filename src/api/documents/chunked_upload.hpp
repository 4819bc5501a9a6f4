#pragma once
// The fallback of a direct upload: the same bytes sent through the study service in numbered parts,
// each step retried, and the service's chunked upload withdrawn when it cannot finish.
#include <cstdint>
#include <string_view>

#include "api/documents/upload_reader.hpp"
#include "core/result.hpp"

namespace tw::documents {

// The part size when the service names none that is usable.
inline constexpr std::uint64_t kDefaultPartBytes = 8'388'608;

Status api_upload_chunks(std::string_view doc_id, const UploadData& data);

}  // namespace tw::documents

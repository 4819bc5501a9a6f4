#pragma once
// Previews of stored documents (a PDF or a picture), fetched once into files/previews and answered
// from there afterwards.
#include <nlohmann/json_fwd.hpp>

#include <string_view>

#include "core/result.hpp"

namespace tw::downloads {

// {kind, mime, path} of the document's preview, or {kind:"none"} when the service has none. Ids must
// be ASCII digits ("invalid document id"). Two calls for one document make one download.
Result<nlohmann::json> fetch_document_preview(std::string_view doc_id);

}  // namespace tw::downloads

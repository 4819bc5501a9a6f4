#pragma once
// A multipart/form-data body built whole in memory, so it goes out with its length.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tw::documents {

struct FormPart {
  std::string name;
  std::string content;
  std::optional<std::string> filename{};      // file parts only
  std::optional<std::string> content_type{};  // file parts only
};

struct MultipartBody {
  std::string content_type;  // "multipart/form-data; boundary=…"
  std::string bytes;
};

// A random boundary per body. In part names and file names `"` becomes %22, CR %0D and LF %0A, so no
// name can close its quotes or forge a header line.
Result<MultipartBody> build_multipart(const std::vector<FormPart>& parts);

// Whether `text` is a media type: type "/" subtype, then parameters `; name=value` (token or quoted
// string), with optional blanks around the semicolons.
bool is_media_type(std::string_view text);

}  // namespace tw::documents

#pragma once
// The address of a lesson call's socket on the study service.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace tw::api::calls {

struct CallSocketQuery {
  std::vector<std::string> docs;  // joined with ",", unencoded
  std::optional<std::string> lesson_plan_id, language;
  bool resume = false;
  std::optional<std::uint32_t> slide;  // only with resume
};

// The base URL with its first "http" turned into "ws", then `ws_path` unchanged, then the query
// (docs, lessonPlanId, language, resume, slide). "invalid wsPath" when the path would move the
// address off the base URL's scheme, host and port (the token travels there), or holds a blank, a
// control byte or "#".
Result<std::string> call_socket_address(const std::string& base_url, const std::string& ws_path,
                                        const CallSocketQuery& query);

}  // namespace tw::api::calls

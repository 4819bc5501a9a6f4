#include "core/wire_json.hpp"

#include "json/json.hpp"

namespace tw {

std::string wire_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

JsonText ordered_json_text(const nlohmann::ordered_json& record) {
  return {record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)};
}

}  // namespace tw

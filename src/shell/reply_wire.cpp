#include "shell/reply_wire.hpp"

#include "core/encoding.hpp"
#include "core/unicode.hpp"

namespace tw {

std::string reply_wire(const Reply& reply) {
  if (!reply) return wire_json({{"err", reply.error()}});
  if (auto* bytes = std::get_if<Bytes>(&*reply)) return wire_json({{"bytes", base64_encode(bytes->data)}});
  if (auto* text = std::get_if<JsonText>(&*reply)) return "{\"ok\":" + utf8_lossy(text->text) + "}";
  return "{\"ok\":" + wire_json(std::get<nlohmann::json>(*reply)) + "}";
}

}  // namespace tw

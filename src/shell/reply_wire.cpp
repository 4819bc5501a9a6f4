#include "shell/reply_wire.hpp"

#include "core/allocation_failure.hpp"
#include "core/encoding.hpp"
#include "core/unicode.hpp"

namespace tw {
namespace {

std::string wire_of(const Reply& reply) {
  if (!reply) return wire_json({{"err", reply.error()}});
  if (auto* bytes = std::get_if<Bytes>(&*reply)) return wire_json({{"bytes", base64_encode(bytes->data)}});
  if (auto* text = std::get_if<JsonText>(&*reply)) return "{\"ok\":" + utf8_lossy(text->text) + "}";
  return "{\"ok\":" + wire_json(std::get<nlohmann::json>(*reply)) + "}";
}

}  // namespace

std::string reply_wire(const Reply& reply) {
  // A reply too large for the memory left goes out as an error instead of ending the program.
  auto wire = answer_allocation_failure([&]() -> Result<std::string> { return wire_of(reply); });
  return wire ? std::move(*wire) : wire_json({{"err", wire.error()}});
}

}  // namespace tw

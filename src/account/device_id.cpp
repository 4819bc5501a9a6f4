/*
 * Derives the device identifier from the platform's machine id. The command computes it on each
 * call and reports a failure as an error, while device_id_value keeps the first outcome and turns
 * a failure into empty text.
 */
#include "account/device_id.hpp"

#include "account/account_commands.hpp"
#include "core/encoding.hpp"
#include "core/unicode.hpp"
#include "json/json.hpp"
#include "net/http_client.hpp"
#include "platform/machine_id.hpp"

namespace tw::account {
namespace {

Result<nlohmann::json> device_id(const Args&) {
  auto id = compute_device_id();
  if (!id) return fail(id.error());
  return *id;
}

constexpr CommandDef kDeviceCommands[] = {
    {"device_id", Mode::Async, device_id},
};

}  // namespace

Result<std::string> compute_device_id() {
  auto machine_id = platform::read_machine_id();
  if (!machine_id) return fail(machine_id.error());
  // The lossy conversion changes only invalid UTF-8, so any difference means the id was malformed.
  if (net::utf8_lossy(*machine_id) != *machine_id) return fail("machine id is not valid UTF-8");
  // Trimming keeps surrounding white space, such as a final newline, from changing the identifier.
  auto digest = sha256("tarnwell:" + std::string(trim_white_space(*machine_id)));
  return base64url_nopad(digest);
}

const std::string& device_id_value() {
  static const std::string value = compute_device_id().value_or(std::string());
  return value;
}

std::span<const CommandDef> device_commands() { return kDeviceCommands; }

}  // namespace tw::account

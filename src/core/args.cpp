/*
 * Looks up one key of a command's payload and converts its value to a C++ type, or fails with a
 * text that names the key and the command. The typed readers differ only in the type and the
 * json::In call they pass to `required` or `optional`. Both of these go through read_arg, which
 * finds the value and runs that call on it through json::read_value.
 */
#include "core/args.hpp"

#include <fmt/format.h>

#include "core/json_read.hpp"
#include "json/json.hpp"

namespace tw {

std::string args_error(std::string_view command, std::string_view key, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

Result<bool> read_arg(const Args& args, std::string_view key, bool optional,
                      const std::function<void(json::In&)>& read) {
  // Tested before the lookup, so a bytes payload fails even for an optional key instead of passing
  // as absent.
  if (args.bytes_payload) {
    return fail(args_error(args.command, key,
                           fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                       args.command, key)));
  }
  const nlohmann::json* value = nullptr;
  // A payload that is no object leaves `value` null and so counts as one without the key.
  if (args.payload.is_object()) {
    auto it = args.payload.find(key);
    if (it != args.payload.end()) value = &*it;
  }
  // Null under a required key is not caught here but goes on to `read`, which decides whether it
  // fits. A missing key `id` of command `open` gives "invalid args `id` for command `open`:
  // command open missing required key id".
  if (!value || (optional && value->is_null())) {
    if (optional) return false;
    return fail(args_error(args.command, key, fmt::format("command {} missing required key {}", args.command, key)));
  }
  auto r = json::read_value(*value, read);
  if (!r) return fail(args_error(args.command, key, r.error()));
  return true;
}

namespace {

template <class T, class Read>
Result<T> required(const Args& args, std::string_view key, Read read) {
  T out{};
  // The callback fills `out` by reference before read_arg returns; on failure `out` is dropped.
  auto r = read_arg(args, key, false, [&](json::In& in) { out = read(in); });
  if (!r) return fail(std::move(r.error()));
  return out;
}

template <class T, class Read>
Result<std::optional<T>> optional(const Args& args, std::string_view key, Read read) {
  std::optional<T> out;
  // When read_arg answers false the callback has not run, so `out` stays empty, which is how
  // absence reaches the caller.
  auto r = read_arg(args, key, true, [&](json::In& in) { out = read(in); });
  if (!r) return fail(std::move(r.error()));
  return out;
}

}  // namespace

Result<std::string> arg_string(const Args& a, std::string_view k) {
  return required<std::string>(a, k, [](json::In& in) { return in.string(); });
}
Result<std::optional<std::string>> arg_opt_string(const Args& a, std::string_view k) {
  return optional<std::string>(a, k, [](json::In& in) { return in.string(); });
}
Result<std::int64_t> arg_i64(const Args& a, std::string_view k) {
  return required<std::int64_t>(a, k, [](json::In& in) { return in.i64(); });
}
Result<std::optional<std::int64_t>> arg_opt_i64(const Args& a, std::string_view k) {
  return optional<std::int64_t>(a, k, [](json::In& in) { return in.i64(); });
}
Result<std::uint32_t> arg_u32(const Args& a, std::string_view k) {
  return required<std::uint32_t>(a, k, [](json::In& in) { return in.u32(); });
}
Result<std::uint64_t> arg_u64(const Args& a, std::string_view k) {
  return required<std::uint64_t>(a, k, [](json::In& in) { return in.u64(); });
}
Result<double> arg_f64(const Args& a, std::string_view k) {
  return required<double>(a, k, [](json::In& in) { return in.f64(); });
}
Result<bool> arg_bool(const Args& a, std::string_view k) {
  return required<bool>(a, k, [](json::In& in) { return in.boolean(); });
}
Result<std::optional<bool>> arg_opt_bool(const Args& a, std::string_view k) {
  return optional<bool>(a, k, [](json::In& in) { return in.boolean(); });
}
Result<nlohmann::json> arg_value(const Args& a, std::string_view k) {
  return required<nlohmann::json>(a, k, [](json::In& in) { return in.value(); });
}

}  // namespace tw

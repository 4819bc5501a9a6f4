#pragma once
// Reading a command's arguments by key, with the shell's exact argument-error texts:
// "invalid args `key` for command `cmd`: reason".
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tw {
namespace json { class In; }

struct Args {
  std::string_view command;
  const nlohmann::json& payload;  // the argument object (or whatever the page sent)
  bool bytes_payload = false;     // the call carried raw bytes, not a JSON object
  std::string_view webview = "main";  // label of the web view that made the call
};

std::string args_error(std::string_view command, std::string_view key, std::string_view reason);

// Reads `key` with the JSON reader. A missing key is an error unless `optional`; for an optional key
// null also means absent, and `read` is then not called. Answers whether `read` ran.
Result<bool> read_arg(const Args& args, std::string_view key, bool optional,
                      const std::function<void(json::In&)>& read);

Result<std::string> arg_string(const Args& args, std::string_view key);
Result<std::optional<std::string>> arg_opt_string(const Args& args, std::string_view key);
Result<std::int64_t> arg_i64(const Args& args, std::string_view key);
Result<std::optional<std::int64_t>> arg_opt_i64(const Args& args, std::string_view key);
Result<std::uint32_t> arg_u32(const Args& args, std::string_view key);
Result<std::uint64_t> arg_u64(const Args& args, std::string_view key);
Result<double> arg_f64(const Args& args, std::string_view key);
Result<bool> arg_bool(const Args& args, std::string_view key);
Result<std::optional<bool>> arg_opt_bool(const Args& args, std::string_view key);
// Any JSON value, null included; the key must be present.
Result<nlohmann::json> arg_value(const Args& args, std::string_view key);

}  // namespace tw

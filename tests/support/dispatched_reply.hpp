#pragma once
// A call through the dispatcher of one command table, waited for, in the wire form the page gets:
// {"ok":…}, {"bytes":"base64"} or {"err":"…"}. Header only: tests that use it link tw_shell.
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <stdexcept>
#include <string>

#include "shell/dispatcher.hpp"
#include "shell/reply_wire.hpp"

namespace tw::test {

inline tw::Reply dispatched(std::span<const CommandDef> table, std::string command,
                        nlohmann::json args = nlohmann::json::object()) {
  const Dispatcher dispatcher(table);
  // Shared with the job, which may still be inside set_value when the waiting call returns.
  auto answered = std::make_shared<std::promise<tw::Reply>>();
  auto reply = answered->get_future();
  Call call{.command = command, .args = std::move(args), .resolve = [answered](tw::Reply r) { answered->set_value(std::move(r)); }};
  if (!dispatcher.dispatch(call)) throw std::logic_error("no command " + command);
  return reply.get();
}

inline std::string dispatched_wire(std::span<const CommandDef> table, std::string command,
                                   nlohmann::json args = nlohmann::json::object()) {
  return reply_wire(dispatched(table, std::move(command), std::move(args)));
}

}  // namespace tw::test

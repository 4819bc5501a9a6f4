#pragma once
// A call through the dispatcher of one command table, waited for, in the wire form the page gets:
// {"ok":…}, {"bytes":"base64"} or {"err":"…"}. Header only: tests that use it link tw_shell.
#include <future>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

#include "json/json.hpp"
#include "shell/dispatcher.hpp"
#include "shell/reply_wire.hpp"

namespace tw::test {

// Hands a call of `command` to `send` (a dispatcher, the host, a page route: anything that takes a
// Call&, and may set the call's origin first) with a resolve that fulfils the returned future, so the
// test can act before it waits for the reply.
template <class Send>
std::future<tw::Reply> reply_future(std::string command, nlohmann::json args, Send&& send) {
  // Shared with the job, which may still be inside set_value when the waiting call returns.
  auto answered = std::make_shared<std::promise<tw::Reply>>();
  auto reply = answered->get_future();
  Call call;
  call.command = std::move(command);
  call.args = std::move(args);
  call.resolve = [answered](tw::Reply r) { answered->set_value(std::move(r)); };
  send(call);
  return reply;
}

// The reply of `command` through `dispatcher`; throws for a name the table does not have.
inline std::future<tw::Reply> dispatched_future(const Dispatcher& dispatcher, std::string command,
                                                nlohmann::json args = nlohmann::json::object()) {
  bool known = true;
  auto reply = reply_future(command, std::move(args), [&](Call& call) { known = dispatcher.dispatch(call); });
  if (!known) throw std::logic_error("no command " + command);
  return reply;
}

inline tw::Reply dispatched(std::span<const CommandDef> table, std::string command,
                            nlohmann::json args = nlohmann::json::object()) {
  const Dispatcher dispatcher(table);
  return dispatched_future(dispatcher, std::move(command), std::move(args)).get();
}

inline std::string dispatched_wire(std::span<const CommandDef> table, std::string command,
                                   nlohmann::json args = nlohmann::json::object()) {
  return reply_wire(dispatched(table, std::move(command), std::move(args)));
}

}  // namespace tw::test

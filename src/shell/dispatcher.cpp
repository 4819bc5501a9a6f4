#include "shell/dispatcher.hpp"

#include <fmt/format.h>

#include <memory>

#include "core/reply_budget.hpp"
#include "core/runtime.hpp"
#include "shell/name_index.hpp"

namespace tw {
namespace {

std::vector<std::string_view> names_of(std::span<const CommandDef> commands) {
  std::vector<std::string_view> names;
  for (const auto& c : commands) names.push_back(c.name);
  return names;
}

template <class T>
Reply reply_of(Result<T> r) {
  if (!r) return fail(std::move(r.error()));
  return ReplyValue(std::move(*r));
}

Reply run_body(const CommandDef& def, const Args& args) {
  if (def.bytes) return reply_of(def.bytes(args));
  if (def.text) return reply_of(def.text(args));
  return reply_of(def.json(args));
}

// Sync or async, an exception a command lets escape becomes its error reply: on the host's loop it
// would end the program.
Reply run(const CommandDef& def, const Args& args) {
  return run_task<ReplyValue>([&]() -> Reply { return run_body(def, args); });
}

}  // namespace

std::string command_not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }
std::string command_not_allowed_text(std::string_view name) {
  return fmt::format("Command {} not allowed by ACL", name);
}

Dispatcher::Dispatcher(std::span<const CommandDef> commands)
    : commands_(commands), index_(std::make_unique<NameIndex>(names_of(commands))) {}

Dispatcher::~Dispatcher() = default;

bool Dispatcher::dispatch(Call& call) const {
  int i = index_->find(call.command);
  if (i < 0) return false;
  const CommandDef& def = commands_[static_cast<std::size_t>(i)];
  // Work the command defers (a stream's reader) starts once the reply has been handed over.
  if (def.mode == Mode::Sync) {
    Args args{def.name, call.args, call.bytes_payload, call.webview};
    DeferredJobs deferred;
    Reply reply = run(def, args);
    call.resolve(std::move(reply));
    deferred.release();
    return true;
  }
  auto shared = std::make_shared<Call>(std::move(call));
  spawn_blocking([&def, shared] {
    Args args{def.name, shared->args, shared->bytes_payload, shared->webview};
    DeferredJobs deferred;
    // Service replies the command read stay counted until the host lets go of its reply.
    ReplyHolding holding;
    shared->resolve(run(def, args));
    deferred.release();
  });
  return true;
}

bool dispatch_command(Call& call) {
  static const auto* registered = new Dispatcher(registered_commands());
  return registered->dispatch(call);
}

}  // namespace tw

#pragma once
// Routes one call from the page to its command: a synchronous command answers on the calling thread,
// an asynchronous one becomes a task on the blocking pool. Every call gets exactly one reply.

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <variant>

#include "core/command.hpp"
#include "json/json.hpp"

namespace tw {

using ReplyValue = std::variant<nlohmann::json, Bytes, JsonText>;
using Reply = Result<ReplyValue>;

struct Call {
  std::string command;
  nlohmann::json args = nlohmann::json::object();
  bool bytes_payload = false;
  std::string webview = "main";
  std::string window = "main";
  std::function<void(Reply)> resolve;
};

// Every command this build registers, from all subsystems' tables.
std::span<const CommandDef> registered_commands();

class NameIndex;

// A command table with its name index.
class Dispatcher {
 public:
  explicit Dispatcher(std::span<const CommandDef> commands);
  ~Dispatcher();
  // Runs the call's command; false (and the call left unanswered) for an unknown name.
  bool dispatch(Call& call) const;

 private:
  std::span<const CommandDef> commands_;
  std::unique_ptr<NameIndex> index_;
};

// Dispatches over the registered commands.
bool dispatch_command(Call& call);

// The shell's texts for calls that never reach a command.
std::string command_not_found_text(std::string_view name);
std::string command_not_allowed_text(std::string_view name);

}  // namespace tw

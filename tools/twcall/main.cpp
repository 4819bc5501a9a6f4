// twcall: runs commands through the dispatcher on the headless host and prints, one JSON object per
// line, each event and then the reply.
#include <fmt/format.h>

#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/json_read.hpp"
#include "core/runtime.hpp"
#include "shell/headless_host.hpp"
#include "shell/headless_setup.hpp"
#include "shell/recording_window_shell.hpp"
#include "shell/reply_wire.hpp"

namespace {

std::mutex out_mutex;

void print_line(const std::string& line) {
  std::lock_guard lock(out_mutex);
  std::cout << line << '\n' << std::flush;
}


int usage() {
  std::cerr << "usage: twcall [CALLER] COMMAND [JSON-ARGS]\n"
               "       twcall [CALLER] --script FILE|-\n"
               "       twcall --list\n"
               "CALLER: --webview LABEL, --window LABEL, --origin URL (default: the main window's start page)\n";
  return 2;
}

// Runs one command and prints its reply; answers whether it succeeded.
bool run_one(tw::HeadlessHost& host, const tw::CallOrigin& origin, const std::string& command,
             std::string_view args_text) {
  nlohmann::json args = nlohmann::json::object();
  if (!args_text.empty()) {
    auto parsed = tw::json::parse(args_text);
    if (!parsed) {
      print_line(tw::wire_json({{"err", "twcall: bad JSON arguments: " + parsed.error()}}));
      return false;
    }
    args = std::move(*parsed);
  }
  tw::Reply reply = host.call(command, std::move(args), origin);
  print_line(tw::reply_wire(reply));
  return reply.has_value();
}

bool run_script(tw::HeadlessHost& host, const tw::CallOrigin& origin, std::istream& in) {
  bool all_ok = true;
  std::string line;
  while (std::getline(in, line)) {
    auto start = line.find_first_not_of(" \t\r");
    if (start == std::string::npos || line[start] == '#') continue;
    auto end = line.find_first_of(" \t", start);
    std::string command = line.substr(start, end - start);
    std::string_view rest = end == std::string::npos ? std::string_view() : std::string_view(line).substr(end);
    all_ok = run_one(host, origin, command, rest) && all_ok;
  }
  return all_ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Calls pass the permission check as from this caller.
  tw::CallOrigin origin;
  while (args.size() >= 2 && (args[0] == "--webview" || args[0] == "--window" || args[0] == "--origin")) {
    std::string& field = args[0] == "--webview" ? origin.webview : args[0] == "--window" ? origin.window : origin.page_url;
    field = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty()) return usage();
  if (args[0] == "--list") {
    for (const auto& c : tw::registered_commands()) std::cout << c.name << '\n';
    return 0;
  }

  tw::HeadlessHost host;
  tw::set_host(&host);
  tw::RecordingWindowShell windows;
  tw::set_window_shell(&windows);
  host.set_event_listener([](const tw::RecordedEvent& e) {
    print_line(fmt::format("{{\"event\":{},\"payload\":{}}}", tw::wire_json(e.name), e.payload_text));
  });
  tw::run_headless_setup();

  bool ok;
  if (args[0] == "--script") {
    if (args.size() != 2) return usage();
    if (args[1] == "-") {
      ok = run_script(host, origin, std::cin);
    } else {
      std::ifstream file(args[1]);
      if (!file) {
        std::cerr << "twcall: cannot read " << args[1] << '\n';
        return 2;
      }
      ok = run_script(host, origin, file);
    }
  } else {
    if (args.size() > 2) return usage();
    ok = run_one(host, origin, args[0], args.size() == 2 ? std::string_view(args[1]) : std::string_view());
  }
  // Work the commands started in the background (pushes, uploads) finishes before the process ends.
  tw::wait_blocking_idle(30000);
  tw::set_window_shell(nullptr);
  tw::set_host(nullptr);
  return ok ? 0 : 1;
}

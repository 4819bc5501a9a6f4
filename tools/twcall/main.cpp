// twcall: runs commands through the dispatcher on the headless host and prints, one JSON object per
// line, each event and each notification shown, and then the reply.
#include <fmt/format.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <mutex>
#include <sstream>

#include <unistd.h>

#include "auto_import/import_events.hpp"
#include "auto_import/import_runner.hpp"
#include "auto_import/scan.hpp"
#include "auto_import/watch_control.hpp"
#include "core/encoding.hpp"
#include "core/json_read.hpp"
#include "core/runtime.hpp"
#include "json/json.hpp"
#include "shell/headless_host.hpp"
#include "shell/headless_setup.hpp"
#include "shell/page_calls.hpp"
#include "shell/recording_window_shell.hpp"
#include "shell/reply_wire.hpp"

namespace {

std::mutex out_mutex;

// Folders a scan is refused entry to, as though their permissions said so (a root user's scan is
// refused nothing).
std::vector<std::filesystem::path> denied_folders;

int refuse_denied_folder(const std::filesystem::path& folder) {
  for (const auto& denied : denied_folders)
    if (folder == denied) return EACCES;
  return 0;
}

void print_line(const std::string& line) {
  std::lock_guard lock(out_mutex);
  std::cout << line << '\n' << std::flush;
}

constexpr const char* kUsage =
    "usage: twcall [CALLER] [DIALOGS] COMMAND [JSON-ARGS]\n"
    "       twcall [CALLER] [DIALOGS] --script FILE|-\n"
    "       twcall --list\n"
    "       twcall --help\n"
    "In a script, \"@fetch URI [WEBVIEW]\" requests URI through the program's schemes (default web view: main)\n"
    "CALLER: --webview LABEL, --window LABEL, --origin URL (default: the main window's start page)\n"
    "DIALOGS: --save-dialog PATH|cancel, --pick-folder PATH|cancel: what every save dialog or folder\n"
    "  dialog answers (default: cancel); each request is printed\n"
    "--deny-folder PATH (before the command, repeatable): folder scans are refused entry to PATH\n";

int usage() {
  std::cerr << kUsage;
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
  // The reply is printed as it is handed over, so it comes before the events of work the command
  // started (a stream's events).
  auto printed = std::make_shared<std::promise<bool>>();
  auto ok = printed->get_future();
  tw::Call call;
  call.command = command;
  call.args = std::move(args);
  call.webview = origin.webview;
  call.window = origin.window;
  call.resolve = [printed](tw::Reply reply) {
    print_line(tw::reply_wire(reply));
    printed->set_value(reply.has_value());
  };
  host.invoke(std::move(call), origin.page_url);
  return ok.get();
}

// The whole body of a scheme response (a streamed file is read to its length).
std::vector<std::uint8_t> body_bytes(tw::SchemeResponse& response) {
  if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&response.body)) return std::move(*bytes);
  auto& file = std::get<tw::StreamedFile>(response.body);
  std::vector<std::uint8_t> out(file.length());
  const int fd = file.release();
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  out.resize(done);
  return out;
}

// "@fetch URI [WEBVIEW]": the response's status, headers in order, body length, and the body's
// SHA-256 (the body itself as text for a 500); answers whether the status is 200.
bool run_fetch(tw::HeadlessHost& host, std::string_view rest) {
  std::istringstream words{std::string(rest)};
  std::string uri, webview = "main";
  words >> uri >> webview;
  auto response = host.fetch(uri, webview);
  const auto body = body_bytes(response);
  nlohmann::json headers = nlohmann::json::array();
  for (const auto& [key, value] : response.headers) headers.push_back({key, value});
  const std::string text(body.begin(), body.end());
  const std::string last = response.status == 500
                               ? fmt::format("\"body\":{}", tw::wire_json(text))
                               : fmt::format("\"sha256\":\"{}\"", tw::hex_lower(tw::sha256(text)));
  print_line(fmt::format("{{\"status\":{},\"headers\":{},\"length\":{},{}}}", response.status, tw::wire_json(headers),
                         body.size(), last));
  return response.status == 200;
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
    all_ok = (command == "@fetch" ? run_fetch(host, rest) : run_one(host, origin, command, rest)) && all_ok;
  }
  return all_ok;
}

// A save dialog's request as twcall prints it.
std::string save_dialog_line(const tw::SaveDialogRequest& r) {
  nlohmann::json folder = r.folder ? nlohmann::json(r.folder->string()) : nlohmann::json();
  return tw::wire_json({{"saveDialog",
                         {{"fileName", r.file_name},
                          {"filterName", r.filter_name},
                          {"filterExtensions", r.filter_extensions},
                          {"folder", folder}}}});
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << kUsage;
    return 0;
  }
  // Calls pass the permission check as from this caller.
  tw::CallOrigin origin;
  while (args.size() >= 2 && (args[0] == "--webview" || args[0] == "--window" || args[0] == "--origin")) {
    std::string& field = args[0] == "--webview" ? origin.webview : args[0] == "--window" ? origin.window : origin.page_url;
    field = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  std::optional<std::string> save_answer, folder_answer;
  while (args.size() >= 2 && (args[0] == "--save-dialog" || args[0] == "--pick-folder" || args[0] == "--deny-folder")) {
    if (args[0] == "--deny-folder")
      denied_folders.emplace_back(args[1]);
    else if (args[1] != "cancel")
      (args[0] == "--save-dialog" ? save_answer : folder_answer) = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (!denied_folders.empty()) tw::auto_import::set_folder_open_fault(refuse_denied_folder);
  if (args.empty()) return usage();
  if (args[0] == "--list") {
    for (const auto& c : tw::registered_commands()) std::cout << c.name << '\n';
    for (const auto name : tw::shell_command_names()) std::cout << name << '\n';
    return 0;
  }

  tw::HeadlessHost host;
  tw::set_host(&host);
  tw::RecordingWindowShell windows;
  tw::set_window_shell(&windows);
  host.set_event_listener([](const tw::RecordedEvent& e) {
    print_line(fmt::format("{{\"event\":{},\"payload\":{}}}", tw::wire_json(e.name), e.payload_text));
  });
  host.set_notification_listener([](const tw::ShownNotification& n) {
    print_line(tw::wire_json({{"notification", {{"title", n.title}, {"body", n.body}}}}));
  });
  host.script_save_dialog(save_answer);
  host.set_save_dialog_listener([](const tw::SaveDialogRequest& r) { print_line(save_dialog_line(r)); });
  host.script_folder_dialog(folder_answer);
  host.set_folder_dialog_listener([](const std::optional<std::filesystem::path>& start) {
    print_line(tw::wire_json({{"pickFolder", {{"start", start ? nlohmann::json(start->string()) : nlohmann::json()}}}}));
  });
  if (auto set_up = tw::run_headless_setup(); !set_up) {
    std::cerr << "twcall: " << set_up.error() << '\n';
    return 1;
  }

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
  // Work the commands started in the background (pushes, uploads, imports, events to the service)
  // finishes before the process ends; a folder watcher is stopped.
  tw::wait_blocking_idle(30000);
  tw::auto_import::wait_for_imports_to_end(std::chrono::seconds(30));
  tw::auto_import::wait_for_import_events(std::chrono::seconds(30));
  tw::auto_import::stop_watcher();
  tw::auto_import::wait_for_watchers_to_end(std::chrono::seconds(30));
  tw::set_window_shell(nullptr);
  tw::set_host(nullptr);
  return ok ? 0 : 1;
}

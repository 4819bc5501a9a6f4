#pragma once
// The update flow: a task checks the manifest every two minutes, downloads and verifies a newer
// release in the background and keeps it in memory (`PendingUpdate`), tells the page `update-ready`,
// and `install_update_and_restart` replaces the installed program and starts it again.
//
// Package form on Linux: the program is one self-contained executable (its web assets are embedded),
// so the signed package is that executable itself; installing writes it beside the installed one and
// renames it over it.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/command.hpp"
#include "core/host.hpp"
#include "core/poison.hpp"
#include "core/result.hpp"

namespace tw {

struct UpdateDescriptor {
  std::string version;
  std::string url;        // the package location for this platform
  std::string signature;  // base64 of the package's .minisig file
  std::optional<std::uint64_t> size;  // the package's length in bytes, when the manifest gives it
};

// A release is signed with the trusted comment "tarnwell VERSION TARGET"; only a package signed for the
// manifest's version and this build's target is staged, so an older signed build cannot be offered again.
std::string release_comment(std::string_view version, std::string_view target);

// The most a package may hold: its manifest size and a margin, never more than the ceiling.
inline constexpr std::uint64_t kPackageSizeMargin = std::uint64_t{1} << 20;
inline constexpr std::uint64_t kMaxPackageBytes = std::uint64_t{512} << 20;
std::size_t package_byte_cap(const UpdateDescriptor& update);

struct StagedUpdate {
  UpdateDescriptor descriptor;
  std::vector<std::uint8_t> bytes;  // downloaded and verified
};

// The managed state: registered once, empty, by the setup hook.
struct PendingUpdate {
  PoisonableMutex lock;
  std::optional<StagedUpdate> staged;
};
PendingUpdate& pending_update();

struct UpdateHttpAnswer {
  int status = 0;
  std::string body;
};
// A GET of `url` with the given Accept header, its body at most `max_body` bytes; an error text when no
// whole answer came.
using UpdateHttpGet =
    std::function<Result<UpdateHttpAnswer>(const std::string& url, const std::string& accept, std::size_t max_body)>;

struct UpdaterSettings {
  std::string endpoint;         // empty: no updater (test and development builds)
  std::string pubkey;           // base64 of the minisign .pub file; empty: nothing is ever staged
  std::string current_version;  // the package version
  std::string target = "linux-x86_64";
  std::string package_kind = "bin";
  std::chrono::milliseconds interval{120000};
  std::filesystem::path install_path;       // the installed executable
  std::vector<std::string> restart_args;    // arguments after the program path
  std::function<void()> before_restart;     // closes what the new process must not inherit
  UpdateHttpGet get;
};

// Installs the process's updater settings (the start routine; tests); the task and the command use them.
void set_updater_settings(UpdaterSettings settings);

// The check: none for a 204 or a version that is not newer; an error text otherwise.
Result<std::optional<UpdateDescriptor>> check_for_update(const UpdaterSettings& settings);
// The download with its signature check and the check of the signed release comment.
Result<std::vector<std::uint8_t>> download_update(const UpdaterSettings& settings, const UpdateDescriptor& update);
// One pass of the task; answers the error text it ends with, if any.
std::optional<std::string> run_update_pass(Host& host);
// Starts the task: a pass now, then one `interval` after the end of each pass, for the process's life.
void spawn_update_check(Host& host);

// Writes the package beside the installed program (a new file: never through a link or over an existing
// entry) and renames it over it.
Status install_package(const std::filesystem::path& install_path, std::span<const std::uint8_t> bytes);

// `install_update_and_restart`.
std::span<const CommandDef> updater_commands();

// "`Download request failed with status: 404 Not Found`" and its siblings.
std::string download_status_text(int status);

}  // namespace tw

/*
 * Updates the program in two halves that meet in `pending_update()`. The timed half reads the
 * manifest, compares versions, downloads and verifies the package, stages it under the lock and
 * then emits `update-ready`. The command half takes the staged package out, renames it over the
 * installed program and replaces the process with `execv`. Both work on a snapshot of the
 * settings, so a replacement never changes a pass or an install midway. `set_updater_settings`
 * must come before the first pass, because the default settings have no endpoint and end it with
 * "updater unavailable".
 */
#include "shell/updater.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/steady_timer.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "core/io_runtime.hpp"
#include "core/json_read.hpp"
#include "core/own_files.hpp"
#include "core/runtime.hpp"
#include "core/semver.hpp"
#include "core/write_all.hpp"
#include "json/json.hpp"
#include "net/http_client.hpp"
#include "shell/minisign.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

// Starts with default settings, so readers never get a null pointer. The lock covers only the
// pointer; the settings behind it are const and may be read without it.
struct SettingsCell {
  std::mutex lock;
  std::shared_ptr<const UpdaterSettings> settings = std::make_shared<const UpdaterSettings>();
};
SettingsCell& settings_cell() {
  static auto* c = new SettingsCell;  // never destroyed: the task runs until the process ends
  return *c;
}
// Copies the pointer, so the caller's snapshot stays alive after a later `set_updater_settings`
// drops it from the cell.
std::shared_ptr<const UpdaterSettings> current_settings() {
  std::lock_guard lock(settings_cell().lock);
  return settings_cell().settings;
}

void log_line(const std::string& text) { std::fputs(("[updater] " + text + "\n").c_str(), stderr); }

struct PlatformEntry {
  std::string url, signature;
  std::optional<std::uint64_t> size;
};

// After a successful parse, `top_level` is set exactly when `platforms` is empty.
struct Manifest {
  std::string version;
  std::map<std::string, PlatformEntry> platforms;
  std::optional<PlatformEntry> top_level;
};

// An optional `size` (a number of bytes, or null) beside `url` and `signature`.
void read_size(json::In& in, std::optional<std::uint64_t>& size) {
  // A null leaves `size` unset, and `package_byte_cap` then falls back to the ceiling.
  if (!in.take_null()) size = in.u64();
}

void read_platform(json::In& in, PlatformEntry& out) {
  // The callback receives a position in this list, so reordering the fields means changing the
  // tests on `f`.
  static constexpr json::Field kFields[] = {{"url"}, {"signature"}, {"size", true}};
  in.record("struct PlatformEntry", kFields, false, [&](std::size_t f) {
    if (f == 2) return read_size(in, out.size);
    (f == 0 ? out.url : out.signature) = in.string();
  });
}

Result<Manifest> parse_manifest(const std::string& body) {
  Manifest m;
  PlatformEntry top;
  bool has_url = false, has_signature = false;
  static constexpr json::Field kFields[] = {{"version"},         {"notes", true}, {"pub_date", true},
                                            {"platforms", true}, {"url", true},   {"signature", true},
                                            {"size", true}};
  auto read = json::read_text(body, [&](json::In& in) {
    in.record("struct RemoteRelease", kFields, false, [&](std::size_t f) {
      // The case numbers are positions in `kFields`; 1 and 2, the notes and the date, reach the
      // default branch, which reads them and drops the text.
      switch (f) {
        case 0: m.version = in.string(); break;
        case 3: in.map([&](std::string key) { read_platform(in, m.platforms[key]); }); break;
        case 4: top.url = in.string(), has_url = true; break;
        case 5: top.signature = in.string(), has_signature = true; break;
        case 6: read_size(in, top.size); break;
        default:
          if (!in.take_null()) in.string();
      }
    });
  });
  if (!read) return fail(read.error());
  // Filled `platforms` win and any top-level `url` and `signature` are ignored; an empty
  // `platforms` object counts as absent. The flags record that a field was present, which an empty
  // string could not show.
  if (m.platforms.empty()) {
    if (!has_url || !has_signature) return fail("the manifest has neither `platforms` nor `url` and `signature`");
    m.top_level = top;
  }
  return m;
}

// A top-level entry is used whatever the target is. Otherwise the more specific key wins: with the
// default settings `linux-x86_64-bin` is tried before `linux-x86_64`.
Result<PlatformEntry> entry_for(const Manifest& m, const UpdaterSettings& settings) {
  if (m.top_level) return *m.top_level;
  for (const auto& key : {settings.target + "-" + settings.package_kind, settings.target}) {
    auto it = m.platforms.find(key);
    if (it != m.platforms.end()) return it->second;
  }
  return fail(fmt::format("the platform `{}` was not found in the response `platforms` object", settings.target));
}

std::string_view http_reason(int status) {
  static const std::map<int, std::string_view> kReasons = {
      {100, "Continue"}, {101, "Switching Protocols"}, {200, "OK"}, {201, "Created"}, {202, "Accepted"},
      {203, "Non Authoritative Information"}, {204, "No Content"}, {205, "Reset Content"},
      {206, "Partial Content"}, {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"},
      {303, "See Other"}, {304, "Not Modified"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
      {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
      {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
      {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"}, {414, "URI Too Long"},
      {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"}, {417, "Expectation Failed"},
      {418, "I'm a teapot"}, {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"},
      {424, "Failed Dependency"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
      {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"}, {500, "Internal Server Error"}, {501, "Not Implemented"},
      {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"}, {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"},
      {508, "Loop Detected"}, {510, "Not Extended"}, {511, "Network Authentication Required"},
  };
  auto it = kReasons.find(status);
  return it == kReasons.end() ? std::string_view("<unknown status code>") : it->second;
}

Status usable(const UpdaterSettings& settings) {
  if (settings.endpoint.empty()) return fail("no update endpoint is configured");
  // Without a key no package could be verified: never stage one.
  if (settings.pubkey.empty()) return fail("no public key is configured");
  // Calling an empty `std::function` would throw, so its absence is turned into an error text
  // here.
  if (!settings.get) return fail("no HTTP client");
  return {};
}

}  // namespace

// Never destroyed, so a pass still running on a pool thread while the process exits finds it
// intact.
PendingUpdate& pending_update() {
  static auto* p = new PendingUpdate;
  return *p;
}

void set_updater_settings(UpdaterSettings settings) {
  // Built before the lock is taken, which keeps the allocation and the move out of the critical
  // section.
  auto shared = std::make_shared<const UpdaterSettings>(std::move(settings));
  std::lock_guard lock(settings_cell().lock);
  settings_cell().settings = std::move(shared);
}

std::string download_status_text(int status) {
  return fmt::format("`Download request failed with status: {} {}`", status, http_reason(status));
}

// Has three outcomes: an error, an empty optional for nothing to do, or a descriptor. The platform
// entry is looked up last, so a manifest without this platform is an error only when its version
// is newer.
Result<std::optional<UpdateDescriptor>> check_for_update(const UpdaterSettings& settings) {
  auto answer = settings.get(settings.endpoint, "application/json", kMaxBodyInMemoryBytes);
  if (!answer) return fail(answer.error());
  // Must precede the range test: 204 lies within 200 to 299 but carries no body to parse.
  if (answer->status == 204) return std::optional<UpdateDescriptor>();
  if (answer->status < 200 || answer->status > 299)
    return fail(fmt::format("the update server answered {} {}", answer->status, http_reason(answer->status)));
  auto manifest = parse_manifest(answer->body);
  if (!manifest) return fail(manifest.error());
  auto offered = parse_semver(manifest->version);
  if (!offered) return fail(offered.error());
  auto running = parse_semver(settings.current_version);
  if (!running) return fail(running.error());
  // Equal and older versions both end here: with 1.4.0 running, an offer of 1.4.0 or 1.3.9 gives
  // no update.
  if (semver_compare(*offered, *running) != std::strong_ordering::greater) return std::optional<UpdateDescriptor>();
  auto entry = entry_for(*manifest, settings);
  if (!entry) return fail(entry.error());
  // The version goes on as the manifest spells it, because `download_update` compares that text
  // with the signed comment.
  return std::optional<UpdateDescriptor>(
      UpdateDescriptor{manifest->version, entry->url, entry->signature, entry->size});
}

std::string release_comment(std::string_view version, std::string_view target) {
  return fmt::format("tarnwell {} {}", version, target);
}

std::size_t package_byte_cap(const UpdateDescriptor& update) {
  // Comparing before adding keeps a huge manifest size from wrapping around. A size of 10 MiB
  // gives a cap of 11 MiB, while anything above 511 MiB gives the 512 MiB ceiling.
  if (!update.size || *update.size > kMaxPackageBytes - kPackageSizeMargin) return kMaxPackageBytes;
  return *update.size + kPackageSizeMargin;
}

// The descriptor comes from `check_for_update`, which offers only a version newer than the running one;
// the signed comment must name that very version and this build's target.
Result<std::vector<std::uint8_t>> download_update(const UpdaterSettings& settings, const UpdateDescriptor& update) {
  auto answer = settings.get(update.url, "application/octet-stream", package_byte_cap(update));
  if (!answer) return fail(answer.error());
  if (answer->status < 200 || answer->status > 299) return fail(download_status_text(answer->status));
  std::vector<std::uint8_t> bytes(answer->body.begin(), answer->body.end());
  auto comment = minisign_verify_base64(settings.pubkey, update.signature, bytes);
  if (!comment) return fail(comment.error());
  // A valid signature is not enough by itself: if the manifest says 2.0.0 and the package was
  // signed for 1.9.0, the texts differ and the bytes are dropped.
  if (auto wanted = release_comment(update.version, settings.target); *comment != wanted)
    return fail(fmt::format("the package is signed as `{}`, not as `{}`", *comment, wanted));
  return bytes;
}

// Answers no error both when an update was staged and when there was nothing to do. The lock is
// held only to look and to store, never during network calls, so the install command does not wait
// for a download.
std::optional<std::string> run_update_pass(Host& host) {
  auto& pending = pending_update();
  {
    PoisonGuard guard(pending.lock);
    if (guard.poisoned()) return "pending-update lock poisoned";
    // A staged update ends the pass before any request, so a still newer release is not looked for
    // until the staged one has been taken.
    if (pending.staged) return std::nullopt;
  }
  auto settings = current_settings();
  if (auto ok = usable(*settings); !ok) return "updater unavailable: " + ok.error();
  auto update = check_for_update(*settings);
  if (!update) return "check failed: " + update.error();
  if (!*update) return std::nullopt;
  // Copied because the descriptor is moved into `staged` before the version is logged and emitted.
  std::string version = (*update)->version;
  log_line(version + " available — downloading in the background");
  auto bytes = download_update(*settings, **update);
  if (!bytes) return "download failed: " + bytes.error();
  {
    PoisonGuard guard(pending.lock);
    if (guard.poisoned()) return "pending-update lock poisoned";
    pending.staged = StagedUpdate{std::move(**update), std::move(*bytes)};
  }
  log_line(version + " staged — waiting for the user to restart");
  // Emitted after staging and after the lock is released, so a page that answers at once with the
  // install command finds the package.
  host.emit("update-ready", version);
  return std::nullopt;
}

namespace {

// Each pass arms the timer for the next one, so passes started from one call never overlap. `host`
// is held by reference and must outlive them all.
void schedule_pass(Host& host, std::chrono::milliseconds delay) {
  auto timer = std::make_shared<boost::asio::steady_timer>(io_runtime(), delay);
  // The handler holds the timer's shared pointer; without it the timer would be destroyed on
  // return and the wait cancelled.
  timer->async_wait([&host, timer](const boost::system::error_code&) {
    // The pass blocks on the network: it runs on the blocking pool, and the next one is timed from its end.
    spawn_blocking([&host] {
      if (auto error = run_update_pass(host)) log_line(*error);
      // The interval is read afresh, so replaced settings take effect from the next delay.
      schedule_pass(host, current_settings()->interval);
    });
  });
}

}  // namespace

void spawn_update_check(Host& host) { schedule_pass(host, std::chrono::milliseconds(0)); }

Status install_package(const fs::path& install_path, std::span<const std::uint8_t> bytes) {
  // The temporary name stays in the same directory, as `rename` cannot cross file systems:
  // `/opt/app/prog` becomes `/opt/app/prog.update-4321` for process 4321. Renaming also avoids
  // writing into the running executable, which Linux refuses.
  auto temp = install_path;
  temp += ".update-" + std::to_string(getpid());
  // A new file of our own: whatever already sits at that name (a link planted to redirect the write
  // included) makes the install fail instead of being written through.
  auto file = create_temporary_file(temp, 0755, StaleEntry::Refused);
  if (!file) return fail(fmt::format("cannot write {}: {}", temp.string(), std::strerror(errno)));
  const int fd = file->get();
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // `fchmod` restores mode bits that the umask may have removed at creation. `fsync` puts the
  // contents on disk before the rename can make them the installed program.
  bool complete = write_all(fd, text).has_value() && ::fchmod(fd, 0755) == 0 && ::fsync(fd) == 0;
  // Saved before the handle is replaced, since later calls may overwrite `errno`.
  std::string error = std::strerror(errno);
  *file = FileHandle();
  if (!complete || ::rename(temp.c_str(), install_path.c_str()) != 0) {
    // When the write was complete the failure is the rename's, so its reason is read here, before
    // `unlink` can change it.
    if (complete) error = std::strerror(errno);
    ::unlink(temp.c_str());
    return fail(fmt::format("cannot replace {}: {}", install_path.string(), error));
  }
  return {};
}

namespace {

Result<nlohmann::json> install_update_and_restart(const Args&) {
  std::optional<StagedUpdate> taken;
  {
    auto& pending = pending_update();
    PoisonGuard guard(pending.lock);
    if (guard.poisoned()) return fail("pending-update lock poisoned");
    // Taking the package out under the lock lets only one call install it; a second gets "no
    // update is staged". After a failed install nothing is put back, so a later pass has to
    // download it again.
    taken = std::exchange(pending.staged, std::nullopt);
  }
  if (!taken) return fail("no update is staged");
  log_line("installing " + taken->descriptor.version + " and restarting");
  auto settings = current_settings();
  auto installed = install_package(settings->install_path, taken->bytes);
  taken.reset();
  if (!installed) return fail("install failed: " + installed.error());
  // Runs only once the new program is in place, so a failed install leaves the running process as
  // it was.
  if (settings->before_restart) settings->before_restart();
  std::vector<std::string> args{settings->install_path.string()};
  args.insert(args.end(), settings->restart_args.begin(), settings->restart_args.end());
  // The pointers refer into the strings of `args`, which must not change from here on; `execv`
  // needs the closing null.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // `execv` discards unwritten stdio buffers along with the old process image.
  std::fflush(nullptr);
  ::execv(argv[0], argv.data());
  // Reached only when `execv` fails, by which time the file has been replaced and
  // `before_restart`, if set, has run.
  return fail(fmt::format("install failed: cannot start {}: {}", args[0], std::strerror(errno)));
}

constexpr CommandDef kUpdater[] = {{"install_update_and_restart", Mode::Async, install_update_and_restart}};

}  // namespace

std::span<const CommandDef> updater_commands() { return kUpdater; }

}  // namespace tw

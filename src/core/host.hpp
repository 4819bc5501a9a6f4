#pragma once
// The window side as the rest of the program sees it: events to the page and the few window actions
// commands need. The desktop shell and the headless host (tests, tools) implement it.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command.hpp"
#include "core/one_shot.hpp"
#include "core/result.hpp"

namespace tw {

// What a save-file dialog proposes.
struct SaveDialogRequest {
  std::string file_name;                        // the proposed name
  std::string filter_name;                      // the one file-type filter ("PDF")
  std::vector<std::string> filter_extensions;   // its extensions, without the dot ("pdf")
  std::optional<std::filesystem::path> folder;  // the starting folder; none: the system's choice

  bool operator==(const SaveDialogRequest&) const = default;
};

// Rendered pixels for one web view's script, with their descriptor (one compact JSON object). The job
// answers through `reply` once the pixels are on their way to the page; a host that drops the job
// unrun closes the channel.
struct RasterBufferPost {
  OneShotSender<Status> reply;
  std::vector<std::uint8_t> pixels;
  std::string descriptor;
};

inline constexpr const char* kPickedUrlNotPath = "URL is not a valid path";

// Whether the program may show system notifications; the page sees "granted", "denied" or "prompt"
// (still waiting for the user's decision).
enum class NotificationPermission { Granted, Denied, Prompt };
std::string_view permission_text(NotificationPermission permission);

class Host {
 public:
  virtual ~Host() = default;
  // An event whose payload is already one compact JSON value (an ordered record): it reaches the page
  // verbatim, keys in their written order.
  virtual void emit_text(std::string_view event, const JsonText& payload) = 0;
  // A plain value, in its wire form.
  void emit(std::string_view event, const nlohmann::json& payload);
  // As emit_text, for a sender that keeps pace with the page (see event_window.hpp): the host holds
  // `held` until the page has taken the event, or until the event is given up, and then lets it go.
  // This one lets it go as soon as emit_text returns. Null: nobody waits. The text is handed over, so a
  // host that keeps it need not copy it.
  virtual void emit_text_held(std::string_view event, JsonText payload, std::shared_ptr<const void> held);
  // Whether the page would take `event` now; when not, a sender may drop the event without building
  // it. This one answers true.
  virtual bool listens_to(std::string_view event) const;
  virtual void show_main_window() = 0;
  // Shows the native save-file dialog and waits for the user: call it on a job, never on the host's
  // own loop. Answers the chosen location (a path or a file URL), or nothing when the user cancels.
  virtual std::optional<std::string> save_file_dialog(const SaveDialogRequest& request) = 0;
  // Shows the native folder dialog (no title, filter or parent), opened in `start` when given, and
  // waits for the user: call it on a job. Answers the chosen folder, nothing when the user cancels,
  // or "URL is not a valid path" when the choice is not a local folder.
  virtual Result<std::optional<std::filesystem::path>> pick_folder(const std::optional<std::filesystem::path>& start) = 0;
  // A system notification with this title and body and nothing else (no action, icon or hint): a
  // click on it is not handled. May block: call it on a job.
  virtual Status show_notification(std::string_view title, std::string_view body) = 0;
  virtual NotificationPermission notification_permission() = 0;
  // Asks the system (and possibly the user) for the permission; may block.
  virtual Result<NotificationPermission> request_notification_permission() = 0;
  // Queues `post` for the window event-loop thread, which hands it to the script of web view
  // `webview`; the host's error text when it cannot be queued.
  virtual Status queue_raster_post(std::string_view webview, RasterBufferPost post) = 0;
};

// Installs the process's host; events emitted before one is installed are dropped.
void set_host(Host* host);
Host* current_host();

// Emits an event to the page through the host, from any thread.
void emit(std::string_view event, const nlohmann::json& payload);
void emit_text(std::string_view event, const JsonText& payload);
void show_main_window();
// Through the installed host; without one there is no dialog to show, which counts as cancelled.
std::optional<std::string> save_file_dialog(const SaveDialogRequest& request);
// Through the installed host; without one there is no dialog, which counts as cancelled.
Result<std::optional<std::filesystem::path>> pick_folder(const std::optional<std::filesystem::path>& start);
// Through the installed host; without one nothing can be shown, and nothing is granted.
Status show_notification(std::string_view title, std::string_view body);
NotificationPermission notification_permission();
Result<NotificationPermission> request_notification_permission();
// Through the installed host; without one there is no event loop to queue on.
Status queue_raster_post(std::string_view webview, RasterBufferPost post);

}  // namespace tw

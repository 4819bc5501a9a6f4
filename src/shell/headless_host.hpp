#pragma once
// The host without a window, for tests and tools: it runs calls on its own loop thread (as the desktop
// shell runs them on the GTK thread) and records what the program emits.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "core/host.hpp"
#include "shell/page_calls.hpp"
#include "shell/scheme.hpp"

namespace tw {

struct RecordedEvent {
  std::string name;
  nlohmann::json payload;
  std::string payload_text;  // as emitted: an ordered record keeps its key order here
};

struct ShownNotification {
  std::string title;
  std::string body;
  bool operator==(const ShownNotification&) const = default;
};

// A raster buffer posted to a web view's script: what the page would receive.
struct RecordedRasterPost {
  std::string webview;
  std::string descriptor;
  std::size_t bytes = 0;
  bool operator==(const RecordedRasterPost&) const = default;
};

// One entry of the host's ordered log: an event or a notification, in the order they happened.
using HostRecord = std::variant<RecordedEvent, ShownNotification>;

class HeadlessHost : public Host {
 public:
  HeadlessHost();
  ~HeadlessHost() override;

  void emit_text(std::string_view event, const JsonText& payload) override;
  // Every event, unless only the listened ones are kept.
  bool listens_to(std::string_view event) const override;
  // From now on, as the desktop host: only events that a page in the main view listens to (through
  // `plugin:event|listen`) are worth sending.
  void keep_only_listened_events();
  void show_main_window() override;
  // Records the request and answers the scripted choice at once.
  std::optional<std::string> save_file_dialog(const SaveDialogRequest& request) override;
  // Records the starting folder and answers the scripted choice at once.
  Result<std::optional<std::filesystem::path>> pick_folder(const std::optional<std::filesystem::path>& start) override;
  // Records the notification (unless showing is set to fail) and answers at once.
  Status show_notification(std::string_view title, std::string_view body) override;
  NotificationPermission notification_permission() override;
  Result<NotificationPermission> request_notification_permission() override;
  // Records the post on the loop thread and answers success through its channel.
  Status queue_raster_post(std::string_view webview, RasterBufferPost post) override;

  // How later raster posts go: refused with this text (none: queued again), or dropped unrun.
  void refuse_raster_posts(std::optional<std::string> text);
  void drop_raster_posts(bool drop);
  std::vector<RecordedRasterPost> raster_posts() const;

  // What every later save dialog answers: a path or file URL, or nothing to cancel (the default).
  void script_save_dialog(std::optional<std::string> answer);
  std::vector<SaveDialogRequest> save_dialog_requests() const;
  // Called for each save dialog as it is requested (from the requesting thread).
  void set_save_dialog_listener(std::function<void(const SaveDialogRequest&)> listener);

  // What every later folder dialog answers: a path, or nothing to cancel (the default). An answer
  // holding "://" is a URL, not a local folder.
  void script_folder_dialog(std::optional<std::string> answer);
  // The starting folder of each folder dialog so far (none: the system's choice).
  std::vector<std::optional<std::filesystem::path>> folder_dialog_starts() const;
  // Called for each folder dialog as it is requested (from the requesting thread).
  void set_folder_dialog_listener(std::function<void(const std::optional<std::filesystem::path>&)> listener);

  // Delivers a call as a page at `page_url` in the call's webview and window would, on the loop
  // thread and by the way the desktop host takes (`route_page_call`): the permission check, the
  // shell's own `plugin:` commands (this host has no windows, so the window commands change nothing),
  // then the dispatcher. The reply arrives through `call.resolve`, on any thread.
  void invoke(Call call, std::string page_url = std::string(kStartPageUrl));
  // Invokes and waits for the reply; by default as the main window's start page.
  Reply call(std::string command, nlohmann::json args = nlohmann::json::object(), CallOrigin origin = {});

  // Requests `uri` through the program's scheme it names (the desktop host's table), as the web view
  // `webview` would, and waits for the answer; 404 for a scheme the program does not serve.
  SchemeResponse fetch(const std::string& uri, const std::string& webview = "main");

  // Runs `fn` on the loop thread.
  void post(std::function<void()> fn);

  // Showing fails with this text (none: it works again); nothing is recorded then.
  void fail_notifications(std::optional<std::string> text);
  // The permission state, and what a request answers (it also becomes the state when it is one).
  void set_notification_permission(NotificationPermission state);
  void script_permission_request(Result<NotificationPermission> answer);
  std::vector<ShownNotification> notifications() const;
  // Events and notifications in the order they happened.
  std::vector<HostRecord> records() const;
  // Called for each recorded notification (from the showing thread).
  void set_notification_listener(std::function<void(const ShownNotification&)> listener);

  std::vector<RecordedEvent> events() const;
  int show_count() const;
  // Called for each event as it is emitted (from the emitting thread).
  void set_event_listener(std::function<void(const RecordedEvent&)> listener);

 private:
  void loop();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<RecordedEvent> events_;
  std::vector<HostRecord> records_;
  std::optional<std::string> notification_failure_;
  NotificationPermission permission_ = NotificationPermission::Granted;
  Result<NotificationPermission> permission_answer_ = NotificationPermission::Granted;
  std::function<void(const ShownNotification&)> notification_listener_;
  std::function<void(const RecordedEvent&)> listener_;
  int shows_ = 0;
  std::optional<std::string> save_answer_;
  std::vector<SaveDialogRequest> save_requests_;
  std::function<void(const SaveDialogRequest&)> save_listener_;
  std::optional<std::string> folder_answer_;
  std::vector<std::optional<std::filesystem::path>> folder_starts_;
  std::function<void(const std::optional<std::filesystem::path>&)> folder_listener_;
  std::optional<std::string> raster_post_refusal_;
  bool drop_raster_posts_ = false;
  std::vector<RecordedRasterPost> raster_posts_;
  EventListeners listeners_;
  std::atomic<bool> only_listened_{false};
  PageContext page_{*this, nullptr, listeners_};  // loop thread only
  std::thread thread_;
};

}  // namespace tw

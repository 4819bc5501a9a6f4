/*
 * Stands in for a desktop shell by running posted jobs one at a time on its own thread and
 * recording what the program asks of it. Calls from a page are queued, routed on that thread and
 * answered through their resolve callback, while dialogs, events and notifications are handled on
 * the requesting thread. One mutex guards the queue, the logs and the scripted answers. Listeners
 * are copied under that mutex and called after it is released, so they may call back into the
 * host.
 */
#include "shell/headless_host.hpp"

#include <future>

#include "core/runtime.hpp"
#include "core/unicode.hpp"

namespace tw {

// The loop uses the mutex, queue and condition variable at once, so thread_ has to stay the last
// member declared, after everything it touches is constructed.
HeadlessHost::HeadlessHost() : thread_([this] { loop(); }) {}

// Blocks until the loop has run the jobs still queued. The flag is set under the mutex so that the
// loop cannot miss the wake-up between testing its condition and going to sleep.
HeadlessHost::~HeadlessHost() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void HeadlessHost::loop() {
  set_thread_name("tw-host-loop");
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    // An empty queue here means the host is stopping. Testing the queue rather than the flag lets
    // pending jobs finish first, including those posted by the last ones.
    if (queue_.empty()) return;
    auto fn = std::move(queue_.front());
    queue_.pop_front();
    // The job runs unlocked, since it may post more work or emit events, and both take this mutex.
    lock.unlock();
    fn();
    lock.lock();
  }
}

void HeadlessHost::post(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(fn));
  }
  wake_.notify_one();
}

bool HeadlessHost::listens_to(std::string_view event) const {
  // Looks at listeners of the "main" view alone; one registered by another web view does not make
  // an event count as listened to.
  return !only_listened_ || !listeners_.targets(event, "main").empty();
}

void HeadlessHost::keep_only_listened_events() { only_listened_ = true; }

void HeadlessHost::emit_text(std::string_view event, const JsonText& payload) {
  std::string text = utf8_lossy(payload.text);
  // Parsing with exceptions off turns malformed text into a discarded JSON value, so the event is
  // still recorded with its text.
  RecordedEvent e{std::string(event), nlohmann::json::parse(text, nullptr, false), text};
  std::function<void(const RecordedEvent&)> listener;
  {
    std::lock_guard lock(mutex_);
    // Both logs are appended under one lock, which keeps events in the same relative order in
    // each.
    events_.push_back(e);
    records_.push_back(e);
    listener = listener_;
  }
  if (listener) listener(e);
}

void HeadlessHost::show_main_window() {
  std::lock_guard lock(mutex_);
  ++shows_;
}

void HeadlessHost::invoke(Call call, std::string page_url) {
  post([this, call = std::move(call), page_url = std::move(page_url)]() mutable {
    // page_ is used without a lock because this job runs on the loop thread.
    route_page_call(page_, std::move(call), page_url);
  });
}

// Blocks until the command replies, so it must not be called from the loop thread: the queued job
// could not start while that thread waits here.
Reply HeadlessHost::call(std::string command, nlohmann::json args, CallOrigin origin) {
  // Shared because std::function needs a copyable callable and a promise can only be moved. It
  // also keeps the promise alive for a reply that comes from another thread.
  auto promise = std::make_shared<std::promise<Reply>>();
  auto future = promise->get_future();
  Call c;
  c.command = std::move(command);
  c.args = std::move(args);
  c.webview = std::move(origin.webview);
  c.window = std::move(origin.window);
  c.resolve = [promise](Reply r) { promise->set_value(std::move(r)); };
  invoke(std::move(c), std::move(origin.page_url));
  return future.get();
}

std::optional<std::string> HeadlessHost::save_file_dialog(const SaveDialogRequest& request) {
  std::function<void(const SaveDialogRequest&)> listener;
  std::optional<std::string> answer;
  {
    std::lock_guard lock(mutex_);
    save_requests_.push_back(request);
    listener = save_listener_;
    // The answer is taken before the listener runs, so a listener that scripts a new one affects
    // the next dialog, not this one.
    answer = save_answer_;
  }
  if (listener) listener(request);
  return answer;
}

void HeadlessHost::script_save_dialog(std::optional<std::string> answer) {
  std::lock_guard lock(mutex_);
  save_answer_ = std::move(answer);
}

std::vector<SaveDialogRequest> HeadlessHost::save_dialog_requests() const {
  std::lock_guard lock(mutex_);
  return save_requests_;
}

void HeadlessHost::set_save_dialog_listener(std::function<void(const SaveDialogRequest&)> listener) {
  std::lock_guard lock(mutex_);
  save_listener_ = std::move(listener);
}

Result<std::optional<std::filesystem::path>> HeadlessHost::pick_folder(const std::optional<std::filesystem::path>& start) {
  std::function<void(const std::optional<std::filesystem::path>&)> listener;
  std::optional<std::string> answer;
  {
    std::lock_guard lock(mutex_);
    folder_starts_.push_back(start);
    listener = folder_listener_;
    answer = folder_answer_;
  }
  if (listener) listener(start);
  if (!answer) return std::optional<std::filesystem::path>();
  // A scripted URL stands for a choice the desktop dialog cannot turn into a local path.
  if (answer->find("://") != std::string::npos) return fail(kPickedUrlNotPath);
  return std::optional<std::filesystem::path>(*answer);
}

void HeadlessHost::script_folder_dialog(std::optional<std::string> answer) {
  std::lock_guard lock(mutex_);
  folder_answer_ = std::move(answer);
}

std::vector<std::optional<std::filesystem::path>> HeadlessHost::folder_dialog_starts() const {
  std::lock_guard lock(mutex_);
  return folder_starts_;
}

void HeadlessHost::set_folder_dialog_listener(std::function<void(const std::optional<std::filesystem::path>&)> listener) {
  std::lock_guard lock(mutex_);
  folder_listener_ = std::move(listener);
}

Status HeadlessHost::show_notification(std::string_view title, std::string_view body) {
  ShownNotification shown{std::string(title), std::string(body)};
  std::function<void(const ShownNotification&)> listener;
  {
    std::lock_guard lock(mutex_);
    // Returns before recording, so a failed notification reaches neither the log nor the listener.
    if (notification_failure_) return fail(*notification_failure_);
    records_.push_back(shown);
    listener = notification_listener_;
  }
  if (listener) listener(shown);
  return {};
}

NotificationPermission HeadlessHost::notification_permission() {
  std::lock_guard lock(mutex_);
  return permission_;
}

Result<NotificationPermission> HeadlessHost::request_notification_permission() {
  std::lock_guard lock(mutex_);
  // A scripted error is returned as it is and leaves the current permission state unchanged.
  if (permission_answer_) permission_ = *permission_answer_;
  return permission_answer_;
}

void HeadlessHost::fail_notifications(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  notification_failure_ = std::move(text);
}

void HeadlessHost::set_notification_permission(NotificationPermission state) {
  std::lock_guard lock(mutex_);
  permission_ = state;
}

void HeadlessHost::script_permission_request(Result<NotificationPermission> answer) {
  std::lock_guard lock(mutex_);
  permission_answer_ = std::move(answer);
}

// Notifications have no list of their own; they are filtered out of the combined log, which
// preserves their order.
std::vector<ShownNotification> HeadlessHost::notifications() const {
  std::lock_guard lock(mutex_);
  std::vector<ShownNotification> out;
  for (const auto& r : records_)
    if (const auto* n = std::get_if<ShownNotification>(&r)) out.push_back(*n);
  return out;
}

std::vector<HostRecord> HeadlessHost::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

void HeadlessHost::set_notification_listener(std::function<void(const ShownNotification&)> listener) {
  std::lock_guard lock(mutex_);
  notification_listener_ = std::move(listener);
}

std::vector<RecordedEvent> HeadlessHost::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

int HeadlessHost::show_count() const {
  std::lock_guard lock(mutex_);
  return shows_;
}

void HeadlessHost::set_event_listener(std::function<void(const RecordedEvent&)> listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

}  // namespace tw

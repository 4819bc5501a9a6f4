/*
 * Forwards the free functions to the installed host through one atomic pointer. Each forwarder
 * loads the pointer once and uses that copy, so a concurrent set_host cannot turn it null halfway
 * through a call. With no host installed, the answer depends on the function: nothing happens, a
 * dialog counts as cancelled, the permission reads Prompt, or an error comes back.
 */
#include "core/host.hpp"

#include <atomic>

#include "core/wire_json.hpp"

namespace tw {
namespace {
// Not owned: nothing here deletes a host, so one that is replaced must outlive the calls already
// using it.
std::atomic<Host*> installed_host{nullptr};
}

void Host::emit(std::string_view event, const nlohmann::json& payload) { emit_text(event, {wire_json(payload)}); }

void Host::emit_text_held(std::string_view event, JsonText payload, std::shared_ptr<const void>) {
  emit_text(event, payload);
}

bool Host::listens_to(std::string_view) const { return true; }

// The release store pairs with the acquire load in current_host: a thread that sees the pointer
// also sees the host as it was set up before this call.
void set_host(Host* host) { installed_host.store(host, std::memory_order_release); }
Host* current_host() { return installed_host.load(std::memory_order_acquire); }

void emit(std::string_view event, const nlohmann::json& payload) {
  if (Host* h = current_host()) h->emit(event, payload);
}

void emit_text(std::string_view event, const JsonText& payload) {
  if (Host* h = current_host()) h->emit_text(event, payload);
}

void show_main_window() {
  if (Host* h = current_host()) h->show_main_window();
}

std::optional<std::string> save_file_dialog(const SaveDialogRequest& request) {
  if (Host* h = current_host()) return h->save_file_dialog(request);
  return std::nullopt;
}

Result<std::optional<std::filesystem::path>> pick_folder(const std::optional<std::filesystem::path>& start) {
  if (Host* h = current_host()) return h->pick_folder(start);
  // A successful Result holding an empty optional, which callers cannot tell from a user who
  // cancelled.
  return std::optional<std::filesystem::path>();
}

std::string_view permission_text(NotificationPermission permission) {
  switch (permission) {
    case NotificationPermission::Granted: return "granted";
    case NotificationPermission::Denied: return "denied";
    case NotificationPermission::Prompt: break;
  }
  return "prompt";
}

Status show_notification(std::string_view title, std::string_view body) {
  if (Host* h = current_host()) return h->show_notification(title, body);
  return fail("no notification host");
}

NotificationPermission notification_permission() {
  if (Host* h = current_host()) return h->notification_permission();
  return NotificationPermission::Prompt;
}

Result<NotificationPermission> request_notification_permission() {
  if (Host* h = current_host()) return h->request_notification_permission();
  return fail("no notification host");
}

Status queue_raster_post(std::string_view webview, RasterBufferPost post) {
  if (Host* h = current_host()) return h->queue_raster_post(webview, std::move(post));
  // `post` is destroyed unqueued along with its reply sender, so this error is the caller's
  // answer.
  return fail("no window event loop to post to");
}

}  // namespace tw

#pragma once
// The window shell on GTK: the child view `web-embed` on the main window's overlay layer, and
// windows of their own (the page window, the import windows). Requests from other threads are
// carried to the GTK main thread and waited for. Import windows run their scripts and the event
// bridge in a private script world of the top frame; their calls pass the permission check with the
// window's label and current address.
#include <map>
#include <memory>
#include <string>

#include "app/desktop_host.hpp"
#include "core/window_shell.hpp"

typedef struct _WebKitWebContext WebKitWebContext;

namespace tw {

struct ShellView;

// The web context of the shell's views (child view, page window, import windows): none of the app's
// schemes are registered on it. Tests set its certificates and proxy.
WebKitWebContext* shell_web_context();

class GtkWindowShell : public WindowShell {
 public:
  explicit GtkWindowShell(DesktopHost& host);
  ~GtkWindowShell() override;

  Status run(std::function<void()> task) override;
  Status run_and_wait(const std::function<void()>& task) override;
  bool exists(std::string_view label) override;
  Status build_window(WindowSpec spec) override;
  Status create_child_view(ChildViewSpec spec) override;
  Status show(std::string_view label) override;
  Status hide(std::string_view label) override;
  Status focus(std::string_view label) override;
  Status close(std::string_view label) override;
  Status set_title(std::string_view label, std::string_view title) override;
  Status set_bounds(std::string_view label, Rect bounds) override;
  Status navigate(std::string_view label, std::string_view url) override;
  Status reload(std::string_view label) override;
  Status run_script(std::string_view label, std::string_view script) override;
  Result<std::string> current_url(std::string_view label) override;
  std::optional<double> scale_factor(std::string_view label) override;

  // Tests judge the pages of these views by their own permission data (fixtures on loopback ports);
  // null: the application context's.
  void set_permissions_for_test(const PermissionAuthority* permissions) { page_.permissions = permissions; }

  // Internal: used by the GTK callbacks.
  void forget(const std::string& label, ShellView* view);
  void handle_import_call(ShellView& view, Call call);
  DesktopHost& host() { return host_; }

 private:
  template <class T>
  T on_main(const std::function<T()>& fn);
  ShellView* find(std::string_view label);

  DesktopHost& host_;
  EventListeners listeners_;
  PageContext page_;
  std::map<std::string, std::unique_ptr<ShellView>, std::less<>> views_;  // touched on the main thread only
};

}  // namespace tw

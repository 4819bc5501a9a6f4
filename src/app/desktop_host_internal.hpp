#pragma once
// What the desktop host's own source files share with each other; nothing else includes it.
#include <webkit2/webkit2.h>

#include <memory>

#include "app/desktop_host.hpp"

namespace tw {

// The label a window or web view was given at creation ("" for none).
inline const char* label_of(gpointer object) {
  const char* label = object ? static_cast<const char*>(g_object_get_data(G_OBJECT(object), "tw-label")) : nullptr;
  return label ? label : "";
}

// Takes a call from the page's bridge script: the "tw" message handler's signal.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data);

// The main window as the shell drives it (show, hide, focus, full screen).
std::shared_ptr<AppWindow> make_main_window(DesktopHost& host);

}  // namespace tw

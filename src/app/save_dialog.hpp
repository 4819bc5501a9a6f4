#pragma once
// The native save-file dialog of the desktop host (GtkFileChooserNative: the desktop portal's dialog
// where there is one, GTK's own otherwise).
#include <functional>
#include <optional>
#include <string>

#include "core/host.hpp"

typedef struct _GtkWindow GtkWindow;
typedef struct _GtkFileChooser GtkFileChooser;

namespace tw {

// On the GTK main thread: opens the dialog over `parent` (overwrite confirmed by the dialog) and calls
// `done` once, with the chosen file's URI or nothing when cancelled.
void open_save_dialog(GtkWindow* parent, const SaveDialogRequest& request,
                      std::function<void(std::optional<std::string>)> done);

// Test seam: when set, it gets each dialog once it is shown and answers for the user with a GTK
// response id (GTK_RESPONSE_ACCEPT after choosing a name, or a cancel).
void set_save_dialog_answer_for_test(std::function<int(GtkFileChooser*)> answer);

}  // namespace tw

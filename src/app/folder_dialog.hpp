#pragma once
// The native folder dialog of the desktop host (GtkFileChooserNative in folder mode: the desktop
// portal's dialog where there is one, GTK's own otherwise), with no title, filter or parent.
#include <filesystem>
#include <functional>
#include <optional>

#include "core/result.hpp"

typedef struct _GtkFileChooser GtkFileChooser;

namespace tw {

// On the GTK main thread: opens the dialog, in `start` when given, and calls `done` once with the
// chosen folder, nothing when cancelled, or "URL is not a valid path" for a choice that is not local.
void open_folder_dialog(const std::optional<std::filesystem::path>& start,
                        std::function<void(Result<std::optional<std::filesystem::path>>)> done);

// Test seam: when set, it gets each dialog once it is shown and answers for the user with a GTK
// response id (GTK_RESPONSE_ACCEPT after choosing a folder, or a cancel).
void set_folder_dialog_answer_for_test(std::function<int(GtkFileChooser*)> answer);

}  // namespace tw

/*
 * Opens a native folder chooser and hands the choice to a callback. The dialog and its
 * PendingFolder live from open_folder_dialog until finish_folder_dialog, which frees both and then
 * calls back, whether the response came from the dialog's signal or from the test answer. The test
 * answer is shared state behind a mutex; the rest runs on the GTK main thread.
 */
#include "app/folder_dialog.hpp"

#include <gtk/gtk.h>

#include <mutex>

#include "core/host.hpp"

namespace tw {
namespace {

std::mutex folder_seam_mutex;
std::function<int(GtkFileChooser*)> folder_answer_for_test;

using FolderDone = std::function<void(Result<std::optional<std::filesystem::path>>)>;

struct PendingFolder {
  FolderDone done;
};

Result<std::optional<std::filesystem::path>> chosen_folder(GtkFileChooser* chooser, int response) {
  if (response != GTK_RESPONSE_ACCEPT) return std::optional<std::filesystem::path>();
  GFile* file = gtk_file_chooser_get_file(chooser);
  if (!file) return std::optional<std::filesystem::path>();
  char* local = g_file_get_path(file);
  g_object_unref(file);
  // A place without a local path ends here as an error, not as a cancel.
  if (!local) return fail(kPickedUrlNotPath);
  std::filesystem::path path(local);
  g_free(local);
  return std::optional<std::filesystem::path>(std::move(path));
}

void finish_folder_dialog(GtkFileChooserNative* dialog, int response, PendingFolder* pending) {
  auto result = chosen_folder(GTK_FILE_CHOOSER(dialog), response);
  // The callback is taken out and both objects are let go of first, so nothing here is in use any
  // more when it runs and it may open another dialog.
  auto done = std::move(pending->done);
  delete pending;
  g_object_unref(dialog);
  done(std::move(result));
}

void on_folder_response(GtkNativeDialog* dialog, int response, gpointer data) {
  finish_folder_dialog(GTK_FILE_CHOOSER_NATIVE(dialog), response, static_cast<PendingFolder*>(data));
}

}  // namespace

void open_folder_dialog(const std::optional<std::filesystem::path>& start, FolderDone done) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  if (start) gtk_file_chooser_set_current_folder(chooser, start->c_str());

  auto* pending = new PendingFolder{std::move(done)};
  std::function<int(GtkFileChooser*)> seam;
  {
    // Copied under the lock and called outside it, so a test answer may itself set the next one
    // without a deadlock.
    std::lock_guard lock(folder_seam_mutex);
    seam = folder_answer_for_test;
  }
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  if (seam) {
    int response = seam(chooser);
    gtk_native_dialog_hide(GTK_NATIVE_DIALOG(dialog));
    finish_folder_dialog(dialog, response, pending);
    return;
  }
  g_signal_connect(dialog, "response", G_CALLBACK(on_folder_response), pending);
}

void set_folder_dialog_answer_for_test(std::function<int(GtkFileChooser*)> answer) {
  std::lock_guard lock(folder_seam_mutex);
  folder_answer_for_test = std::move(answer);
}

}  // namespace tw

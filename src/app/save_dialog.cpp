/*
 * Shows the native save dialog and passes the chosen URI, or nothing, to a callback.
 * `open_save_dialog` returns while the dialog is still open; the response signal later leads to
 * `finish`, which releases everything and calls back. With a test answer set, `finish` runs before
 * `open_save_dialog` returns.
 */
#include "app/save_dialog.hpp"

#include <gtk/gtk.h>

#include <mutex>

namespace tw {
namespace {

std::mutex seam_mutex;
std::function<int(GtkFileChooser*)> answer_for_test;

struct Pending {
  std::function<void(std::optional<std::string>)> done;
};

// Must run once per dialog, since it frees both `pending` and the dialog. The callback is moved
// out first and called last, when nothing here is needed any more. `chosen` stays empty on any
// response but accept.
void finish(GtkFileChooserNative* dialog, int response, Pending* pending) {
  std::optional<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* uri = gtk_file_chooser_get_uri(GTK_FILE_CHOOSER(dialog))) {
      chosen = uri;
      g_free(uri);
    }
  }
  auto done = std::move(pending->done);
  delete pending;
  g_object_unref(dialog);
  done(std::move(chosen));
}

void on_response(GtkNativeDialog* dialog, int response, gpointer data) {
  finish(GTK_FILE_CHOOSER_NATIVE(dialog), response, static_cast<Pending*>(data));
}

}  // namespace

void open_save_dialog(GtkWindow* parent, const SaveDialogRequest& request,
                      std::function<void(std::optional<std::string>)> done) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(nullptr, parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (request.folder) gtk_file_chooser_set_current_folder(chooser, request.folder->c_str());
  gtk_file_chooser_set_current_name(chooser, request.file_name.c_str());
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, request.filter_name.c_str());
  for (const auto& extension : request.filter_extensions) gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
  gtk_file_chooser_add_filter(chooser, filter);

  auto* pending = new Pending{std::move(done)};
  std::function<int(GtkFileChooser*)> seam;
  {
    std::lock_guard lock(seam_mutex);
    // Copied so the lock is not held during the call; an answer that sets a new one would
    // otherwise deadlock.
    seam = answer_for_test;
  }
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  if (seam) {
    int response = seam(chooser);
    gtk_native_dialog_hide(GTK_NATIVE_DIALOG(dialog));
    finish(dialog, response, pending);
    return;
  }
  // Connected only without a test answer, so the two paths cannot both finish the dialog.
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
}

void set_save_dialog_answer_for_test(std::function<int(GtkFileChooser*)> answer) {
  std::lock_guard lock(seam_mutex);
  answer_for_test = std::move(answer);
}

}  // namespace tw

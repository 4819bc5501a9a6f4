/*
 * Writes the icon to a file, builds a GTK menu with one item per entry and attaches both to an
 * indicator. Choosing an item leads through its EntryData to the tray's callback. The returned
 * tray owns the callback, the entries and the icon folder, so it must live as long as the menu can
 * be used.
 */
#include "platform/tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <filesystem>

namespace tw {
namespace {

// What a menu item's signal carries; `on_select` points into the tray that owns the entry.
struct EntryData {
  std::string id;
  std::function<void(std::string_view)>* on_select;
};

class IndicatorTray : public Tray {
 public:
  // The indicator is released while the entries and the callback still exist, as members are
  // destroyed after this body. The error code keeps a failed removal from throwing out of the
  // destructor.
  ~IndicatorTray() override {
    if (indicator) g_object_unref(indicator);
    std::error_code ec;
    if (!icon_dir.empty()) std::filesystem::remove_all(icon_dir, ec);
  }
  AppIndicator* indicator = nullptr;
  std::function<void(std::string_view)> on_select;
  // Held by pointer, so the addresses given to GTK stay valid when the vector grows.
  std::vector<std::unique_ptr<EntryData>> entries;
  std::filesystem::path icon_dir;
};

void on_activate(GtkMenuItem*, gpointer data) {
  auto* entry = static_cast<EntryData*>(data);
  (*entry->on_select)(entry->id);
}

// The indicator takes icons by file: write the image as PNG into a private runtime folder.
Result<std::filesystem::path> write_icon(const TrayImage& image) {
  // Four bytes per pixel: a 32 by 32 image needs exactly 4096. The pixbuf reads this memory
  // without knowing its length, so a shorter buffer would be read past its end.
  if (image.width <= 0 || image.height <= 0 ||
      image.rgba.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4)
    return fail("tray icon image is missing or malformed");
  auto dir = std::filesystem::path(g_get_user_runtime_dir()) / ("tarnwell-tray-" + std::to_string(getpid()));
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail("cannot create the tray icon folder: " + ec.message());
  // Borrows the image's bytes without copying them, so it is released before this function
  // returns.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(image.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, image.width,
                                               image.height, image.width * 4, nullptr, nullptr);
  GError* error = nullptr;
  auto file = dir / "tarnwell-tray.png";
  gboolean saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return fail("cannot write the tray icon: " + text);
  }
  return dir;
}

}  // namespace

Result<std::unique_ptr<Tray>> create_tray(std::string_view app_id, const TrayImage& image, std::string_view tooltip,
                                          const std::vector<TrayMenuEntry>& entries,
                                          std::function<void(std::string_view)> on_select) {
  auto tray = std::make_unique<IndicatorTray>();
  auto dir = write_icon(image);
  if (!dir) return fail(dir.error());
  // Set before the later steps, so a failure there still removes the folder through the
  // destructor.
  tray->icon_dir = *dir;
  tray->on_select = std::move(on_select);

  GtkWidget* menu = gtk_menu_new();
  for (const auto& e : entries) {
    GtkWidget* item = gtk_menu_item_new_with_label(e.text.c_str());
    // The callback's address stays good after the return: moving the unique_ptr does not move the
    // tray.
    auto data = std::make_unique<EntryData>(EntryData{e.id, &tray->on_select});
    g_signal_connect(item, "activate", G_CALLBACK(on_activate), data.get());
    tray->entries.push_back(std::move(data));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    gtk_widget_show(item);
  }
  // An absolute icon path, not an icon theme path: the library reads past the theme's search-path
  // list when it adds a folder to it.
  auto icon = *dir / "tarnwell-tray.png";
  tray->indicator = app_indicator_new(std::string(app_id).c_str(), icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!tray->indicator) return fail("cannot create the tray icon");
  app_indicator_set_title(tray->indicator, std::string(tooltip).c_str());
  app_indicator_set_menu(tray->indicator, GTK_MENU(menu));
  app_indicator_set_status(tray->indicator, APP_INDICATOR_STATUS_ACTIVE);
  return std::unique_ptr<Tray>(std::move(tray));
}

}  // namespace tw

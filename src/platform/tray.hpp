#pragma once
// The tray icon with its menu (libayatana-appindicator, which falls back to a status icon where no
// indicator host runs). Created and used on the GTK main thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tw {

struct TrayMenuEntry {
  std::string id;
  std::string text;
};

struct TrayImage {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

class Tray {
 public:
  virtual ~Tray() = default;
};

// `on_select` runs on the GTK main thread with the chosen entry's id.
Result<std::unique_ptr<Tray>> create_tray(std::string_view app_id, const TrayImage& image, std::string_view tooltip,
                                          const std::vector<TrayMenuEntry>& entries,
                                          std::function<void(std::string_view)> on_select);

}  // namespace tw

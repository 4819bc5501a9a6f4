#pragma once
// The host for benchmarks: counts events and their bytes instead of delivering them; the rest does
// nothing.
#include <atomic>
#include <cstddef>

#include "core/host.hpp"

namespace bench {

class CountingHost : public tw::Host {
 public:
  void emit_text(std::string_view, const tw::JsonText& payload) override {
    bytes += payload.text.size();
    ++events;
  }
  void show_main_window() override {}
  std::optional<std::string> save_file_dialog(const tw::SaveDialogRequest&) override { return std::nullopt; }
  tw::Result<std::optional<std::filesystem::path>> pick_folder(const std::optional<std::filesystem::path>&) override {
    return std::optional<std::filesystem::path>();
  }
  tw::Status show_notification(std::string_view, std::string_view) override { return {}; }
  tw::NotificationPermission notification_permission() override { return tw::NotificationPermission::Granted; }
  tw::Result<tw::NotificationPermission> request_notification_permission() override {
    return tw::NotificationPermission::Granted;
  }
  // Dropped unrun: the poster's channel closes.
  tw::Status queue_raster_post(std::string_view, tw::RasterBufferPost) override { return {}; }

  std::atomic<std::size_t> events{0};
  std::atomic<std::size_t> bytes{0};
};

}  // namespace bench

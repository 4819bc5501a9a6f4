#pragma once
// The real desktop host showing the app page, for a test whose HOME and XDG_CONFIG_HOME are folders
// of its own temporary root ("home" and "config"); both are given back afterwards.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/desktop_host.hpp"
#include "core/host.hpp"
#include "page_driver.hpp"
#include "shell/app_pages.hpp"
#include "support/command_calls.hpp"

namespace tw::test {

class DesktopWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gtk_init(nullptr, nullptr); }

  // A fresh root named after `prefix` with "home", "config" and `folders` (relative to it) made,
  // HOME and XDG_CONFIG_HOME pointed into it.
  void make_root(std::string_view prefix, std::initializer_list<std::filesystem::path> folders) {
    root = make_temp_dir(prefix);
    for (const auto& folder : {std::filesystem::path("home"), std::filesystem::path("config")})
      std::filesystem::create_directories(root / folder);
    for (const auto& folder : folders) std::filesystem::create_directories(root / folder);
    for (const char* name : {"HOME", "XDG_CONFIG_HOME"})
      if (const char* v = std::getenv(name)) saved.emplace_back(name, v);
    setenv("HOME", (root / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  }

  // Opens the host as the process's host and waits until its window shows.
  void open_host() {
    DesktopConfig config;
    config.app_pages = serve_app_page;
    host = std::make_unique<DesktopHost>(std::move(config));
    set_host(host.get());
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_visible(host->gtk_window()); }, std::chrono::seconds(90)));
  }

  void TearDown() override {
    set_host(nullptr);
    host.reset();
    for (const auto& [name, value] : saved) setenv(name.c_str(), value.c_str(), 1);
    std::filesystem::remove_all(root);
  }

  std::filesystem::path root;
  std::vector<std::pair<std::string, std::string>> saved;
  std::unique_ptr<DesktopHost> host;
};

}  // namespace tw::test

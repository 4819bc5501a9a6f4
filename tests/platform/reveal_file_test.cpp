// Showing a file: the file manager's ShowItems call on a private session bus, with the file's URI.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fake_dbus_service.hpp"
#include "platform/reveal_file.hpp"

namespace tw::platform {
namespace {

constexpr const char* kFileManagerInterface = R"(<node><interface name="org.freedesktop.FileManager1">
  <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
</interface></node>)";

// A stand-in file manager: records the URIs and startup id of every ShowItems call.
struct FakeFileManager {
  std::vector<std::vector<std::string>> calls;  // URIs..., then the startup id; read after the call
  testing::FakeDbusService service{"org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", kFileManagerInterface,
                                   [this](const std::string&, GVariant* parameters) -> GVariant* {
                                     GVariantIter* uris = nullptr;
                                     const gchar* startup = nullptr;
                                     g_variant_get(parameters, "(as&s)", &uris, &startup);
                                     std::vector<std::string> call;
                                     for (const gchar* uri = nullptr; g_variant_iter_next(uris, "&s", &uri);)
                                       call.emplace_back(uri);
                                     call.emplace_back(startup);
                                     g_variant_iter_free(uris);
                                     calls.push_back(std::move(call));
                                     return nullptr;
                                   }};
};

TEST(RevealFile, AsksTheFileManagerToShowTheFileByItsUri) {
  GTestDBus* session = g_test_dbus_new(G_TEST_DBUS_NONE);
  g_test_dbus_up(session);
  {
    FakeFileManager manager;
    std::filesystem::path file = "/tmp/some folder/Plan 1.ics";
    EXPECT_TRUE(reveal_file(file));
    ASSERT_EQ(manager.calls.size(), 1u);
    EXPECT_EQ(manager.calls[0], (std::vector<std::string>{"file:///tmp/some%20folder/Plan%201.ics", ""}));
  }
  g_test_dbus_down(session);
  g_object_unref(session);
}

}  // namespace
}  // namespace tw::platform

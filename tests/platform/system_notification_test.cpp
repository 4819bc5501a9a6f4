// System notifications through a stand-in notification server on a private session bus: one Notify
// with the title, the body (escaped for a server that reads markup) and no actions; no server, an
// error.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fake_dbus_service.hpp"
#include "platform/system_notification.hpp"

namespace tw::platform {
namespace {

constexpr const char* kNotificationsInterface = R"(<node><interface name="org.freedesktop.Notifications">
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/><arg type="s" direction="out"/></method>
  <method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
</interface></node>)";

struct Notify {
  std::string app, icon, summary, body;
  std::vector<std::string> actions, hints;
};

// A notification server whose capabilities the test sets, recording every Notify.
struct FakeNotificationServer {
  void set_caps(std::vector<const char*> list) {
    std::lock_guard lock(mutex);
    caps = std::move(list);
    calls.clear();
  }
  std::vector<Notify> notifies() {
    std::lock_guard lock(mutex);
    return calls;
  }

  GVariant* answer(const std::string& method, GVariant* parameters) {
    std::lock_guard lock(mutex);
    if (method == "GetCapabilities") {
      std::vector<const char*> list = caps;
      list.push_back(nullptr);
      return g_variant_new("(^as)", list.data());
    }
    if (method == "GetServerInformation") return g_variant_new("(ssss)", "fake", "tests", "1", "1.2");
    if (method != "Notify") return nullptr;
    const gchar *app, *icon, *summary, *body;
    guint32 replaces;
    GVariantIter *actions, *hints;
    gint32 timeout;
    g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                  &timeout);
    Notify n{app, icon, summary, body, {}, {}};
    for (const gchar* a = nullptr; g_variant_iter_next(actions, "&s", &a);) n.actions.emplace_back(a);
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    while (g_variant_iter_next(hints, "{&sv}", &key, &value)) {
      n.hints.emplace_back(key);
      g_variant_unref(value);
    }
    g_variant_iter_free(actions);
    g_variant_iter_free(hints);
    calls.push_back(std::move(n));
    return g_variant_new("(u)", 1u);
  }

  std::mutex mutex;
  std::vector<const char*> caps;
  std::vector<Notify> calls;
  testing::FakeDbusService service{"org.freedesktop.Notifications", "/org/freedesktop/Notifications", kNotificationsInterface,
                                   [this](const std::string& m, GVariant* p) { return answer(m, p); }};
};

TEST(SystemNotification, ShowsTitleAndBodyOnlyAndFailsWithoutAServer) {
  GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
  g_test_dbus_up(bus);
  struct Case {
    std::vector<const char*> caps;
    std::string body;
  } cases[] = {
      {{"body", "body-markup", "actions"}, "a &lt; b &amp; &lt;i&gt;c&lt;/i&gt;"},
      {{"body"}, "a < b & <i>c</i>"},
  };
  auto server = std::make_unique<FakeNotificationServer>();
  for (const auto& c : cases) {
    server->set_caps(c.caps);
    auto shown = show_system_notification("Title <1>", "a < b & <i>c</i>");
    EXPECT_TRUE(shown) << shown.error();
    auto notifies = server->notifies();
    ASSERT_EQ(notifies.size(), 1u);
    EXPECT_EQ(notifies[0].app, "Tarnwell");
    EXPECT_EQ(notifies[0].icon, "");
    EXPECT_EQ(notifies[0].summary, "Title <1>");
    EXPECT_EQ(notifies[0].body, c.body);
    EXPECT_TRUE(notifies[0].actions.empty());
    // libnotify names the sending process itself; nothing else is attached.
    for (const auto& hint : notifies[0].hints) EXPECT_EQ(hint, "sender-pid");
  }
  server.reset();
  EXPECT_FALSE(show_system_notification("T", "B"));
  // The notification library keeps the bus connection for the life of the process, and releasing the
  // test bus would wait 30 s for that connection to go: stop the bus and keep its object.
  g_test_dbus_stop(bus);
  [[maybe_unused]] static GTestDBus* const kept = bus;
}

}  // namespace
}  // namespace tw::platform

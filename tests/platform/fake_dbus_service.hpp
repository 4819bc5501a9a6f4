#pragma once
// A stand-in D-Bus service on its own thread and main context: owns a well-known name on the session
// bus (the private test bus) and answers the method calls of one object through `answer`, which gets
// the method's name and parameters and returns the reply's value (a tuple, or null for none).
#include <gio/gio.h>

#include <functional>
#include <future>
#include <string>
#include <thread>

namespace tw::platform::testing {

class FakeDbusService {
 public:
  using Answer = std::function<GVariant*(const std::string& method, GVariant* parameters)>;

  FakeDbusService(const char* name, const char* object_path, const char* interface_xml, Answer answer)
      : answer_(std::move(answer)) {
    std::promise<void> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, &ready, name, object_path, interface_xml] {
      serve(ready, name, object_path, interface_xml);
    });
    started.wait();
  }
  ~FakeDbusService() {
    g_main_loop_quit(loop_);
    thread_.join();
  }
  FakeDbusService(const FakeDbusService&) = delete;
  FakeDbusService& operator=(const FakeDbusService&) = delete;

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    GVariant* reply = static_cast<FakeDbusService*>(self)->answer_(method, parameters);
    g_dbus_method_invocation_return_value(invocation, reply);
  }

  void serve(std::promise<void>& ready, const char* name, const char* object_path, const char* interface_xml) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, false);
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(interface_xml, nullptr);
    static const GDBusInterfaceVTable vtable = {&FakeDbusService::on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus, object_path, node->interfaces[0], &vtable, this, nullptr, nullptr);
    GVariant* owned = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 4u),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (owned) g_variant_unref(owned);
    ready.set_value();
    g_main_loop_run(loop_);
    // Closing the connection gives the name up.
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    g_dbus_node_info_unref(node);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  Answer answer_;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
};

}  // namespace tw::platform::testing

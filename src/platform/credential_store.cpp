/*
 * Keeps secrets in the Secret Service through libsecret's blocking calls, so a store operation
 * holds its calling thread until the service answers. Reading, writing and deleting share one
 * schema and the same two attributes, which is how a later call finds the entry an earlier one
 * wrote. The reachability check stands apart: it asks the session bus directly and caches the
 * answer under a mutex, and the store functions do not consult it.
 */
#include "platform/credential_store.hpp"

#include <libsecret/secret.h>

#include <atomic>
#include <mutex>

namespace tw::platform {
namespace {

const char* kSecretsBusName = "org.freedesktop.secrets";

const SecretSchema* credential_schema() {
  // Built once, on first use, and never freed. Value-initialisation leaves the attribute after
  // username with a null name, which ends the list. Under SECRET_SCHEMA_NONE the schema name is
  // matched too, so renaming it would hide entries already stored.
  static const SecretSchema* schema = [] {
    auto* s = new SecretSchema{};
    s->name = "com.tarnwell.desktop.Credential";
    s->flags = SECRET_SCHEMA_NONE;
    s->attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s->attributes[1] = {"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return schema;
}

// Frees the error, so the caller must not touch it afterwards.
std::string take_error_text(GError* error) {
  std::string text = error && error->message ? error->message : "credential store error";
  if (error) g_error_free(error);
  return text;
}

// A failed call, or one that takes longer than 2000 ms, counts as false.
bool bus_answers_true(GDBusConnection* bus, const char* method) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", method, g_variant_new("(s)", kSecretsBusName),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  if (!reply) {
    g_error_free(error);
    return false;
  }
  gboolean value = FALSE;
  g_variant_get(reply, "(b)", &value);
  g_variant_unref(reply);
  return value;
}

bool secrets_activatable(GDBusConnection* bus) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "ListActivatableNames", nullptr,
                                                G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  if (!reply) {
    g_error_free(error);
    return false;
  }
  // The iterator must be freed here, but "&s" makes each name point into the reply, so the reply
  // is released only after the loop.
  GVariantIter* names = nullptr;
  const char* name = nullptr;
  bool found = false;
  g_variant_get(reply, "(as)", &names);
  while (!found && g_variant_iter_next(names, "&s", &name)) found = g_strcmp0(name, kSecretsBusName) == 0;
  g_variant_iter_free(names);
  g_variant_unref(reply);
  return found;
}

bool probe_secret_service() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_error_free(error);
    return false;
  }
  // The activatable names are listed only when the first check fails: a service that would start
  // on demand still counts as reachable.
  bool reachable = bus_answers_true(bus, "NameHasOwner") || secrets_activatable(bus);
  g_object_unref(bus);
  return reachable;
}

std::mutex probe_mutex;
std::optional<bool> probed;

}  // namespace

bool secret_service_reachable() {
  std::lock_guard lock(probe_mutex);
  // A negative answer is kept as well, so a service that appears later goes unnoticed until a
  // reset.
  if (!probed) probed = probe_secret_service();
  return *probed;
}

void reset_secret_service_probe_for_test() {
  std::lock_guard lock(probe_mutex);
  probed.reset();
}

Status open_credential_store() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (!service) return fail(take_error_text(error));
  g_object_unref(service);
  return {};
}

std::optional<std::string> read_credential(std::string_view service, std::string_view user) {
  // libsecret takes NUL-terminated text, which a string_view does not promise, hence the copies.
  std::string s(service), u(user);
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(credential_schema(), nullptr, &error, "service", s.c_str(),
                                              "username", u.c_str(), nullptr);
  if (error) g_error_free(error);
  if (!secret) return std::nullopt;
  std::string out(secret);
  secret_password_free(secret);
  return out;
}

Status write_credential(std::string_view service, std::string_view user, std::string_view secret) {
  std::string s(service), u(user), text(secret);
  // The label is for display in keyring tools; lookups go by the attributes.
  std::string label = s + " " + u;
  GError* error = nullptr;
  gboolean stored = secret_password_store_sync(credential_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                               text.c_str(), nullptr, &error, "service", s.c_str(), "username",
                                               u.c_str(), nullptr);
  if (!stored) return fail(take_error_text(error));
  return {};
}

void delete_credential(std::string_view service, std::string_view user) {
  std::string s(service), u(user);
  GError* error = nullptr;
  secret_password_clear_sync(credential_schema(), nullptr, &error, "service", s.c_str(), "username", u.c_str(),
                             nullptr);
  if (error) g_error_free(error);
}

}  // namespace tw::platform

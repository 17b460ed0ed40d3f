// plugin:secret|*: secrets by key in the desktop's Secret Service keyring. When no secret
// service answers, a secret lives in memory for this run only and is never written in the clear.
// A keyring that is there but fails (locked, prompt dismissed) is answered as an error: the page
// must not take it for an absent secret and drop a live session.
#include "services/secret.h"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <atomic>
#include <map>
#include <mutex>

#include "config/identity.h"
#include "services/services.h"
#include "shell/log.h"

namespace quorva::shell {

namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {"app.quorva.Quorva.Secret",
                                 SECRET_SCHEMA_NONE,
                                 {
                                     {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                 }};
  return &s;
}

// With no session bus at all (none running, none to autolaunch) there is no keyring to ask:
// whatever libsecret said, report that as the bus being absent.
void mark_no_bus(SecretAnswer& a) {
  if (!a.error) return;
  GError* bus_error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &bus_error);
  if (bus) {
    g_object_unref(bus);
    return;
  }
  g_error_free(a.error);
  a.error = g_error_new_literal(G_DBUS_ERROR, G_DBUS_ERROR_NO_SERVER, bus_error->message);
  g_error_free(bus_error);
}

class DesktopSecretStore : public SecretStore {
 public:
  SecretAnswer lookup(const std::string& key) override {
    SecretAnswer a;
    gchar* value = secret_password_lookup_sync(schema(), nullptr, &a.error, "application",
                                               config::kIdentifier, "key", key.c_str(), nullptr);
    if (value) {
      a.value = value;
      secret_password_free(value);
    }
    mark_no_bus(a);
    return a;
  }
  SecretAnswer store(const std::string& key, const std::string& label, const std::string& value) override {
    SecretAnswer a;
    gboolean stored =
        secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr,
                                   &a.error, "application", config::kIdentifier, "key", key.c_str(), nullptr);
    if (!stored && !a.error) a.error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "not stored");
    mark_no_bus(a);
    return a;
  }
  SecretAnswer clear(const std::string& key) override {
    SecretAnswer a;
    secret_password_clear_sync(schema(), nullptr, &a.error, "application", config::kIdentifier, "key",
                               key.c_str(), nullptr);
    mark_no_bus(a);
    return a;
  }
};

struct MemoryFallback {
  std::mutex mutex;
  std::map<std::string, std::string> values;
  std::atomic<bool> warned{false};

  void warn_once(const GError* error) {
    if (warned.exchange(true)) return;
    log::warn(std::string("secret store unavailable, keeping secrets in memory for this run: ") +
              (error ? error->message : "no answer"));
  }
};

std::string key_of(const Args& args) {
  std::string key = args.str("key");
  if (key.empty()) args.fail("key", "the key is empty");
  return key;
}

[[noreturn]] void store_failed(const char* what, const GError* error) {
  throw CommandError(std::string("secret store failed to ") + what + ": " + error->message);
}

}  // namespace

bool secret_store_unavailable(const GError* error) {
  if (!error) return false;
  if (error->domain == G_DBUS_ERROR) {
    switch (error->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
        return true;
      default:
        return false;
    }
  }
  // No session bus to connect to.
  if (error->domain == G_IO_ERROR) {
    return error->code == G_IO_ERROR_NOT_FOUND || error->code == G_IO_ERROR_CONNECTION_REFUSED ||
           error->code == G_IO_ERROR_INVALID_ARGUMENT;
  }
  return false;
}

std::shared_ptr<SecretStore> desktop_secret_store() { return std::make_shared<DesktopSecretStore>(); }

void register_secret_service(Host& host) { register_secret_service(host, desktop_secret_store()); }

void register_secret_service(Host& host, std::shared_ptr<SecretStore> store) {
  auto memory = std::make_shared<MemoryFallback>();

  host.router.add("plugin:secret|get", RunOn::Pool, [memory, store](const Caller&, const Args& args) {
    std::string key = key_of(args);
    {
      std::lock_guard lock(memory->mutex);
      auto it = memory->values.find(key);
      if (it != memory->values.end()) return Json(it->second);
    }
    SecretAnswer a = store->lookup(key);
    if (a.error) {
      if (!secret_store_unavailable(a.error)) store_failed("read", a.error);
      // Without a keyring a secret can only have been kept in memory, and it is not there.
      memory->warn_once(a.error);
      return Json(nullptr);
    }
    return a.value ? Json(*a.value) : Json(nullptr);
  });

  host.router.add("plugin:secret|set", RunOn::Pool, [memory, store](const Caller&, const Args& args) {
    std::string key = key_of(args);
    std::string value = args.str("value");
    SecretAnswer a = store->store(key, std::string(config::kProductName) + ": " + key, value);
    std::lock_guard lock(memory->mutex);
    if (!a.error) {
      memory->values.erase(key);
      return Json{{"persisted", true}};
    }
    memory->warn_once(a.error);
    memory->values[key] = value;
    return Json{{"persisted", false}};
  });

  host.router.add("plugin:secret|delete", RunOn::Pool, [memory, store](const Caller&, const Args& args) {
    std::string key = key_of(args);
    {
      std::lock_guard lock(memory->mutex);
      memory->values.erase(key);
    }
    SecretAnswer a = store->clear(key);
    if (a.error) {
      // A secret left in a keyring that refused to delete it must not be reported as gone.
      if (!secret_store_unavailable(a.error)) store_failed("delete", a.error);
      memory->warn_once(a.error);
    }
    return Json(nullptr);
  });
}

}  // namespace quorva::shell

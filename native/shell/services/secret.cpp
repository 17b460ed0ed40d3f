// plugin:secret|*: secrets by key in the desktop's Secret Service keyring. When no secret
// service answers, a secret lives in memory for this run only and is never written in the clear.
#include <libsecret/secret.h>

#include <atomic>
#include <map>
#include <mutex>

#include "config/identity.h"
#include "shell/log.h"
#include "shell/services/services.h"

namespace quorva::shell {

namespace {

const SecretSchema* schema() {
  // Static, because libsecret is handed a pointer to it on every call. The schema name is matched
  // along with the attributes, so changing it or an attribute name would leave secrets already
  // stored unfindable. The null entry ends the attribute list.
  static const SecretSchema s = {"app.quorva.Quorva.Secret",
                                 SECRET_SCHEMA_NONE,
                                 {
                                     {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                 }};
  return &s;
}

// Shared by the three handlers, which run on pool threads: the mutex guards the map, while the
// flag is atomic because get and delete warn without holding the mutex. Set warns with it held, so
// warn_once must not lock it.
struct MemoryFallback {
  std::mutex mutex;
  std::map<std::string, std::string> values;
  std::atomic<bool> warned{false};

  void warn_once(const GError* error) {
    // exchange answers the old value, so even among simultaneous failures just one caller sees
    // false and logs.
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

}  // namespace

void register_secret_service(Host& host) {
  auto memory = std::make_shared<MemoryFallback>();

  host.router.add("plugin:secret|get", RunOn::Pool, [memory](const Caller&, const Args& args) {
    std::string key = key_of(args);
    {
      // Memory is asked first: an entry here means a set could not reach the keyring, which may
      // still hold an older value. The lock ends with this block, before the blocking lookup.
      std::lock_guard lock(memory->mutex);
      auto it = memory->values.find(key);
      if (it != memory->values.end()) return Json(it->second);
    }
    GError* error = nullptr;
    gchar* value = secret_password_lookup_sync(schema(), nullptr, &error, "application", config::kIdentifier,
                                               "key", key.c_str(), nullptr);
    // A keyring error answers null, the same as a key that was not found; the caller cannot tell
    // them apart.
    if (error) {
      memory->warn_once(error);
      g_error_free(error);
      return Json(nullptr);
    }
    if (!value) return Json(nullptr);
    Json out(value);
    secret_password_free(value);
    return out;
  });

  host.router.add("plugin:secret|set", RunOn::Pool, [memory](const Caller&, const Args& args) {
    std::string key = key_of(args);
    std::string value = args.str("value");
    std::string label = std::string(config::kProductName) + ": " + key;
    GError* error = nullptr;
    gboolean stored =
        secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr,
                                   &error, "application", config::kIdentifier, "key", key.c_str(), nullptr);
    // Locked only after the blocking store, so a slow keyring does not hold up handlers that need
    // the map.
    std::lock_guard lock(memory->mutex);
    if (stored && !error) {
      // Without this, a value kept from an earlier failed set would go on hiding the new one, as
      // get looks in memory first.
      memory->values.erase(key);
      return Json{{"persisted", true}};
    }
    memory->warn_once(error);
    if (error) g_error_free(error);
    // The newest value replaces any earlier one in memory, and persisted false tells the caller it
    // will not outlast this run.
    memory->values[key] = value;
    return Json{{"persisted", false}};
  });

  host.router.add("plugin:secret|delete", RunOn::Pool, [memory](const Caller&, const Args& args) {
    std::string key = key_of(args);
    {
      std::lock_guard lock(memory->mutex);
      memory->values.erase(key);
    }
    GError* error = nullptr;
    // The result is ignored because it is also false when nothing matched; deleting an absent key
    // is no failure.
    secret_password_clear_sync(schema(), nullptr, &error, "application", config::kIdentifier, "key",
                               key.c_str(), nullptr);
    if (error) {
      memory->warn_once(error);
      g_error_free(error);
    }
    return Json(nullptr);
  });
}

}  // namespace quorva::shell

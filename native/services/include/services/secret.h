// The desktop's secret store behind plugin:secret|*, replaceable so that tests can stand in for
// a keyring that is locked or absent.
#pragma once

#include <glib.h>

#include <memory>
#include <optional>
#include <string>

#include "shell/host.h"

namespace quorva::shell {

// One answer of the store: a value (lookups only) or the store's error, owned here.
struct SecretAnswer {
  std::optional<std::string> value;
  GError* error = nullptr;
  SecretAnswer() = default;
  SecretAnswer(SecretAnswer&& o) noexcept : value(std::move(o.value)), error(o.error) { o.error = nullptr; }
  SecretAnswer& operator=(SecretAnswer&&) = delete;
  ~SecretAnswer() {
    if (error) g_error_free(error);
  }
};

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  virtual SecretAnswer lookup(const std::string& key) = 0;
  virtual SecretAnswer store(const std::string& key, const std::string& label, const std::string& value) = 0;
  virtual SecretAnswer clear(const std::string& key) = 0;
};

// The Secret Service keyring of the session bus.
std::shared_ptr<SecretStore> desktop_secret_store();

// True when `error` means there is no keyring to ask at all (no bus, no service), as opposed to
// a keyring that answered with a failure (locked, prompt dismissed, ...).
bool secret_store_unavailable(const GError* error);

void register_secret_service(Host& host, std::shared_ptr<SecretStore> store);

}  // namespace quorva::shell

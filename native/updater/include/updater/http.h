// The update transport: HTTPS only, the system's roots (or SSL_CERT_FILE / SSL_CERT_DIR), the
// proxy variables, bounded waits.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quorva::updater {

class HttpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpLimits {
  long connect_timeout_s = 20;
  long total_timeout_s = 60;
  long stall_timeout_s = 30;  // fails when less than one byte a second arrives for this long
  uint64_t max_bytes = 4u << 20;
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

// Any answer with a status is returned, whatever the status; transport failures throw.
HttpResponse https_get(const std::string& url, const Headers& headers, const HttpLimits& limits);

// Ends every transfer running or started from now on with an HttpError: the application is
// leaving and must not wait for a download of many minutes.
void cancel_transfers();

}  // namespace quorva::updater

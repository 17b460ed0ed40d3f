// libFuzzer's entry: any input through every request reader and the router (scripts/fuzz.sh).
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "request_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string broke = quorva::shell::fuzz::run_request({reinterpret_cast<const char*>(data), size});
  if (!broke.empty()) {
    std::fprintf(stderr, "%s\n", broke.c_str());
    std::abort();
  }
  return 0;
}

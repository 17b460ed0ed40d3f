#include "core/run.h"

int main() {
  quorva::core::run();
  return 0;
}

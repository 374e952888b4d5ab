// libFuzzer entry of one target; the build names it with TALLYVANE_FUZZ_TARGET_NAME. The targets
// themselves are compiled once (targets.cpp).
#include <cstddef>
#include <cstdint>

#include "targets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const tallyvane::fuzz::TargetFn target = tallyvane::fuzz::findTarget(TALLYVANE_FUZZ_TARGET_NAME);
  if (target == nullptr) tallyvane::fuzz::broken("unknown fuzz target");
  return target(data, size);
}

// libFuzzer entry of one target; the build names it with TALLYVANE_FUZZ_TARGET_NAME. The targets
// themselves are compiled once (fuzz_targets.cpp).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int tallyvaneFuzzTarget(const char* name, const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return tallyvaneFuzzTarget(TALLYVANE_FUZZ_TARGET_NAME, data, size);
}

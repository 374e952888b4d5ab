// The fuzz targets in one object for every libFuzzer executable.
#include "targets.hpp"

extern "C" int tallyvaneFuzzTarget(const char* name, const std::uint8_t* data, std::size_t size) {
  static const tallyvane::fuzz::TargetFn target = tallyvane::fuzz::findTarget(name);
  if (target == nullptr) tallyvane::fuzz::broken("unknown fuzz target");
  return target(data, size);
}

// Call data of the wallet's own functions by name.
#include "cli/owner_utils.hpp"

#include "cli/TallyvaneWithDailyLimit_code.hpp"

namespace tallyvane {

Result<Bytes> GetMethodData(std::string_view name, const eth::AbiList& args) {
  // Parsed afresh on every call: this runs a few times per command at most.
  auto abi = eth::Abi::parse(TallyvaneWithDailyLimitABI);
  if (!abi) return fail("JSON err: " + abi.error().message());
  const eth::AbiMethod* method = abi->method(name);
  if (method == nullptr) return fail("method '" + std::string(name) + "' not found");
  return method->encodeCall(args);
}

}  // namespace tallyvane

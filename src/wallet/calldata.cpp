/*
 * Turns a wallet function's name and arguments into call data, using one parsed copy of the
 * interface that all callers share and whose parse error, if any, is kept as well.
 */
#include "wallet/calldata.hpp"

#include "wallet/code.hpp"

namespace tallyvane {

const Result<eth::Abi>& walletAbi() {
  static const Result<eth::Abi> abi = eth::Abi::parse(TallyvaneWithDailyLimitABI);
  return abi;
}

Result<Bytes> GetMethodData(std::string_view name, const eth::AbiList& args) {
  const auto& abi = walletAbi();
  if (!abi) return fail("JSON err: " + abi.error().message());
  const eth::AbiMethod* method = abi->method(name);
  if (method == nullptr) return fail("method '" + std::string(name) + "' not found");
  return method->encodeCall(args);
}

}  // namespace tallyvane

// Call data of the wallet's own functions by name.
#include "cli/owner_utils.hpp"

#include <iostream>

#include "cli/TallyvaneWithDailyLimit.hpp"
#include "cli/TallyvaneWithDailyLimit_code.hpp"
#include "cli/cli.hpp"
#include "cli/tx.hpp"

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

// ---- owner queries -----------------------------------------------------------------------------

namespace tallyvane {

void OwnerList(CLI& cli) {
  auto wallet = cli.GetSimpleRegistry();
  if (!wallet) {
    printJoined("GetSimpleRegistry Error: ", wallet.error());
    return cli.failCommand();
  }
  auto owners = (*wallet)->GetOwners(nullptr);
  if (!owners) cli.fatal(formatf("Failed to call GetOwners: %v[%s]", owners.error(), cli.contractAddress));
  for (const auto& owner : *owners) printJoined(owner.checksum());
}

void OwnerCheck(CLI& cli, const eth::Address& owner) {
  auto wallet = cli.GetSimpleRegistry();
  if (!wallet) {
    printJoined("GetSimpleRegistry Error: ", wallet.error());
    return cli.failCommand();
  }
  auto isOwner = (*wallet)->IsOwner(nullptr, owner);
  if (!isOwner) {
    std::cout << formatf("Failed to call GetOwners: %v[%s]\n", isOwner.error(), cli.contractAddress) << std::flush;
    return cli.failCommand();
  }
  printJoined(*isOwner ? "true" : "false");
}

}  // namespace tallyvane

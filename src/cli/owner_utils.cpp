// Call data of the wallet's own functions by name.
#include "cli/owner_utils.hpp"

#include <iostream>

#include "cli/TallyvaneWithDailyLimit.hpp"
#include "cli/TallyvaneWithDailyLimit_code.hpp"
#include "cli/cli.hpp"
#include "cli/tx.hpp"

namespace tallyvane {

// Parsed once, on the first call. A parse error is kept in the same way, so later calls return it
// again without another attempt.
const Result<eth::Abi>& walletAbi() {
  static const Result<eth::Abi> abi = eth::Abi::parse(TallyvaneWithDailyLimitABI);
  return abi;
}

// Fails if the ABI did not parse or has no method of that name; otherwise the result of encoding
// `args` is passed on, errors included.
Result<Bytes> GetMethodData(std::string_view name, const eth::AbiList& args) {
  const auto& abi = walletAbi();
  if (!abi) return fail("JSON err: " + abi.error().message());
  const eth::AbiMethod* method = abi->method(name);
  if (method == nullptr) return fail("method '" + std::string(name) + "' not found");
  return method->encodeCall(args);
}

}  // namespace tallyvane

// ---- owner queries -----------------------------------------------------------------------------

namespace tallyvane {

std::vector<eth::Address> ownersOrFatal(CLI& cli, const SimpleRegistry& wallet) {
  auto owners = wallet.GetOwners(nullptr);
  // `*owners` below is valid only after a successful call, so this branch must not fall through.
  if (!owners) cli.fatal(formatf("Failed to call GetOwners: %v[%s]", owners.error(), cli.contractAddress));
  return std::move(*owners);
}

// An empty result means the error is already printed and the command marked as failed, so callers
// only have to stop.
std::optional<bool> askIsOwner(CLI& cli, const SimpleRegistry& wallet, const eth::Address& owner) {
  auto isOwner = wallet.IsOwner(nullptr, owner);
  if (!isOwner) {
    std::cout << formatf("Failed to call GetOwners: %v[%s]\n", isOwner.error(), cli.contractAddress) << std::flush;
    cli.failCommand();
    return std::nullopt;
  }
  return *isOwner;
}

void SubmitWalletCall(CLI& cli, std::string_view from, std::string_view method, const eth::AbiList& args,
                      const SimpleRegistry* wallet, bind::TransactOpts* unlocked) {
  // Encoding comes first, so bad arguments end the command before a wallet is opened.
  auto data = GetMethodData(method, args);
  if (!data) {
    printJoined("GetMethodData error: ", data.error());
    return cli.failCommand();
  }
  // Declared outside the branch so that a wallet opened here outlives the raw pointer used in the
  // submission below.
  std::shared_ptr<SimpleRegistry> opened;
  if (wallet == nullptr) {
    opened = openWallet(cli);
    if (!opened) return;
    wallet = opened.get();
  }
  // The wallet contract is itself the destination, and the call carries no value.
  SubmitTransaction(cli, from, wallet->Contract()->address(), BigInt(0), *data, unlocked);
}

void OwnerList(CLI& cli) {
  auto wallet = openWallet(cli);
  if (!wallet) return;
  for (const auto& owner : ownersOrFatal(cli, *wallet)) printJoined(owner.checksum());
}

void OwnerCheck(CLI& cli, const eth::Address& owner) {
  auto wallet = openWallet(cli);
  if (!wallet) return;
  auto isOwner = askIsOwner(cli, *wallet, owner);
  // Tests whether there is an answer, not whether it is true; a failed query prints neither word.
  if (isOwner) printJoined(*isOwner ? "true" : "false");
}

}  // namespace tallyvane

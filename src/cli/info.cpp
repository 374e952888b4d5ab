// The info command: the wallet's summary, or one wallet transaction.
#include <iostream>

#include "bind/bind.hpp"
#include "cli/TallyvaneWithDailyLimit.hpp"
#include "cli/cli.hpp"
#include "cli/tx.hpp"
#include "cli/tx_utils.hpp"
#include "eth/hex.hpp"
#include "eth/rpc.hpp"

namespace tallyvane {

namespace {

/// The bytes of an eth_call answer.
Result<Bytes> callOutput(const Result<eth::Json>& answer) {
  if (!answer) return std::unexpected(answer.error());
  if (!answer->is_string()) return fail("invalid eth_call result: not a hex string");
  return eth::fromHex(answer->get<std::string>());
}

template <class T>
Result<T> unpackedAs(const Result<eth::AbiList>& r, Result<T> (*unpack)(const eth::AbiList&)) {
  if (!r) return std::unexpected(r.error());
  return unpack(*r);
}

/// Prints the wallet block. The balance and the five constant calls go to the node in one
/// request (one at a time where the node refuses batches or batching is switched off); the lines
/// are those of the queries made one after another.
void showWalletInfo(CLI& cli, const SimpleRegistry& wallet, const std::string& unit) {
  const bind::BoundContract& contract = *wallet.Contract();
  const char* const methods[] = {"getOwners", "required", "dailyLimit", "calcMaxWithdraw", "spentToday"};
  std::vector<eth::BatchCall> calls;
  calls.push_back({"eth_getBalance", eth::Json::array({contract.address().checksum(), eth::kLatest})});
  std::vector<Result<Bytes>> packed;
  for (const char* m : methods) {
    packed.push_back(contract.packCall(m, {}));
    Bytes data = packed.back() ? *packed.back() : Bytes{};
    calls.push_back({"eth_call", eth::Json::array({eth::toJson(contract.callMsg(nullptr, data)), eth::kLatest})});
  }
  auto answers = cli.client->batchCall(eth::Context::background(), calls);
  auto result = [&](std::size_t i) -> Result<eth::AbiList> {
    if (!packed[i]) return std::unexpected(packed[i].error());
    return contract.finishCall(nullptr, methods[i], callOutput(answers[i + 1]));
  };
  bool failed = false;

  std::cout << formatf("The contract address(%s) basic information is as follows:\n", cli.contractAddress);
  auto balance = answers[0] ? eth::parseQuantity(*answers[0]) : Result<U256>(std::unexpected(answers[0].error()));
  if (!balance) {
    std::cout << formatf("Balance: BalanceAt Error(%v)\n", balance.error());
    failed = true;
  } else {
    printJoined("Balance: ", getWeiAmountTextUnitByUnit(BigInt(*balance), unit));
  }
  auto owners = unpackedAs(result(0), unpackAddresses);
  if (!owners) {
    std::cout << formatf("Owners List: GetOwners Error(%v)\n", owners.error());
    failed = true;
  } else {
    printJoined("Owners List: ");
    for (const auto& o : *owners) printJoined("\t", o.checksum());
  }
  auto required = unpackedAs(result(1), unpackInteger);
  if (!required) {
    std::cout << formatf("The number of required confirmations: Required Error (%v)\n", required.error());
    failed = true;
  } else {
    printJoined("The number of required confirmations: ", required->str());
  }
  auto amountLine = [&](std::size_t i, const char* label, const char* errorFormat) {
    auto v = unpackedAs(result(i), unpackInteger);
    if (!v) {
      std::cout << formatf(errorFormat, v.error());
      failed = true;
    } else {
      printJoined(label, getWeiAmountTextUnitByUnit(*v, unit));
    }
  };
  amountLine(2, "Daily Limit:", "Daily Limit: DailyLimit Error(%v)\n");
  amountLine(3, "\tToday Remaining Limit:", "\tToday Remaining Limit: CalcMaxWithdraw Error(%v)\n");
  amountLine(4, "\tToday Spent Limit:", "\tToday Spent Limit: SpentToday Error(%v)\n");
  std::cout << std::flush;
  if (failed) cli.failCommand();
}

}  // namespace

std::unique_ptr<Command> CLI::buildInfoCmd() {
  auto cmd = std::make_unique<Command>();
  cmd->Use = "info [transactionID] [-a contractAddress]";
  cmd->Short = "Show the basic info of contract registry or a transaction ID";
  cmd->DisableFlagsInUseLine = true;
  cmd->Flags().String("unit", 'u', "", formatf("unit for value. %s.", AvailableUnits));
  cmd->Run = [this](Command& c, const Args& args) {
    if (!args.empty()) return showTxInfo(*this, c, args);
    std::string unit = c.GetString("unit");
    if (!unit.empty() && !stringInSlice(unit, DenominationList)) {
      std::cout << formatf("Unit(%s) for invalid. %s.\n", unit, AvailableUnits);
      usageToStderr(c);
      return failCommand();
    }
    auto registry = GetSimpleRegistry();
    if (!registry) {
      printJoined("GetSimpleRegistry Error: ", registry.error());
      usageJoined(c);
      return failCommand();
    }
    showWalletInfo(*this, **registry, unit);
  };
  return cmd;
}

}  // namespace tallyvane

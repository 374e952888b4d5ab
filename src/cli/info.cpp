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

/// The length of the wallet's spending window (its `DAY`): a new window starts with the first
/// payment under the limit made more than this many seconds after the current one began.
constexpr std::uint64_t kLimitWindowSeconds = 86400;

/// What was spent in the window in force at a block of time `now`: the wallet's `spentToday`,
/// unless its window (begun at `lastDay`) is over, when nothing is spent yet.
BigInt spentInWindow(const BigInt& spentToday, const BigInt& lastDay, std::uint64_t now) {
  return BigInt(now) > lastDay + kLimitWindowSeconds ? BigInt(0) : spentToday;
}

/// The timestamp of an eth_getBlockByNumber answer.
Result<std::uint64_t> blockTime(const Result<eth::Json>& block) {
  if (!block) return std::unexpected(block.error());
  if (!block->is_object() || !block->contains("timestamp")) return fail("invalid block: no timestamp");
  return eth::parseQuantity64((*block)["timestamp"]);
}

/// Prints the wallet block. The balance, the constant calls and the latest block go to the node
/// in one request (one at a time where the node refuses batches or batching is switched off); the lines
/// are those of the queries made one after another.
void showWalletInfo(CLI& cli, const SimpleRegistry& wallet, const std::string& unit) {
  const bind::BoundContract& contract = *wallet.Contract();
  const char* const methods[] = {"getOwners", "required", "dailyLimit", "calcMaxWithdraw", "spentToday", "lastDay"};
  std::vector<eth::BatchCall> calls;
  calls.push_back({"eth_getBalance", eth::Json::array({contract.address().checksum(), eth::kLatest})});
  std::vector<Result<Bytes>> packed;
  for (const char* m : methods) {
    packed.push_back(contract.packCall(m, {}));
    Bytes data = packed.back() ? *packed.back() : Bytes{};
    calls.push_back({"eth_call", eth::Json::array({eth::toJson(contract.callMsg(nullptr, data)), eth::kLatest})});
  }
  // The time of the block the calls read, to tell whether the wallet's spending window is over.
  const std::size_t latestBlock = calls.size();
  calls.push_back({"eth_getBlockByNumber", eth::Json::array({eth::kLatest, false})});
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
  // spentToday keeps the last window's sum until the next payment opens a new window; what counts
  // (and what calcMaxWithdraw subtracts) is the window in force.
  auto spent = unpackedAs(result(4), unpackInteger);
  Result<BigInt> lastDay = spent && *spent != 0 ? unpackedAs(result(5), unpackInteger) : Result<BigInt>(BigInt(0));
  Result<std::uint64_t> now = spent && *spent != 0 ? blockTime(answers[latestBlock]) : Result<std::uint64_t>(0);
  if (!spent || !lastDay || !now) {
    const Error& e = !spent ? spent.error() : !lastDay ? lastDay.error() : now.error();
    std::cout << formatf("\tToday Spent Limit: SpentToday Error(%v)\n", e);
    failed = true;
  } else {
    printJoined("\tToday Spent Limit:", getWeiAmountTextUnitByUnit(spentInWindow(*spent, *lastDay, *now), unit));
  }
  std::cout << std::flush;
  if (failed) cli.failCommand();
}

}  // namespace

std::unique_ptr<Command> CLI::buildInfoCmd() {
  auto cmd = std::make_unique<Command>();
  cmd->Use = "info [transactionID] [-a contractAddress]";
  cmd->MaxArgs = 1;
  cmd->WarnExtraArgs = true;
  cmd->Short = "Show the basic info of contract wallet or a transaction ID";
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

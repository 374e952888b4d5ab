// The info command: the wallet's summary, or one wallet transaction.
#include <iostream>

#include "bind/bind.hpp"
#include "wallet/binding.hpp"
#include "app/record.hpp"
#include "app/amounts.hpp"
#include "app/hints.hpp"
#include "app/node.hpp"
#include "app/signer.hpp"
#include "app/vocabulary.hpp"
#include "term/print.hpp"
#include "app/command_support.hpp"
#include "app/wallet_actions.hpp"
#include "wallet/calldata_display.hpp"
#include "eth/hex.hpp"
#include "eth/rpc/client.hpp"

namespace tallyvane {

namespace {

/// The answers behind the confirmation status of one wallet transaction.
struct StatusAnswers {
  Result<bool> confirmed = fail("not asked");
  Result<BigInt> count = fail("not asked");
  Result<BigInt> required = fail("not asked");
  Result<std::vector<eth::Address>> owners = fail("not asked");
};

template <class T>
Result<T> unpacked(const Result<eth::AbiList>& r, Result<T> (*unpack)(const eth::AbiList&)) {
  if (!r) return std::unexpected(r.error());
  return unpack(*r);
}

/// Adds the status calls for `id` to `batch`; `take` reads their answers after the run.
struct StatusCalls {
  std::size_t confirmed, count, required, owners;
  StatusCalls(bind::CallBatch& batch, const BigInt& id)
      : confirmed(batch.add("isConfirmed", {id})),
        count(batch.add("getConfirmationCount", {id})),
        required(batch.add("required", {})),
        owners(batch.add("getConfirmations", {id})) {}
  [[nodiscard]] StatusAnswers take(const bind::CallBatch& batch) const {
    StatusAnswers a;
    a.confirmed = unpacked(batch.result(confirmed), unpackBool);
    a.count = unpacked(batch.result(count), unpackInteger);
    a.required = unpacked(batch.result(required), unpackInteger);
    a.owners = unpacked(batch.result(owners), unpackAddresses);
    return a;
  }
};

/// Prints the status lines as the calls made one after another would: a failed answer prints its
/// line and ends the report (some of those lines stay open).
void printStatus(CLIRecord& cli, const StatusAnswers& a) {
  if (!a.confirmed) {
    std::cout << formatf("Confirmation status: IsConfirmed Error(%v)", a.confirmed.error()) << std::flush;
    return cli.failCommand();
  }
  if (!a.count) {
    std::cout << formatf("Confirmation status: GetTransactionCount Error(%v)\n", a.count.error()) << std::flush;
    return cli.failCommand();
  }
  if (!a.required) {
    std::cout << formatf("Confirmation status: Required Error(%v)", a.required.error()) << std::flush;
    return cli.failCommand();
  }
  std::cout << formatf(*a.confirmed ? "Confirmation status: Confirmed(%s/%s)\n"
                                    : "Confirmation status: NOT confirmed(%s/%s)\n",
                       a.count->str(), a.required->str());
  if (*a.count <= 0) return;
  if (!a.owners) {
    std::cout << formatf("Confirmed owner list: GetConfirmations Error: (%v)\n", a.owners.error()) << std::flush;
    return cli.failCommand();
  }
  std::cout << formatf("Confirmed owner list (%d):\n", a.owners->size());
  for (const auto& owner : *a.owners) std::cout << formatf("\t%s\n", owner.checksum());
  std::cout << std::flush;
}

}  // namespace

void CheckTransactionStatus(CLIRecord& cli, const BigInt& id) {
  auto wallet = cli.GetSimpleRegistry();
  if (!wallet) {
    std::cout << formatf("Confirmation status: GetSimpleRegistry Error(%v) ", wallet.error()) << std::flush;
    return cli.failCommand();
  }
  bind::CallBatch batch(*(*wallet)->Contract());
  StatusCalls calls(batch, id);
  batch.run();
  printStatus(cli, calls.take(batch));
}

void showTxInfo(CLIRecord& cli, Command& cmd, const std::vector<std::string>& args) {
  const std::string& idText = args[0];
  auto id = parseTransactionID(idText);
  if (!id) {
    printJoined("transactionId Error");
    return cli.failCommand();
  }
  std::string unit = cmd.GetString("unit");
  if (!unit.empty() && !stringInSlice(unit, DenominationList)) {
    std::cout << formatf("Unit(%s) for amount error. %s.\n", unit, AvailableUnits);
    usageToStderr(cmd);
    return cli.failCommand();
  }
  auto wallet = cli.GetSimpleRegistry();
  if (!wallet) {
    printJoined("GetSimpleRegistry Error: ", wallet.error());
    usageJoined(cmd);
    return cli.failCommand();
  }
  // Everything the report shows, asked in one request where the node takes batches.
  const bind::BoundContract& contract = *(*wallet)->Contract();
  bind::CallBatch batch(contract);
  auto iCount = batch.add("getTransactionCount", {true, true});
  auto iRecord = batch.add("transactions", {*id});
  StatusCalls status(batch, *id);
  batch.run();

  auto count = unpacked(batch.result(iCount), unpackInteger);
  if (!count) {
    std::cout << formatf("Failed to call GetTransactionCount: %v[%s]\n", count.error(), cli.contractAddress);
    return cli.failCommand();
  }
  if (*id >= *count) {
    std::cout << formatf("TxID[%s] exceeds total number[%s] of transactions\n", idText, count->str());
    return cli.failCommand();
  }
  auto outputs = batch.result(iRecord);
  auto record = outputs ? unpackTransactions(contract.abi(), *outputs)
                        : Result<TallyvaneWithDailyLimitTransactions>(std::unexpected(outputs.error()));
  if (!record) {
    std::cout << formatf("Failed to call GetConfirmations: %v[%s]\n", record.error(), cli.contractAddress);
    return cli.failCommand();
  }
  std::cout << formatf("Transaction ID %s basic information is as follows:\n", idText);
  std::string destination = record->Destination.checksum();
  if (destination == cli.contractAddress) {
    std::cout << formatf("Destination Address: %s (contract itself)\n", destination);
  } else {
    printJoined("Destination Address: ", destination);
  }
  printJoined("Value: ", getWeiAmountTextUnitByUnit(record->Value, unit));
  printStatus(cli, status.take(batch));
  printJoined("Execution status:", record->Executed ? "Executed" : "Pending");
  std::cout << formatf("Data: 0x%s\n", eth::toHex(record->Data)) << std::flush;
  showDataAuto(record->Data, "\t");
}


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
void showWalletInfo(CLIRecord& cli, const SimpleRegistry& wallet, const std::string& unit) {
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

std::unique_ptr<Command> CLIRecord::buildInfoCmd() {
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

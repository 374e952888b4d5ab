// The info command: the wallet's summary, or one wallet transaction.
#include <algorithm>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "app/amounts.hpp"
#include "app/command_support.hpp"
#include "app/hints.hpp"
#include "app/json_output.hpp"
#include "app/record.hpp"
#include "app/token_info.hpp"
#include "app/vocabulary.hpp"
#include "base/result_chain.hpp"
#include "base/text.hpp"
#include "bind/bind.hpp"
#include "commands/commands.hpp"
#include "eth/hex.hpp"
#include "eth/rpc/client.hpp"
#include "term/print.hpp"
#include "wallet/binding.hpp"
#include "wallet/calldata_display.hpp"

namespace tallyvane {

namespace {

/// The failure of a report whose confirmation status could not be read.
constexpr std::string_view kStatusUnread =
    "the confirmation status could not be read (the reason is on standard error)";

/// The answers behind the confirmation status of one wallet transaction.
struct StatusAnswers {
  Result<bool> confirmed = fail("not asked");
  Result<BigInt> count = fail("not asked");
  Result<BigInt> required = fail("not asked");
  Result<std::vector<eth::Address>> owners = fail("not asked");
};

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
    a.confirmed = andThen(batch.result(confirmed), unpackBool);
    a.count = andThen(batch.result(count), unpackInteger);
    a.required = andThen(batch.result(required), unpackInteger);
    a.owners = andThen(batch.result(owners), unpackAddresses);
    return a;
  }
};

/// Prints the status lines as the calls made one after another would: a failed answer prints its
/// line and ends the status (some of those lines stay open). The transaction's report goes on
/// after it, so the failure is shown here, not given back.
void printStatus(CLIRecord& cli, const StatusAnswers& a) {
  if (!a.confirmed) {
    cli.out() << formatf("Confirmation status: IsConfirmed Error(%v)", a.confirmed.error()) << std::flush;
    return cli.report(failShown(std::string(kStatusUnread)));
  }
  if (!a.count)
    return cli.report(failWith(formatf("Confirmation status: GetTransactionCount Error(%v)", a.count.error())));
  if (!a.required) {
    cli.out() << formatf("Confirmation status: Required Error(%v)", a.required.error()) << std::flush;
    return cli.report(failShown(std::string(kStatusUnread)));
  }
  showSuccess(cli.out(),
              *a.confirmed ? "Confirmation status: Confirmed(%s/%s)" : "Confirmation status: NOT confirmed(%s/%s)",
              a.count->str(), a.required->str());
  jsonSet(cli, "confirmed", *a.confirmed);
  jsonSet(cli, "confirmations", jsonId(*a.count));
  jsonSet(cli, "required", jsonId(*a.required));
  JsonValue confirmedBy = JsonValue::array();
  if (*a.count > 0) {
    if (!a.owners) {
      return cli.report(failWith(formatf("Confirmed owner list: GetConfirmations Error: (%v)", a.owners.error())));
    }
    showSuccess(cli.out(), "Confirmed owner list (%d):", a.owners->size());
    for (const auto& owner : *a.owners) {
      showSuccess(cli.out(), "\t%s", owner.checksum());
      confirmedBy.push_back(jsonAddress(owner));
    }
  }
  jsonSet(cli, "confirmedBy", std::move(confirmedBy));
}

/// Checks the unit flag (empty: each amount in its own unit): the refusal of any other.
Done unitAccepted(Command& cmd, const std::string& unit, const char* refusal) {
  if (unit.empty() || isUnit(unit)) return {};
  return failWith(formatf(refusal, unit, AvailableUnits)).withUsage(cmd).withHint(kHintUnits);
}

/// The wallet; or the reason followed by the usage text.
Failable<std::shared_ptr<SimpleRegistry>> walletOrUsage(CLIRecord& cli, Command& cmd) {
  auto registry = cli.GetSimpleRegistry();
  if (!registry) return failWith("GetSimpleRegistry Error: ", registry.error()).withUsageJoined(cmd);
  return *registry;
}

Done showTxInfo(CLIRecord& cli, Command& cmd, const std::string& idText) {
  auto id = parseTransactionID(idText);
  if (!id) return failWith("transactionId Error");
  const std::string unit = cmd.GetString("unit");
  if (auto accepted = unitAccepted(cmd, unit, "Unit(%s) for amount error. %s."); !accepted) return accepted;
  auto opened = walletOrUsage(cli, cmd);
  if (!opened) return passOn(std::move(opened));
  const std::shared_ptr<SimpleRegistry>& wallet = *opened;
  // Everything the report shows, asked in one request where the node takes batches.
  const bind::BoundContract& contract = *wallet->Contract();
  bind::CallBatch batch(contract);
  auto iCount = batch.add("getTransactionCount", {true, true});
  auto iRecord = batch.add("transactions", {*id});
  StatusCalls status(batch, *id);
  batch.run();

  auto count = andThen(batch.result(iCount), unpackInteger);
  if (!count)
    return failWith(formatf("Failed to call GetTransactionCount: %v[%s]", count.error(), cli.contractAddress));
  if (*id >= *count)
    return failWith(formatf("TxID[%s] exceeds total number[%s] of transactions", idText, count->str()));
  auto record = andThen(batch.result(iRecord),
                        [&](const eth::AbiList& outputs) { return unpackTransactions(contract.abi(), outputs); });
  if (!record) return failWith(formatf("Failed to call GetConfirmations: %v[%s]", record.error(), cli.contractAddress));
  showSuccess(cli.out(), "Transaction ID %s basic information is as follows:", idText);
  jsonSet(cli, "id", jsonId(*id));
  jsonSet(cli, "destination", jsonAddress(record->Destination));
  jsonSet(cli, "value", jsonAmount(record->Value));
  jsonSet(cli, "data", jsonHex(record->Data));
  jsonSet(cli, "executed", record->Executed);
  std::string destination = record->Destination.checksum();
  if (destination == cli.contractAddress) {
    showSuccess(cli.out(), "Destination Address: %s (contract itself)", destination);
  } else {
    printJoined(cli.out(), "Destination Address: ", destination);
  }
  printJoined(cli.out(), "Value: ", getWeiAmountTextUnitByUnit(record->Value, unit));
  printStatus(cli, status.take(batch));
  printJoined(cli.out(), "Execution status:", record->Executed ? "Executed" : "Pending");
  showSuccess(cli.out(), "Data: 0x%s", eth::toHex(record->Data));
  // A token call is shown in the token's units, and value with call data is checked for code at
  // the destination: one more request, only for such calls.
  std::optional<TokenInfo> called;
  if (!record->Data.empty() && record->Destination != contract.address() &&
      (decodeTokenCall(record->Data) || record->Value > 0) && cli.client)
    if (auto read = readTokenInfo(*cli.client, record->Destination)) called = std::move(*read);
  showDataAuto(cli.out(), record->Data, "\t", called ? &*called : nullptr);
  printCallWarnings(cli.err(), callWarnings(contract.address(), record->Destination, record->Value, record->Data,
                                            called ? &*called : nullptr));
  return {};
}

/// The bytes of an eth_call answer.
Result<Bytes> callOutput(const Result<eth::Json>& answer) {
  return andThen(answer, [](const eth::Json& output) -> Result<Bytes> {
    if (!output.is_string()) return fail("invalid eth_call result: not a hex string");
    return eth::fromHex(output.get<std::string>());
  });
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
  return andThen(block, [](const eth::Json& b) -> Result<std::uint64_t> {
    if (!b.is_object() || !b.contains("timestamp")) return fail("invalid block: no timestamp");
    return eth::parseQuantity64(b["timestamp"]);
  });
}

/// Prints the wallet block. The balance, the constant calls and the latest block go to the node
/// in one request (one at a time where the node refuses batches or batching is switched off); the lines
/// are those of the queries made one after another.
Done showWalletInfo(CLIRecord& cli, const SimpleRegistry& wallet, const std::string& unit,
                    const std::vector<eth::Address>& tokens) {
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
  // The configured tokens: code, decimals, symbol and the wallet's balance of each.
  const std::size_t firstToken = calls.size();
  for (const eth::Address& token : tokens) {
    auto more = tokenInfoCalls(token, contract.address());
    calls.insert(calls.end(), more.begin(), more.end());
  }
  auto answers = cli.client->batchCall(eth::Context::background(), calls);
  auto result = [&](std::size_t i) -> Result<eth::AbiList> {
    if (!packed[i]) return std::unexpected(packed[i].error());
    return contract.finishCall(nullptr, methods[i], callOutput(answers[i + 1]));
  };
  bool failed = false;

  // A node that cannot be reached (or whose answer to the whole request is unusable) fails every
  // query with one and the same error: said once, not on each line.
  const bool oneFailure = !answers.empty() && !answers[0] &&
                          std::all_of(answers.begin(), answers.end(),
                                      [&](const auto& a) { return !a && a.error() == answers[0].error(); });
  if (oneFailure) return failWith("Node Error: ", answers[0].error());

  showSuccess(cli.out(), "The contract address(%s) basic information is as follows:", cli.contractAddress);
  jsonSet(cli, "contractAddress", jsonAddress(contract.address()));
  auto balance = andThen(answers[0], eth::parseQuantity);
  if (!balance) {
    showSuccess(cli.out(), "Balance: BalanceAt Error(%v)", balance.error());
    failed = true;
  } else {
    printJoined(cli.out(), "Balance: ", getWeiAmountTextUnitByUnit(BigInt(*balance), unit));
    jsonSet(cli, "balance", jsonAmount(BigInt(*balance)));
  }
  auto owners = andThen(result(0), unpackAddresses);
  if (!owners) {
    showSuccess(cli.out(), "Owners List: GetOwners Error(%v)", owners.error());
    failed = true;
  } else {
    printJoined(cli.out(), "Owners List: ");
    JsonValue list = JsonValue::array();
    for (const auto& o : *owners) {
      printJoined(cli.out(), "\t", o.checksum());
      list.push_back(jsonAddress(o));
    }
    jsonSet(cli, "owners", std::move(list));
  }
  auto required = andThen(result(1), unpackInteger);
  if (!required) {
    showSuccess(cli.out(), "The number of required confirmations: Required Error (%v)", required.error());
    failed = true;
  } else {
    printJoined(cli.out(), "The number of required confirmations: ", required->str());
    jsonSet(cli, "required", jsonId(*required));
  }
  auto amountLine = [&](std::size_t i, const char* label, const char* errorFormat, const char* key) {
    auto v = andThen(result(i), unpackInteger);
    if (!v) {
      showSuccess(cli.out(), errorFormat, v.error());
      failed = true;
    } else {
      printJoined(cli.out(), label, getWeiAmountTextUnitByUnit(*v, unit));
      jsonSet(cli, key, jsonAmount(*v));
    }
  };
  amountLine(2, "Daily Limit:", "Daily Limit: DailyLimit Error(%v)", "dailyLimit");
  amountLine(3, "\tToday Remaining Limit:", "\tToday Remaining Limit: CalcMaxWithdraw Error(%v)", "remainingToday");
  // spentToday keeps the last window's sum until the next payment opens a new window; what counts
  // (and what calcMaxWithdraw subtracts) is the window in force.
  auto spent = andThen(result(4), unpackInteger);
  Result<BigInt> lastDay = spent && *spent != 0 ? andThen(result(5), unpackInteger) : Result<BigInt>(BigInt(0));
  Result<std::uint64_t> now = spent && *spent != 0 ? blockTime(answers[latestBlock]) : Result<std::uint64_t>(0);
  if (!spent || !lastDay || !now) {
    const Error& e = !spent ? spent.error() : !lastDay ? lastDay.error() : now.error();
    showSuccess(cli.out(), "\tToday Spent Limit: SpentToday Error(%v)", e);
    failed = true;
  } else {
    const BigInt spentNow = spentInWindow(*spent, *lastDay, *now);
    printJoined(cli.out(), "\tToday Spent Limit:", getWeiAmountTextUnitByUnit(spentNow, unit));
    jsonSet(cli, "spentToday", jsonAmount(spentNow));
  }
  if (!tokens.empty()) {
    printJoined(cli.out(), "Tokens:");
    JsonValue list = JsonValue::array();
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      const std::size_t at = firstToken + i * (kTokenCalls + 1);
      const TokenInfo info = tokenInfoFrom(tokens[i], std::span(answers).subspan(at, kTokenCalls + 1));
      JsonValue entry = {{"token", jsonAddress(tokens[i])}};
      if (!info.balance || !info.complete()) {
        showSuccess(cli.out(), "\t%s: Token Error(%s)", tokens[i].checksum(),
                    !info.problem.empty() ? info.problem : std::string("it does not answer balanceOf()"));
        failed = true;
        continue;
      }
      printJoined(cli.out(), "\t" + tokens[i].checksum() + ":", tokenUnitsText(*info.balance, *info.decimals),
                  escapeControls(*info.symbol));
      entry["symbol"] = escapeControls(*info.symbol);
      entry["decimals"] = *info.decimals;
      entry["balance"] = jsonAmount(*info.balance);
      list.push_back(std::move(entry));
    }
    jsonSet(cli, "tokens", std::move(list));
  }
  if (failed) return failShown("some of the wallet's values could not be read (the reasons are on standard error)");
  return {};
}

}  // namespace

std::unique_ptr<Command> buildInfoCmd(CLIRecord& cli) {
  auto cmd = newCommand("info [transactionID] [-a contractAddress]",
                        "Show the basic info of contract wallet or a transaction ID", "", 0, true);
  cmd->MaxArgs = 1;
  cmd->WarnExtraArgs = true;
  cmd->Flags().String("unit", 'u', "", formatf("unit for value. %s.", AvailableUnits));
  addJsonFlag(*cmd);
  cmd->Run = reporting(cli, [&cli](Command& c, const Args& args) -> Done {
    jsonHoldText(cli);
    if (!args.empty()) return showTxInfo(cli, c, args[0]);
    const std::string unit = c.GetString("unit");
    if (auto accepted = unitAccepted(c, unit, "Unit(%s) for invalid. %s."); !accepted) return accepted;
    auto tokens = configuredTokens(cli.settings);
    if (!tokens) return failWith("Error:", tokens.error());
    auto wallet = walletOrUsage(cli, c);
    if (!wallet) return passOn(std::move(wallet));
    return showWalletInfo(cli, **wallet, unit, *tokens);
  });
  return cmd;
}

}  // namespace tallyvane

// The list command: one line per wallet transaction ID in a range.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "app/amounts.hpp"
#include "app/command_support.hpp"
#include "app/json_output.hpp"
#include "app/record.hpp"
#include "app/token_info.hpp"
#include "base/result_chain.hpp"
#include "bind/bind.hpp"
#include "commands/commands.hpp"
#include "eth/address.hpp"
#include "eth/hex.hpp"
#include "eth/rpc/client.hpp"
#include "term/print.hpp"
#include "wallet/binding.hpp"
#include "wallet/calldata_display.hpp"

namespace tallyvane {

/// IDs read and printed per round by `list`: two constant calls each, which the node client sends
/// as batches over a few connections. Rounds overlap: while one is in flight the next is built
/// and sent, so the node always has work, the first requests leave before the whole range is
/// encoded, and at most kListRoundsAhead rounds are held in memory.
constexpr std::int64_t kListIdsPerBatch = 1000;
constexpr std::size_t kListRoundsAhead = 2;
/// The most IDs `list` walks without an explicit --toindex: a wallet (or a node) claiming more
/// would keep the command asking for hours.
constexpr std::int64_t kListMaxIds = 10000;

namespace {

/// The lines of `list -v` under one ID: destination, value and the call decoded (`token` tells a
/// token call's units).
std::string detailLines(const eth::Address& wallet, const TallyvaneWithDailyLimitTransactions& record,
                        const TokenInfo* token) {
  std::string out = "\tDestination: " + record.Destination.checksum() +
                    (record.Destination == wallet ? " (the wallet itself)" : "") + "\n";
  out += "\tValue: " + getWeiAmountTextUnitByUnit(record.Value, "") + "\n";
  out += "\tData: 0x" + eth::toHex(record.Data) + "\n";
  out += describeCallData(record.Data, "\t\t", token);
  return out;
}

}  // namespace

std::unique_ptr<Command> buildTxListCmd(CLIRecord& cli) {
  auto cmd = newCommand("list [--pending] [--executed]", "List of transaction IDs in defined range",
                        "List of transaction IDs in defined range", 0, true);
  cmd->MaxArgs = 0;
  cmd->WarnExtraArgs = true;
  cmd->Flags().Int("fromindex", 0, 0, "Index start position of transaction array");
  cmd->Flags().Int("toindex", 0, 0, "Index end position of transaction array");
  cmd->Flags().Bool("pending", 0, false, "Only show pending transactions");
  cmd->Flags().Bool("executed", 0, false, "Only show executed transactions");
  cmd->Flags().Bool("verbose", 'v', false, "Show each transaction's destination, value and call, decoded");
  cmd->Flags().Bool("to-confirm", 0, false,
                    "Only show pending transactions that the sender (-f) has not confirmed: what waits for it");
  addJsonFlag(*cmd);
  cmd->Run = reporting(cli, [&cli](Command& c, const Args&) -> Done {
    jsonHoldText(cli);
    // In JSON mode the listed IDs, in the order of the lines.
    JsonValue* document = jsonDocument(cli);
    JsonValue listed = JsonValue::array();
    BigInt first = std::max<std::int64_t>(c.GetInt("fromindex"), 0);
    std::int64_t toIndex = c.GetInt("toindex");
    bool pending = c.GetBool("pending");
    bool executed = c.GetBool("executed");
    // What waits for the sender: pending, and not confirmed by it.
    const bool toConfirm = c.GetBool("to-confirm");
    if (toConfirm && executed) {
      return failWith("Error: --to-confirm lists pending transactions only, so it does not go with --executed")
          .withUsage(c);
    }
    bool showPending = pending || !executed;
    bool showExecuted = !toConfirm && (executed || !pending);
    std::optional<eth::Address> sender;
    if (toConfirm) {
      auto from = requireFrom(cli, c);
      if (!from) return passOn(std::move(from));
      sender = eth::parseAddress(*from).value_or(eth::Address{});
    }
    const bool verbose = c.GetBool("verbose");

    auto registry = cli.GetSimpleRegistry();
    if (!registry) return failWith("GetSimpleRegistry Error: ", registry.error()).withUsageJoined(c);
    const bind::BoundContract& contract = *(*registry)->Contract();
    // The count, and for --to-confirm whether the sender is an owner at all, in one request.
    Result<BigInt> count = fail("not asked");
    if (sender) {
      bind::CallBatch opening(contract);
      const std::size_t iCount = opening.add("transactionCount", {});
      const std::size_t iOwner = opening.add("isOwner", {*sender});
      opening.run();
      count = andThen(opening.result(iCount), unpackInteger);
      if (count) {
        auto owner = andThen(opening.result(iOwner), unpackBool);
        if (!owner) return failWith("IsOwner err: ", owner.error());
        if (!*owner) {
          return failWith(
              formatf("Error: %s is not an owner of the wallet, so no transaction waits for its "
                      "confirmation",
                      sender->checksum()));
        }
      }
    } else {
      count = (*registry)->TransactionCount(nullptr);
    }
    if (!count) return failWith("TransactionCount err: ", count.error());
    if (*count <= 0) {
      printJoined(cli.out(), "NO transaction ID");
      jsonSet(cli, "transactions", std::move(listed));
      return {};
    }
    BigInt end = *count;
    if (toIndex != 0 && BigInt(toIndex) <= *count) end = toIndex;
    const bool explicitEnd = c.Changed("toindex") && toIndex != 0;
    if (!explicitEnd && end - first > kListMaxIds) {
      return failWith(
          formatf("Error: the wallet reports %s transactions; list walks at most %d IDs unless the "
                  "range is given: use --fromindex and --toindex (for example --fromindex %s --toindex "
                  "%s)",
                  count->str(), kListMaxIds, first.str(), BigInt(first + kListMaxIds).str()));
    }

    bool printed = false;
    bool failed = false;
    struct Round {
      BigInt from;
      BigInt to;
      std::unique_ptr<bind::CallBatch> batch;
      std::future<void> done;
    };
    std::deque<Round> rounds;
    auto finish = [&](Round& round) {
      if (round.done.valid()) round.done.get();
      const bind::CallBatch& batch = *round.batch;
      const std::size_t stride = sender ? 3 : 2;
      std::size_t i = 0;
      std::string out;
      std::vector<std::string> warnings;
      // Under -v: the tokens that the round's calls go to, read in one more request.
      std::vector<TokenInfo> tokens;
      if (verbose && cli.client) {
        std::vector<eth::Address> called;
        for (std::size_t k = 1; k < batch.size(); k += stride) {
          auto r = andThen(batch.result(k),
                           [&](const eth::AbiList& outputs) { return unpackTransactions(contract.abi(), outputs); });
          if (r && decodeTokenCall(r->Data) && std::find(called.begin(), called.end(), r->Destination) == called.end())
            called.push_back(r->Destination);
        }
        std::vector<eth::BatchCall> calls;
        for (const auto& t : called) {
          auto more = tokenInfoCalls(t);
          calls.insert(calls.end(), more.begin(), more.end());
        }
        auto answers = calls.empty() ? std::vector<Result<eth::Json>>()
                                     : cli.client->batchCall(eth::Context::background(), calls);
        for (std::size_t k = 0; k < called.size() && answers.size() >= (k + 1) * kTokenCalls; ++k)
          tokens.push_back(tokenInfoFrom(called[k], std::span(answers).subspan(k * kTokenCalls, kTokenCalls)));
      }
      auto tokenOf = [&](const eth::Address& a) -> const TokenInfo* {
        for (const auto& t : tokens)
          if (t.address == a) return &t;
        return nullptr;
      };
      for (BigInt id = round.from; id < round.to; ++id, i += stride) {
        auto confirmed = andThen(batch.result(i), unpackBool);
        if (!confirmed) {
          out += formatf("%s IsConfirmed Error(%v)\n", id.str(), confirmed.error());
          failed = true;
          continue;
        }
        auto record = andThen(batch.result(i + 1),
                              [&](const eth::AbiList& outputs) { return unpackTransactions(contract.abi(), outputs); });
        if (!record) {
          out += formatf("%s Transactions Error(%v)\n", id.str(), record.error());
          failed = true;
          continue;
        }
        bool shown = record->Executed ? showExecuted : showPending;
        if (shown && sender) {
          auto bySender = andThen(batch.result(i + 2), unpackBool);
          if (!bySender) {
            out += formatf("%s Confirmations Error(%v)\n", id.str(), bySender.error());
            failed = true;
            continue;
          }
          shown = !*bySender;
        }
        std::string line = id.str() + (*confirmed ? " Confirmed" : " Unconfirmed");
        if (shown) {
          out += line + (record->Executed ? " Executed\n" : " Pending\n");
          if (verbose) {
            out += detailLines(contract.address(), *record, tokenOf(record->Destination));
            for (const std::string& w : callWarnings(contract.address(), record->Destination, record->Value,
                                                     record->Data, tokenOf(record->Destination)))
              warnings.push_back("ID " + id.str() + ": " + w);
          }
          printed = true;
          if (document != nullptr)
            listed.push_back({{"id", jsonId(id)}, {"confirmed", *confirmed}, {"executed", record->Executed}});
        }
      }
      cli.out() << out << std::flush;
      printCallWarnings(cli.err(), warnings);
    };
    for (BigInt chunk = first; chunk < end; chunk += kListIdsPerBatch) {
      BigInt chunkEnd = chunk + kListIdsPerBatch < end ? BigInt(chunk + kListIdsPerBatch) : end;
      auto batch = std::make_unique<bind::CallBatch>(contract);
      for (BigInt id = chunk; id < chunkEnd; ++id) {
        batch->add("isConfirmed", {id});
        batch->add("transactions", {id});
        if (sender) batch->add("confirmations", {id, *sender});
      }
      bind::CallBatch* sent = batch.get();
      Round& round = rounds.emplace_back(Round{chunk, chunkEnd, std::move(batch), {}});
      try {
        round.done = std::async(std::launch::async, [sent] { sent->run(); });
      } catch (const std::system_error&) {
        sent->run();  // no thread to spare: this round in turn
      }
      if (rounds.size() >= kListRoundsAhead) {
        finish(rounds.front());
        rounds.pop_front();
      }
    }
    for (; !rounds.empty(); rounds.pop_front()) finish(rounds.front());
    // IDs whose answers could not be read may be the ones asked for: that is not "no match".
    if (!printed && failed) {
      jsonSet(cli, "transactions", std::move(listed));
      return failWith(
          "Error: no transaction ID is listed: the node's answers for the IDs above could not be read, so whether "
          "any matches is not known");
    }
    if (!printed) printJoined(cli.out(), "NO matching transaction ID");
    jsonSet(cli, "transactions", std::move(listed));
    if (failed) return failShown("some transaction IDs could not be read (the reasons are on standard error)");
    return {};
  });
  return cmd;
}

}  // namespace tallyvane

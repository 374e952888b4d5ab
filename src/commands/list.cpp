// The list command: one line per wallet transaction ID in a range.
#include <cstdint>
#include <iostream>
#include <string>

#include "app/record.hpp"
#include "app/amounts.hpp"
#include "app/command_support.hpp"
#include "app/hints.hpp"
#include "app/node.hpp"
#include "app/signer.hpp"
#include "app/transaction_file.hpp"
#include "app/wallet_actions.hpp"
#include "base/decimal.hpp"
#include "base/text.hpp"
#include "bind/bind.hpp"
#include "eth/hex.hpp"
#include "eth/keccak.hpp"
#include "eth/rpc/client.hpp"
#include "term/print.hpp"
#include "wallet/binding.hpp"
#include "wallet/calldata.hpp"
#include "wallet/calldata_display.hpp"
#include "wallet/receipt.hpp"

namespace tallyvane {

/// IDs read and printed per round by `list`: two constant calls each, which the node client sends
/// as batches of 100 calls, eight of them in flight at a time.
constexpr std::int64_t kListIdsPerBatch = 2000;
/// The most IDs `list` walks without an explicit --toindex: a wallet (or a node) claiming more
/// would keep the command asking for hours.
constexpr std::int64_t kListMaxIds = 10000;

std::unique_ptr<Command> CLIRecord::buildTxListCmd() {
  auto cmd = newCommand("list [--pending] [--executed]", "List of transaction IDs in defined range",
                        "List of transaction IDs in defined range", 0, true);
  cmd->MaxArgs = 0;
  cmd->WarnExtraArgs = true;
  cmd->Flags().Int("fromindex", 0, 0, "Index start position of transaction array");
  cmd->Flags().Int("toindex", 0, 0, "Index end position of transaction array");
  cmd->Flags().Bool("pending", 0, false, "Only show pending transactions");
  cmd->Flags().Bool("executed", 0, false, "Only show executed transactions");
  cmd->Run = [this](Command& c, const Args&) {
    BigInt first = std::max<std::int64_t>(c.GetInt("fromindex"), 0);
    std::int64_t toIndex = c.GetInt("toindex");
    bool pending = c.GetBool("pending");
    bool executed = c.GetBool("executed");
    bool showPending = pending || !executed;
    bool showExecuted = executed || !pending;

    auto registry = GetSimpleRegistry();
    if (!registry) {
      printJoined("GetSimpleRegistry Error: ", registry.error());
      usageJoined(c);
      return failCommand();
    }
    auto count = (*registry)->TransactionCount(nullptr);
    if (!count) {
      printJoined("TransactionCount err: ", count.error());
      return failCommand();
    }
    if (*count <= 0) {
      printJoined("NO transaction ID");
      return;
    }
    BigInt end = *count;
    if (toIndex != 0 && BigInt(toIndex) <= *count) end = toIndex;
    const bool explicitEnd = c.Changed("toindex") && toIndex != 0;
    if (!explicitEnd && end - first > kListMaxIds) {
      std::cout << formatf("Error: the wallet reports %s transactions; list walks at most %d IDs unless the range is "
                           "given: use --fromindex and --toindex (for example --fromindex %s --toindex %s)\n",
                           count->str(), kListMaxIds, first.str(), BigInt(first + kListMaxIds).str())
                << std::flush;
      return failCommand();
    }

    const bind::BoundContract& contract = *(*registry)->Contract();
    bool printed = false;
    bool failed = false;
    for (BigInt chunk = first; chunk < end; chunk += kListIdsPerBatch) {
      BigInt chunkEnd = chunk + kListIdsPerBatch < end ? BigInt(chunk + kListIdsPerBatch) : end;
      bind::CallBatch batch(contract);
      for (BigInt id = chunk; id < chunkEnd; ++id) {
        batch.add("isConfirmed", {id});
        batch.add("transactions", {id});
      }
      batch.run();
      std::size_t i = 0;
      std::string out;
      for (BigInt id = chunk; id < chunkEnd; ++id, i += 2) {
        auto confirmedOut = batch.result(i);
        auto confirmed = confirmedOut ? unpackBool(*confirmedOut) : Result<bool>(std::unexpected(confirmedOut.error()));
        if (!confirmed) {
          out += formatf("%s IsConfirmed Error(%v)\n", id.str(), confirmed.error());
          failed = true;
          continue;
        }
        auto recordOut = batch.result(i + 1);
        auto record = recordOut ? unpackTransactions(contract.abi(), *recordOut)
                                : Result<TallyvaneWithDailyLimitTransactions>(std::unexpected(recordOut.error()));
        if (!record) {
          out += formatf("%s Transactions Error(%v)\n", id.str(), record.error());
          failed = true;
          continue;
        }
        std::string line = id.str() + (*confirmed ? " Confirmed" : " Unconfirmed");
        if (record->Executed ? showExecuted : showPending) {
          out += line + (record->Executed ? " Executed\n" : " Pending\n");
          printed = true;
        }
      }
      std::cout << out << std::flush;
    }
    if (!printed) printJoined("NO matching transaction ID");
    if (failed) failCommand();
  };
  return cmd;
}

}  // namespace tallyvane

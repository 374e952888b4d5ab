// The transaction commands: submit (pay), confirm, revoke, execute and list, and the operations
// of the record that send wallet transactions.
#include "cli/tx.hpp"

#include <algorithm>
#include <cstdint>
#include <iostream>

#include "bind/bind.hpp"
#include "cli/TallyvaneWithDailyLimit.hpp"
#include "cli/broadcast.hpp"
#include "cli/cli.hpp"
#include "eth/decimal.hpp"
#include "eth/hex.hpp"
#include "eth/keccak.hpp"

namespace tallyvane {

// ---- shared helpers --------------------------------------------------------------------------

std::optional<BigInt> parseTransactionID(std::string_view text) {
  auto id = ParseDecimal(text);
  // The bound keeps an accepted ID within the 32 bytes that idTopic writes and a contract argument
  // holds. It says nothing about whether the wallet has such a transaction; checkCountAndExecuted
  // tests that against the wallet's count.
  if (!id || *id > maxValue) return std::nullopt;
  return *id;
}

std::optional<std::string> configuredFrom() {
  // An unset sender and a malformed one both come back as none. A caller that wants to tell the
  // user about a malformed one must read the stored text again, as requireFrom does for
  // hintChecksum.
  std::string from = configStore().GetString(ConfigKeyFrom);
  if (from.empty() || !eth::isHexAddress(from)) return std::nullopt;
  return from;
}

void usageToStderr(Command& cmd) {
  // Standard output is flushed first so that an error message already printed there appears before
  // the usage text when both streams go to the same terminal.
  std::cout << std::flush;
  std::cerr << cmd.UsageString() << std::flush;
}

void unknownSubcommand(CLI& cli, Command& cmd, const std::vector<std::string>& args) {
  std::cout << std::flush;
  std::cerr << "Error: unknown command \"" << (args.empty() ? std::string() : args.front()) << "\" for \""
            << cmd.CommandPath() << "\"\n"
            << "Run '" << cmd.CommandPath() << " --help' for usage.\n"
            << std::flush;
  cli.failCommand();
}

void usageJoined(Command& cmd) { std::cout << cmd.UsageString() << '\n' << std::flush; }

std::optional<std::string> requireFrom(CLI& cli, Command& cmd) {
  auto from = configuredFrom();
  if (!from) {
    printJoined("Error: not set from address of owner");
    hintChecksum(configStore().GetString(ConfigKeyFrom));
    usageToStderr(cmd);
    printHint(kHintNoSender);
    cli.failCommand();
  }
  return from;
}

std::unique_ptr<Command> newCommand(std::string use, std::string shortText, std::string longText,
                                    std::size_t minArgs, bool plainUseLine) {
  auto cmd = std::make_unique<Command>();
  cmd->Use = std::move(use);
  cmd->Short = std::move(shortText);
  cmd->Long = std::move(longText);
  cmd->MinArgs = minArgs;
  cmd->DisableFlagsInUseLine = plainUseLine;
  return cmd;
}

std::shared_ptr<SimpleRegistry> openWallet(CLI& cli, std::string_view errorPrefix) {
  auto wallet = cli.GetSimpleRegistry();
  if (!wallet) {
    printJoined(errorPrefix, wallet.error());
    cli.failCommand();
    return nullptr;
  }
  return *wallet;
}

namespace {

std::string hashText(const eth::LegacyTx& tx) { return "0x" + eth::toHex(tx.hash()); }

std::string decimal(const BigInt& v) { return v.str(); }

/// The sender's address; `from` has passed the address test.
eth::Address fromAddress(std::string_view from) {
  auto a = eth::parseAddress(from);
  // Text that does not parse gives the zero address and no error, so the address test has to come
  // before this call. In this flow requireFrom does it, before the operation is started.
  return a ? *a : eth::Address{};
}

/// What the checks before a confirmation, revocation or execution learn about one wallet
/// transaction, asked in one batch of constant calls (one request where the node takes batches).
struct TxChecks {
  // Each answer starts as a failure. A check that reads an answer its command did not ask for
  // therefore gets the error "not asked" instead of a plausible false or zero.
  Result<BigInt> count = fail("not asked");
  Result<TallyvaneWithDailyLimitTransactions> record = fail("not asked");
  Result<bool> confirmed = fail("not asked");
  Result<bool> senderConfirmed = fail("not asked");
};

TxChecks askChecks(const SimpleRegistry& wallet, const BigInt& id, const std::optional<eth::Address>& sender,
                   bool wantConfirmed) {
  const auto& contract = *wallet.Contract();
  bind::CallBatch batch(contract);
  // The two flags ask for pending and executed transactions together, so the answer is the total
  // that bounds valid IDs. Each add returns the slot from which the answer is read once the batch
  // has run.
  auto iCount = batch.add("getTransactionCount", {true, true});
  auto iRecord = batch.add("transactions", {id});
  // Zero is only a filler here, and it is also the slot of the first call, the count. Both slots
  // must therefore be read under the same conditions under which they were assigned, as the two
  // tests after the run do.
  std::size_t iConfirmed = 0, iSender = 0;
  if (wantConfirmed) iConfirmed = batch.add("isConfirmed", {id});
  if (sender) iSender = batch.add("confirmations", {id, *sender});
  batch.run();
  TxChecks out;
  auto count = batch.result(iCount);
  // Errors are carried over answer by answer, so one failed call leaves the others usable and the
  // caller decides which failure to report first.
  out.count = count ? unpackInteger(*count) : std::unexpected(count.error());
  auto record = batch.result(iRecord);
  out.record = record ? unpackTransactions(contract.abi(), *record) : std::unexpected(record.error());
  if (wantConfirmed) {
    auto r = batch.result(iConfirmed);
    out.confirmed = r ? unpackBool(*r) : std::unexpected(r.error());
  }
  if (sender) {
    auto r = batch.result(iSender);
    out.senderConfirmed = r ? unpackBool(*r) : std::unexpected(r.error());
  }
  return out;
}

/// The count and executed checks shared by confirm, revoke and execute. False (after printing
/// and marking the failure) when the command must stop.
bool checkCountAndExecuted(CLI& cli, const TxChecks& checks, const BigInt& id) {
  if (!checks.count) {
    std::cout << formatf("Failed to call GetTransactionCount: %v[%s]\n", checks.count.error(), cli.contractAddress);
    cli.failCommand();
    return false;
  }
  // IDs start at zero, so with a count of 5 the last valid ID is 4 and 5 is refused. This comes
  // before the record is looked at, so an ID out of range is reported as such and not by whatever
  // the record query answered.
  if (id >= *checks.count) {
    std::cout << formatf("TxID[%s] exceeds total number[%s] of transactions\n", decimal(id), decimal(*checks.count));
    cli.failCommand();
    return false;
  }
  if (!checks.record) {
    printJoined("Transactions Error: ", checks.record.error());
    cli.failCommand();
    return false;
  }
  // An executed transaction is refused for all three commands, before their own checks run. A
  // transaction whose execution failed is not caught here as long as its record still says it is
  // not executed.
  if (checks.record->Executed) {
    std::cout << formatf("Transaction ID(%s) has been Executed\n", decimal(id));
    cli.failCommand();
    return false;
  }
  return true;
}

/// Which checks beyond the shared ones (count, record) a command asks for.
enum class Ask { Shared, Sender, ConfirmedAndSender };

/// A wallet transaction's operation as the binding sends it.
using IdSend = Result<eth::LegacyTx> (TallyvaneWithDailyLimitTransactor::*)(const bind::TransactOpts&,
                                                                             const BigInt&) const;

/// The body shared by confirm, revoke and execute: opens the wallet (`walletError` prefixes a
/// failure), asks the checks in one batch, runs the shared ones and then `check` (which prints
/// why it refuses and returns false), and sends. A refused gas estimate is an error like any
/// other: nothing was sent and nothing happened.
template <class Check>
void sendForId(CLI& cli, std::string_view from, const BigInt& id, std::string_view walletError, Ask ask,
               IdSend send, Check check) {
  auto wallet = openWallet(cli, walletError);
  if (!wallet) return;
  std::optional<eth::Address> sender;
  // The sender stays empty for Ask::Shared, which makes askChecks leave out the confirmations
  // call. Execution is not tied to the sender having confirmed.
  if (ask != Ask::Shared) sender = fromAddress(from);
  auto checks = askChecks(*wallet, id, sender, ask == Ask::ConfirmedAndSender);
  if (!checkCountAndExecuted(cli, checks, id)) return;
  // The callback has already printed its reason, so only the failure mark is added here. A
  // callback that returned false silently would end the command with no explanation.
  if (!check(checks)) {
    cli.failCommand();
    return;
  }
  // The sender's signing options are obtained after every check has passed, so a command that is
  // refused ends without unlocking the account.
  auto opts = cli.getTransactOpts(from);
  if (!opts) {
    printJoined("GetTransactOpts: ", opts.error());
    cli.failCommand();
    return;
  }
  // The member pointer is the one step in which the three commands send differently. It points
  // into the transactor class, so the wallet object must derive from that class for this call to
  // compile.
  auto tx = ((*wallet).*send)(*opts, id);
  if (!tx) {
    printJoined("SubmitTransaction error: ", tx.error());
    // The case is recognised by the start of the error text. If the wording changes where the gas
    // estimate is made, the error is still printed and marked, but this explanation silently
    // disappears.
    if (tx.error().message().starts_with("failed to estimate gas needed: ")) {
      std::cout << std::flush;
      std::cerr << "Nothing was sent: the node expects the wallet to refuse this call (is the sender an owner, and "
                   "does the wallet transaction still allow it?).\n"
                << std::flush;
    }
    cli.failCommand();
    return;
  }
  printJoined("Transaction hash is: ", hashText(*tx));
}

/// Topic 0 of a wallet event, from its signature.
const eth::Hash32& eventTopic(int which) {
  // Topic 0 is the hash of the exact signature text: parameter types only, with no names or
  // spaces. Any change to the string would stop the logs from matching. The static makes each hash
  // be computed once.
  static const eth::Hash32 execution = eth::keccak256(std::string_view("Execution(uint256)"));
  static const eth::Hash32 failure = eth::keccak256(std::string_view("ExecutionFailure(uint256)"));
  return which == 0 ? execution : failure;
}

/// A wallet transaction ID as an indexed event argument: 32 bytes, big-endian.
eth::Hash32 idTopic(const BigInt& id) {
  eth::Hash32 topic{};
  BigInt v = id;
  // Fills from the last byte backwards and stops when the value runs out, leaving the leading
  // bytes zero. For ID 258 (0x0102), topic[31] becomes 2, topic[30] becomes 1 and the other thirty
  // stay 0.
  for (std::size_t i = topic.size(); i-- > 0 && v > 0; v >>= 8) topic[i] = static_cast<std::uint8_t>(v & 0xff);
  return topic;
}

/// "1 more confirmation", "2 more confirmations".
std::string moreConfirmations(const BigInt& k) {
  return k.str() + (k == 1 ? " more confirmation" : " more confirmations");
}

}  // namespace

bool showWalletOutcome(const SimpleRegistry& wallet, const eth::Receipt& receipt, const BigInt& id) {
  const bind::BoundContract& contract = *wallet.Contract();
  // What the wallet did in this very transaction: its own events about this ID, from its own address.
  const eth::Hash32 idWord = idTopic(id);
  int done = -1;  // 0 executed, 1 execution failed
  for (const eth::Log& log : receipt.logs) {
    // A receipt can also hold logs of other contracts called in the same transaction, and wallet
    // events about other IDs. The size test must stay ahead of the topic comparison, since it
    // guards the reads of topics[1] here and topics[0] below. If several logs match, the last one
    // decides.
    if (log.address != contract.address() || log.topics.size() < 2 || log.topics[1] != idWord) continue;
    if (log.topics[0] == eventTopic(0)) done = 0;
    if (log.topics[0] == eventTopic(1)) done = 1;
  }
  if (done == 0) {
    printJoined("Outcome: executed");
    return true;
  }
  if (done == 1) {
    printJoined("Outcome: execution failed: the wallet's call to the destination failed, and the transaction stays "
                "pending");
    return false;
  }
  // Not executed: how many confirmations it still lacks, as of the block that holds the receipt.
  const std::string block = eth::blockTag(receipt.blockNumber);
  std::vector<eth::CallMsg> msgs;
  Result<Bytes> required = contract.packCall("required", {});
  Result<Bytes> count = contract.packCall("getConfirmationCount", {id});
  // The two messages are added together or not at all. A non-empty list therefore means that
  // answer 0 is the required number and answer 1 the confirmation count, which is how they are
  // read below.
  if (required && count) {
    msgs.push_back(contract.callMsg(nullptr, *required));
    msgs.push_back(contract.callMsg(nullptr, *count));
  }
  std::optional<BigInt> lacking;
  if (!msgs.empty()) {
    auto answers = contract.caller()->batchCallContract(eth::Context::background(), msgs, block);
    auto r = contract.finishCall(nullptr, "required", answers[0]);
    auto c = contract.finishCall(nullptr, "getConfirmationCount", answers[1]);
    auto rv = r ? unpackInteger(*r) : Result<BigInt>(std::unexpected(r.error()));
    auto cv = c ? unpackInteger(*c) : Result<BigInt>(std::unexpected(c.error()));
    // With 3 required and 1 given, 2 are lacking. With 3 given the result is 0, which means
    // confirmed but not executed; a surplus gives a negative number and the same message. If
    // either answer failed, the value stays empty.
    if (rv && cv) lacking = *rv - *cv;
  }
  // Failing to learn the number is not treated as a failure of the command: the wallet transaction
  // has been recorded by then, so a general line is printed and the result is still true.
  if (!lacking) {
    printJoined("Outcome: not executed yet; waiting for more confirmations");
  } else if (*lacking > 0) {
    printJoined("Outcome: waiting for " + moreConfirmations(*lacking));
  } else {
    printJoined("Outcome: confirmed but not executed; a confirming owner can execute it");
  }
  return true;
}

namespace {

/// The command of confirm, revoke and execute: one transaction ID, sent by the configured owner.
std::unique_ptr<Command> idCommand(CLI& cli, const char* use, const char* shortText, const char* longText,
                                   void (*op)(CLI&, std::string_view, const BigInt&)) {
  auto cmd = newCommand(use, shortText, longText, 1, true);
  cmd->MaxArgs = 1;
  // The command keeps a reference to the record, which must outlive it. The ID is parsed before
  // the sender is looked up, so a mistyped ID is reported even when no sender is configured.
  cmd->Run = [&cli, op](Command& c, const Args& args) {
    auto id = parseTransactionID(args.empty() ? std::string() : args[0]);
    if (!id) {
      printJoined("transactionId Error");
      cli.failCommand();
      return;
    }
    auto from = requireFrom(cli, c);
    if (!from) return;
    op(cli, *from, *id);
  };
  return cmd;
}

}  // namespace

// ---- operations ------------------------------------------------------------------------------

void SubmitTransaction(CLI& cli, std::string_view from, const eth::Address& destination, const BigInt& value,
                       const Bytes& data, bind::TransactOpts* unlocked) {
  // Options passed in are moved from, so the caller must not use them again. Without them the
  // sender is unlocked here, before the wallet is opened; sendForId does these two steps in the
  // opposite order.
  auto opts = unlocked != nullptr ? Result<bind::TransactOpts>(std::move(*unlocked)) : cli.getTransactOpts(from);
  if (!opts) {
    printJoined("GetTransactOpts: ", opts.error());
    cli.failCommand();
    return;
  }
  auto wallet = openWallet(cli);
  if (!wallet) return;
  auto tx = wallet->SubmitTransaction(*opts, destination, value, data);
  if (!tx) {
    printJoined("SubmitTransaction error: ", tx.error());
    cli.failCommand();
    return;
  }
  // The hash is printed before the wait, which can last indefinitely, so a user who interrupts the
  // command can still look the transaction up.
  printJoined("Transaction hash is: ", hashText(*tx));
  printJoined("Waiting for transaction receipt to get your transferID...");
  auto receipt = bind::WaitMined(eth::Context::background(), *bind::NewRpcBackend(cli.client), *tx);
  if (!receipt) {
    printJoined("WaitMined error: ", receipt.error());
    cli.failCommand();
    return;
  }
  const eth::Address& walletAddress = wallet->Contract()->address();
  if (!showSubmitID(&*receipt, walletAddress)) {
    // The status is optional. A receipt without one cannot be called reverted, so it takes the
    // other branch, which tells the user to look the ID up by hash.
    if (receipt->status && *receipt->status == 0) {
      // Reverted: there is no ID to look up later.
      printJoined(formatf("Transaction %s was mined but failed (status 0): the wallet recorded nothing.",
                          hashText(*tx)));
    } else {
      printJoined("No transferID get, please use transaction hash to get it later");
    }
    cli.failCommand();
    return;
  }
  // The ID is dereferenced without a test because showSubmitID has just succeeded for the same
  // receipt and wallet address. The two functions must keep agreeing on when an ID is present. A
  // failed execution marks the command as failed even though the submission itself was recorded.
  if (!showWalletOutcome(*wallet, *receipt, *submittedID(*receipt, walletAddress))) cli.failCommand();
}

void ConfirmTransaction(CLI& cli, std::string_view from, const BigInt& id) {
  sendForId(cli, from, id, "ConfirmTransaction Error: ", Ask::ConfirmedAndSender,
            &TallyvaneWithDailyLimitTransactor::ConfirmTransaction,
            [&](const TxChecks& checks) {
              if (!checks.confirmed) {
                printJoined("IsConfirmed Error: ", checks.confirmed.error());
                return false;
              }
              // The transaction as a whole is tested before the sender's own confirmation. Once
              // the wallet reports it confirmed, a further confirmation is refused here even from
              // an owner who has not given one.
              if (*checks.confirmed) {
                std::cout << formatf("Transaction ID(%s) has been Confirmed\n", decimal(id));
                return false;
              }
              if (!checks.senderConfirmed) {
                printJoined("Confirmations Error: ", checks.senderConfirmed.error());
                return false;
              }
              if (*checks.senderConfirmed) {
                std::cout << formatf("Address[%s] has confirmated transaction ID(%s)\n", from, decimal(id));
                return false;
              }
              return true;
            });
}

void RevokeConfirmation(CLI& cli, std::string_view from, const BigInt& id) {
  // Ask::Sender leaves the wallet-wide confirmed answer at "not asked", so the check below may
  // read the sender's confirmation but not that one.
  sendForId(cli, from, id, "GetSimpleRegistry Error: ", Ask::Sender,
            &TallyvaneWithDailyLimitTransactor::RevokeConfirmation, [&](const TxChecks& checks) {
              if (!checks.senderConfirmed) {
                printJoined("Confirmations Error: ", checks.senderConfirmed.error());
                return false;
              }
              if (!*checks.senderConfirmed) {
                std::cout << formatf("Address[%s] NOT confirmate transaction ID(%s)\n", from, decimal(id));
                return false;
              }
              return true;
            });
}

void ExecuteTransaction(CLI& cli, std::string_view from, const BigInt& id) {
  // No confirmation state is queried, so a transaction that lacks confirmations passes this stage.
  // Whether it can run is left to the gas estimate and the wallet, and a refused estimate is
  // reported by sendForId.
  sendForId(cli, from, id, "GetSimpleRegistry Error: ", Ask::Shared,
            &TallyvaneWithDailyLimitTransactor::ExecuteTransaction,
            [](const TxChecks&) { return true; });
}

// ---- commands --------------------------------------------------------------------------------

std::unique_ptr<Command> CLI::buildTxSubmitCmd() {
  auto cmd = newCommand("submit <amount> <-t target> [-u ORL,WEI] [-f source]",
                        "Submit a transaction, pay amount in unit to target address",
                        "Allows an owner to submit and confirm a transaction", 1, true);
  cmd->Aliases = {"pay"};
  cmd->MaxArgs = 1;
  cmd->Flags().String("to", 't', "", "target account address or name");
  cmd->Flags().String("unit", 'u', "ORL", formatf("unit for pay amount. %s.", AvailableUnits));
  cmd->Flags().String("data", 0, "", "custom data message (use quotes if there are spaces)");
  cmd->MarkFlagRequired("to");
  cmd->Run = [this](Command& c, const Args& args) {
    auto refuse = [&] {
      usageToStderr(c);
      failCommand();
    };
    std::string unit = c.GetString("unit");
    // The unit is checked before the amount because getAmountWei needs it to scale the number to
    // WEI. Each refusal in this command prints its own reason first, then the usage text and the
    // failure mark.
    if (!stringInSlice(unit, DenominationList)) {
      std::cout << formatf("Unit(%s) for amount error. %s.\n", unit, AvailableUnits);
      return refuse();
    }
    auto amount = getAmountWei(args[0], unit);
    if (!amount) {
      printJoined("Get amount error:", amount.error());
      return refuse();
    }
    auto from = configuredFrom();
    if (!from) {
      printJoined("Error: not set from address of owner");
      refuse();
      return printHint(kHintNoSender);
    }
    // The target must be a whole address: a short or garbled text would pay another account.
    std::string to = c.GetString("to");
    auto target = eth::isHexAddress(to) ? eth::parseAddress(to) : fail("illegal");
    if (!target) {
      std::cout << formatf("Error: target address(%s) illegal\n", to);
      hintChecksum(to);
      return refuse();
    }
    std::string data = c.GetString("data");
    // The message is sent as the bytes of the typed text and is not decoded as hexadecimal: "0xab"
    // becomes the four bytes 30 78 61 62, not the single byte ab.
    SubmitTransaction(*this, *from, *target, *amount, Bytes(data.begin(), data.end()));
  };
  return cmd;
}

std::unique_ptr<Command> CLI::buildTxConfirmCmd() {
  return idCommand(*this, "confirm <transactionId>", "Confirm transactionId",
                   "Allows an owner to confirm a transaction", ConfirmTransaction);
}

std::unique_ptr<Command> CLI::buildTxRevokeCmd() {
  return idCommand(*this, "revoke <transactionId>", "Revoke transactionId",
                   "Allows an owner to revoke a confirmation for a transaction", RevokeConfirmation);
}

std::unique_ptr<Command> CLI::buildTxExecuteCmd() {
  return idCommand(*this, "execute <transactionId>", "Execute transactionId",
                   "Allows anyone to execute a confirmed transaction", ExecuteTransaction);
}

/// IDs read and printed per round by `list`: two constant calls each, which the node client sends
/// as batches of 100 calls, eight of them in flight at a time.
constexpr std::int64_t kListIdsPerBatch = 2000;
/// The most IDs `list` walks without an explicit --toindex: a wallet (or a node) claiming more
/// would keep the command asking for hours.
constexpr std::int64_t kListMaxIds = 10000;

std::unique_ptr<Command> CLI::buildTxListCmd() {
  auto cmd = newCommand("list [--pending] [--executed]", "List of transaction IDs in defined range",
                        "List of transaction IDs in defined range", 0, true);
  cmd->MaxArgs = 0;
  cmd->WarnExtraArgs = true;
  cmd->Flags().Int("fromindex", 0, 0, "Index start position of transaction array");
  cmd->Flags().Int("toindex", 0, 0, "Index end position of transaction array");
  cmd->Flags().Bool("pending", 0, false, "Only show pending transactions");
  cmd->Flags().Bool("executed", 0, false, "Only show executed transactions");
  cmd->Run = [this](Command& c, const Args&) {
    // A negative start is raised to 0, the first ID.
    BigInt first = std::max<std::int64_t>(c.GetInt("fromindex"), 0);
    std::int64_t toIndex = c.GetInt("toindex");
    bool pending = c.GetBool("pending");
    bool executed = c.GetBool("executed");
    // Each flag switches its own kind on, and giving neither means both. With --pending alone,
    // showPending is true and showExecuted false; with both flags or none, both are true.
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
    // A wallet without transactions is a normal answer, so the command ends here without the
    // failure mark.
    if (*count <= 0) {
      printJoined("NO transaction ID");
      return;
    }
    BigInt end = *count;
    // The end is exclusive: --toindex 10 stops after ID 9. Zero, the default, and a value beyond
    // the count both leave the end at the count.
    if (toIndex != 0 && BigInt(toIndex) <= *count) end = toIndex;
    // A typed --toindex 0 counts as not given, so the limit still applies to it. A value beyond
    // the count does count as given and lifts the limit, although the walk then ends at the count.
    const bool explicitEnd = c.Changed("toindex") && toIndex != 0;
    // The limit applies to the distance, not to the count. With 25000 transactions a start at 0 is
    // refused and 0 to 10000 suggested, while a start at 15000 leaves exactly 10000 IDs and goes
    // ahead.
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
    // For IDs 0 to 4499 the rounds are 0 to 1999, 2000 to 3999 and 4000 to 4499. A start at or
    // past the end runs no round and falls through to the "NO matching" line.
    for (BigInt chunk = first; chunk < end; chunk += kListIdsPerBatch) {
      BigInt chunkEnd = chunk + kListIdsPerBatch < end ? BigInt(chunk + kListIdsPerBatch) : end;
      bind::CallBatch batch(contract);
      for (BigInt id = chunk; id < chunkEnd; ++id) {
        // Two calls are added per ID, in this order, and the slots returned are not kept. The loop
        // below finds the answers by position, so adding or reordering a call here means changing
        // its step and offsets too.
        batch.add("isConfirmed", {id});
        batch.add("transactions", {id});
      }
      batch.run();
      std::size_t i = 0;
      std::string out;
      // The slot restarts at 0 in each round: in the round that begins at 2000, ID 2003 has its
      // answers in slots 6 and 7. The step belongs in the loop header so that the continue
      // statements for failed answers also skip both slots.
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
      // Writing after each round shows results while a long list is still being read, and keeps
      // what was already fetched if the command is interrupted.
      std::cout << out << std::flush;
    }
    // Error lines do not count as printed, so a list in which no ID could be read ends with this
    // line as well as the failure mark. One unreadable ID fails the command but does not stop the
    // others from being listed.
    if (!printed) printJoined("NO matching transaction ID");
    if (failed) failCommand();
  };
  return cmd;
}

}  // namespace tallyvane

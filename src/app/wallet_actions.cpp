// The operations on the wallet that several commands share: submitting, confirming, revoking and
// executing wallet transactions, what the wallet did with one, and the owner queries.
#include "app/wallet_actions.hpp"

#include <algorithm>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/amounts.hpp"
#include "app/command_support.hpp"
#include "app/fees.hpp"
#include "app/json_output.hpp"
#include "app/record.hpp"
#include "app/signer.hpp"
#include "app/token_info.hpp"
#include "app/waiting.hpp"
#include "base/result_chain.hpp"
#include "bind/bind.hpp"
#include "eth/hex.hpp"
#include "eth/rpc/client.hpp"
#include "term/print.hpp"
#include "wallet/binding.hpp"
#include "wallet/calldata.hpp"
#include "wallet/calldata_display.hpp"
#include "wallet/receipt.hpp"
#include "wallet/receipt_events.hpp"

namespace tallyvane {

namespace {

/// The outcome line of a wallet transaction whose execution failed: a report line and the
/// command's failure both.
constexpr std::string_view kExecutionFailedLine =
    "Outcome: execution failed: the wallet's call to the destination failed, and the transaction stays pending";

std::string hashText(const eth::LegacyTx& tx) { return "0x" + eth::toHex(tx.hash()); }

std::string decimal(const BigInt& v) { return v.str(); }

/// The sender's address; `from` has passed the address test.
eth::Address fromAddress(std::string_view from) {
  auto a = eth::parseAddress(from);
  return a ? *a : eth::Address{};
}

/// What the checks before a confirmation, revocation or execution learn about one wallet
/// transaction, asked in one batch of constant calls (one request where the node takes batches).
struct TxChecks {
  Result<BigInt> count = fail("not asked");
  Result<TallyvaneWithDailyLimitTransactions> record = fail("not asked");
  Result<bool> confirmed = fail("not asked");
  Result<bool> senderConfirmed = fail("not asked");
  Result<std::vector<eth::Address>> confirmedBy = fail("not asked");
  Result<BigInt> required = fail("not asked");
};

/// Where the checks of one wallet transaction are in their batch.
struct TxCheckCalls {
  std::size_t count = 0, record = 0;
  std::optional<std::size_t> confirmed, sender, confirmedBy, required;
};

TxCheckCalls addChecks(bind::CallBatch& batch, const BigInt& id, const std::optional<eth::Address>& sender,
                       bool wantConfirmed, bool wantShown) {
  TxCheckCalls at;
  at.count = batch.add("getTransactionCount", {true, true});
  at.record = batch.add("transactions", {id});
  if (wantConfirmed) at.confirmed = batch.add("isConfirmed", {id});
  if (sender) at.sender = batch.add("confirmations", {id, *sender});
  if (wantShown) {
    at.confirmedBy = batch.add("getConfirmations", {id});
    at.required = batch.add("required", {});
  }
  return at;
}

TxChecks readChecks(const bind::CallBatch& batch, const TxCheckCalls& at, const bind::BoundContract& contract) {
  TxChecks out;
  out.count = andThen(batch.result(at.count), unpackInteger);
  out.record = andThen(batch.result(at.record),
                       [&](const eth::AbiList& outputs) { return unpackTransactions(contract.abi(), outputs); });
  if (at.confirmed) out.confirmed = andThen(batch.result(*at.confirmed), unpackBool);
  if (at.sender) out.senderConfirmed = andThen(batch.result(*at.sender), unpackBool);
  if (at.confirmedBy) out.confirmedBy = andThen(batch.result(*at.confirmedBy), unpackAddresses);
  if (at.required) out.required = andThen(batch.result(*at.required), unpackInteger);
  return out;
}

/// Puts the calls of `batch` among the questions of the transaction `opts` make, and has
/// `decide` read their answers before anything else is taken from the node's (and so before
/// anything is signed or a passphrase asked): a command's checks cost no request of their own.
/// `refusal` receives the failure when `decide` stopped the transaction: the send's own error then
/// says no more than that. `batch`, `decide` and `refusal` outlive the send.
void checkWithTransaction(const SimpleRegistry& wallet, bind::TransactOpts& opts, bind::CallBatch& batch,
                          const std::function<Done()>& decide, std::optional<Failure>& refusal) {
  opts.checkCalls = batch.messages();
  opts.check = [&wallet, &batch, &decide, &refusal, msgs = opts.checkCalls](const bind::TxFacts& facts) -> Status {
    // A backend that asks nothing ahead: the calls go on their own.
    batch.take(facts.calls ? *facts.calls
                           : wallet.Contract()->caller()->batchCallContract(eth::Context(), msgs, eth::kLatest));
    auto decided = decide();
    if (decided) return {};
    refusal = std::move(decided.error());
    return fail("stopped by the command's own check");
  };
}

/// The sender's signing options for a send with a check (`decide` over `batch`, not asked yet).
/// When they cannot be had, the check is asked on its own (it comes first): its failure, or else
/// "GetTransactOpts: " with the reason.
Failable<bind::TransactOpts> optsAfterCheck(CLIRecord& cli, std::string_view from, bind::CallBatch& batch,
                                            const std::function<Done()>& decide) {
  auto opts = cli.getTransactOpts(from);
  if (opts) return std::move(*opts);
  batch.run();
  if (auto decided = decide(); !decided) return passOn(std::move(decided));
  return failWith("GetTransactOpts: ", opts.error());
}

/// `openWallet`, for a send whose key may still be being derived (`TransactOpts::ready`): when the
/// wallet cannot be opened, the key is waited for first, and a failed unlock is what is reported,
/// as when the key was derived before the wallet was opened.
Failable<std::shared_ptr<SimpleRegistry>> openWalletFor(CLIRecord& cli, const bind::TransactOpts& opts) {
  const std::string& at = cli.contractAddress;
  const bool opens = cli.simpleRegistry ||
                     (cli.client && !at.empty() && !eth::hasWrongChecksum(at) && eth::isHexAddress(at));
  if (!opens && opts.ready) {
    if (auto unlocked = opts.ready(); !unlocked) return failWith("GetTransactOpts: ", unlocked.error());
  }
  return openWallet(cli);
}

/// Shows wallet transaction `id` as it stands before an owner signs for it: destination, value,
/// the call decoded (a token call in the token's units when the token answers), the confirmations
/// so far, and on standard error what deserves a second look. The refusal when its call data
/// cannot be shown in full: nothing is then signed for it.
Done showPending(CLIRecord& cli, const SimpleRegistry& wallet, const BigInt& id, const TxChecks& checks) {
  const TallyvaneWithDailyLimitTransactions& tx = *checks.record;
  if (auto shown = decodeCallForDisplay(tx.Data); !shown) {
    return failWith(
        formatf("Error: wallet transaction ID(%s) carries call data that cannot be shown in full: %s; "
                "nothing was signed",
                decimal(id), shown.error().message()));
  }
  const eth::Address& walletAddress = wallet.Contract()->address();
  // What the destination is, when the call needs it: a token's units, or whether code is there.
  std::optional<TokenInfo> destination;
  if (!tx.Data.empty() && tx.Destination != walletAddress && (decodeTokenCall(tx.Data) || tx.Value > 0) && cli.client)
    if (auto read = readTokenInfo(*cli.client, tx.Destination)) destination = std::move(*read);
  printJoined(cli.out(), formatf("Wallet transaction ID(%s):", decimal(id)));
  printJoined(cli.out(), "\tDestination:",
              tx.Destination.checksum() + (tx.Destination == walletAddress ? " (the wallet itself)" : ""));
  printJoined(cli.out(), "\tValue:", getWeiAmountTextUnitByUnit(tx.Value, ""));
  printJoined(cli.out(), "\tData:", "0x" + eth::toHex(tx.Data));
  cli.out() << describeCallData(tx.Data, "\t\t", destination ? &*destination : nullptr);
  if (checks.confirmedBy && checks.required) {
    std::string who;
    for (const auto& owner : *checks.confirmedBy) who += (who.empty() ? " (" : ", ") + owner.checksum();
    if (!who.empty()) who += ")";
    printJoined(cli.out(), formatf("\tConfirmations: %d of %s required%s", checks.confirmedBy->size(),
                                   checks.required->str(), who));
  }
  jsonSet(cli, "destination", jsonAddress(tx.Destination));
  jsonSet(cli, "value", jsonAmount(tx.Value));
  jsonSet(cli, "data", jsonHex(tx.Data));
  printCallWarnings(
      cli.err(), callWarnings(walletAddress, tx.Destination, tx.Value, tx.Data, destination ? &*destination : nullptr));
  return {};
}

/// The count and executed checks shared by confirm, revoke and execute: the failure when the
/// command must stop.
Done checkCountAndExecuted(const CLIRecord& cli, const TxChecks& checks, const BigInt& id) {
  if (!checks.count)
    return failText(formatf("Failed to call GetTransactionCount: %v[%s]\n", checks.count.error(), cli.contractAddress));
  if (id >= *checks.count)
    return failText(
        formatf("TxID[%s] exceeds total number[%s] of transactions\n", decimal(id), decimal(*checks.count)));
  if (!checks.record) return failWith("Transactions Error: ", checks.record.error());
  if (checks.record->Executed) return failText(formatf("Transaction ID(%s) has been Executed\n", decimal(id)));
  return {};
}

/// Which checks beyond the shared ones (count, record) a command asks for.
enum class Ask { Shared, Sender, ConfirmedAndSender };

/// A wallet transaction's operation as the binding sends it.
using IdSend = Result<eth::LegacyTx> (TallyvaneWithDailyLimitTransactor::*)(const bind::TransactOpts&,
                                                                            const BigInt&) const;

/// After sending `tx`: waits for its receipt as the command's flags ask, first printing
/// `waitingLine`. None when there is nothing more to learn under --no-wait (said); the failure
/// when the wait ran out of time or failed.
Failable<std::optional<eth::Receipt>> awaitReceipt(CLIRecord& cli, const eth::LegacyTx& tx,
                                                   std::string_view waitingLine) {
  const WaitChoice wait = waitChoice(cli);
  if (wait.noWait) {
    reportNotWaiting(cli.out(), hashText(tx));
    return std::nullopt;
  }
  printJoined(cli.out(), waitingLine);
  const eth::Context waiting = waitContext(wait);
  auto receipt = waitMined(waiting, *cli.client, tx, wait.limits);
  if (!receipt && wait.timeout && waitTimedOut(waiting)) return timedOut(hashText(tx), *wait.timeout);
  if (!receipt)
    return failWith("WaitMined error: ", receipt.error())
        .withHint("look it up later with `" + receiptLookup(hashText(tx)) + "`");
  return std::move(*receipt);
}

/// A receipt with status 0: the wallet reverted the call and recorded nothing. The failure that
/// says so.
Done checkNotReverted(CLIRecord& cli, const eth::Receipt& receipt, const eth::LegacyTx& tx) {
  if (!receipt.status || *receipt.status != 0) return {};
  jsonSet(cli, "outcome", "failed");
  return failWith(
      formatf("Transaction %s was mined but failed (status 0): the wallet recorded nothing.", hashText(tx)));
}

/// Whether the wallet logged an event of `kind` by owner `sender` about wallet transaction `id`.
bool walletLogged(const std::vector<WalletLogEvent>& events, WalletLogEvent::Kind kind, const BigInt& id,
                  const eth::Address& sender) {
  return std::any_of(events.begin(), events.end(), [&](const WalletLogEvent& e) {
    return e.kind == kind && e.transferId == id && e.account == sender;
  });
}

/// The body shared by confirm, revoke and execute: opens the wallet (`walletError` prefixes a
/// failure), asks the checks in one batch, runs the shared ones and then `check` (which gives the
/// failure of a refusal), sends, waits for the receipt (unless told not to) and has `report` say
/// what the wallet did from the receipt of a transaction that did not revert. A refused gas
/// estimate is an error like any other: nothing was sent and nothing happened.
template <class Report, class Check>
Done sendForId(CLIRecord& cli, std::string_view from, const BigInt& id, std::string_view walletError, Ask ask,
               IdSend send, Report report, Check check, bool show = false) {
  auto opened = openWallet(cli, walletError);
  if (!opened) return passOn(std::move(opened));
  const std::shared_ptr<SimpleRegistry>& wallet = *opened;
  std::optional<eth::Address> sender;
  if (ask != Ask::Shared) sender = fromAddress(from);
  bind::CallBatch batch(*wallet->Contract());
  const TxCheckCalls at = addChecks(batch, id, sender, ask == Ask::ConfirmedAndSender, show);
  const std::function<Done()> decide = [&]() -> Done {
    const TxChecks checks = readChecks(batch, at, *wallet->Contract());
    if (auto shared = checkCountAndExecuted(cli, checks, id); !shared) return shared;
    if (auto own = check(checks); !own) return own;
    if (show) return showPending(cli, *wallet, id, checks);
    return {};
  };
  auto opts = optsAfterCheck(cli, from, batch, decide);
  if (!opts) return passOn(std::move(opts));
  std::optional<Failure> refusal;
  checkWithTransaction(*wallet, *opts, batch, decide, refusal);
  auto tx = ((*wallet).*send)(*opts, id);
  if (!tx) {
    if (refusal) return Failed(std::move(*refusal));
    return failWith(sendFailureLabel(tx.error(), "SubmitTransaction error: "), tx.error())
        .thenPrint([&](std::ostream& err) {
          hintNodeRefusal(err, tx.error());
          if (tx.error().message().starts_with("failed to estimate gas needed: ")) {
            err << "Nothing was sent: the node expects the wallet to refuse this call (is the sender an owner, and "
                   "does the wallet transaction still allow it?).\n";
          }
        });
  }
  printJoined(cli.out(), "Transaction hash is: ", hashText(*tx));
  jsonSet(cli, "hash", hashText(*tx));
  jsonSet(cli, "transferId", jsonId(id));
  jsonSet(cli, "outcome", "sent");
  auto receipt = awaitReceipt(cli, *tx, "Waiting for transaction receipt to see what the wallet did...");
  if (!receipt) return passOn(std::move(receipt));
  if (!*receipt) return {};
  if (auto mined = checkNotReverted(cli, **receipt, *tx); !mined) return mined;
  return report(*wallet, **receipt, opts->from);
}

/// "1 more confirmation", "2 more confirmations".
std::string moreConfirmations(const BigInt& k) {
  return k.str() + (k == 1 ? " more confirmation" : " more confirmations");
}

}  // namespace

WalletOutcome showWalletOutcome(const SimpleRegistry& wallet, const eth::Receipt& receipt, const BigInt& id,
                                CLIRecord& cli) {
  const bind::BoundContract& contract = *wallet.Contract();
  auto outcome = [&cli](const char* what, const std::optional<BigInt>& needed = std::nullopt) {
    jsonSet(cli, "outcome", what);
    if (needed) jsonSet(cli, "confirmationsNeeded", jsonId(*needed));
  };
  // What the wallet did in this very transaction: its last word on executing this ID.
  std::optional<WalletLogEvent::Kind> done;
  for (const WalletLogEvent& event : walletEvents(receipt, contract.address())) {
    if (event.transferId != id) continue;
    if (event.kind == WalletLogEvent::Kind::Execution || event.kind == WalletLogEvent::Kind::ExecutionFailure)
      done = event.kind;
  }
  if (done == WalletLogEvent::Kind::Execution) {
    printJoined(cli.out(), "Outcome: executed");
    outcome("executed");
    return WalletOutcome::Executed;
  }
  if (done == WalletLogEvent::Kind::ExecutionFailure) {
    outcome("executionFailed");
    printJoined(cli.out(), kExecutionFailedLine);
    return WalletOutcome::ExecutionFailed;
  }
  // Not executed: how many confirmations it still lacks, as of the block that holds the receipt.
  const std::string block = eth::blockTag(receipt.blockNumber);
  std::vector<eth::CallMsg> msgs;
  Result<Bytes> required = contract.packCall("required", {});
  Result<Bytes> count = contract.packCall("getConfirmationCount", {id});
  if (required && count) {
    msgs.push_back(contract.callMsg(nullptr, *required));
    msgs.push_back(contract.callMsg(nullptr, *count));
  }
  std::optional<BigInt> lacking;
  if (!msgs.empty()) {
    auto answers = contract.caller()->batchCallContract(eth::Context::background(), msgs, block);
    auto r = andThen(contract.finishCall(nullptr, "required", answers[0]), unpackInteger);
    auto c = andThen(contract.finishCall(nullptr, "getConfirmationCount", answers[1]), unpackInteger);
    if (r && c) lacking = *r - *c;
  }
  if (!lacking) {
    printJoined(cli.out(), "Outcome: not executed yet; waiting for more confirmations");
    outcome("pending");
  } else if (*lacking > 0) {
    printJoined(cli.out(), "Outcome: waiting for " + moreConfirmations(*lacking));
    outcome("pending", lacking);
  } else {
    printJoined(cli.out(), "Outcome: confirmed but not executed; a confirming owner can execute it");
    outcome("confirmed", BigInt(0));
  }
  return WalletOutcome::NotExecuted;
}

// ---- operations ------------------------------------------------------------------------------

Done SubmitTransaction(CLIRecord& cli, std::string_view from, const eth::Address& destination, const BigInt& value,
                       const Bytes& data, bind::TransactOpts* unlocked, const WalletCheck* check) {
  std::optional<bind::CallBatch> batch;
  std::function<Done()> decide;
  if (check != nullptr) {
    batch.emplace(*check->wallet->Contract());
    check->add(*batch);
    decide = [&] { return check->decide(*batch); };
  }
  std::optional<bind::TransactOpts> opts;
  if (unlocked != nullptr) {
    opts = std::move(*unlocked);
  } else if (batch) {
    auto made = optsAfterCheck(cli, from, *batch, decide);
    if (!made) return passOn(std::move(made));
    opts = std::move(*made);
  } else if (auto made = cli.getTransactOpts(from)) {
    opts = std::move(*made);
  } else {
    return failWith("GetTransactOpts: ", made.error());
  }
  auto opened = openWalletFor(cli, *opts);
  if (!opened) return passOn(std::move(opened));
  const std::shared_ptr<SimpleRegistry>& wallet = *opened;
  std::optional<Failure> refusal;
  if (batch) checkWithTransaction(*check->wallet, *opts, *batch, decide, refusal);
  auto tx = wallet->SubmitTransaction(*opts, destination, value, data);
  if (!tx) {
    if (refusal) return Failed(std::move(*refusal));
    return failWith(sendFailureLabel(tx.error(), "SubmitTransaction error: "), tx.error())
        .thenPrint([&](std::ostream& err) { hintNodeRefusal(err, tx.error()); });
  }
  printJoined(cli.out(), "Transaction hash is: ", hashText(*tx));
  jsonSet(cli, "hash", hashText(*tx));
  jsonSet(cli, "outcome", "sent");
  auto receipt = awaitReceipt(cli, *tx, "Waiting for transaction receipt to get your transferID...");
  if (!receipt) return passOn(std::move(receipt));
  if (!*receipt) return {};
  const eth::Address& walletAddress = wallet->Contract()->address();
  if (!showSubmitID(cli.out(), &**receipt, walletAddress)) {
    // Reverted: there is no ID to look up later.
    if (auto mined = checkNotReverted(cli, **receipt, *tx); !mined) return mined;
    return failWith("No transferID get, please use transaction hash to get it later")
        .withHint("what the wallet did: `" + receiptLookup(hashText(*tx)) + "`");
  }
  const BigInt transferId = *submittedID(**receipt, walletAddress);
  jsonSet(cli, "transferId", jsonId(transferId));
  jsonSet(cli, "outcome", "submitted");
  if (showWalletOutcome(*wallet, **receipt, transferId, cli) == WalletOutcome::ExecutionFailed)
    return failShown(std::string(kExecutionFailedLine));
  return {};
}

Done DepositToWallet(CLIRecord& cli, std::string_view from, const BigInt& value) {
  auto opened = openWallet(cli);
  if (!opened) return passOn(std::move(opened));
  const std::shared_ptr<SimpleRegistry>& wallet = *opened;
  auto opts = cli.getTransactOpts(from);
  if (!opts) return failWith("GetTransactOpts: ", opts.error());
  // The deposit line comes only after the key is unlocked: a key derived from a password file is
  // waited for here.
  if (opts->ready) {
    if (auto unlocked = opts->ready(); !unlocked) return failWith("GetTransactOpts: ", unlocked.error());
  }
  opts->value = U256(value);
  const eth::Address& walletAddress = wallet->Contract()->address();
  printJoined(cli.out(), "Deposit of", getWeiAmountTextUnitByUnit(value, ""), "from", opts->from.checksum(),
              "to the wallet", walletAddress.checksum());
  auto tx = wallet->Contract()->transfer(*opts);
  if (!tx) {
    return failWith(sendFailureLabel(tx.error(), "Deposit error: "), tx.error()).thenPrint([&](std::ostream& err) {
      hintNodeRefusal(err, tx.error());
    });
  }
  printJoined(cli.out(), "Transaction hash is: ", hashText(*tx));
  jsonSet(cli, "hash", hashText(*tx));
  jsonSet(cli, "value", jsonAmount(value));
  jsonSet(cli, "outcome", "sent");
  auto receipt = awaitReceipt(cli, *tx, "Waiting for transaction receipt...");
  if (!receipt) return passOn(std::move(receipt));
  if (!*receipt) return {};
  if (auto mined = checkNotReverted(cli, **receipt, *tx); !mined) return mined;
  const auto events = walletEvents(**receipt, walletAddress);
  const bool recorded = std::any_of(events.begin(), events.end(), [&](const WalletLogEvent& e) {
    return e.kind == WalletLogEvent::Kind::Deposit && e.account == opts->from && e.amount == value;
  });
  if (!recorded) return failWith("Outcome: the wallet recorded no deposit");
  printJoined(cli.out(), "Outcome: deposited");
  jsonSet(cli, "outcome", "deposited");
  return {};
}

Done ConfirmTransaction(CLIRecord& cli, std::string_view from, const BigInt& id) {
  const auto report = [&](const SimpleRegistry& wallet, const eth::Receipt& receipt,
                          const eth::Address& sender) -> Done {
    const auto events = walletEvents(receipt, wallet.Contract()->address());
    if (!walletLogged(events, WalletLogEvent::Kind::Confirmation, id, sender))
      return failWith(formatf("Outcome: the wallet recorded no confirmation of ID(%s)", decimal(id)));
    if (showWalletOutcome(wallet, receipt, id, cli) == WalletOutcome::ExecutionFailed)
      return failShown(std::string(kExecutionFailedLine));
    return {};
  };
  return sendForId(
      cli, from, id, "ConfirmTransaction Error: ", Ask::ConfirmedAndSender,
      &TallyvaneWithDailyLimitTransactor::ConfirmTransaction, report,
      [&](const TxChecks& checks) -> Done {
        if (!checks.confirmed) return failWith("IsConfirmed Error: ", checks.confirmed.error());
        if (*checks.confirmed) return failText(formatf("Transaction ID(%s) has been Confirmed\n", decimal(id)));
        if (!checks.senderConfirmed) return failWith("Confirmations Error: ", checks.senderConfirmed.error());
        if (*checks.senderConfirmed)
          return failText(formatf("Address[%s] has confirmated transaction ID(%s)\n", from, decimal(id)));
        return {};
      },
      true);
}

Done RevokeConfirmation(CLIRecord& cli, std::string_view from, const BigInt& id) {
  const auto report = [&](const SimpleRegistry& wallet, const eth::Receipt& receipt,
                          const eth::Address& sender) -> Done {
    const auto events = walletEvents(receipt, wallet.Contract()->address());
    if (!walletLogged(events, WalletLogEvent::Kind::Revocation, id, sender))
      return failWith(formatf("Outcome: the wallet recorded no revocation of ID(%s)", decimal(id)));
    printJoined(cli.out(), "Outcome: confirmation revoked");
    jsonSet(cli, "outcome", "revoked");
    return {};
  };
  return sendForId(cli, from, id, "GetSimpleRegistry Error: ", Ask::Sender,
                   &TallyvaneWithDailyLimitTransactor::RevokeConfirmation, report, [&](const TxChecks& checks) -> Done {
                     if (!checks.senderConfirmed)
                       return failWith("Confirmations Error: ", checks.senderConfirmed.error());
                     if (!*checks.senderConfirmed)
                       return failText(formatf("Address[%s] NOT confirmate transaction ID(%s)\n", from, decimal(id)));
                     return {};
                   });
}

Done ExecuteTransaction(CLIRecord& cli, std::string_view from, const BigInt& id) {
  // The wallet decides: it may also do nothing (too few confirmations, over the day's limit), which
  // the outcome line says.
  const auto report = [&](const SimpleRegistry& wallet, const eth::Receipt& receipt, const eth::Address&) -> Done {
    if (showWalletOutcome(wallet, receipt, id, cli) == WalletOutcome::ExecutionFailed)
      return failShown(std::string(kExecutionFailedLine));
    return {};
  };
  return sendForId(
      cli, from, id, "GetSimpleRegistry Error: ", Ask::Shared, &TallyvaneWithDailyLimitTransactor::ExecuteTransaction,
      report, [](const TxChecks&) -> Done { return {}; }, true);
}

// ---- commands --------------------------------------------------------------------------------

Failable<std::vector<eth::Address>> ownersOrFatal(const CLIRecord& cli, const SimpleRegistry& wallet) {
  auto owners = wallet.GetOwners(nullptr);
  if (!owners) return failFatal(formatf("Failed to call GetOwners: %v[%s]", owners.error(), cli.contractAddress));
  return std::move(*owners);
}

Failable<bool> askIsOwner(const CLIRecord& cli, const SimpleRegistry& wallet, const eth::Address& owner) {
  return ownerAnswer(cli, wallet.IsOwner(nullptr, owner));
}

Failable<bool> ownerAnswer(const CLIRecord& cli, const Result<bool>& isOwner) {
  if (!isOwner) return failText(formatf("Failed to call GetOwners: %v[%s]\n", isOwner.error(), cli.contractAddress));
  return *isOwner;
}

Done SubmitWalletCall(CLIRecord& cli, std::string_view from, std::string_view method, const eth::AbiList& args,
                      const SimpleRegistry* wallet, bind::TransactOpts* unlocked, const WalletCheck* check) {
  auto data = GetMethodData(method, args);
  if (!data) return failWith("GetMethodData error: ", data.error());
  std::shared_ptr<SimpleRegistry> opened;
  if (wallet == nullptr) {
    auto made = unlocked != nullptr ? openWalletFor(cli, *unlocked) : openWallet(cli);
    if (!made) return passOn(std::move(made));
    opened = std::move(*made);
    wallet = opened.get();
  }
  return SubmitTransaction(cli, from, wallet->Contract()->address(), BigInt(0), *data, unlocked, check);
}

}  // namespace tallyvane

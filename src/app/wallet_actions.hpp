// The operations on the wallet that several commands share: submitting, confirming, revoking and
// executing wallet transactions, what the wallet did with one, and the owner queries. Each prints
// what it did and gives back the failure that stops the command on an error or a refusal.
#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "app/failure.hpp"
#include "base/bigint.hpp"
#include "base/bytes.hpp"
#include "eth/abi/abi.hpp"
#include "eth/address.hpp"

namespace tallyvane {

class CLIRecord;
class SimpleRegistry;
namespace eth {
struct Receipt;
}  // namespace eth
namespace bind {
struct TransactOpts;
class CallBatch;
}  // namespace bind

/// A command's own check of the wallet before it submits, asked in the same request as
/// everything its transaction needs: `add` puts constant calls of `wallet` in a batch, `decide`
/// reads their answers and lets the transaction go on, or gives the failure that stops it. It is
/// decided before anything is signed or a passphrase asked.
struct WalletCheck {
  const SimpleRegistry* wallet = nullptr;
  std::function<void(bind::CallBatch&)> add;
  std::function<Done(const bind::CallBatch&)> decide;
};

/// Submits a wallet transaction (destination, value in WEI, call data) signed by `from`, prints
/// its hash, waits for the receipt without a time limit and prints the new wallet transaction ID.
/// `unlocked`: the sender's options when the caller has unlocked it already (taken over);
/// null: unlocked here first.
[[nodiscard]] Done SubmitTransaction(CLIRecord& cli, std::string_view from, const eth::Address& destination,
                                     const BigInt& value, const Bytes& data, bind::TransactOpts* unlocked = nullptr,
                                     const WalletCheck* check = nullptr);
/// Sends `value` WEI from `from` to the wallet as a plain transfer (no call data), prints its hash,
/// waits for the receipt (as --timeout and --no-wait say) and says whether the wallet recorded the
/// deposit.
[[nodiscard]] Done DepositToWallet(CLIRecord& cli, std::string_view from, const BigInt& value);
/// What the wallet did about executing one wallet transaction within one transaction.
enum class WalletOutcome { Executed, ExecutionFailed, NotExecuted };
/// One line saying what the wallet did with wallet transaction `id` within the transaction of
/// `receipt`, read from the wallet's events in it ("Outcome: executed", "Outcome: execution
/// failed: ...", or "Outcome: waiting for k more confirmation(s)"), on `cli`'s text stream; also sets
/// the JSON document's "outcome" (and "confirmationsNeeded" when known).
WalletOutcome showWalletOutcome(const SimpleRegistry& wallet, const eth::Receipt& receipt, const BigInt& id,
                                CLIRecord& cli);
/// Checks that wallet transaction `id` can take `from`'s confirmation, sends it, waits for the
/// receipt (as --timeout and --no-wait say) and says what the wallet did; an execution that
/// failed fails the command.
[[nodiscard]] Done ConfirmTransaction(CLIRecord& cli, std::string_view from, const BigInt& id);
/// Checks that `from` has confirmed wallet transaction `id`, revokes that, waits for the receipt
/// and says that the confirmation was revoked.
[[nodiscard]] Done RevokeConfirmation(CLIRecord& cli, std::string_view from, const BigInt& id);
/// Checks that wallet transaction `id` exists and is not executed, asks the wallet to execute it,
/// waits for the receipt and says what the wallet did; an execution that failed fails the command.
[[nodiscard]] Done ExecuteTransaction(CLIRecord& cli, std::string_view from, const BigInt& id);

/// The wallet's owners; or, when the query fails, a fatal failure (`failFatal`).
[[nodiscard]] Failable<std::vector<eth::Address>> ownersOrFatal(const CLIRecord& cli, const SimpleRegistry& wallet);
/// Whether `owner` is an owner of `wallet`; or the failure of the query.
[[nodiscard]] Failable<bool> askIsOwner(const CLIRecord& cli, const SimpleRegistry& wallet, const eth::Address& owner);
/// `askIsOwner` for an answer asked elsewhere (in a batch).
[[nodiscard]] Failable<bool> ownerAnswer(const CLIRecord& cli, const Result<bool>& isOwner);
/// Submits to the wallet, with no value and signed by `from`, the call of its own `method` with
/// `args`. The wallet is opened after the encoding when `wallet` is null. `unlocked` as for
/// `SubmitTransaction`.
[[nodiscard]] Done SubmitWalletCall(CLIRecord& cli, std::string_view from, std::string_view method,
                                    const eth::AbiList& args, const SimpleRegistry* wallet = nullptr,
                                    bind::TransactOpts* unlocked = nullptr, const WalletCheck* check = nullptr);

}  // namespace tallyvane

// The online wallet operations of the `CLI` record: submitting, confirming, revoking and executing
// wallet transactions, the confirmation status report, the owner queries and the deployment.
// Each reports by printing and marks the command as failed (exit status 1) on an error or a
// refusal.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "eth/abi.hpp"
#include "eth/address.hpp"
#include "eth/common.hpp"

namespace tallyvane {

class CLI;
class Command;
class SimpleRegistry;
namespace eth {
struct Receipt;
}  // namespace eth
namespace bind {
struct TransactOpts;
}  // namespace bind

/// A wallet transaction ID typed on the command line: decimal digits only (leading zeros
/// allowed, no sign), at most 2^256 - 1. None for anything else.
[[nodiscard]] std::optional<BigInt> parseTransactionID(std::string_view text);

/// The configured sender (`from`) when it is set: not empty and a hexadecimal address.
[[nodiscard]] std::optional<std::string> configuredFrom();

/// Writes `cmd`'s usage text on standard error, exactly as generated.
void usageToStderr(Command& cmd);
/// Writes `cmd`'s usage text on standard output followed by a newline ("joined").
void usageJoined(Command& cmd);
/// The run function of a command that only groups subcommands (account, owner, update): reached
/// with a word that names none of them, it says so on standard error and fails the command.
void unknownSubcommand(CLI& cli, Command& cmd, const std::vector<std::string>& args);
/// The configured sender; none after "Error: not set from address of owner", `cmd`'s usage text
/// on standard error and the failure mark.
[[nodiscard]] std::optional<std::string> requireFrom(CLI& cli, Command& cmd);

/// A subcommand with these texts taking at least `minArgs` arguments; `plainUseLine` shows the
/// usage line exactly as `use` (no " [flags]").
[[nodiscard]] std::unique_ptr<Command> newCommand(std::string use, std::string shortText, std::string longText,
                                                  std::size_t minArgs, bool plainUseLine);

/// The configured wallet; null after printing `errorPrefix` with the reason and marking the
/// failure.
[[nodiscard]] std::shared_ptr<SimpleRegistry> openWallet(CLI& cli,
                                                         std::string_view errorPrefix = "GetSimpleRegistry Error: ");

/// Submits a wallet transaction (destination, value in WEI, call data) signed by `from`, prints
/// its hash, waits for the receipt without a time limit and prints the new wallet transaction ID.
/// `unlocked`: the sender's options when the caller has unlocked it already (taken over);
/// null: unlocked here first.
void SubmitTransaction(CLI& cli, std::string_view from, const eth::Address& destination, const BigInt& value,
                       const Bytes& data, bind::TransactOpts* unlocked = nullptr);
/// After "TransferID": one line saying what the wallet did with wallet transaction `id` within the
/// transaction of `receipt` ("Outcome: executed", "Outcome: execution failed: ...", or "Outcome:
/// waiting for k more confirmation(s)"). False when the execution failed.
bool showWalletOutcome(const SimpleRegistry& wallet, const eth::Receipt& receipt, const BigInt& id);
/// Checks that wallet transaction `id` can take `from`'s confirmation, then sends it (no wait).
void ConfirmTransaction(CLI& cli, std::string_view from, const BigInt& id);
/// Checks that `from` has confirmed wallet transaction `id`, then revokes that (no wait).
void RevokeConfirmation(CLI& cli, std::string_view from, const BigInt& id);
/// Checks that wallet transaction `id` exists and is not executed, then asks the wallet to
/// execute it (no wait).
void ExecuteTransaction(CLI& cli, std::string_view from, const BigInt& id);
/// Prints the confirmation status of wallet transaction `id` and the owners who confirmed it.
void CheckTransactionStatus(CLI& cli, const BigInt& id);

/// Prints the wallet's owners, one per line; a failed owner query is fatal.
void OwnerList(CLI& cli);
/// Prints whether `owner` is an owner of the wallet (true or false).
void OwnerCheck(CLI& cli, const eth::Address& owner);
/// The wallet's owners; a failed query is fatal.
[[nodiscard]] std::vector<eth::Address> ownersOrFatal(CLI& cli, const SimpleRegistry& wallet);
/// Whether `owner` is an owner of `wallet`; none after printing the failure and marking it.
[[nodiscard]] std::optional<bool> askIsOwner(CLI& cli, const SimpleRegistry& wallet, const eth::Address& owner);
/// Submits to the wallet, with no value and signed by `from`, the call of its own `method` with
/// `args`. The wallet is opened after the encoding when `wallet` is null. `unlocked` as for
/// `SubmitTransaction`.
void SubmitWalletCall(CLI& cli, std::string_view from, std::string_view method, const eth::AbiList& args,
                      const SimpleRegistry* wallet = nullptr, bind::TransactOpts* unlocked = nullptr);

/// Deploys a new wallet from `from` with the owners, the required number and the daily limit in
/// WEI, prints its address and creation hash, and waits (180 s at most, sending included) until
/// it is mined and has code. Only then does the new address become the record's and the
/// configuration store's wallet; returns whether it did.
bool Deploy(CLI& cli, std::string_view from, const std::vector<eth::Address>& owners, const BigInt& required,
            const BigInt& dailyLimit);

// Builders of the subcommands of `owner` and `update` (the parents are built by the record).
std::unique_ptr<Command> buildOwnerListCmd(CLI& cli);
std::unique_ptr<Command> buildOwnerAddCmd(CLI& cli);
std::unique_ptr<Command> buildOwnerRemoveCmd(CLI& cli);
std::unique_ptr<Command> buildOwnerReplaceCmd(CLI& cli);
std::unique_ptr<Command> buildOwnerCheckCmd(CLI& cli);
std::unique_ptr<Command> buildUpdateDailyLimitCmd(CLI& cli);
std::unique_ptr<Command> buildRequirementCmd(CLI& cli);

}  // namespace tallyvane

// What the commands share: reading their words, the sender they need, usage texts.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/failure.hpp"
#include "base/bigint.hpp"
#include "cmdline/command.hpp"
#include "eth/keccak.hpp"

namespace tallyvane {

class CLIRecord;
class SimpleRegistry;

/// A command's run function as the commands write it: it gives back its failure, if any.
using CommandRun = std::function<Done(Command& cmd, const Args& args)>;
/// The run function of the command tree for `run`: the one place where the failure a command
/// gives back is shown and recorded in `cli`'s outcome (`CLIRecord::report`).
[[nodiscard]] RunFunc reporting(CLIRecord& cli, CommandRun run);

/// A wallet transaction ID typed on the command line: decimal digits only (leading zeros
/// allowed, no sign), at most 2^256 - 1. None for anything else.
[[nodiscard]] std::optional<BigInt> parseTransactionID(std::string_view text);

/// A transaction hash typed on the command line, exactly as the program prints them: "0x" and 64
/// hexadecimal digits. None for anything else.
[[nodiscard]] std::optional<eth::Hash32> parseTxHash(std::string_view text);

/// The configured sender (`from`) of `cli`'s run when it is set: not empty and a hexadecimal
/// address.
[[nodiscard]] std::optional<std::string> configuredFrom(const CLIRecord& cli);

/// The run function of a command that only groups subcommands (account, owner, update): reached
/// with a word that names none of them, it fails saying so on standard error.
[[nodiscard]] Done unknownSubcommand(Command& cmd, const std::vector<std::string>& args);
/// The configured sender; or the failure "Error: not set from address of owner" followed by
/// `cmd`'s usage text and a hint on standard error (or `checkFromChecksum`'s failure).
[[nodiscard]] Failable<std::string> requireFrom(CLIRecord& cli, Command& cmd);
/// The failure that refuses a configured sender whose mixed case is no EIP-55 checksum (the
/// address, where it was set, the checksum hint); done for any other. Such a sender is refused as
/// mistyped, not reported as missing.
[[nodiscard]] Done checkFromChecksum(const CLIRecord& cli);

/// A subcommand with these texts taking at least `minArgs` arguments; `plainUseLine` shows the
/// usage line exactly as `use` (no " [flags]").
[[nodiscard]] std::unique_ptr<Command> newCommand(std::string use, std::string shortText, std::string longText,
                                                  std::size_t minArgs, bool plainUseLine);

/// The configured wallet; or the failure of `errorPrefix` with the reason.
[[nodiscard]] Failable<std::shared_ptr<SimpleRegistry>> openWallet(
    CLIRecord& cli, std::string_view errorPrefix = "GetSimpleRegistry Error: ");

/// The command of confirm, revoke and execute: one transaction ID, sent by the configured owner
/// through `op`.
[[nodiscard]] std::unique_ptr<Command> idCommand(CLIRecord& cli, const char* use, const char* shortText,
                                                 const char* longText,
                                                 Done (*op)(CLIRecord&, std::string_view, const BigInt&));

/// Adds the flags that every command sending a transaction from an owner's account takes
/// (submit, confirm, revoke, execute, owner add/remove/replace, update dailylimit/required,
/// deploy). The record reads them once per run into `CLIRecord::sending` (`readSendingFlags`).
void addSendingFlags(Command& cmd);

/// The flag that names a file whose first line is the passphrase (`readPasswordFile`).
inline constexpr std::string_view kPasswordFileFlag = "password-file";
/// The flag that asks for a legacy (type 0) transaction.
inline constexpr std::string_view kLegacyFlag = "legacy";
/// Adds --password-file to a command that unlocks a key (the sending commands, sign, account
/// import).
void addPasswordFileFlag(Command& cmd);

/// The amount typed as `text` in the unit of `cmd`'s --unit flag, in WEI; or the failure
/// ("Unit(...) for amount error." or "Get amount error:") followed by `cmd`'s usage and a hint.
[[nodiscard]] Failable<BigInt> typedAmount(Command& cmd, std::string_view text);

}  // namespace tallyvane

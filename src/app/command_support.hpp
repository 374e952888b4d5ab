// What the commands share: reading their words, the sender they need, usage texts.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bigint.hpp"
#include "eth/keccak.hpp"

namespace tallyvane {

class CLIRecord;
class Command;
class SimpleRegistry;

/// A wallet transaction ID typed on the command line: decimal digits only (leading zeros
/// allowed, no sign), at most 2^256 - 1. None for anything else.
[[nodiscard]] std::optional<BigInt> parseTransactionID(std::string_view text);

/// A transaction hash typed on the command line, exactly as the program prints them: "0x" and 64
/// hexadecimal digits. None for anything else.
[[nodiscard]] std::optional<eth::Hash32> parseTxHash(std::string_view text);

/// The configured sender (`from`) of `cli`'s run when it is set: not empty and a hexadecimal
/// address.
[[nodiscard]] std::optional<std::string> configuredFrom(const CLIRecord& cli);

/// Writes `cmd`'s usage text on the error stream, exactly as generated.
void usageToStderr(CLIRecord& cli, Command& cmd);
/// Writes `cmd`'s usage text on the text stream followed by a newline ("joined").
void usageJoined(CLIRecord& cli, Command& cmd);
/// The run function of a command that only groups subcommands (account, owner, update): reached
/// with a word that names none of them, it says so on standard error and fails the command.
void unknownSubcommand(CLIRecord& cli, Command& cmd, const std::vector<std::string>& args);
/// The configured sender; none after "Error: not set from address of owner", `cmd`'s usage text
/// on standard error and the failure mark (or after `refuseChecksumFrom`'s message).
[[nodiscard]] std::optional<std::string> requireFrom(CLIRecord& cli, Command& cmd);
/// When the configured sender is an address whose mixed case is no EIP-55 checksum, says so (the
/// address, where it was set, the checksum hint) and marks the failure: true. False otherwise.
/// Such a sender is refused as mistyped, not reported as missing.
bool refuseChecksumFrom(CLIRecord& cli);

/// A subcommand with these texts taking at least `minArgs` arguments; `plainUseLine` shows the
/// usage line exactly as `use` (no " [flags]").
[[nodiscard]] std::unique_ptr<Command> newCommand(std::string use, std::string shortText, std::string longText,
                                                  std::size_t minArgs, bool plainUseLine);

/// The configured wallet; null after printing `errorPrefix` with the reason and marking the
/// failure.
[[nodiscard]] std::shared_ptr<SimpleRegistry> openWallet(CLIRecord& cli,
                                                         std::string_view errorPrefix = "GetSimpleRegistry Error: ");

/// The command of confirm, revoke and execute: one transaction ID, sent by the configured owner
/// through `op`.
[[nodiscard]] std::unique_ptr<Command> idCommand(CLIRecord& cli, const char* use, const char* shortText,
                                                 const char* longText,
                                                 void (*op)(CLIRecord&, std::string_view, const BigInt&));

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

/// The text of the current command's flag `name` when that command has the flag and the command
/// line set it; none otherwise (also outside a run).
[[nodiscard]] std::optional<std::string> givenFlag(const CLIRecord& cli, std::string_view name);

/// The amount typed as `text` in the unit of `cmd`'s --unit flag, in WEI; none after the failure
/// ("Unit(...) for amount error." or "Get amount error:") and `cmd`'s usage on standard error.
[[nodiscard]] std::optional<BigInt> typedAmount(CLIRecord& cli, Command& cmd, std::string_view text);

}  // namespace tallyvane

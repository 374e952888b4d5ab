// What the commands share: reading their words, the sender they need, usage texts.
#include "app/command_support.hpp"

#include <algorithm>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/amounts.hpp"
#include "app/config.hpp"
#include "app/fees.hpp"
#include "app/hints.hpp"
#include "app/json_output.hpp"
#include "app/record.hpp"
#include "app/vocabulary.hpp"
#include "app/waiting.hpp"
#include "base/decimal.hpp"
#include "cmdline/command.hpp"
#include "eth/address.hpp"
#include "eth/hex.hpp"
#include "term/print.hpp"

namespace tallyvane {

std::optional<BigInt> parseTransactionID(std::string_view text) {
  auto id = ParseDecimal(text);
  // A number can have as many digits as 2^256 - 1 and still be larger, so the value is compared as
  // well.
  if (!id || *id > maxValue) return std::nullopt;
  return *id;
}

std::optional<eth::Hash32> parseTxHash(std::string_view text) {
  // 66 is the prefix and 64 digits; checking the length first also makes skipping two characters
  // below valid. "0X" is refused.
  if (text.size() != 66 || !text.starts_with("0x")) return std::nullopt;
  if (!std::all_of(text.begin() + 2, text.end(), eth::isHexDigit)) return std::nullopt;
  auto bytes = eth::fromHex(text.substr(2));
  // The copy below fills a fixed array of 32 bytes, so no other length may reach it.
  if (!bytes || bytes->size() != 32) return std::nullopt;
  eth::Hash32 hash{};
  std::copy(bytes->begin(), bytes->end(), hash.begin());
  return hash;
}

// An unset sender and a malformed one both come back as none; requireFrom works out which failure
// to show.
std::optional<std::string> configuredFrom(const CLIRecord& cli) {
  std::string from = cli.settings.GetString(ConfigKeyFrom);
  if (from.empty() || !eth::isHexAddress(from)) return std::nullopt;
  return from;
}

// The returned function keeps a reference to cli, so the record must outlive the command; run
// itself is moved in. A run that succeeds reports nothing.
RunFunc reporting(CLIRecord& cli, CommandRun run) {
  return [&cli, run = std::move(run)](Command& cmd, const Args& args) {
    if (auto done = run(cmd, args); !done) cli.report(done.error());
  };
}

Done unknownSubcommand(Command& cmd, const std::vector<std::string>& args) {
  return failOnErr("Error: unknown command \"" + (args.empty() ? std::string() : args.front()) + "\" for \"" +
                   cmd.CommandPath() + "\"\nRun '" + cmd.CommandPath() + " --help' for usage.\n");
}

Done checkFromChecksum(const CLIRecord& cli) {
  const std::string from = cli.settings.GetString(ConfigKeyFrom);
  if (!eth::hasWrongChecksum(from)) return {};
  // Names where the address came from, such as --from or an environment variable, so that the user
  // knows which place to correct.
  return failWith(formatf("Error: the from address %s (set by %s) fails its EIP-55 checksum", from,
                          cli.settings.SourceOf(ConfigKeyFrom)))
      .thenPrint([&](std::ostream& err) { hintChecksum(err, from); });
}

Failable<std::string> requireFrom(CLIRecord& cli, Command& cmd) {
  auto from = configuredFrom(cli);
  if (from) return std::move(*from);
  // Reached only without a usable sender. A failed checksum is passed on first, since calling a
  // mistyped address "not set" would mislead; anything else counts as missing.
  if (auto checked = checkFromChecksum(cli); !checked) return passOn(std::move(checked));
  return failWith("Error: not set from address of owner").withUsage(cmd).withHint(kHintNoSender);
}

// Leaves Run and MaxArgs at their defaults, so the caller sets them, as idCommand does.
std::unique_ptr<Command> newCommand(std::string use, std::string shortText, std::string longText, std::size_t minArgs,
                                    bool plainUseLine) {
  auto cmd = std::make_unique<Command>();
  cmd->Use = std::move(use);
  cmd->Short = std::move(shortText);
  cmd->Long = std::move(longText);
  cmd->MinArgs = minArgs;
  cmd->DisableFlagsInUseLine = plainUseLine;
  return cmd;
}

Failable<std::shared_ptr<SimpleRegistry>> openWallet(CLIRecord& cli, std::string_view errorPrefix) {
  auto wallet = cli.GetSimpleRegistry();
  if (!wallet) return failWith(errorPrefix, wallet.error());
  return *wallet;
}

/// The command of confirm, revoke and execute: one transaction ID, sent by the configured owner.
std::unique_ptr<Command> idCommand(CLIRecord& cli, const char* use, const char* shortText, const char* longText,
                                   Done (*op)(CLIRecord&, std::string_view, const BigInt&)) {
  // The minimum of 1 here and MaxArgs below together demand exactly one argument.
  auto cmd = newCommand(use, shortText, longText, 1, true);
  addSendingFlags(*cmd);
  cmd->MaxArgs = 1;
  cmd->Run = reporting(cli, [&cli, op](Command& c, const Args& args) -> Done {
    // The ID is parsed before the sender is looked up, so a bad ID is reported first even when no
    // sender is set. An empty text stands in for a missing argument and is refused the same way.
    auto id = parseTransactionID(args.empty() ? std::string() : args[0]);
    if (!id) return failWith("transactionId Error");
    auto from = requireFrom(cli, c);
    if (!from) return passOn(std::move(from));
    // op receives a view into from, which lives until op returns; op must not keep that view.
    return op(cli, *from, *id);
  });
  return cmd;
}

Failable<BigInt> typedAmount(Command& cmd, std::string_view text) {
  std::string unit = cmd.GetString("unit");
  // Checked before the amount is read, so a wrong unit gets its own message and the list of units,
  // and a later failure concerns the number itself. The command must have declared --unit.
  if (!isUnit(unit))
    return failWith(formatf("Unit(%s) for amount error. %s.", unit, AvailableUnits))
        .withUsage(cmd)
        .withHint(kHintUnits);
  auto amount = getAmountWei(text, unit);
  if (!amount) return failWith("Get amount error:", amount.error()).withUsage(cmd).withHint(amountHint(unit));
  return std::move(*amount);
}

void addSendingFlags(Command& cmd) {
  cmd.OneValuePerFlag = true;
  addJsonFlag(cmd);
  addPasswordFileFlag(cmd);
  addWaitFlags(cmd);
  addFeeFlags(cmd);
  cmd.Flags().Bool(std::string(kLegacyFlag), 0, false,
                   "send a legacy (type 0) transaction even where the node prices by base fee");
}

void addPasswordFileFlag(Command& cmd) {
  cmd.OneValuePerFlag = true;  // a command that unlocks a key signs or writes
  cmd.Flags().String(std::string(kPasswordFileFlag), 0, "",
                     "read the passphrase from the first line of `file` (mode 0600) instead of asking");
}

SendingFlags readSendingFlags(const Command& cmd) {
  // Gives the text of a flag only when the command has it and the user typed it, so defaults never
  // look like a choice and commands lacking some of the flags can be read too. A flag typed with
  // an empty value still counts as given.
  auto given = [&](std::string_view name) -> std::optional<std::string> {
    auto flag = cmd.LookupFlag(name);
    if (!flag || !flag->Changed()) return std::nullopt;
    return flag->Value();
  };
  SendingFlags f;
  // The fee, gas limit and nonce texts are stored as typed; nothing here checks their form.
  f.gasPrice = given(kGasPriceFlag);
  f.maxFee = given(kMaxFeeFlag);
  f.priorityFee = given(kPriorityFeeFlag);
  f.gasLimit = given(kGasLimitFlag);
  f.nonce = given(kNonceFlag);
  // An explicit --legacy=false sets false, while an untyped flag leaves the field at its initial
  // value.
  if (auto legacy = given(kLegacyFlag)) f.legacy = *legacy == "true";
  if (auto noWait = given(kNoWaitFlag)) f.noWait = *noWait == "true";
  if (auto timeout = given(kTimeoutFlag)) f.timeout = parseWaitDuration(*timeout);
  f.passwordFile = given(kPasswordFileFlag);
  // Unlike the fields above, this asks whether the command has --gas-limit at all, typed or not.
  f.takesFees = cmd.LookupFlag(kGasLimitFlag) != nullptr;
  return f;
}

}  // namespace tallyvane

// The update command: change the wallet's daily limit or its number of required confirmations.
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/amounts.hpp"
#include "app/command_support.hpp"
#include "app/hints.hpp"
#include "app/record.hpp"
#include "app/vocabulary.hpp"
#include "app/wallet_actions.hpp"
#include "base/decimal.hpp"
#include "bind/bind.hpp"
#include "commands/commands.hpp"
#include "term/print.hpp"
#include "wallet/binding.hpp"
#include "wallet/calldata.hpp"

namespace tallyvane {

namespace {

/// The run functions' common start: the sender and a non-empty first argument. None after the
/// messages.
std::optional<std::string> senderAndArgument(CLIRecord& cli, Command& cmd, const Args& args, const std::string& hint) {
  auto from = requireFrom(cli, cmd);
  if (!from) return std::nullopt;
  if (args.empty() || args[0].empty()) {
    cli.failWith("Error: not set daily limit ");
    usageJoined(cli, cmd);
    printHint(cli.err(), hint);
    return std::nullopt;
  }
  return from;
}

/// What `update required` takes.
constexpr std::string_view kHintRequirement =
    "give the number of confirmations the wallet will require, a whole number from 1 to the number of owners, "
    "such as `tallyvane update required 2`";

/// "the 4 owners", "the 1 owner".
std::string theOwners(std::size_t n) { return "the " + std::to_string(n) + (n == 1 ? " owner" : " owners"); }

/// The sender's signing options; none after "GetTransactOpts: " and the reason.
std::optional<bind::TransactOpts> unlockSender(CLIRecord& cli, const std::string& from) {
  auto opts = cli.getTransactOpts(from);
  if (!opts) {
    cli.failWith("GetTransactOpts: ", opts.error());
    return std::nullopt;
  }
  return std::move(*opts);
}

}  // namespace

std::unique_ptr<Command> buildUpdateDailyLimitCmd(CLIRecord& cli) {
  auto cmd = newCommand("dailylimit <number> [-u ORL|WEI]", "change the daily limit",
                        "Allows to change the daily limit. Transaction has to be sent by wallet", 1, true);
  cmd->MaxArgs = 1;
  cmd->Flags().String("unit", 'u', "ORL", formatf("unit for pay amount. %s.", AvailableUnits));
  cmd->Run = [&cli](Command& c, const Args& args) {
    auto from = senderAndArgument(cli, c, args, amountHint(c.GetString("unit")));
    if (!from) return;
    auto amount = typedAmount(cli, c, args[0]);
    if (!amount) return;
    // An amount the call cannot carry is refused before the passphrase is asked.
    if (auto data = GetMethodData("changeDailyLimit", {*amount}); !data)
      return cli.failWith("GetMethodData error: ", data.error());
    // The sender is unlocked before the wallet is opened, as for submit.
    auto opts = unlockSender(cli, *from);
    if (!opts) return;
    SubmitWalletCall(cli, *from, "changeDailyLimit", {*amount}, nullptr, &*opts);
  };
  addSendingFlags(*cmd);
  return cmd;
}

std::unique_ptr<Command> buildRequirementCmd(CLIRecord& cli) {
  auto cmd = newCommand("required <number>", "change the number of required",
                        "Allows to change the number of required confirmations. Transaction has to be sent by wallet",
                        1, true);
  cmd->MaxArgs = 1;
  cmd->Run = [&cli](Command& c, const Args& args) {
    auto from = senderAndArgument(cli, c, args, std::string(kHintRequirement));
    if (!from) return;
    auto number = ParseSignedDecimal(args[0]);
    if (!number) {
      cli.failWith("Error: daily limit invalid");
      return printHint(cli.err(), kHintRequirement);
    }
    // Kept between 1 and the number of owners, as the wallet requires; said before the passphrase
    // is asked, so that the owner knows what is signed.
    std::shared_ptr<SimpleRegistry> wallet;
    if (*number > 0) {
      wallet = openWallet(cli);
      if (!wallet) return;
      const auto listed = ownersOrFatal(cli, *wallet);
      if (!listed) return;
      const std::size_t owners = listed->size();
      if (*number > BigInt(owners)) {
        cli.err() << formatf("%s is more than %s: the wallet will be asked for %d\n", number->str(), theOwners(owners),
                             owners)
                  << std::flush;
        *number = BigInt(owners);
      }
    }
    if (*number <= 0) {
      cli.err() << formatf(
                       "%s is less than 1, the fewest confirmations a wallet can require: the wallet will be "
                       "asked for 1\n",
                       number->str())
                << std::flush;
      *number = 1;
    }
    auto opts = unlockSender(cli, *from);
    if (!opts) return;
    SubmitWalletCall(cli, *from, "changeRequirement", {*number}, wallet.get(), &*opts);
  };
  addSendingFlags(*cmd);
  return cmd;
}

std::unique_ptr<Command> buildUpdateCmd(CLIRecord& cli) {
  auto cmd = newCommand("update [dailylimit|required]", "Manage daily limit and requirement", "", 1, false);
  cmd->Run = [&cli](Command& c, const Args& args) { unknownSubcommand(cli, c, args); };
  cmd->AddCommand(buildUpdateDailyLimitCmd(cli));
  cmd->AddCommand(buildRequirementCmd(cli));
  return cmd;
}

}  // namespace tallyvane

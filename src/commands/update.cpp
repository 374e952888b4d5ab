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

/// The run functions' common start: the sender and a non-empty first argument.
Failable<std::string> senderAndArgument(CLIRecord& cli, Command& cmd, const Args& args, const std::string& hint) {
  auto from = requireFrom(cli, cmd);
  if (!from) return from;
  if (args.empty() || args[0].empty())
    return failWith("Error: not set daily limit ").withUsageJoined(cmd).withHint(hint);
  return from;
}

/// What `update required` takes.
constexpr std::string_view kHintRequirement =
    "give the number of confirmations the wallet will require, a whole number from 1 to the number of owners, "
    "such as `tallyvane update required 2`";

/// "the 4 owners", "the 1 owner".
std::string theOwners(std::size_t n) { return "the " + std::to_string(n) + (n == 1 ? " owner" : " owners"); }

/// The sender's signing options; or the failure "GetTransactOpts: " with the reason.
Failable<bind::TransactOpts> unlockSender(CLIRecord& cli, const std::string& from) {
  auto opts = cli.getTransactOpts(from);
  if (!opts) return failWith("GetTransactOpts: ", opts.error());
  return std::move(*opts);
}

}  // namespace

std::unique_ptr<Command> buildUpdateDailyLimitCmd(CLIRecord& cli) {
  auto cmd = newCommand("dailylimit <number> [-u ORL|WEI]", "change the daily limit",
                        "Allows to change the daily limit. Transaction has to be sent by wallet", 1, true);
  cmd->MaxArgs = 1;
  cmd->Flags().String("unit", 'u', "ORL", formatf("unit for pay amount. %s.", AvailableUnits));
  cmd->Run = reporting(cli, [&cli](Command& c, const Args& args) -> Done {
    auto from = senderAndArgument(cli, c, args, amountHint(c.GetString("unit")));
    if (!from) return passOn(std::move(from));
    auto amount = typedAmount(c, args[0]);
    if (!amount) return passOn(std::move(amount));
    // An amount the call cannot carry is refused before the passphrase is asked.
    if (auto data = GetMethodData("changeDailyLimit", {*amount}); !data)
      return failWith("GetMethodData error: ", data.error());
    // The sender is unlocked before the wallet is opened, as for submit.
    auto opts = unlockSender(cli, *from);
    if (!opts) return passOn(std::move(opts));
    return SubmitWalletCall(cli, *from, "changeDailyLimit", {*amount}, nullptr, &*opts);
  });
  addSendingFlags(*cmd);
  return cmd;
}

std::unique_ptr<Command> buildRequirementCmd(CLIRecord& cli) {
  auto cmd = newCommand("required <number>", "change the number of required",
                        "Allows to change the number of required confirmations. Transaction has to be sent by wallet",
                        1, true);
  cmd->MaxArgs = 1;
  cmd->Run = reporting(cli, [&cli](Command& c, const Args& args) -> Done {
    auto from = senderAndArgument(cli, c, args, std::string(kHintRequirement));
    if (!from) return passOn(std::move(from));
    auto number = ParseSignedDecimal(args[0]);
    if (!number) return failWith("Error: daily limit invalid").withHint(kHintRequirement);
    // Kept between 1 and the number of owners, as the wallet requires; said before the passphrase
    // is asked, so that the owner knows what is signed.
    std::shared_ptr<SimpleRegistry> wallet;
    if (*number > 0) {
      auto opened = openWallet(cli);
      if (!opened) return passOn(std::move(opened));
      wallet = std::move(*opened);
      const auto listed = ownersOrFatal(cli, *wallet);
      if (!listed) return passOn(listed);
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
    if (!opts) return passOn(std::move(opts));
    return SubmitWalletCall(cli, *from, "changeRequirement", {*number}, wallet.get(), &*opts);
  });
  addSendingFlags(*cmd);
  return cmd;
}

std::unique_ptr<Command> buildUpdateCmd(CLIRecord& cli) {
  auto cmd = newCommand("update [dailylimit|required]", "Manage daily limit and requirement", "", 1, false);
  cmd->Run = reporting(cli, unknownSubcommand);
  cmd->AddCommand(buildUpdateDailyLimitCmd(cli));
  cmd->AddCommand(buildRequirementCmd(cli));
  return cmd;
}

}  // namespace tallyvane

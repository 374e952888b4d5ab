// The update command: change the wallet's daily limit or its number of required confirmations.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/amounts.hpp"
#include "app/command_support.hpp"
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
std::optional<std::string> senderAndArgument(CLIRecord& cli, Command& cmd, const Args& args) {
  auto from = requireFrom(cli, cmd);
  if (!from) return std::nullopt;
  if (args.empty() || args[0].empty()) {
    cli.failWith("Error: not set daily limit ");
    usageJoined(cmd);
    return std::nullopt;
  }
  return from;
}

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
    auto from = senderAndArgument(cli, c, args);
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
    auto from = senderAndArgument(cli, c, args);
    if (!from) return;
    auto number = ParseSignedDecimal(args[0]);
    if (!number) return cli.failWith("Error: daily limit invalid");
    // The sender is unlocked before the wallet is opened, as for submit.
    auto opts = unlockSender(cli, *from);
    if (!opts) return;
    // Kept between 1 and the number of owners, as the wallet requires.
    std::shared_ptr<SimpleRegistry> wallet;
    if (*number > 0) {
      wallet = openWallet(cli);
      if (!wallet) return;
      const std::size_t owners = ownersOrFatal(cli, *wallet).size();
      if (*number > BigInt(owners)) *number = BigInt(owners);
    }
    if (*number <= 0) *number = 1;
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

// The update command: change the wallet's daily limit or its number of required confirmations.
#include <iostream>

#include "wallet/binding.hpp"
#include "app/record.hpp"
#include "app/amounts.hpp"
#include "app/hints.hpp"
#include "app/node.hpp"
#include "app/signer.hpp"
#include "app/vocabulary.hpp"
#include "term/print.hpp"
#include "wallet/calldata.hpp"
#include "app/command_support.hpp"
#include "app/wallet_actions.hpp"
#include "base/decimal.hpp"

namespace tallyvane {

namespace {

/// The run functions' common start: the sender and a non-empty first argument. None after the
/// messages.
std::optional<std::string> senderAndArgument(CLIRecord& cli, Command& cmd, const Args& args) {
  auto from = requireFrom(cli, cmd);
  if (!from) return std::nullopt;
  if (args.empty() || args[0].empty()) {
    printJoined("Error: not set daily limit ");
    usageJoined(cmd);
    cli.failCommand();
    return std::nullopt;
  }
  return from;
}

/// The sender's signing options; none after "GetTransactOpts: " and the reason.
std::optional<bind::TransactOpts> unlockSender(CLIRecord& cli, const std::string& from) {
  auto opts = cli.getTransactOpts(from);
  if (!opts) {
    printJoined("GetTransactOpts: ", opts.error());
    cli.failCommand();
    return std::nullopt;
  }
  return std::move(*opts);
}

/// A decimal integer with an optional sign.
std::optional<BigInt> parseSignedInteger(const std::string& text) {
  auto v = ParseSignedDecimal(text);
  if (!v) return std::nullopt;
  return *v;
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
    std::string unit = c.GetString("unit");
    if (!stringInSlice(unit, DenominationList)) {
      std::cout << formatf("Unit(%s) for amount error. %s.\n", unit, AvailableUnits);
      usageToStderr(c);
      return cli.failCommand();
    }
    auto amount = getAmountWei(args[0], unit);
    if (!amount) {
      printJoined("Get amount error:", amount.error());
      usageToStderr(c);
      return cli.failCommand();
    }
    // An amount the call cannot carry is refused before the passphrase is asked.
    if (auto data = GetMethodData("changeDailyLimit", {*amount}); !data) {
      printJoined("GetMethodData error: ", data.error());
      return cli.failCommand();
    }
    // The sender is unlocked before the wallet is opened, as for submit.
    auto opts = unlockSender(cli, *from);
    if (!opts) return;
    SubmitWalletCall(cli, *from, "changeDailyLimit", {*amount}, nullptr, &*opts);
  };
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
    auto number = parseSignedInteger(args[0]);
    if (!number) {
      printJoined("Error: daily limit invalid");
      return cli.failCommand();
    }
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
  return cmd;
}

std::unique_ptr<Command> CLIRecord::buildUpdateCmd() {
  auto cmd = newCommand("update [dailylimit|required]", "Manage daily limit and requirement", "", 1, false);
  cmd->Run = [this](Command& c, const Args& args) { unknownSubcommand(*this, c, args); };
  cmd->AddCommand(buildUpdateDailyLimitCmd(*this));
  cmd->AddCommand(buildRequirementCmd(*this));
  return cmd;
}

}  // namespace tallyvane

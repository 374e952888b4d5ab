// The update command: change the wallet's daily limit or its number of required confirmations.
#include <iostream>

#include "cli/TallyvaneWithDailyLimit.hpp"
#include "cli/cli.hpp"
#include "cli/owner_utils.hpp"
#include "cli/tx.hpp"

namespace tallyvane {

namespace {

/// The run functions' common start: the sender and a non-empty first argument. None after the
/// messages.
std::optional<std::string> senderAndArgument(CLI& cli, Command& cmd, const Args& args) {
  // The sender is checked first, so with both missing the user is told about the sender.
  auto from = requireFrom(cli, cmd);
  if (!from) return std::nullopt;
  // An empty word still counts as an argument to the parser, so `""` has to be refused here.
  if (args.empty() || args[0].empty()) {
    printJoined("Error: not set daily limit ");
    usageJoined(cmd);
    cli.failCommand();
    return std::nullopt;
  }
  return from;
}

/// A decimal integer with an optional sign.
std::optional<BigInt> parseSignedInteger(const std::string& text) {
  // The sign is taken off before the digits are parsed and put back at the end: "-5" is read as 5
  // and returned as -5.
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  auto v = parseTransactionID(digits);
  if (!v) return std::nullopt;
  return negative ? BigInt(-*v) : *v;
}

}  // namespace

std::unique_ptr<Command> buildUpdateDailyLimitCmd(CLI& cli) {
  auto cmd = newCommand("dailylimit <number> [-u ORL|WEI]", "change the daily limit",
                        "Allows to change the daily limit. Transaction has to be sent by wallet", 1, true);
  cmd->Flags().String("unit", 'u', "ORL", formatf("unit for pay amount. %s.", AvailableUnits));
  // The CLI is captured by reference, so it must outlive the command.
  cmd->Run = [&cli](Command& c, const Args& args) {
    auto from = senderAndArgument(cli, c, args);
    if (!from) return;
    std::string unit = c.GetString("unit");
    // Tested before the amount, so that a wrong unit is answered with the list of units and not
    // with an amount error.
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
    SubmitWalletCall(cli, *from, "changeDailyLimit", {*amount});
  };
  return cmd;
}

std::unique_ptr<Command> buildRequirementCmd(CLI& cli) {
  auto cmd = newCommand("required <number>", "change the number of required",
                        "Allows to change the number of required confirmations. Transaction has to be sent by wallet",
                        1, true);
  cmd->Run = [&cli](Command& c, const Args& args) {
    auto from = senderAndArgument(cli, c, args);
    if (!from) return;
    auto number = parseSignedInteger(args[0]);
    if (!number) {
      printJoined("Error: daily limit invalid");
      return cli.failCommand();
    }
    // Kept between 1 and the number of owners, as the wallet requires.
    if (*number > 0) {
      // Asked for positive numbers alone: zero and negative ones become 1 below without a look at
      // the wallet. With 3 owners, 5 becomes 3 and 2 stays 2.
      auto wallet = openWallet(cli);
      if (!wallet) return;
      const std::size_t owners = ownersOrFatal(cli, *wallet).size();
      if (*number > BigInt(owners)) *number = BigInt(owners);
    }
    // Must come after the cap: an owner count of 0 would have turned the number into 0, and this
    // raises it to 1 again.
    if (*number <= 0) *number = 1;
    SubmitWalletCall(cli, *from, "changeRequirement", {*number});
  };
  return cmd;
}

std::unique_ptr<Command> CLI::buildUpdateCmd() {
  auto cmd = newCommand("update [dailylimit|required]", "Manage daily limit and requirement", "", 1, false);
  // Even an empty function counts as a run function, so Execute goes on to the argument rule
  // instead of printing the help when no subcommand is named.
  cmd->Run = [](Command&, const Args&) {};
  cmd->AddCommand(buildUpdateDailyLimitCmd(*this));
  cmd->AddCommand(buildRequirementCmd(*this));
  return cmd;
}

}  // namespace tallyvane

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
  auto from = configuredFrom();
  if (!from) {
    printJoined("Error: not set from address of owner");
    usageToStderr(cmd);
    cli.failCommand();
    return std::nullopt;
  }
  if (args.empty() || args[0].empty()) {
    printJoined("Error: not set daily limit ");
    usageJoined(cmd);
    cli.failCommand();
    return std::nullopt;
  }
  return from;
}

/// Encodes the wallet's own `method` with `value` and submits it to the wallet with no value.
void submitChange(CLI& cli, const std::string& from, std::string_view method, const BigInt& value) {
  auto data = GetMethodData(method, {value});
  if (!data) {
    printJoined("GetMethodData error: ", data.error());
    return cli.failCommand();
  }
  auto wallet = cli.GetSimpleRegistry();
  if (!wallet) {
    printJoined("GetSimpleRegistry Error: ", wallet.error());
    return cli.failCommand();
  }
  SubmitTransaction(cli, from, (*wallet)->Contract()->address(), BigInt(0), *data);
}

/// A decimal integer with an optional sign.
std::optional<BigInt> parseSignedInteger(const std::string& text) {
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
  auto cmd = std::make_unique<Command>();
  cmd->Use = "dailylimit <number> [-u ORL|WEI]";
  cmd->Short = "change the daily limit";
  cmd->Long = "Allows to change the daily limit. Transaction has to be sent by wallet";
  cmd->MinArgs = 1;
  cmd->DisableFlagsInUseLine = true;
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
    submitChange(cli, *from, "changeDailyLimit", *amount);
  };
  return cmd;
}

std::unique_ptr<Command> buildRequirementCmd(CLI& cli) {
  auto cmd = std::make_unique<Command>();
  cmd->Use = "required <number>";
  cmd->Short = "change the number of required";
  cmd->Long = "Allows to change the number of required confirmations. Transaction has to be sent by wallet";
  cmd->MinArgs = 1;
  cmd->DisableFlagsInUseLine = true;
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
      auto wallet = cli.GetSimpleRegistry();
      if (!wallet) {
        printJoined("GetSimpleRegistry Error: ", wallet.error());
        return cli.failCommand();
      }
      auto owners = (*wallet)->GetOwners(nullptr);
      if (!owners) cli.fatal(formatf("Failed to call GetOwners: %v[%s]", owners.error(), cli.contractAddress));
      if (*number > BigInt(owners->size())) *number = BigInt(owners->size());
    }
    if (*number <= 0) *number = 1;
    submitChange(cli, *from, "changeRequirement", *number);
  };
  return cmd;
}

std::unique_ptr<Command> CLI::buildUpdateCmd() {
  auto cmd = std::make_unique<Command>();
  cmd->Use = "update [dailylimit|required]";
  cmd->Short = "Manage daily limit and requirement";
  cmd->MinArgs = 1;
  cmd->Run = [](Command&, const Args&) {};
  cmd->AddCommand(buildUpdateDailyLimitCmd(*this));
  cmd->AddCommand(buildRequirementCmd(*this));
  return cmd;
}

}  // namespace tallyvane

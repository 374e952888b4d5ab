// The submit command (alias pay): pay an amount from the wallet to an address.
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/amounts.hpp"
#include "app/command_support.hpp"
#include "app/hints.hpp"
#include "app/json_output.hpp"
#include "app/record.hpp"
#include "app/typed_call.hpp"
#include "app/vocabulary.hpp"
#include "app/wallet_actions.hpp"
#include "base/bytes.hpp"
#include "base/text.hpp"
#include "commands/commands.hpp"
#include "eth/address.hpp"
#include "term/print.hpp"
#include "wallet/calldata_display.hpp"

namespace tallyvane {

namespace {

/// "10 ORL (10000000000000000000 WEI)".
std::string valueText(const BigInt& wei) {
  return formatf("%s ORL (%s WEI)", getWeiAmountTextByUnit(wei, "ORL"), wei.str());
}

/// The target of --to; none after the refusal (a short or garbled text would pay another account).
std::optional<eth::Address> typedTarget(CLIRecord& cli, Command& c) {
  std::string to = c.GetString("to");
  auto target = eth::isHexAddress(to) ? eth::parseAddress(to) : fail("illegal");
  if (!target) {
    cli.failWith(formatf("Error: target address(%s) illegal", escapeControls(to)));
    hintChecksum(to);
    usageToStderr(c);
    return std::nullopt;
  }
  return *target;
}

/// submit --call: the call of `--call`'s signature with the words as its arguments and, after
/// them, an optional amount; shown in full, then submitted through the wallet.
void submitCall(CLIRecord& cli, Command& c, const Args& args) {
  if (c.Changed("data")) {
    cli.failWith(
        "Error: --call and --data together: the call data is either encoded from --call or given as a message "
        "with --data, not both");
    return usageToStderr(c);
  }
  auto signature = eth::parseCallSignature(c.GetString("call"));
  if (!signature) {
    cli.failWith("Error: --call:", signature.error());
    return usageToStderr(c);
  }
  const std::size_t n = signature->inputs.size();
  if (args.size() != n && args.size() != n + 1) {
    cli.failWith(formatf("Error: --call: %s takes %d argument(s), then an optional amount; %d word(s) are given",
                         escapeControls(signature->canonical()), n, args.size()));
    return usageToStderr(c);
  }
  // The amount, when given, follows the call's arguments; the unit is checked either way.
  auto amount = typedAmount(cli, c, args.size() == n + 1 ? args.back() : std::string("0"));
  if (!amount) return;
  auto from = configuredFrom();
  if (!from && refuseChecksumFrom(cli)) return;
  if (!from) {
    cli.failWith("Error: not set from address of owner");
    usageToStderr(c);
    return printHint(kHintNoSender);
  }
  auto target = typedTarget(cli, c);
  if (!target) return;
  const std::vector<std::string> words(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(n));
  auto call = encodeTypedCall(c.GetString("call"), words);
  if (!call) return cli.failWith("Error: --call:", call.error().message() + "; nothing was sent");
  // A call whose selector is one of the wallet's own is one the wallet makes in turn: it must be
  // one that can be shown in full as such.
  if (auto shown = decodeCallForDisplay(call->data); !shown)
    return cli.failWith("Error: --call:", shown.error().message() + "; nothing was sent");
  auto lines = describeTypedCall(*call, "  ");
  if (!lines) return cli.failWith("Error: --call:", lines.error().message() + "; nothing was sent");
  // What is signed, shown in full before the passphrase.
  printJoined("To:", target->checksum());
  printJoined("Value:", valueText(*amount));
  std::cout << "Call:\n" << *lines << std::flush;
  jsonSet(cli, "callData", jsonHex(call->data));
  SubmitTransaction(cli, *from, *target, *amount, call->data);
}

}  // namespace

std::unique_ptr<Command> buildTxSubmitCmd(CLIRecord& cli) {
  auto cmd = newCommand("submit <amount> <-t target> [-u ORL,WEI] [-f source]",
                        "Submit a transaction, pay amount in unit to target address",
                        "Allows an owner to submit and confirm a transaction", 1, true);
  cmd->Aliases = {"pay"};
  cmd->Flags().String("to", 't', "", "target account address or name");
  cmd->Flags().String("unit", 'u', "ORL", formatf("unit for pay amount. %s.", AvailableUnits));
  cmd->Flags().String("data", 0, "", "custom data message (use quotes if there are spaces)");
  cmd->Flags().String(std::string(kCallFlag), 0, "", std::string(kCallFlagUsage));
  cmd->MarkFlagRequired("to");
  // One amount; with --call the call's arguments come first, as many as its signature takes.
  cmd->ArgRange = [](const Command& c) {
    return c.Changed(kCallFlag) ? std::pair<std::size_t, std::size_t>(0, std::numeric_limits<std::size_t>::max())
                                : std::pair<std::size_t, std::size_t>(1, 1);
  };
  cmd->Run = [&cli](Command& c, const Args& args) {
    if (c.Changed(kCallFlag)) return submitCall(cli, c, args);
    auto amount = typedAmount(cli, c, args[0]);
    if (!amount) return;
    auto from = configuredFrom();
    if (!from && refuseChecksumFrom(cli)) return;
    if (!from) {
      cli.failWith("Error: not set from address of owner");
      usageToStderr(c);
      return printHint(kHintNoSender);
    }
    auto target = typedTarget(cli, c);
    if (!target) return;
    const std::string text = c.GetString("data");
    Bytes data(text.begin(), text.end());
    // Data that reads as a wallet call is a call the wallet makes in turn: sent only when every
    // one of its arguments can be shown.
    if (auto shown = decodeCallForDisplay(data); !shown)
      return cli.failWith("Error: --data holds a wallet call that cannot be shown in full:",
                          shown.error().message() + "; nothing was sent");
    SubmitTransaction(cli, *from, *target, *amount, data);
  };
  addSendingFlags(*cmd);
  return cmd;
}

}  // namespace tallyvane

// The submit command (alias pay): pay an amount from the wallet to an address.
#include <string>

#include "app/amounts.hpp"
#include "app/command_support.hpp"
#include "app/hints.hpp"
#include "app/record.hpp"
#include "app/vocabulary.hpp"
#include "app/wallet_actions.hpp"
#include "base/bytes.hpp"
#include "commands/commands.hpp"
#include "eth/address.hpp"
#include "term/print.hpp"
#include "wallet/calldata_display.hpp"

namespace tallyvane {

std::unique_ptr<Command> buildTxSubmitCmd(CLIRecord& cli) {
  auto cmd = newCommand("submit <amount> <-t target> [-u ORL,WEI] [-f source]",
                        "Submit a transaction, pay amount in unit to target address",
                        "Allows an owner to submit and confirm a transaction", 1, true);
  cmd->Aliases = {"pay"};
  cmd->MaxArgs = 1;
  cmd->Flags().String("to", 't', "", "target account address or name");
  cmd->Flags().String("unit", 'u', "ORL", formatf("unit for pay amount. %s.", AvailableUnits));
  cmd->Flags().String("data", 0, "", "custom data message (use quotes if there are spaces)");
  cmd->MarkFlagRequired("to");
  cmd->Run = [&cli](Command& c, const Args& args) {
    auto amount = typedAmount(cli, c, args[0]);
    if (!amount) return;
    auto from = configuredFrom();
    if (!from && refuseChecksumFrom(cli)) return;
    if (!from) {
      cli.failWith("Error: not set from address of owner");
      usageToStderr(c);
      return printHint(kHintNoSender);
    }
    // The target must be a whole address: a short or garbled text would pay another account.
    std::string to = c.GetString("to");
    auto target = eth::isHexAddress(to) ? eth::parseAddress(to) : fail("illegal");
    if (!target) {
      cli.failWith(formatf("Error: target address(%s) illegal", to));
      hintChecksum(to);
      return usageToStderr(c);
    }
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

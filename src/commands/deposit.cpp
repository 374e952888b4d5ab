// The deposit command: a plain transfer of ORL from the sender to the wallet.
#include "app/amounts.hpp"
#include "app/command_support.hpp"
#include "app/record.hpp"
#include "app/vocabulary.hpp"
#include "app/wallet_actions.hpp"
#include "commands/commands.hpp"
#include "term/print.hpp"

namespace tallyvane {

// Builds a command whose handler reads the amount, then settles the sender, then passes both to
// DepositToWallet; a failure at either of the first two steps is returned at once, so no transfer
// is attempted.
std::unique_ptr<Command> buildDepositCmd(CLIRecord& cli) {
  auto cmd = newCommand("deposit <amount> [-u ORL,WEI] [-f source]", "Deposit amount in unit from source to the wallet",
                        "Sends amount in unit from the sender's account to the wallet as a plain transfer", 1, true);
  cmd->MaxArgs = 1;
  cmd->Flags().String("unit", 'u', "ORL", formatf("unit for deposit amount. %s.", AvailableUnits));
  // The handler keeps a reference to cli and runs after this function has returned, so the record
  // must outlive the command.
  cmd->Run = reporting(cli, [&cli](Command& c, const Args& args) -> Done {
    auto amount = typedAmount(c, args[0]);
    if (!amount) return passOn(std::move(amount));
    // Tests the amount already read, so a zero ends here with the usage text, before a sender is
    // required.
    if (*amount == 0) return failWith("Error: a deposit of nothing: give an amount above 0").withUsage(c);
    auto from = requireFrom(cli, c);
    if (!from) return passOn(std::move(from));
    return DepositToWallet(cli, *from, *amount);
  });
  addSendingFlags(*cmd);
  return cmd;
}

}  // namespace tallyvane

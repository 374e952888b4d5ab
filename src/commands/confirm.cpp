// The confirm command: an owner confirms a wallet transaction.
#include "app/command_support.hpp"
#include "app/wallet_actions.hpp"
#include "commands/commands.hpp"

namespace tallyvane {

std::unique_ptr<Command> buildTxConfirmCmd(CLIRecord& cli) {
  return idCommand(cli, "confirm <transactionId>", "Confirm transactionId", "Allows an owner to confirm a transaction",
                   ConfirmTransaction);
}

}  // namespace tallyvane

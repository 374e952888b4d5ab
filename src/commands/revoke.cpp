// The revoke command: an owner takes back a confirmation.
#include "app/command_support.hpp"
#include "app/wallet_actions.hpp"
#include "commands/commands.hpp"

namespace tallyvane {

std::unique_ptr<Command> buildTxRevokeCmd(CLIRecord& cli) {
  return idCommand(cli, "revoke <transactionId>", "Revoke transactionId",
                   "Allows an owner to revoke a confirmation for a transaction", RevokeConfirmation);
}

}  // namespace tallyvane

// The execute command: anyone asks the wallet to execute a confirmed transaction.
#include "app/command_support.hpp"
#include "app/wallet_actions.hpp"
#include "commands/commands.hpp"

namespace tallyvane {

std::unique_ptr<Command> buildTxExecuteCmd(CLIRecord& cli) {
  return idCommand(cli, "execute <transactionId>", "Execute transactionId",
                   "Allows anyone to execute a confirmed transaction", ExecuteTransaction);
}

}  // namespace tallyvane

// The cancel command: a waiting transaction replaced by a transfer of nothing to its sender.
#include <memory>

#include "app/command_support.hpp"
#include "app/fees.hpp"
#include "app/json_output.hpp"
#include "app/record.hpp"
#include "app/waiting.hpp"
#include "commands/commands.hpp"
#include "commands/replacement.hpp"

namespace tallyvane {

std::unique_ptr<Command> buildCancelCmd(CLIRecord& cli) {
  auto cmd = newCommand("cancel <hash>", "Cancel a waiting transaction",
                        "Replaces the waiting transaction <hash> of an account in the key store by a transfer of 0 "
                        "from that account to itself with the same nonce and fees raised by what nodes require (10% "
                        "each, and at least the node's suggestion). If the replacement is mined first, the "
                        "transaction never is; it costs the fee of a plain transfer. The command waits for the receipt "
                        "unless --no-wait is given.",
                        1, true);
  cmd->MaxArgs = 1;
  addJsonFlag(*cmd);
  addPasswordFileFlag(*cmd);
  addWaitFlags(*cmd);
  cmd->OneValuePerFlag = true;
  addFeeFlags(*cmd, false);  // the nonce is the waiting transaction's
  cmd->Run = [&cli](Command&, const Args& args) { replaceTransaction(cli, args[0], Replacement::cancel); };
  return cmd;
}

}  // namespace tallyvane

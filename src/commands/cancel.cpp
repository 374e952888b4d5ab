// The cancel command: a waiting transaction replaced by a transfer of nothing to its sender.
#include <memory>

#include "commands/commands.hpp"
#include "commands/replacement.hpp"

namespace tallyvane {

std::unique_ptr<Command> buildCancelCmd(CLIRecord& cli) {
  return replacementCommand(
      cli, "cancel <hash>", "Cancel a waiting transaction",
      "Replaces the waiting transaction <hash> of an account in the key store by a transfer of 0 "
      "from that account to itself with the same nonce and fees raised by what nodes require (10% "
      "each, and at least the node's suggestion). If the replacement is mined first, the "
      "transaction never is; it costs the fee of a plain transfer. The command waits for the receipt "
      "unless --no-wait is given.",
      Replacement::cancel);
}

}  // namespace tallyvane

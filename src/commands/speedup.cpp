// The speedup command: a waiting transaction sent again with the same nonce and higher fees.
#include <memory>

#include "commands/commands.hpp"
#include "commands/replacement.hpp"

namespace tallyvane {

// Holds no replacement logic of its own: it hands the usage line, the help text and the speedup
// choice to replacementCommand, which builds the command and its flags.
std::unique_ptr<Command> buildSpeedupCmd(CLIRecord& cli) {
  // The 10% in this help text restates the rule declared for replacementFee, so the two must
  // change together: an old fee of 25 WEI needs at least 28.
  return replacementCommand(
      cli, "speedup <hash>", "Send a waiting transaction again with higher fees",
      "Sends the waiting transaction <hash> of an account in the key store again, with the same "
      "nonce, destination, value, data and gas limit, and fees raised by what nodes require to "
      "replace it (10% each, and at least the node's suggestion), within the gas price ceiling. The "
      "transaction is taken from the node only when its hash and signature show it is <hash> "
      "signed by that account, and its destination, value and call data are shown before the "
      "passphrase is asked. Only one of the two is mined; the command waits for the receipt "
      "unless --no-wait is given.",
      Replacement::speedup);
}

}  // namespace tallyvane

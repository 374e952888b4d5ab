// The version command.
#include "app/record.hpp"
#include "app/amounts.hpp"
#include "app/hints.hpp"
#include "app/node.hpp"
#include "app/signer.hpp"
#include "app/vocabulary.hpp"
#include "term/print.hpp"

namespace tallyvane {

std::unique_ptr<Command> CLIRecord::buildVersionCmd() {
  auto cmd = std::make_unique<Command>();
  cmd->Use = "version";
  cmd->Short = "Get version of " + Name + " CLI";
  cmd->Run = [this](Command&, const Args&) { showSuccess(version); };
  return cmd;
}

}  // namespace tallyvane

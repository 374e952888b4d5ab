// The version command.
#include "cli/cli.hpp"

namespace tallyvane {

std::unique_ptr<Command> CLI::buildVersionCmd() {
  auto cmd = std::make_unique<Command>();
  cmd->Use = "version";
  cmd->Short = "Get version of " + Name + " CLI";
  // Reads version when the command runs, through the captured CLI, which must still be alive then.
  cmd->Run = [this](Command&, const Args&) { showSuccess(version); };
  return cmd;
}

}  // namespace tallyvane

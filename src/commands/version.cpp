// The version command.
#include "app/command_support.hpp"
#include "app/record.hpp"
#include "commands/commands.hpp"
#include "term/print.hpp"

namespace tallyvane {

// Builds the version command, whose run prints the version held by the captured CLI record, so
// `cli` has to outlive the returned command.
std::unique_ptr<Command> buildVersionCmd(CLIRecord& cli) {
  auto cmd = newCommand("version", "Get version of " + cli.Name + " CLI", "", 0, false);
  cmd->Run = reporting(cli, [&cli](Command&, const Args&) -> Done {
    showSuccess(cli.out(), cli.version);
    return {};
  });
  return cmd;
}

}  // namespace tallyvane

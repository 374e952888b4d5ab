// The program's command tree and a new record built with it.
#pragma once

#include <memory>

#include "app/record.hpp"
#include "cmdline/command.hpp"

namespace tallyvane {

/// The root command `Tallyvane` with its persistent flags and every command, for `cli`.
[[nodiscard]] std::unique_ptr<Command> buildRootCmd(CLIRecord& cli);

/// A new record with the program's command tree (what `NewCLI` makes, with its internals).
[[nodiscard]] std::unique_ptr<CLIRecord> NewCLIRecord();

}  // namespace tallyvane

// The builders of the program's commands: one per command file, each making its command (and the
// subcommands it groups) for the record `cli`. A command's run function reads the record when it
// runs, not when it is built. The registry puts the top-level ones in the root command.
#pragma once

#include <memory>

#include "cmdline/command.hpp"

namespace tallyvane {

class CLIRecord;

std::unique_ptr<Command> buildInitCmd(CLIRecord& cli);
std::unique_ptr<Command> buildVersionCmd(CLIRecord& cli);
std::unique_ptr<Command> buildDeployCmd(CLIRecord& cli);

/// account, with new, list and balance.
std::unique_ptr<Command> buildAccountCmd(CLIRecord& cli);
std::unique_ptr<Command> buildAccountNewCmd(CLIRecord& cli);
std::unique_ptr<Command> buildAccountListCmd(CLIRecord& cli);
std::unique_ptr<Command> buildAccountImportCmd(CLIRecord& cli);
std::unique_ptr<Command> buildBalanceCmd(CLIRecord& cli);

std::unique_ptr<Command> buildInfoCmd(CLIRecord& cli);

/// The wallet's transactions: submit (alias pay), confirm, revoke, execute, list.
std::unique_ptr<Command> buildTxSubmitCmd(CLIRecord& cli);
std::unique_ptr<Command> buildDepositCmd(CLIRecord& cli);
std::unique_ptr<Command> buildTxConfirmCmd(CLIRecord& cli);
std::unique_ptr<Command> buildTxRevokeCmd(CLIRecord& cli);
std::unique_ptr<Command> buildTxExecuteCmd(CLIRecord& cli);
std::unique_ptr<Command> buildTxListCmd(CLIRecord& cli);

/// owner, with list, add, remove, replace and check.
std::unique_ptr<Command> buildOwnerCmd(CLIRecord& cli);
std::unique_ptr<Command> buildOwnerListCmd(CLIRecord& cli);
std::unique_ptr<Command> buildOwnerAddCmd(CLIRecord& cli);
std::unique_ptr<Command> buildOwnerRemoveCmd(CLIRecord& cli);
std::unique_ptr<Command> buildOwnerReplaceCmd(CLIRecord& cli);
std::unique_ptr<Command> buildOwnerCheckCmd(CLIRecord& cli);

/// update, with dailylimit and required.
std::unique_ptr<Command> buildUpdateCmd(CLIRecord& cli);
std::unique_ptr<Command> buildUpdateDailyLimitCmd(CLIRecord& cli);
std::unique_ptr<Command> buildRequirementCmd(CLIRecord& cli);

/// The offline workflow: build, sign, broadcast.
std::unique_ptr<Command> buildBuildCmd(CLIRecord& cli);
std::unique_ptr<Command> buildSignCmd(CLIRecord& cli);
std::unique_ptr<Command> buildBroadcastCmd(CLIRecord& cli);
/// Replacing a waiting transaction: the same again with higher fees, or a transfer of nothing.
std::unique_ptr<Command> buildSpeedupCmd(CLIRecord& cli);
std::unique_ptr<Command> buildCancelCmd(CLIRecord& cli);

/// receipt: a transaction's receipt by its hash, with what the wallet did.
std::unique_ptr<Command> buildReceiptCmd(CLIRecord& cli);
/// watch: the wallet's events as they happen.
std::unique_ptr<Command> buildWatchCmd(CLIRecord& cli);

}  // namespace tallyvane

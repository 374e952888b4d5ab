// The program's command tree: the root command with its persistent flags and every command in
// the order the help lists them; and the record that hosts and the program start from.
#include "commands/registry.hpp"

#include <string>

#include "app/node.hpp"
#include "app/vocabulary.hpp"
#include "commands/commands.hpp"
#include "term/print.hpp"

namespace tallyvane {

namespace {

/// The top-level commands, in the order the help lists them.
constexpr std::unique_ptr<Command> (*kCommandBuilders[])(CLIRecord&) = {
    buildInitCmd,       // init
    buildVersionCmd,    // version
    buildDeployCmd,     // deploy
    buildAccountCmd,    // account (new, list, balance)
    buildInfoCmd,       // info
    buildTxSubmitCmd,   // submit (alias pay)
    buildDepositCmd,    // deposit
    buildTxConfirmCmd,  // confirm
    buildTxRevokeCmd,   // revoke
    buildTxExecuteCmd,  // execute
    buildTxListCmd,     // list
    buildOwnerCmd,      // owner (list, add, remove, replace, check)
    buildUpdateCmd,     // update (dailylimit, required)
    buildBuildCmd,      // build
    buildSignCmd,       // sign
    buildBroadcastCmd,  // broadcast
    buildSpeedupCmd,    // speedup
    buildCancelCmd,     // cancel
    buildReceiptCmd,    // receipt
    buildWatchCmd,      // watch
};

}  // namespace

std::unique_ptr<Command> buildRootCmd(CLIRecord& cli) {
  auto root = std::make_unique<Command>();
  root->Use = cli.Name;
  root->Short = cli.Name + " is commandline client for users to interact with the Tallyvane contract.";
  // Without a command: the version when --version asks for it, else the usage (status 255).
  root->Run = [&cli](Command& c, const Args& a) {
    if (c.GetBool("version")) return showSuccess(cli.out(), cli.version);
    cli.help(c, a);
  };
  root->Flags().Bool("version", 0, false, "print the version, as the version command does");
  root->PersistentPreRun = [&cli](Command& c, const Args& a) { return cli.setup(c, a); };

  FlagSet& flags = root->PersistentFlags();
  flags.String("config", 'c', std::string(DefaultConfigPath), "The `path` to config file").BindTo(&cli.config);
  for (const Setting& setting : settingsTable())
    if (!setting.flag.empty())
      flags.String(std::string(setting.flag), setting.shorthand,
                   setting.fallback ? std::string(*setting.fallback) : std::string(), std::string(setting.usage));

  for (auto build : kCommandBuilders) root->AddCommand(build(cli));
  root->AddHelpCommand();
  return root;
}

std::unique_ptr<CLIRecord> NewCLIRecord() { return std::make_unique<CLIRecord>(&buildRootCmd); }

std::unique_ptr<CLI> NewCLI() { return NewCLIRecord(); }

}  // namespace tallyvane

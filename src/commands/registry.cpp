// The program's command tree: the root command with its persistent flags and every command in
// the order the help lists them; and the record that hosts and the program start from.
#include "commands/registry.hpp"

#include "app/node.hpp"
#include "app/record.hpp"
#include "app/vocabulary.hpp"

namespace tallyvane {

std::unique_ptr<Command> buildRootCmd(CLIRecord& cli) {
  auto root = std::make_unique<Command>();
  root->Use = cli.Name;
  root->Short = cli.Name + " is commandline client for users to interact with the Tallyvane contract.";
  root->Run = [&cli](Command& c, const Args& a) { cli.help(c, a); };
  root->PersistentPreRun = [&cli](Command& c, const Args& a) { cli.setup(c, a); };

  FlagSet& flags = root->PersistentFlags();
  flags.String("config", 'c', std::string(DefaultConfigPath), "The `path` to config file").BindTo(&cli.config);
  flags.String("walletPath", 'w', std::string(DefaultWalletPath), "Wallet storage `directory`");
  flags.String("rpcURL", 'i', std::string(DefaultRPCURL), "The node's JSON-RPC `url` or IPC endpoint path");
  flags.String("contractAddress", 'a', "", "Contract `address`");
  flags.String("from", 'f', "", "the from `address` who pay gas");
  flags.String("maxGasPrice", 0, kDefaultMaxGasPrice.str(),
               "the highest gas `price` in WEI taken from the node's suggestion");
  Command& r = *root;

  // The subcommands, in this order.
  // init:
  r.AddCommand(cli.buildInitCmd());

  r.AddCommand(cli.buildVersionCmd());

  // deploy:
  r.AddCommand(cli.buildDeployCmd());

  // account (new, list, balance):
  r.AddCommand(cli.buildAccountCmd());

  // info:
  r.AddCommand(cli.buildInfoCmd());

  // submit (alias pay):
  r.AddCommand(cli.buildTxSubmitCmd());

  // confirm:
  r.AddCommand(cli.buildTxConfirmCmd());

  // revoke:
  r.AddCommand(cli.buildTxRevokeCmd());

  // execute:
  r.AddCommand(cli.buildTxExecuteCmd());

  // list:
  r.AddCommand(cli.buildTxListCmd());

  // owner (list, add, remove, replace, check):
  r.AddCommand(cli.buildOwnerCmd());

  // update (dailylimit, required):
  r.AddCommand(cli.buildUpdateCmd());

  // build:
  r.AddCommand(cli.buildBuildCmd());

  // sign:
  r.AddCommand(cli.buildSignCmd());

  // broadcast:
  r.AddCommand(cli.buildBroadcastCmd());

  r.AddHelpCommand();
  return root;
}

// ---- Key store, account selection and signing options ------------------------------------

std::unique_ptr<CLIRecord> NewCLIRecord() { return std::make_unique<CLIRecord>(&buildRootCmd); }

std::unique_ptr<CLI> NewCLI() { return NewCLIRecord(); }

}  // namespace tallyvane

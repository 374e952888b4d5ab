// The build command: an unsigned wallet transaction saved as a transaction file.
#include <memory>
#include <string>
#include <utility>

#include "app/command_support.hpp"
#include "app/record.hpp"
#include "app/transaction_file.hpp"
#include "app/vocabulary.hpp"
#include "bind/bind.hpp"
#include "commands/build_guide.hpp"
#include "commands/commands.hpp"
#include "eth/keys/keystore.hpp"
#include "term/print.hpp"
#include "wallet/binding.hpp"

namespace tallyvane {

using guide::actionCallData;
using guide::defaultTxFileName;
using guide::idParam;
using guide::prompt;

// ---- The command --------------------------------------------------------------------------------

std::unique_ptr<Command> buildBuildCmd(CLIRecord& cli) {
  auto cmd = newCommand("build [--out outfile]", "Build transaction", "Build transaction in guide", 0, true);
  cmd->MaxArgs = 0;
  cmd->OneValuePerFlag = true;
  cmd->Flags().String("out", 0, "", "file `path` to save built transaction");
  cmd->Flags().String("in", 0, "", "file `path` to load transaction to be built");
  cmd->Flags().Bool("noguide", 0, false, "disable guide to build transaction");
  cmd->Flags().Bool("offline", 0, false, "build offline transaction");
  cmd->Flags().Bool("dynamic-fee", 0, false,
                    "with --offline: an EIP-1559 (type 2) transaction; the guide asks for the max fee and the "
                    "priority fee instead of the gas price");
  cmd->Run = [&cli](Command& c, const Args&) {
    if (!cli.tran) {
      cli.tran = std::make_shared<Transaction>();
      (void)cli.applyTranDefault();
    }
    Transaction& tran = *cli.tran;
    // Each build chooses its own action.
    tran.action = TxAction::none;
    tran.params.clear();

    const bool offline = c.GetBool("offline");
    // Online the node's base fee decides the form, as for every sending command.
    if (c.GetBool("dynamic-fee") && !offline)
      return cli.failWith("Error: --dynamic-fee is for --offline builds: online the node decides");
    if (c.Changed("in")) {
      const std::string in = c.GetString("in");
      if (auto st = cli.applyTxFile(in); !st)
        return cli.failWith(formatf("Error: apply infile(%s): %v", in, st.error()));
      // A passphrase the file carried is for sign; build never uses or writes it.
      eth::wipe(tran.Password);
    }
    if (offline && c.GetBool("dynamic-fee")) tran.Type = 2;
    if (c.Changed("noguide")) {
      if (!c.GetBool("noguide")) return cli.failWith("Error: flag noguide changed but is false");
    } else if (auto st = applyTxGuide(cli, offline); !st) {
      return cli.failWith("Error:", st.error());
    }

    if (!offline) {
      auto opts = getNoSignTransactOpts(cli);
      if (!opts) return cli.failWith("Error:", opts.error());
      auto registry = cli.GetSimpleRegistry();
      if (!registry) return cli.failWith("Error: GetSimpleRegistry Error: ", registry.error());
      const auto& p = tran.params;
      const SimpleRegistry& registryRef = **registry;
      Result<eth::LegacyTx> sent = fail("unsupported function");
      switch (tran.action) {
        case TxAction::submit:
          sent = p.size() < 3
                     ? fail("submitTransaction params length error")
                     : registryRef.SubmitTransaction(*opts, std::get<eth::Address>(p[0].value),
                                                     std::get<BigInt>(p[1].value), std::get<Bytes>(p[2].value));
          break;
        case TxAction::confirm:
          sent = p.empty() ? fail("confirmTransaction params length error")
                           : registryRef.ConfirmTransaction(*opts, idParam(p));
          break;
        case TxAction::revoke:
          sent = p.empty() ? fail("revokeConfirmation params length error")
                           : registryRef.RevokeConfirmation(*opts, idParam(p));
          break;
        case TxAction::execute:
          sent = p.empty() ? fail("executeTransaction params length error")
                           : registryRef.ExecuteTransaction(*opts, idParam(p));
          break;
        case TxAction::none: break;
      }
      if (sent) return cli.failWith("ERROR");
      if (!(sent.error() == errNoSignTransactor)) return cli.failWith("Error: ", sent.error());
    } else if (tran.action != TxAction::none) {
      // Offline the wallet call is encoded here, as the node-backed path does: to the wallet,
      // value 0, the action's call as data.
      auto data = actionCallData(tran.action, tran.params);
      if (!data) return cli.failWith("Error:", data.error());
      tran.Data = std::move(*data);
      tran.Value = BigInt(0);
    }

    auto json = tran.MarshalJSON(true);
    if (!json) return cli.failWith(json.error());
    printJoined("Transaction details are as follows:");
    printJoined(*json);

    const std::string defaultName = defaultTxFileName();
    std::string name;
    if (c.Changed("out")) {
      name = c.GetString("out");
    } else {
      auto answer = prompt("Enter file to save transaction (default: " + defaultName + "): ");
      if (!answer) {
        printJoined("Error:", answer.error());
      } else {
        name = *answer;
      }
    }
    if (name.empty()) name = defaultName;
    if (auto st = cli.saveTranToFile(name); !st) return cli.failWith(st.error());
    printJoined("Successfully save transaction to file", name);
  };
  return cmd;
}

}  // namespace tallyvane

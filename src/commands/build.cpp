// The build command: an unsigned wallet transaction saved as a transaction file.
#include <ctime>
#include <iostream>
#include <string>

#include "term/prompter.hpp"
#include "commands/build_guide.hpp"
#include "app/record.hpp"
#include "app/amounts.hpp"
#include "app/command_support.hpp"
#include "app/hints.hpp"
#include "app/node.hpp"
#include "app/signer.hpp"
#include "app/transaction_file.hpp"
#include "app/wallet_actions.hpp"
#include "base/decimal.hpp"
#include "base/text.hpp"
#include "bind/bind.hpp"
#include "eth/hex.hpp"
#include "eth/keccak.hpp"
#include "eth/rpc/client.hpp"
#include "term/print.hpp"
#include "wallet/binding.hpp"
#include "wallet/calldata.hpp"
#include "wallet/calldata_display.hpp"
#include "wallet/receipt.hpp"

namespace tallyvane {

using guide::actionCallData;
using guide::defaultTxFileName;
using guide::idParam;
using guide::prompt;

// ---- The command --------------------------------------------------------------------------------

std::unique_ptr<Command> CLIRecord::buildBuildCmd() {
  auto cmd = std::make_unique<Command>();
  cmd->Use = "build [--out outfile]";
  cmd->Short = "Build transaction";
  cmd->Long = "Build transaction in guide";
  cmd->DisableFlagsInUseLine = true;
  cmd->MaxArgs = 0;
  cmd->Flags().String("out", 0, "", "file `path` to save built transaction");
  cmd->Flags().String("in", 0, "", "file `path` to load transaction to be built");
  cmd->Flags().Bool("noguide", 0, false, "disable guide to build transaction");
  cmd->Flags().Bool("offline", 0, false, "build offline transaction");
  cmd->Run = [this](Command& c, const Args&) {
    if (!tran) {
      tran = std::make_shared<Transaction>();
      (void)applyTranDefault();
    }
    // Each build chooses its own action.
    tran->action = 0;
    tran->params.clear();

    if (c.Changed("in")) {
      const std::string in = c.GetString("in");
      if (auto st = applyTxFile(in); !st) {
        std::cout << formatf("Error: apply infile(%s): %v\n", in, st.error()) << std::flush;
        failCommand();
        return;
      }
      // A passphrase the file carried is for sign; build never uses or writes it.
      eth::wipe(tran->Password);
    }
    const bool offline = c.GetBool("offline");
    if (c.Changed("noguide")) {
      if (!c.GetBool("noguide")) {
        printJoined("Error: flag noguide changed but is false");
        failCommand();
        return;
      }
    } else if (auto st = applyTxGuide(offline); !st) {
      printJoined("Error:", st.error());
      failCommand();
      return;
    }

    if (!offline) {
      auto opts = getNoSignTransactOpts();
      if (!opts) {
        printJoined("Error:", opts.error());
        failCommand();
        return;
      }
      auto registry = GetSimpleRegistry();
      if (!registry) {
        printJoined("Error: GetSimpleRegistry Error: ", registry.error());
        failCommand();
        return;
      }
      const auto& p = tran->params;
      const SimpleRegistry& registryRef = **registry;
      Result<eth::LegacyTx> sent = fail("unsupported function");
      switch (tran->action) {
        case 1:
          sent = p.size() < 3 ? fail("submitTransaction params length error")
                              : registryRef.SubmitTransaction(*opts, std::get<eth::Address>(p[0].value),
                                                         std::get<BigInt>(p[1].value), std::get<Bytes>(p[2].value));
          break;
        case 2:
          sent = p.empty() ? fail("confirmTransaction params length error") : registryRef.ConfirmTransaction(*opts, idParam(p));
          break;
        case 3:
          sent = p.empty() ? fail("revokeConfirmation params length error") : registryRef.RevokeConfirmation(*opts, idParam(p));
          break;
        case 4:
          sent = p.empty() ? fail("executeTransaction params length error") : registryRef.ExecuteTransaction(*opts, idParam(p));
          break;
        default:
          break;
      }
      if (sent) {
        printJoined("ERROR");
        failCommand();
        return;
      }
      if (!(sent.error() == errNoSignTransactor)) {
        printJoined("Error: ", sent.error());
        failCommand();
        return;
      }
    } else if (tran->action != 0) {
      // Offline the wallet call is encoded here, as the node-backed path does: to the wallet,
      // value 0, the action's call as data.
      auto data = actionCallData(tran->action, tran->params);
      if (!data) {
        printJoined("Error:", data.error());
        failCommand();
        return;
      }
      tran->Data = std::move(*data);
      tran->Value = BigInt(0);
    }

    auto json = tran->MarshalJSON(true);
    if (!json) {
      printJoined(json.error());
      failCommand();
      return;
    }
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
    if (auto st = saveTranToFile(name); !st) {
      printJoined(st.error());
      failCommand();
      return;
    }
    printJoined("Successfully save transaction to file", name);
  };
  return cmd;
}

}  // namespace tallyvane

// The sign command: a transaction file signed with a key of the key store, no node needed.
#include <iostream>
#include <string>

#include "eth/keys/keyfile.hpp"
#include "eth/keys/keystore.hpp"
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

std::unique_ptr<Command> CLIRecord::buildSignCmd() {
  auto cmd = std::make_unique<Command>();
  cmd->Use = "sign <filepath>";
  cmd->Short = "Sign the transaction in the file";
  cmd->MinArgs = 1;
  cmd->MaxArgs = 1;
  cmd->DisableFlagsInUseLine = true;
  cmd->Flags().String("out", 0, "", "file `path` to save signed transaction");
  cmd->Run = [this](Command& c, const Args& args) {
    if (!tran) {
      tran = std::make_shared<Transaction>();
      (void)applyTranDefault();
    }
    const std::string& in = args[0];
    if (auto st = applyTxFile(in); !st) {
      std::cout << formatf("Error apply infile(%s): %v\n", in, st.error()) << std::flush;
      failCommand();
      return;
    }
    printJoined("Transaction details are as follows:");
    printTxIndent();
    printJoined("The data is as follows:");
    showDataAuto(tran->Data, "");

    // Refused before the passphrase is asked: nothing here may be signed.
    if (auto st = checkBeforeSigning(*tran); !st) {
      printJoined("Error:", st.error());
      failCommand();
      return;
    }
    std::string out = c.Changed("out") ? c.GetString("out") : std::string();
    if (out.empty()) out = in + ".sign";
    signTxAndSave(out);
  };
  return cmd;
}

}  // namespace tallyvane

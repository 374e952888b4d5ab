// The sign command: a transaction file signed with a key of the key store, no node needed.
#include <memory>
#include <string>

#include "app/command_support.hpp"
#include "app/node.hpp"
#include "app/record.hpp"
#include "app/transaction_file.hpp"
#include "base/text.hpp"
#include "commands/commands.hpp"
#include "term/print.hpp"
#include "wallet/calldata_display.hpp"

namespace tallyvane {

namespace {

/// With a pinned chain, the file's chain ID (networkID) must be that one.
Status checkFileChain(const CLIRecord& cli) {
  auto pinned = pinnedChainID(cli);
  if (!pinned) return std::unexpected(pinned.error());
  if (!*pinned) return {};
  auto chainId = chainIdOf(*cli.tran);
  if (!chainId) return std::unexpected(chainId.error());
  if (!*chainId)
    return fail(
        formatf("the transaction file names no chain ID, so its signature would be valid on every chain, "
                "but the chain is pinned to chain ID %s (%s): nothing was signed",
                (*pinned)->id.str(), (*pinned)->source));
  return checkPinnedChain(*pinned, **chainId, "the transaction file (networkID)");
}

}  // namespace

std::unique_ptr<Command> buildSignCmd(CLIRecord& cli) {
  auto cmd = newCommand("sign <filepath>", "Sign the transaction in the file", "", 1, true);
  cmd->MaxArgs = 1;
  cmd->Flags().String("out", 0, "", "file `path` to save signed transaction");
  addPasswordFileFlag(*cmd);
  cmd->Run = reporting(cli, [&cli](Command& c, const Args& args) -> Done {
    if (!cli.tran) {
      cli.tran = std::make_shared<Transaction>();
      (void)cli.applyTranDefault();
    }
    const std::string& in = args[0];
    if (auto st = cli.applyTxFile(in); !st)
      return failWith(formatf("Error apply infile(%s): %v", escapeControls(in), st.error()));
    printJoined(cli.out(), "Transaction details are as follows:");
    cli.printTxIndent();
    printJoined(cli.out(), "The data is as follows:");
    showDataAuto(cli.out(), cli.tran->Data, "");
    // A wallet transaction submitted by this one: what deserves a second look in what it will do.
    if (auto shown = decodeCallForDisplay(cli.tran->Data);
        shown && *shown && (*shown)->method->name == "submitTransaction") {
      const eth::AbiList& a = (*shown)->args;
      if (a.size() == 3 && a[0].address() && a[1].integer() && a[2].bytes())
        printCallWarnings(cli.err(),
                          callWarnings(cli.tran->To, *a[0].address(), *a[1].integer(), *a[2].bytes(), nullptr));
    }

    // Refused before the passphrase is asked: nothing here may be signed.
    if (auto st = checkBeforeSigning(*cli.tran); !st) return failWith("Error:", st.error());
    if (auto st = checkFileChain(cli); !st) return failWith("Error:", st.error());
    std::string out = c.Changed("out") ? c.GetString("out") : std::string();
    if (out.empty()) out = in + ".sign";
    return cli.signTxAndSave(out);
  });
  return cmd;
}

}  // namespace tallyvane

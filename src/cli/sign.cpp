// The sign command: a transaction file signed with a key of the key store, no node needed.
#include "cli/build_utils.hpp"
#include "cli/cli.hpp"
#include "cli/tx_utils.hpp"
#include "eth/hex.hpp"
#include "eth/keyfile.hpp"
#include "eth/keystore.hpp"
#include "eth/text.hpp"

namespace tallyvane {

void CLI::printTxIndent() {
  if (!tran) return;
  auto json = tran->MarshalJSON(true);
  if (!json) return;
  // The record's texts came from a file: nothing in them may act on the terminal.
  std::cout << eth::escapeControlsKeepLines(*json) << '\n' << std::flush;
}

std::expected<void, Error> CLI::unlockWallet(const eth::Account& who) {
  if (!wallet) {
    if (auto st = openWallet(true); !st) return st;
  }
  if (who.address.isZero()) {
    printHint("the transaction names no sender: put \"from\" in the file, or give -f <address>, or set one up "
              "with `tallyvane init`");
    return fail(errRequiredFromAddress);
  }
  auto found = wallet->find(who);
  if (!found) {
    printHint(keyStoreSearched(walletPath));
    return fail(found.error().message() + " (" + who.address.checksum() + ")");
  }

  constexpr int attempts = 3;
  // The file's passphrase is taken out of the record at once: it is needed for one try only.
  std::string candidate;
  if (tran) candidate.swap(tran->Password);
  std::optional<Error> last;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    const std::string text = formatf("Unlocking account %s | Attempt %d/%d", who.address.checksum(), attempt, attempts);
    if (!candidate.empty()) {
      printJoined(text, "\nUse the the password has set");
    } else {
      auto typed = getPassPhrase(text, false);
      // End of input is an answer of its own: the next prompt would read nothing either.
      if (!typed) return fail(passphraseReadError(typed.error()));
      candidate = std::move(*typed);
    }
    auto st = wallet->unlock(*found, candidate);
    eth::wipe(candidate);
    if (st) return {};
    last = st.error();
  }
  return fail(*last);
}

std::expected<eth::LegacyTx, Error> CLI::signTx() {
  if (!tran) return fail(errCliTranNil);
  auto tx = unsignedTxOf(*tran);
  if (!tx) return std::unexpected(tx.error());
  auto chainId = chainIdOf(*tran);
  if (!chainId) return std::unexpected(chainId.error());
  if (!wallet) return fail(eth::errLocked);
  return wallet->signTx(eth::Account{tran->From, {}}, *tx, *chainId);
}

std::expected<eth::LegacyTx, Error> CLI::unlockAndSignTx() {
  if (!tran) return fail(errCliTranNil);
  if (auto st = unlockWallet(eth::Account{tran->From, {}}); !st) return std::unexpected(st.error());
  return signTx();
}

void CLI::signTxAndSave(const std::string& path) {
  auto signedTx = unlockAndSignTx();
  if (!signedTx) {
    printJoined(signedTx.error());
    failCommand();
    return;
  }
  printJoined("Signed Transaction Hash: ", eth::toHex0x(signedTx->hash()));
  const std::string text = eth::toHex0x(signedTx->encode());
  std::cout << formatf("Signed Transaction: %s\n", text) << std::flush;
  if (auto st = saveStringToFile(text, path); !st) {
    printJoined(st.error());
    failCommand();
    return;
  }
  printJoined("Successfully save signed transacion hex to file", path);
}

std::unique_ptr<Command> CLI::buildSignCmd() {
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

// The sender's side: the key store, the sending account, its passphrase (in memory or at a
// prompt) and unlocking it; signing options for the online commands and signing the transaction
// record of the offline workflow.
#include "app/signer.hpp"

#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "app/hints.hpp"
#include "app/node.hpp"
#include "app/record.hpp"
#include "app/transaction_file.hpp"
#include "app/vocabulary.hpp"
#include "base/files.hpp"
#include "base/secret.hpp"
#include "base/text.hpp"
#include "bind/bind.hpp"
#include "eth/hex.hpp"
#include "eth/keys/keyfile.hpp"
#include "eth/keys/keystore.hpp"
#include "eth/rpc/client.hpp"
#include "eth/transaction.hpp"
#include "term/print.hpp"
#include "term/prompter.hpp"

namespace tallyvane {

namespace {

/// The number of unlock attempts.
constexpr int kUnlockAttempts = 3;

eth::KeyStore openKeyStore(const std::string& dir) { return eth::KeyStore(dir, eth::kStandardScrypt); }

}  // namespace

void reportKeyFileProblems(const std::vector<eth::KeyFileProblem>& problems) {
  if (problems.empty()) return;
  flushStdout();
  for (const auto& p : problems)
    std::cerr << escapeControls("Key file " + p.path.string() + " passed over: " + p.reason) << '\n';
  std::cerr << std::flush;
}

std::string passphraseReadError(const Error& error) {
  return error == term::errEndOfInput ? std::string("no passphrase: end of input at the prompt") : error.message();
}

namespace {

/// Decrypts the selected account's key file with `passphrase`. Nothing is kept in the key store
/// and nothing is written: the key lives only in the result.
Result<eth::DecryptedKey> decryptAccountKey(const eth::KeyStore& ks, const eth::Account& account,
                                            std::string_view passphrase) {
  auto found = ks.find(account);
  if (!found) return std::unexpected(found.error());
  auto text = eth::readSmallFile(found->url.path);
  if (!text) return std::unexpected(text.error());
  auto key = eth::decryptKeyFile(*text, passphrase);
  wipe(*text);
  if (!key) return std::unexpected(key.error());
  if (key->address != found->address) return fail("key content mismatch in " + found->url.path);
  return key;
}

/// The unlock loop: gives `tryOne` passphrases until it succeeds. A passphrase the program holds
/// (`held`, when not null; wiped once tried) goes first: as the first of the attempts, announced,
/// when `heldIsAttempt`, else silently before them. The other attempts, up to kUnlockAttempts in
/// all, are typed at the prompt "Unlocking account <shown> | Attempt i/n" and wiped once tried.
/// The error is the last attempt's, or what ended the prompt.
template <class Try>
auto tryPassphrases(std::string_view shown, std::string* held, bool heldIsAttempt, Try tryOne)
    -> std::invoke_result_t<Try&, std::string_view> {
  auto heading = [&](int attempt) {
    return formatf("Unlocking account %s | Attempt %d/%d", shown, attempt, kUnlockAttempts);
  };
  std::optional<Error> last;
  int attempt = 0;
  if (held != nullptr) {
    if (heldIsAttempt) printJoined(heading(++attempt), "\nUse the the password has set");
    auto outcome = tryOne(*held);
    wipe(*held);
    if (outcome) return outcome;
    last = outcome.error();
  }
  while (attempt < kUnlockAttempts) {
    auto typed = getPassPhrase(heading(++attempt), false);
    // End of input is an answer of its own: the next prompt would read nothing either.
    if (!typed) return fail(passphraseReadError(typed.error()));
    auto outcome = tryOne(*typed);
    wipe(*typed);
    if (outcome) return outcome;
    last = outcome.error();
  }
  return std::unexpected(*last);
}

}  // namespace

Status CLIRecord::buildWallet() {
  if (wallet) return {};
  wallet = std::make_unique<eth::KeyStore>(openKeyStore(walletPath));
  auto listing = wallet->list();
  if (!listing) return std::unexpected(listing.error());
  reportKeyFileProblems(listing->problems);
  if (listing->accounts.empty()) return fail("Empty wallet, create account first");
  return {};
}

Status CLIRecord::openWallet(bool check) {
  const bool opened = !wallet;
  if (opened) wallet = std::make_unique<eth::KeyStore>(openKeyStore(walletPath));
  if (!check && !opened) return {};
  auto listing = wallet->list();
  if (!listing) return check ? Status(std::unexpected(listing.error())) : Status();
  if (opened) reportKeyFileProblems(listing->problems);
  if (check && listing->accounts.empty()) return fail(errWalletPathEmppty);
  return {};
}

Status CLIRecord::buildAccount(std::string_view given) {
  if (auto st = buildWallet(); !st) return st;

  std::string chosen;
  if (eth::isHexAddress(given)) {
    chosen = std::string(given);
  } else if (eth::isHexAddress(address)) {
    chosen = address;
  } else {
    if (given.empty() && address.empty()) printHint(kHintNoSender);
    return fail(formatf("Error: address(%s) invalid", given));
  }
  auto want = eth::parseAddress(chosen);
  if (!want) return std::unexpected(want.error());

  *account = eth::Account{};
  auto found = wallet->find(eth::Account{*want, {}});
  // Two key files for one address: which key signs must not depend on file names.
  if (!found && found.error() != eth::errNoMatch) return fail("Error: " + found.error().message());
  if (found) *account = *found;
  if (account->url.empty()) {
    printHint(keyStoreSearched(walletPath));
    return fail(formatf("Error: Can NOT get the keystore file of address %s", chosen));
  }
  address = chosen;
  return {};
}

Result<bind::TransactOpts> CLIRecord::getTransactOpts(std::string_view given) {
  // A bad ceiling is found before any passphrase is asked.
  auto ceiling = maxGasPriceCeiling(*this);
  if (!ceiling) return std::unexpected(ceiling.error());
  if (auto st = buildAccount(given); !st) return std::unexpected(st.error());

  const std::string shown = account->address.checksum();
  // The passphrase in memory (none is the empty one) is tried on a copy: the one a host gave
  // (SetPassword) stays in the record for its later runs, and one typed here lives only until the
  // key is derived from it.
  std::string kept = walletPassword;
  auto key = tryPassphrases(shown, &kept, false, [&](std::string_view passphrase) {
    return decryptAccountKey(*wallet, *account, passphrase);
  });
  if (!key) return fail(formatf("Error: Failed to unlock account %s (%v)", shown, key.error()));

  bind::TransactOpts opts;
  opts.from = key->key.address();
  opts.signer = eth::keySigner(std::move(key->key));
  // One sender, one nonce at a time: the key file is the lock, across processes.
  opts.senderLock = [keyFile = account->url.path, shown]() -> Result<std::shared_ptr<void>> {
    auto lock = lockFile(keyFile, "another command is sending from " + shown + "; this one goes on once it has sent",
                         false);
    if (!lock) return std::unexpected(lock.error());
    return std::shared_ptr<void>(std::make_shared<FileLock>(std::move(*lock)));
  };

  opts.maxGasPrice = *ceiling;

  if (auto st = BuildClient(); !st) return std::unexpected(st.error());
  if (auto st = useNodeNetworkID(*client); !st) return std::unexpected(st.error());
  return opts;
}

Result<std::string> getPassPhrase(std::string_view prompt, bool confirmation) {
  term::Prompter& prompter = term::stdPrompter();
  if (!prompt.empty()) prompter.showPasswordHeading(prompt);
  auto first = prompter.promptPassword("Enter passphrase (empty for no passphrase): ");
  if (!first) return std::unexpected(first.error());
  if (confirmation) {
    auto second = prompter.promptPassword("Enter same passphrase again: ");
    if (!second) {
      wipe(*first);
      return std::unexpected(second.error());
    }
    const bool same = *first == *second;
    wipe(*second);
    if (!same) {
      wipe(*first);
      return fail("Passphrases do not match");
    }
  }
  return first;
}

Status CLIRecord::unlockWallet(const eth::Account& who) {
  if (!wallet) {
    if (auto st = openWallet(true); !st) return st;
  }
  if (who.address.isZero()) {
    printHint(
        "the transaction names no sender: put \"from\" in the file, or give -f <address>, or set one up "
        "with `tallyvane init`");
    return fail(errRequiredFromAddress);
  }
  auto found = wallet->find(who);
  if (!found) {
    printHint(keyStoreSearched(walletPath));
    return fail(found.error().message() + " (" + who.address.checksum() + ")");
  }

  // The file's passphrase is taken out of the record at once: it is needed for one try only.
  std::string* held = tran && !tran->Password.empty() ? &tran->Password : nullptr;
  return tryPassphrases(who.address.checksum(), held, true,
                        [&](std::string_view passphrase) { return wallet->unlock(*found, passphrase); });
}

Result<eth::LegacyTx> CLIRecord::signTx() {
  if (!tran) return fail(errCliTranNil);
  auto tx = unsignedTxOf(*tran);
  if (!tx) return std::unexpected(tx.error());
  auto chainId = chainIdOf(*tran);
  if (!chainId) return std::unexpected(chainId.error());
  if (!wallet) return fail(eth::errLocked);
  return wallet->signTx(eth::Account{tran->From, {}}, *tx, *chainId);
}

Result<eth::LegacyTx> CLIRecord::unlockAndSignTx() {
  if (!tran) return fail(errCliTranNil);
  if (auto st = unlockWallet(eth::Account{tran->From, {}}); !st) return std::unexpected(st.error());
  return signTx();
}

void CLIRecord::signTxAndSave(const std::string& path) {
  auto signedTx = unlockAndSignTx();
  if (!signedTx) return failWith(signedTx.error());
  printJoined("Signed Transaction Hash: ", eth::toHex0x(signedTx->hash()));
  const std::string text = eth::toHex0x(signedTx->encode());
  std::cout << formatf("Signed Transaction: %s\n", text) << std::flush;
  if (auto st = saveStringToFile(text, path); !st) return failWith(st.error());
  printJoined("Successfully save signed transacion hex to file", path);
}

}  // namespace tallyvane

// The sender's side: the key store, the sending account, its passphrase (in memory or at a
// prompt) and unlocking it; signing options for the online commands and signing the transaction
// record of the offline workflow.
#include "app/signer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "app/command_support.hpp"
#include "app/fees.hpp"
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

/// `sign`, after the line with the most the transaction can cost: a sending command shows it
/// however the key was unlocked.
eth::SignerFn showingCost(Output& output, eth::SignerFn sign) {
  return [&output, sign = std::move(sign)](const eth::ChainId& chainId, const eth::Address& from,
                                           const eth::Tx& tx) -> Result<eth::Tx> {
    printJoined(output.text(), mostItCostsLine(tx.gasLimit, tx.feeCap(), tx.isDynamicFee()));
    return sign(chainId, from, tx);
  };
}

eth::KeyStore openKeyStore(const std::string& dir) { return eth::KeyStore(dir, eth::kStandardScrypt); }

}  // namespace

void reportKeyFileProblems(std::ostream& err, const std::vector<eth::KeyFileProblem>& problems) {
  if (problems.empty()) return;
  for (const auto& p : problems)
    err << escapeControls("Key file " + p.path.string() + " passed over: " + p.reason) << '\n';
  err << std::flush;
}

namespace {

/// The most a password file's first line or a private key file may hold.
constexpr std::size_t kMaxSecretFile = std::size_t{64} * 1024;

/// The text of a file that holds a secret (`what` names it in errors): its first line without the
/// line end with `firstLine`, else all of it. Refused unless it is a regular file or a pipe that
/// only its owner may read or write, or when it is empty or longer than 64 KiB. What was read is
/// wiped.
Result<std::string> readSecretFile(const std::string& path, std::string_view what, bool firstLine) {
  const std::string shown = escapeControls(path);
  const std::string named = std::string(what) + " " + shown;
  auto failed = [&](std::string_view why) { return fail(named + ": " + std::string(why)); };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return failed(std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st{};
  if (::fstat(fd, &st) != 0) return failed(std::strerror(errno));
  if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) return failed("not a regular file");
  if ((st.st_mode & 077) != 0) {
    char mode[16];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return fail(named + " has mode " + mode + ": group and others must not read or write it; run chmod 600 " + shown);
  }
  // With `firstLine`, reading stops at the first line end: what follows it is never read.
  SecretBytes buf(kMaxSecretFile + 2);
  std::size_t used = 0;
  std::size_t lineEnd = std::string::npos;
  while (lineEnd == std::string::npos && used < buf.size()) {
    const ssize_t n = ::read(fd, buf.data() + used, buf.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(std::strerror(errno));
    if (n == 0) break;
    const std::size_t before = used;
    used += static_cast<std::size_t>(n);
    for (std::size_t i = before; firstLine && i < used; ++i)
      if (buf.data()[i] == '\n') {
        lineEnd = i;
        break;
      }
  }
  if (used == 0) return failed("the file is empty");
  std::size_t len = lineEnd == std::string::npos ? used : lineEnd;
  if (len > kMaxSecretFile) return failed("longer than 64 KiB");
  if (firstLine && len > 0 && buf.data()[len - 1] == '\r') --len;
  std::string out;
  out.reserve(len);
  out.assign(reinterpret_cast<const char*>(buf.data()), len);
  return out;
}

}  // namespace

Result<std::string> readPasswordFile(const std::string& path) { return readSecretFile(path, "password file", true); }

Result<std::string> readPrivateKeyFile(const std::string& path) {
  return readSecretFile(path, "private key file", false);
}

Result<std::string> readPrivateKeyFromStdin(std::ostream& out) {
  term::Prompter& prompter = term::stdPrompter(out);
  if (prompter.isTerminal()) return prompter.promptPassword("Enter the private key (64 hexadecimal digits): ");
  SecretBytes buf(kMaxSecretFile + 1);
  std::size_t used = 0;
  while (used < buf.size()) {
    const ssize_t n = ::read(STDIN_FILENO, buf.data() + used, buf.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(std::string("standard input: ") + std::strerror(errno));
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  if (used > kMaxSecretFile) return fail("standard input: longer than 64 KiB, not a private key");
  std::string key;
  key.reserve(used);
  key.assign(reinterpret_cast<const char*>(buf.data()), used);
  return key;
}

Result<eth::DecryptedKey> parsePrivateKeyText(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r\n";
  std::string_view digits = trimBlanks(text, kBlank);
  if (digits.empty()) return fail("no private key: the text is empty");
  if (digits.starts_with("0x") || digits.starts_with("0X")) digits.remove_prefix(2);
  if (digits.size() != 64 || !std::all_of(digits.begin(), digits.end(), [](char c) { return eth::isHexDigit(c); }))
    return fail("not a private key: give 64 hexadecimal digits, with or without 0x, and nothing else");
  auto raw = eth::fromHex(digits);
  if (!raw) return fail("not a private key: give 64 hexadecimal digits, with or without 0x, and nothing else");
  auto key = eth::PrivateKey::fromBytes(*raw);
  secureWipe(raw->data(), raw->size());
  if (!key) return fail("not a private key: zero, or not below the order of the secp256k1 curve");
  return eth::DecryptedKey(std::move(*key));
}

GivenPassphrase::~GivenPassphrase() {
  if (text_) wipe(*text_);
}

Status GivenPassphrase::load(const CLIRecord& cli) {
  const auto& path = cli.sending.passwordFile;
  if (!path) return {};
  auto text = readPasswordFile(*path);
  if (!text) return std::unexpected(text.error());
  text_.emplace(std::move(*text));
  wipe(*text);
  return {};
}

std::string passphraseReadError(const Error& error) {
  return error == term::errEndOfInput ? std::string("no passphrase: end of input at the prompt") : error.message();
}

namespace {

/// The unlock failure of the last send whose signer asked for the passphrase (one thread).
std::optional<Error>& signerUnlockFailure() {
  static std::optional<Error> failure;
  return failure;
}

}  // namespace

std::string_view sendFailureLabel(const Error& error, std::string_view label) {
  const std::optional<Error>& unlock = signerUnlockFailure();
  return unlock && *unlock == error ? std::string_view("GetTransactOpts: ") : label;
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
  if (key->address != found->address) return fail("key content mismatch in " + escapeControls(found->url.path));
  return key;
}

/// The unlock loop: gives `tryOne` passphrases until it succeeds. A passphrase the program holds
/// (`held`, when not null; wiped once tried) goes first: as the first of the attempts, announced,
/// when `heldIsAttempt`, else silently before them. The other attempts, up to kUnlockAttempts in
/// all, are typed at the prompt "Unlocking account <shown> | Attempt i/n" and wiped once tried;
/// a passphrase from a password file (`given`, when not null) takes the place of the prompts and
/// is tried once. The error is the last attempt's, or what ended the prompt.
template <class Try>
auto tryPassphrases(Output& output, std::string_view shown, std::string* held, bool heldIsAttempt, std::string* given,
                    Try tryOne) -> std::invoke_result_t<Try&, std::string_view> {
  auto heading = [&](int attempt) {
    return formatf("Unlocking account %s | Attempt %d/%d", shown, attempt, kUnlockAttempts);
  };
  std::optional<Error> last;
  int attempt = 0;
  if (held != nullptr) {
    if (heldIsAttempt) printJoined(output.text(), heading(++attempt), "\nUse the the password has set");
    auto outcome = tryOne(*held);
    wipe(*held);
    if (outcome) return outcome;
    last = outcome.error();
  }
  if (given != nullptr) {
    auto outcome = tryOne(*given);
    wipe(*given);
    return outcome;
  }
  while (attempt < kUnlockAttempts) {
    auto typed = getPassPhrase(output.text(), heading(++attempt), false);
    // End of input is an answer of its own: the next prompt would read nothing either. A wrong
    // passphrase read before it is said first: that is what the user has to mend.
    if (!typed) {
      const std::string ended = passphraseReadError(typed.error());
      return fail(last ? last->message() + "; then " + ended : ended);
    }
    auto outcome = tryOne(*typed);
    wipe(*typed);
    if (outcome) return outcome;
    last = outcome.error();
  }
  return std::unexpected(*last);
}

/// A sender's key derived on a worker thread from passphrases known without asking (the one held
/// in memory, then a password file's), while the node is asked what the transaction needs.
/// `join` waits for it once; the failure is the one an unlock before any question would have
/// given, and only then is it known to be the send's. Dropped unjoined, the worker is waited for
/// and its key wiped with it.
class KeyAhead {
public:
  explicit KeyAhead(std::future<Result<eth::DecryptedKey>> derived, std::string shown)
      : derived_(std::move(derived)), shown_(std::move(shown)) {}

  Status join() {
    if (!joined_) {
      joined_ = true;
      auto key = derived_.get();
      if (key) {
        sign_ = eth::keySigner(std::move(key->key));
      } else {
        failure_ = Error(formatf("Error: Failed to unlock account %s (%v)", shown_, key.error()));
        signerUnlockFailure() = *failure_;
      }
    }
    if (failure_) return std::unexpected(*failure_);
    return {};
  }
  /// After a `join` that succeeded.
  [[nodiscard]] const eth::SignerFn& signer() const noexcept { return sign_; }

private:
  std::future<Result<eth::DecryptedKey>> derived_;
  std::string shown_;
  bool joined_ = false;
  std::optional<Error> failure_;
  eth::SignerFn sign_;
};

}  // namespace

Result<eth::DecryptedKey> decryptKeyText(CLIRecord& cli, std::string_view shown, std::string_view text,
                                         std::string* given) {
  // Only a passphrase a host gave goes first: trying the empty one would cost a strong file's
  // whole key derivation (seconds) before the first prompt.
  std::string kept = cli.walletPassword;
  return tryPassphrases(cli.output(), shown, kept.empty() ? nullptr : &kept, false, given,
                        [&](std::string_view passphrase) { return eth::decryptKeyFile(text, passphrase); });
}

Status CLIRecord::buildWallet() {
  if (wallet) return {};
  wallet = std::make_unique<eth::KeyStore>(openKeyStore(walletPath));
  auto listing = wallet->list();
  if (!listing) return std::unexpected(listing.error());
  reportKeyFileProblems(err(), listing->problems);
  if (listing->accounts.empty()) return fail("Empty wallet, create account first");
  return {};
}

Status CLIRecord::openWallet(bool check) {
  const bool opened = !wallet;
  if (opened) wallet = std::make_unique<eth::KeyStore>(openKeyStore(walletPath));
  if (!check && !opened) return {};
  auto listing = wallet->list();
  if (!listing) return check ? Status(std::unexpected(listing.error())) : Status();
  if (opened) reportKeyFileProblems(err(), listing->problems);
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
    if (given.empty() && address.empty()) printHint(err(), kHintNoSender);
    hintChecksum(err(), given);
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
    printHint(err(), keyStoreSearched(walletPath));
    return fail(formatf("Error: Can NOT get the keystore file of address %s", chosen));
  }
  address = chosen;
  return {};
}

Result<bind::TransactOpts> CLIRecord::getTransactOpts(std::string_view given) {
  // A bad ceiling is found before any passphrase is asked.
  auto ceiling = maxGasPriceCeiling(*this);
  if (!ceiling) return std::unexpected(ceiling.error());
  auto overrides = readSendOverrides(sending);
  if (!overrides) return std::unexpected(overrides.error());
  if (auto st = checkTypedFees(*overrides, *ceiling); !st) return std::unexpected(st.error());
  auto pinned = pinnedChainID(*this);
  if (!pinned) return std::unexpected(pinned.error());
  if (auto st = buildAccount(given); !st) return std::unexpected(st.error());
  GivenPassphrase fromFile;
  if (auto st = fromFile.load(*this); !st) return std::unexpected(st.error());
  // The node: its chain ID, checked against a pinned one, and a nonce the owner gave, checked
  // against the sender's count. When the owner said either, the node is asked before any key is
  // decrypted, so that a refusal comes before the passphrase.
  eth::ChainId nodeChain;  // the node's chain ID, when asked before the passphrase
  auto askNode = [&]() -> Status {
    if (auto st = BuildClient(); !st) return st;
    auto id = useNodeNetworkID(out(), *client, *pinned);
    if (!id) return std::unexpected(id.error());
    nodeChain = *id;
    if (overrides->nonce) return checkGivenNonce(err(), *client, account->address, *overrides->nonce);
    return {};
  };
  const bool nodeFirst = pinned->has_value() || overrides->nonce.has_value();
  if (nodeFirst) {
    if (auto st = askNode(); !st) return std::unexpected(st.error());
  }

  const std::string shown = account->address.checksum();
  // The passphrase in memory (none is the empty one) is tried on a copy: the one a host gave
  // (SetPassword) stays in the record for its later runs, and one typed here lives only until the
  // key is derived from it.
  std::string kept = walletPassword;
  bind::TransactOpts opts;
  std::shared_ptr<KeyAhead> keyAhead;  // the key, when it is derived while the node is asked
  // A sending command asks for a typed passphrase only once its transaction is made, after the
  // line that says the most it can cost; a passphrase the program holds is tried at once.
  const bool costFirst = sending.takesFees && !fromFile.get();
  if (costFirst) {
    // The passphrase held is tried while the node is asked what the transaction needs, so that a
    // try that finds no key (the usual case: the empty passphrase) costs no time of its own. Only
    // the signer, on this thread, looks at the outcome; nothing else uses the key store meanwhile.
    using Attempt = std::future<Result<eth::DecryptedKey>>;
    auto held = std::make_shared<Attempt>(
        std::async(std::launch::async | std::launch::deferred,
                   [ks = wallet.get(), who = *account, passphrase = std::move(kept)]() mutable {
                     auto key = decryptAccountKey(*ks, who, passphrase);
                     wipe(passphrase);
                     return key;
                   }));
    opts.from = account->address;
    opts.signer = [&runOutput = output(), ks = wallet.get(), who = *account, shown, held](
                      const eth::ChainId& chainId, const eth::Address& from,
                      const eth::LegacyTx& tx) -> Result<eth::LegacyTx> {
      if (held->valid()) {
        if (auto key = held->get())
          return showingCost(runOutput, eth::keySigner(std::move(key->key)))(chainId, from, tx);
      }
      printJoined(runOutput.text(), mostItCostsLine(tx.gasLimit, tx.feeCap(), tx.isDynamicFee()));
      auto key = tryPassphrases(runOutput, shown, nullptr, false, nullptr,
                                [&](std::string_view passphrase) { return decryptAccountKey(*ks, who, passphrase); });
      if (!key) {
        Error failed(formatf("Error: Failed to unlock account %s (%v)", shown, key.error()));
        signerUnlockFailure() = failed;
        return fail(failed);
      }
      return eth::keySigner(std::move(key->key))(chainId, from, tx);
    };
    wipe(kept);
  } else if (sending.takesFees) {
    // A password file asks nothing: the key is derived on a worker while the node is asked what
    // the transaction needs. The send waits for it (`ready`) before it takes anything from the
    // node's answers, so that a passphrase that unlocks nothing is reported as before, ahead of
    // whatever the node said; the line with the most it can cost, and the signature, still come
    // after everything is shown.
    std::string fileText = *fromFile.get();
    auto ahead = std::make_shared<KeyAhead>(
        std::async(std::launch::async,
                   [ks = wallet.get(), who = *account, held = std::move(kept), given = std::move(fileText)]() mutable {
                     // Both passphrases at once, the file's on a thread of its own: the one held
                     // still goes first, as its key is taken whenever it unlocks.
                     auto second = std::async(std::launch::async, [ks, &who, file = std::move(given)]() mutable {
                       auto key = decryptAccountKey(*ks, who, file);
                       wipe(file);
                       return key;
                     });
                     wipe(given);
                     auto key = decryptAccountKey(*ks, who, held);
                     wipe(held);
                     auto byFile = second.get();
                     return key ? std::move(key) : std::move(byFile);
                   }),
        shown);
    wipe(kept);
    wipe(fileText);
    keyAhead = ahead;
    opts.from = account->address;
    opts.ready = [ahead]() { return ahead->join(); };
    opts.signer = [&runOutput = output(), ahead](const eth::ChainId& chainId, const eth::Address& from,
                                                 const eth::LegacyTx& tx) -> Result<eth::LegacyTx> {
      if (auto st = ahead->join(); !st) return std::unexpected(st.error());
      return showingCost(runOutput, ahead->signer())(chainId, from, tx);
    };
  } else {
    auto key = tryPassphrases(output(), shown, &kept, false, fromFile.get(), [&](std::string_view passphrase) {
      return decryptAccountKey(*wallet, *account, passphrase);
    });
    if (!key) return fail(formatf("Error: Failed to unlock account %s (%v)", shown, key.error()));
    opts.from = key->key.address();
    opts.signer = eth::keySigner(std::move(key->key));
    if (sending.takesFees) opts.signer = showingCost(output(), opts.signer);
  }
  // One sender, one nonce at a time: the key file is the lock, across processes.
  opts.senderLock = [keyFile = account->url.path, shown]() -> Result<std::shared_ptr<void>> {
    auto lock = lockFile(keyFile, "another command is sending from " + shown + "; this one goes on once it has sent",
                         false);
    if (!lock) return std::unexpected(lock.error());
    return std::shared_ptr<void>(std::make_shared<FileLock>(std::move(*lock)));
  };

  opts.maxGasPrice = *ceiling;
  opts.chainId = nodeChain;
  applyOverrides(*overrides, opts);
  opts.legacy = sending.legacy.value_or(false);

  if (auto st = BuildClient(); !st) {
    // A key being derived is waited for: a failed unlock came first before, and still does.
    if (keyAhead) {
      if (auto unlocked = keyAhead->join(); !unlocked) return std::unexpected(unlocked.error());
    }
    return std::unexpected(st.error());
  }
  // The node's chain ID is asked together with everything else the transaction needs from the
  // node (one request), checked against a pinned one and taken for signing before anything is
  // signed.
  opts.askNodeFacts = true;
  opts.prepare = [&runOutput = output(), node = client, pin = *pinned](const bind::TxFacts& facts,
                                                                       eth::ChainId& signFor) -> Status {
    auto id = useNodeNetworkID(runOutput.text(), *node, pin, facts.chainId ? &*facts.chainId : nullptr);
    if (!id) return std::unexpected(id.error());
    signFor = *id;
    return {};
  };
  return opts;
}

Result<std::string> getPassPhrase(std::ostream& out, std::string_view prompt, bool confirmation) {
  term::Prompter& prompter = term::stdPrompter(out);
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
    printHint(err(),
              "the transaction names no sender: put \"from\" in the file, or give -f <address>, or set one up "
              "with `tallyvane init`");
    return fail(errRequiredFromAddress);
  }
  auto found = wallet->find(who);
  if (!found) {
    printHint(err(), keyStoreSearched(walletPath));
    return fail(found.error().message() + " (" + who.address.checksum() + ")");
  }

  GivenPassphrase fromFile;
  if (auto st = fromFile.load(*this); !st) return st;
  // The file's passphrase is taken out of the record at once: it is needed for one try only.
  std::string* held = tran && !tran->Password.empty() ? &tran->Password : nullptr;
  return tryPassphrases(output(), who.address.checksum(), held, true, fromFile.get(),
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

Done CLIRecord::signTxAndSave(const std::string& path) {
  auto signedTx = unlockAndSignTx();
  if (!signedTx) return failWith(signedTx.error());
  printJoined(out(), "Signed Transaction Hash: ", eth::toHex0x(signedTx->hash()));
  const std::string text = eth::toHex0x(signedTx->encode());
  out() << formatf("Signed Transaction: %s\n", text) << std::flush;
  if (auto st = saveStringToFile(text, path); !st) return failWith(escapeControls(st.error().message()));
  printJoined(out(), "Successfully save signed transacion hex to file", escapeControls(path));
  return {};
}

}  // namespace tallyvane

// The CLI record: start-up, the embedding entry points, the root command and the outcome of a run;
// the key store with account selection and signing options; the node client and wallet handle.
#include "cli/cli.hpp"

#include "bind/bind.hpp"
#include "cli/TallyvaneWithDailyLimit.hpp"
#include "eth/context.hpp"
#include "eth/files.hpp"
#include "eth/decimal.hpp"
#include "eth/keyfile.hpp"
#include "eth/keystore.hpp"
#include "eth/rpc.hpp"
#include "eth/secp256k1.hpp"
#include "eth/text.hpp"
#include "eth/transaction.hpp"
#include "term/prompter.hpp"

#include <openssl/crypto.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tallyvane {

namespace {

void wipe(std::string& secret) noexcept {
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

void flushStdout() {
  std::cout.flush();
  std::fflush(stdout);
}

}  // namespace

CLI::CLI() : Name("Tallyvane"), version(Version), account(std::make_unique<eth::Account>()) {}

CLI::~CLI() { wipe(walletPassword); }

std::unique_ptr<CLI> NewCLI() {
  auto cli = std::make_unique<CLI>();
  cli->buildRootCmd();
  return cli;
}

int CLI::Execute(int argc, const char* const* argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return Execute(args);
}

int CLI::Execute(const std::vector<std::string>& args) {
  status_ = 0;
  // A run starts from its own command line and configuration: nothing that an earlier run on
  // this record chose, opened or half-built carries over. Only a passphrase kept in memory stays.
  tran.reset();
  *account = eth::Account{};
  address.clear();
  contractAddress.clear();
  simpleRegistry.reset();
  wallet.reset();
  client.reset();
  int parsed = 1;
  try {
    parsed = rootCmd->Execute(args);
  } catch (...) {
    // Execute handles everything a command throws; this is a last guard for the host.
    parsed = 1;
  }
  flushStdout();
  if (parsed != 0) status_ = parsed;
  return status_;
}

std::string CLI::Run(const std::vector<std::string>& args) {
  flushStdout();
  std::FILE* capture = std::tmpfile();
  if (!capture) {
    std::cerr << "Run: cannot capture standard output: " << std::strerror(errno) << '\n';
    status_ = 1;
    return "";
  }
  const int saved = ::dup(STDOUT_FILENO);  // -1 when the host has no standard output open
  if (::dup2(::fileno(capture), STDOUT_FILENO) < 0) {
    std::cerr << "Run: cannot capture standard output: " << std::strerror(errno) << '\n';
    if (saved >= 0) ::close(saved);
    std::fclose(capture);
    status_ = 1;
    return "";
  }
  // Standard output comes back whatever the run does.
  struct Restore {
    int saved;
    bool done = false;
    void now() {
      if (done) return;
      done = true;
      flushStdout();
      std::clearerr(stdout);
      if (saved >= 0) {
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
      } else {
        ::close(STDOUT_FILENO);
      }
    }
    ~Restore() { now(); }
  } restore{saved};

  Execute(args);
  int status = status_;
  try {
    buildRootCmd();
  } catch (...) {
    status = 1;
  }
  restore.now();
  status_ = status;

  std::string out;
  std::rewind(capture);
  char buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, capture)) > 0;) out.append(buf, n);
  std::fclose(capture);
  return out;
}

std::string CLI::TestCommand(std::string_view command) {
  std::vector<std::string> args;
  std::size_t i = 0;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (i < command.size()) {
    while (i < command.size() && space(command[i])) ++i;
    std::size_t start = i;
    while (i < command.size() && !space(command[i])) ++i;
    if (i > start) args.emplace_back(command.substr(start, i - start));
  }
  return Run(args);
}

CLI& CLI::SetPassword(std::string passPhrase) {
  wipe(walletPassword);
  walletPassword = std::move(passPhrase);
  return *this;
}

void CLI::failCommand() noexcept { status_ = 1; }

void CLI::exitWith(int status) {
  status_ = status;
  throw CommandExit{status};
}

void CLI::fatal(std::string_view message) {
  flushStdout();
  std::cerr << fatalLogLine(message) << std::flush;
  exitWith(1);
}

void CLI::setup(Command&, const std::vector<std::string>&) {
  if (auto st = setupConfig(*this); !st) {
    printJoined(st.error());
    std::cerr << rootCmd->UsageString() << std::flush;
    exitWith(1);
  }
}

void CLI::help(Command& cmd, const std::vector<std::string>&) {
  flushStdout();
  std::cerr << cmd.UsageString() << std::flush;
  exitWith(255);
}

void CLI::buildRootCmd() {
  rootCmd.reset();  // nothing of an earlier tree stays reachable

  auto root = std::make_unique<Command>();
  root->Use = Name;
  root->Short = Name + " is commandline client for users to interact with the Tallyvane contract.";
  root->Run = [this](Command& c, const Args& a) { help(c, a); };
  root->PersistentPreRun = [this](Command& c, const Args& a) { setup(c, a); };

  FlagSet& flags = root->PersistentFlags();
  flags.String("config", 'c', std::string(DefaultConfigPath), "The `path` to config file").BindTo(&config);
  flags.String("walletPath", 'w', std::string(DefaultWalletPath), "Wallet storage `directory`");
  flags.String("rpcURL", 'i', std::string(DefaultRPCURL), "The node's JSON-RPC `url` or IPC endpoint path");
  flags.String("contractAddress", 'a', "", "Contract `address`");
  flags.String("from", 'f', "", "the from `address` who pay gas");
  flags.String("maxGasPrice", 0, kDefaultMaxGasPrice.str(),
               "the highest gas `price` in WEI taken from the node's suggestion");
  rootCmd = std::move(root);
  Command& r = *rootCmd;

  // The subcommands, in this order. A command joins the tree here, on its own line, when its
  // builder is written (keep one unchanged line between two commands so that merges stay clean).
  // init:
  r.AddCommand(buildInitCmd());

  r.AddCommand(buildVersionCmd());

  // deploy:
  r.AddCommand(buildDeployCmd());

  // account (new, list, balance):
  r.AddCommand(buildAccountCmd());

  // info:
  r.AddCommand(buildInfoCmd());

  // submit (alias pay):
  r.AddCommand(buildTxSubmitCmd());

  // confirm:
  r.AddCommand(buildTxConfirmCmd());

  // revoke:
  r.AddCommand(buildTxRevokeCmd());

  // execute:
  r.AddCommand(buildTxExecuteCmd());

  // list:
  r.AddCommand(buildTxListCmd());

  // owner (list, add, remove, replace, check):
  r.AddCommand(buildOwnerCmd());

  // update (dailylimit, required):
  r.AddCommand(buildUpdateCmd());

  // build:
  r.AddCommand(buildBuildCmd());

  // sign:
  r.AddCommand(buildSignCmd());

  // broadcast:
  r.AddCommand(buildBroadcastCmd());

  r.AddHelpCommand();
}

// ---- Key store, account selection and signing options ------------------------------------

namespace {

/// The number of prompted unlock attempts.
constexpr int kUnlockAttempts = 3;

eth::KeyStore openKeyStore(const std::string& dir) { return eth::KeyStore(dir, eth::kStandardScrypt); }

}  // namespace

void reportKeyFileProblems(const std::vector<eth::KeyFileProblem>& problems) {
  if (problems.empty()) return;
  flushStdout();
  for (const auto& p : problems)
    std::cerr << eth::escapeControls("Key file " + p.path.string() + " passed over: " + p.reason) << '\n';
  std::cerr << std::flush;
}

std::string keyStoreSearched(std::string_view dir) {
  return formatf("the key files were looked for in %s: name another key-store directory with -w <directory>",
                 eth::escapeControls(dir));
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

}  // namespace

Status CLI::buildWallet() {
  if (wallet) return {};
  wallet = std::make_unique<eth::KeyStore>(openKeyStore(walletPath));
  auto listing = wallet->list();
  if (!listing) return std::unexpected(listing.error());
  reportKeyFileProblems(listing->problems);
  if (listing->accounts.empty()) return fail("Empty wallet, create account first");
  return {};
}

Status CLI::openWallet(bool check) {
  const bool opened = !wallet;
  if (opened) wallet = std::make_unique<eth::KeyStore>(openKeyStore(walletPath));
  if (!check && !opened) return {};
  auto listing = wallet->list();
  if (!listing) return check ? Status(std::unexpected(listing.error())) : Status();
  if (opened) reportKeyFileProblems(listing->problems);
  if (check && listing->accounts.empty()) return fail(errWalletPathEmppty);
  return {};
}

Status CLI::buildAccount(std::string_view given) {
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

Result<bind::TransactOpts> CLI::getTransactOpts(std::string_view given) {
  // A bad ceiling is found before any passphrase is asked.
  auto ceiling = maxGasPriceCeiling(*this);
  if (!ceiling) return std::unexpected(ceiling.error());
  if (auto st = buildAccount(given); !st) return std::unexpected(st.error());

  const std::string shown = account->address.checksum();
  int attempts = 0;
  // A passphrase typed here lives only until the key is derived from it; the one a host gave
  // (SetPassword) stays in the record for its later runs.
  std::string typed;
  Result<eth::DecryptedKey> key = decryptAccountKey(*wallet, *account, walletPassword);
  while (!key) {
    if (attempts == kUnlockAttempts) {
      wipe(typed);
      return fail(formatf("Error: Failed to unlock account %s (%v)", shown, key.error()));
    }
    ++attempts;
    auto answer = getPassPhrase(formatf("Unlocking account %s | Attempt %d/%d", shown, attempts, kUnlockAttempts), false);
    wipe(typed);
    if (!answer) {
      // End of input is an answer of its own: the next prompt would read nothing either.
      return fail(formatf("Error: Failed to unlock account %s (%v)", shown, passphraseReadError(answer.error())));
    }
    typed = std::move(*answer);
    key = decryptAccountKey(*wallet, *account, typed);
  }
  wipe(typed);

  bind::TransactOpts opts;
  opts.from = key->key.address();
  opts.signer = eth::keySigner(std::move(key->key));
  // One sender, one nonce at a time: the key file is the lock, across processes.
  opts.senderLock = [keyFile = account->url.path, shown]() -> Result<std::shared_ptr<void>> {
    auto lock = eth::lockFile(keyFile, "another command is sending from " + shown + "; this one goes on once it has sent",
                              false);
    if (!lock) return std::unexpected(lock.error());
    return std::shared_ptr<void>(std::make_shared<eth::FileLock>(std::move(*lock)));
  };

  opts.maxGasPrice = *ceiling;

  if (auto st = BuildClient(); !st) return std::unexpected(st.error());
  if (auto st = useNodeNetworkID(*client); !st) return std::unexpected(st.error());
  return opts;
}

namespace {

/// Whether a node's error says that it has no such method (JSON-RPC -32601 and its wordings).
bool noSuchMethod(const Error& error) {
  std::string text = error.message();
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (std::string_view phrase : {"method not found", "does not exist", "not supported", "not available"})
    if (text.find(phrase) != std::string::npos) return true;
  return false;
}

}  // namespace

Result<U256> nodeChainID(eth::RpcClient& client) {
  auto chainId = client.chainId(eth::Context());
  if (chainId || !noSuchMethod(chainId.error())) return chainId;
  return client.networkId(eth::Context());
}

Status useNodeNetworkID(eth::RpcClient& client) {
  auto chainId = nodeChainID(client);
  if (!chainId) {
    printJoined("NetworkID Error: ", chainId.error());
    return std::unexpected(chainId.error());
  }
  bind::SetSigningNetworkID(*chainId);
  return {};
}

Result<U256> maxGasPriceCeiling(CLI& cli) {
  std::string text;
  std::string from;
  auto flag = cli.rootCmd ? cli.rootCmd->PersistentFlags().Lookup("maxGasPrice") : nullptr;
  if (flag && flag->Changed()) {
    text = flag->Value();
    from = "--maxGasPrice";
  } else {
    text = configStore().GetString(ConfigKeyMaxGasPrice);
    from = "the configuration's maxGasPrice";
    if (text.empty()) return kDefaultMaxGasPrice;
  }
  auto value = ParseDecimal(text);
  if (!value || *value > maxValue)
    return fail(formatf("%s must be a whole number of WEI, not \"%s\"", from, eth::escapeControls(text)));
  return U256(*value);
}

// ---- Node client and wallet handle ------------------------------------------------------------

Status CLI::BuildClient() {
  if (client) return {};
  auto dialed = eth::RpcClient::dial(rpcURL);
  if (!dialed) return fail(formatf("Failed to connect to the Orlichain client: %v", dialed.error()));
  client = std::move(*dialed);
  return {};
}

Result<std::shared_ptr<SimpleRegistry>> CLI::buildSimpleRegistry() {
  if (!client) {
    if (auto st = BuildClient(); !st) return std::unexpected(st.error());
  }
  if (!eth::isHexAddress(contractAddress)) {
    if (contractAddress.empty()) printHint(kHintNoWallet);
    hintChecksum(contractAddress);
    return fail("contract address is invalid");
  }
  auto at = eth::parseAddress(contractAddress);
  if (!at) return fail("contract address is invalid");
  auto binding = NewTallyvaneWithDailyLimit(*at, client);
  // The binding fails only on a malformed interface text, and ours is checked by the tests; a
  // null handle must still never be dereferenced.
  if (!binding) return std::unexpected(binding.error());
  simpleRegistry = std::make_shared<SimpleRegistry>(**binding);
  return simpleRegistry;
}

Result<std::shared_ptr<SimpleRegistry>> CLI::GetSimpleRegistry() {
  if (simpleRegistry) return simpleRegistry;
  return buildSimpleRegistry();
}

}  // namespace tallyvane

// The CLI record: start-up, the embedding entry points, the root command and the outcome of a run;
// the key store with account selection and signing options; the node client and wallet handle.
#include "cli/cli.hpp"

#include "bind/bind.hpp"
#include "cli/TallyvaneWithDailyLimit.hpp"
#include "eth/context.hpp"
#include "eth/keyfile.hpp"
#include "eth/keystore.hpp"
#include "eth/rpc.hpp"
#include "eth/secp256k1.hpp"
#include "eth/transaction.hpp"

#include <openssl/crypto.h>
#include <unistd.h>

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
  auto accounts = wallet->accounts();
  if (!accounts) return std::unexpected(accounts.error());
  if (accounts->empty()) return fail("Empty wallet, create account first");
  return {};
}

Status CLI::openWallet(bool check) {
  if (!wallet) wallet = std::make_unique<eth::KeyStore>(openKeyStore(walletPath));
  if (!check) return {};
  auto accounts = wallet->accounts();
  if (!accounts) return std::unexpected(accounts.error());
  if (accounts->empty()) return fail(errWalletPathEmppty);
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
    return fail(formatf("Error: address(%s) invalid", given));
  }
  auto want = eth::parseAddress(chosen);
  if (!want) return std::unexpected(want.error());

  *account = eth::Account{};
  auto accounts = wallet->accounts();
  if (!accounts) return std::unexpected(accounts.error());
  for (const eth::Account& a : *accounts) {
    if (a.address == *want) {
      *account = a;
      break;
    }
  }
  if (account->url.empty()) return fail(formatf("Error: Can NOT get the keystore file of address %s", chosen));
  address = chosen;
  return {};
}

Result<bind::TransactOpts> CLI::getTransactOpts(std::string_view given) {
  if (auto st = buildAccount(given); !st) return std::unexpected(st.error());

  const std::string shown = account->address.checksum();
  int attempts = 0;
  Result<eth::DecryptedKey> key = decryptAccountKey(*wallet, *account, walletPassword);
  while (!key) {
    if (attempts == kUnlockAttempts)
      return fail(formatf("Error: Failed to unlock account %s (%v)", shown, key.error()));
    ++attempts;
    auto typed = getPassPhrase(formatf("Unlocking account %s | Attempt %d/%d", shown, attempts, kUnlockAttempts), false);
    wipe(walletPassword);
    if (typed) walletPassword = std::move(*typed);
    key = decryptAccountKey(*wallet, *account, walletPassword);
  }

  bind::TransactOpts opts;
  opts.from = key->key.address();
  opts.signer = eth::keySigner(std::move(key->key));

  if (auto st = BuildClient(); !st) return std::unexpected(st.error());
  if (auto st = useNodeNetworkID(*client); !st) return std::unexpected(st.error());
  return opts;
}

Status useNodeNetworkID(eth::RpcClient& client) {
  auto networkId = client.networkId(eth::Context());
  if (!networkId) {
    printJoined("NetworkID Error: ", networkId.error());
    return std::unexpected(networkId.error());
  }
  bind::SetSigningNetworkID(*networkId);
  return {};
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
  if (!eth::isHexAddress(contractAddress)) return fail("contract address is invalid");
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

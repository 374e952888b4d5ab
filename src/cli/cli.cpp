// The CLI record: start-up, the embedding entry points, the root command and the outcome of a run.
#include "cli/cli.hpp"

#include "eth/keystore.hpp"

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
  // r.AddCommand(buildInitCmd());

  r.AddCommand(buildVersionCmd());

  // deploy:
  // r.AddCommand(buildDeployCmd());

  // account (new, list, balance):
  // r.AddCommand(buildAccountCmd());

  // info:
  // r.AddCommand(buildInfoCmd());

  // submit (alias pay):
  // r.AddCommand(buildTxSubmitCmd());

  // confirm:
  // r.AddCommand(buildTxConfirmCmd());

  // revoke:
  // r.AddCommand(buildTxRevokeCmd());

  // execute:
  // r.AddCommand(buildTxExecuteCmd());

  // list:
  // r.AddCommand(buildTxListCmd());

  // owner (list, add, remove, replace, check):
  // r.AddCommand(buildOwnerCmd());

  // update (dailylimit, required):
  // r.AddCommand(buildUpdateCmd());

  // build:
  // r.AddCommand(buildBuildCmd());

  // sign:
  // r.AddCommand(buildSignCmd());

  // broadcast:
  // r.AddCommand(buildBroadcastCmd());

  r.AddHelpCommand();
}

}  // namespace tallyvane

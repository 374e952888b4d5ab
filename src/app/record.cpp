// The application record: the embedding entry points, the outcome of a run and the start-up hook.
#include "app/record.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <unistd.h>

#include "app/config.hpp"
#include "app/json_output.hpp"
#include "app/vocabulary.hpp"
#include "base/secret.hpp"
#include "term/print.hpp"
#include "term/progress.hpp"

namespace tallyvane {

void flushStdout() {
  std::cout.flush();
  std::fflush(stdout);
}

CLI::~CLI() = default;

CLIRecord::CLIRecord(TreeBuilder makeTree)
    : Name("Tallyvane"), version(Version), account(std::make_unique<eth::Account>()), makeTree_(makeTree) {
  term::showSlowWorkAsProgress();
  buildRootCmd();
}

CLIRecord::~CLIRecord() { wipe(walletPassword); }

int CLI::Execute(int argc, const char* const* argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return Execute(args);
}

int CLI::Execute(const std::vector<std::string>& args) {
  CLIRecord& r = recordOf(*this);
  status_ = 0;
  // A run starts from its own command line and configuration: nothing that an earlier run on
  // this record chose, opened or half-built carries over. Only a passphrase kept in memory stays.
  r.tran.reset();
  *r.account = eth::Account{};
  r.address.clear();
  r.contractAddress.clear();
  r.simpleRegistry.reset();
  r.wallet.reset();
  r.client.reset();
  r.current = nullptr;
  int parsed = 1;
  try {
    parsed = r.rootCmd->Execute(args);
  } catch (...) {
    // Execute handles everything a command throws; this is a last guard for the host.
    parsed = 1;
  }
  if (parsed != 0) status_ = parsed;
  endJsonRun(r, args);
  flushStdout();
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
    recordOf(*this).buildRootCmd();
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
  CLIRecord& r = recordOf(*this);
  wipe(r.walletPassword);
  r.walletPassword = std::move(passPhrase);
  return *this;
}

void CLIRecord::failCommand() noexcept { status_ = 1; }

void CLIRecord::noteFailure(std::string_view message) {
  if (!jsonRun || !jsonRun->failure.empty()) return;
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.remove_suffix(1);
  jsonRun->failure = std::string(message);
}

void CLIRecord::exitWith(int status) {
  status_ = status;
  throw CommandExit{status};
}

void CLIRecord::fatal(std::string_view message) {
  flushStdout();
  std::cerr << fatalLogLine(message) << std::flush;
  jsonFailure(*this, std::string(message));
  exitWith(1);
}

void CLIRecord::setup(Command& cmd, const std::vector<std::string>&) {
  current = &cmd;
  sending = readSendingFlags(cmd);
  beginJsonRun(*this);
  if (auto st = setupConfig(*this); !st) {
    printJoined(st.error());
    std::cerr << rootCmd->UsageString() << std::flush;
    exitWith(1);
  }
}

void CLIRecord::help(Command& cmd, const std::vector<std::string>&) {
  flushStdout();
  std::cerr << cmd.UsageString() << std::flush;
  exitWith(255);
}

void CLIRecord::buildRootCmd() {
  current = nullptr;
  sending = SendingFlags{};
  rootCmd.reset();  // nothing of an earlier tree stays reachable
  rootCmd = makeTree_(*this);
}

}  // namespace tallyvane

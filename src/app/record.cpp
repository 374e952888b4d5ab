// The application record: the embedding entry points, the outcome of a run and the start-up hook.
#include "app/record.hpp"

#include <iostream>
#include <sstream>
#include <utility>

#include "app/config.hpp"
#include "app/json_output.hpp"
#include "app/vocabulary.hpp"
#include "base/secret.hpp"
#include "term/print.hpp"
#include "term/progress.hpp"

namespace tallyvane {

CLI::~CLI() = default;

CLIRecord::CLIRecord(TreeBuilder makeTree)
    : Name("Tallyvane"), version(Version), makeTree_(makeTree), standard_(std::cout, std::cerr), output_(&standard_) {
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
  Output output(std::cout, std::cerr);
  status_ = recordOf(*this).executeWith(output, args);
  return status_;
}

int CLIRecord::executeWith(Output& output, const std::vector<std::string>& args) {
  // A run starts from a new session: nothing that an earlier run on this record chose, opened or
  // half-built carries over (only a passphrase kept in memory stays). The old one is let go as a
  // whole, its members in the reverse order of their declaration.
  {
    RunSession finished = std::exchange(static_cast<RunSession&>(*this), RunSession{});
  }
  output_ = &output;
  struct Back {
    CLIRecord& record;
    ~Back() { record.output_ = &record.standard_; }
  } back{*this};
  int parsed = 1;
  try {
    parsed = rootCmd->Execute(args, output.text(), output.err());
  } catch (...) {
    // Execute handles everything a command throws; this is a last guard for the host.
    parsed = 1;
  }
  if (parsed != 0) output.outcome.status = parsed;
  endJsonRun(*this, args);
  output.finish();
  return output.outcome.status;
}

std::string CLI::Run(const std::vector<std::string>& args) {
  CLIRecord& r = recordOf(*this);
  std::ostringstream text;
  Output output(text, std::cerr);
  int status = r.executeWith(output, args);
  try {
    r.buildRootCmd();
  } catch (...) {
    status = 1;
  }
  status_ = status;
  return std::move(text).str();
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

int CLIRecord::setup(Command& cmd, const std::vector<std::string>&) {
  current = &cmd;
  sending = readSendingFlags(cmd);
  jsonAsked = readJsonFlag(cmd);
  beginJsonRun(*this);
  if (auto st = setupConfig(*this); !st) {
    report(failWith(st.error()).withUsage(*rootCmd).error());
    return status();
  }
  return 0;
}

void CLIRecord::help(Command& cmd, const std::vector<std::string>&) {
  err() << cmd.UsageString() << std::flush;
  setStatus(255);
}

void CLIRecord::buildRootCmd() {
  current = nullptr;  // the command it points into is about to go
  sending = SendingFlags{};
  jsonAsked = false;
  rootCmd.reset();  // nothing of an earlier tree stays reachable
  rootCmd = makeTree_(*this);
}

}  // namespace tallyvane

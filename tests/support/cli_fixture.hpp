// Commands run in-process through `CLI::Run`.
//
// `runFresh` runs one command line as a new process would, on a fresh record and configuration
// store. The fixture `CliInDirTest` runs each test in an empty directory
// of its own (so "./config.toml" and "./wallet/" are its own) with a fresh configuration store
// and a fresh record.
//
//   class MyTest : public testsupport::CliInDirTest {
//   protected:
//     MyTest() : CliInDirTest("tvmine") {}
//   };
//   TEST_F(MyTest, Version) { EXPECT_EQ(run({"version"}).status, 0); }
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "bind/bind.hpp"
#include "app/record.hpp"
#include "commands/registry.hpp"
#include "app/amounts.hpp"
#include "app/hints.hpp"
#include "app/node.hpp"
#include "app/signer.hpp"
#include "app/vocabulary.hpp"
#include "term/print.hpp"
#include "support/paths.hpp"
#include "support/stdio.hpp"

namespace tallyvane::testsupport {

/// What a command line printed, what went to standard error, and its exit status.
struct CliOutcome {
  std::string out;
  std::string err;
  int status = -1;
};

/// Runs a command line in-process as a new process would: a fresh record, configuration store
/// and signing network. `password`, when not empty, is the passphrase held in memory; `input`,
/// when given, stands in for standard input. The terminal library's warning about an unknown
/// terminal is left out of standard error.
inline CliOutcome runFresh(const Args& args, const std::string& password = "",
                           const std::optional<std::string>& input = std::nullopt) {
  configStore().Reset();
  bind::ClearSigningNetworkID();
  auto cli = NewCLIRecord();
  if (!password.empty()) cli->SetPassword(password);
  std::optional<StdinFeed> in;
  if (input) in.emplace(*input);
  FdCapture err(STDERR_FILENO);
  CliOutcome o;
  o.out = cli->Run(args);
  o.err = withoutTerminalWarning(err.text());
  o.status = cli->LastStatus();
  return o;
}

class CliInDirTest : public ::testing::Test {
protected:
  /// `prefix` names the test's temporary directory.
  explicit CliInDirTest(const std::string& prefix) : dir_(prefix) {}

  void SetUp() override {
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    configStore().Reset();
    cli_ = NewCLIRecord();
  }
  void TearDown() override {
    std::filesystem::current_path(old_);
    configStore().Reset();
  }

  using Outcome = CliOutcome;
  /// Runs `args` on the record: what it printed, what went to standard error, its exit status.
  Outcome run(const Args& args) {
    FdCapture err(STDERR_FILENO);
    std::string out = cli_->Run(args);
    return {out, err.text(), cli_->LastStatus()};
  }

  TempDir dir_;
  std::filesystem::path old_;
  std::unique_ptr<CLIRecord> cli_;
};

}  // namespace tallyvane::testsupport

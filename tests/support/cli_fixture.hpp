// Commands run in-process through `CLI::Run`.
//
// `runFresh` runs one command line as a new process would, on a fresh record. `FreshWorkDir` makes
// an empty directory of its own the current one (so "./config.toml" and "./wallet/" are the
// test's own); the fixture
// `CliInDirTest` runs each test in one, with a fresh record.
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
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "app/amounts.hpp"
#include "app/hints.hpp"
#include "app/node.hpp"
#include "app/record.hpp"
#include "app/signer.hpp"
#include "app/vocabulary.hpp"
#include "bind/bind.hpp"
#include "commands/registry.hpp"
#include "support/paths.hpp"
#include "support/stdio.hpp"
#include "term/print.hpp"

namespace tallyvane::testsupport {

/// What a command line printed, what went to standard error, and its exit status.
struct CliOutcome {
  std::string out;
  std::string err;
  int status = -1;
};

/// Runs a command line in-process as a new process would, on a fresh record; `adjust`, when given,
/// sets the record up first as a host could (shorter waits, say). `password`, when not
/// empty, is the passphrase held in memory; `input`, when given, stands in for standard input. The terminal library's
/// warning about an unknown terminal is left out of standard error.
inline CliOutcome runFresh(const Args& args, const std::string& password = "",
                           const std::optional<std::string>& input = std::nullopt,
                           const std::function<void(CLIRecord&)>& adjust = {}) {
  auto cli = NewCLIRecord();
  if (adjust) adjust(*cli);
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

/// For its lifetime, a new temporary directory (named after `prefix`) is the current one; then the
/// old current directory is restored.
class FreshWorkDir {
public:
  explicit FreshWorkDir(const std::string& prefix) : dir_(prefix), old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir_.path());
  }
  ~FreshWorkDir() {
    std::error_code ignored;
    std::filesystem::current_path(old_, ignored);
  }
  FreshWorkDir(const FreshWorkDir&) = delete;
  FreshWorkDir& operator=(const FreshWorkDir&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return dir_.path(); }

private:
  TempDir dir_;
  std::filesystem::path old_;
};

class CliInDirTest : public ::testing::Test {
protected:
  /// `prefix` names the test's temporary directory.
  explicit CliInDirTest(const std::string& prefix) : dir_(prefix) {}

  void SetUp() override { cli_ = NewCLIRecord(); }

  using Outcome = CliOutcome;
  /// Runs `args` on the record: what it printed, what went to standard error, its exit status.
  Outcome run(const Args& args) {
    FdCapture err(STDERR_FILENO);
    std::string out = cli_->Run(args);
    return {out, err.text(), cli_->LastStatus()};
  }

  FreshWorkDir dir_;
  std::unique_ptr<CLIRecord> cli_;
};

}  // namespace tallyvane::testsupport

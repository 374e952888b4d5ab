// A fixture for commands run in-process through `CLI::Run`: each test runs in an empty directory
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
#include <string>

#include "cli/cli.hpp"
#include "support/paths.hpp"
#include "support/stdio.hpp"

namespace tallyvane::testsupport {

class CliInDirTest : public ::testing::Test {
protected:
  /// `prefix` names the test's temporary directory.
  explicit CliInDirTest(const std::string& prefix) : dir_(prefix) {}

  void SetUp() override {
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    configStore().Reset();
    cli_ = NewCLI();
  }
  void TearDown() override {
    std::filesystem::current_path(old_);
    configStore().Reset();
  }

  struct Outcome {
    std::string out, err;
    int status;
  };
  /// Runs `args` on the record: what it printed, what went to standard error, its exit status.
  Outcome run(const Args& args) {
    FdCapture err(STDERR_FILENO);
    std::string out = cli_->Run(args);
    return {out, err.text(), cli_->LastStatus()};
  }

  TempDir dir_;
  std::filesystem::path old_;
  std::unique_ptr<CLI> cli_;
};

}  // namespace tallyvane::testsupport

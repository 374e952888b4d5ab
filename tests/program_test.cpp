// The built program as a script sees it: exit statuses, standard output and standard error.
#include <gtest/gtest.h>

#include <fstream>

#include "support/anvil.hpp"
#include "support/paths.hpp"

using namespace tallyvane::testsupport;

namespace {
ProcessResult runProgram(const std::vector<std::string>& args) {
  std::vector<std::string> argv{programPath().string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProcess(argv);
}
}  // namespace

TEST(Program, VersionHelpAndStatuses) {
  TempDir dir("tvprog");
  // An empty path reads no configuration file (a missing file named by -c would add its hint).
  const std::string noConfig;

  auto v = runProgram({"-c", noConfig, "version"});
  EXPECT_EQ(v.exitCode, 0);
  EXPECT_EQ(v.out, "v0.3.1\n");
  EXPECT_EQ(v.err, "");

  // --version on the root prints what the version command prints; --version=false is the bare root.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--version"}, {"-c", noConfig, "--version"}}) {
    auto flag = runProgram(args);
    EXPECT_EQ(flag.exitCode, 0);
    EXPECT_EQ(flag.out, v.out);
    EXPECT_EQ(flag.err, "");
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-c", noConfig}, {"-c", noConfig, "--version=false"}}) {
    auto root = runProgram(args);
    EXPECT_EQ(root.exitCode, 255);
    EXPECT_EQ(root.out, "");
    EXPECT_TRUE(root.err.starts_with("Usage:\n  Tallyvane [flags]\n")) << root.err;
  }
  // It is the root's flag alone: after a command it is unknown.
  auto late = runProgram({"-c", noConfig, "info", "--version"});
  EXPECT_EQ(late.exitCode, 1);
  EXPECT_TRUE(late.err.starts_with("Error: unknown flag: --version")) << late.err;

  auto help = runProgram({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("Available Commands:"), std::string::npos);
  EXPECT_EQ(help.err, "");

  auto unknown = runProgram({"-c", noConfig, "nosuch"});
  EXPECT_EQ(unknown.exitCode, 1);
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err, "Error: unknown command \"nosuch\" for \"Tallyvane\"\nRun 'Tallyvane --help' for usage.\n");

  auto badFlag = runProgram({"version", "--nosuch"});
  EXPECT_EQ(badFlag.exitCode, 1);
  EXPECT_TRUE(badFlag.err.starts_with("Error: unknown flag: --nosuch\nUsage:\n  Tallyvane version [flags]"))
      << badFlag.err;
}

TEST(Program, BrokenConfigurationStopsBeforeTheCommand) {
  TempDir dir("tvprog");
  const std::string path = (dir.path() / "config.toml").string();
  std::ofstream(path) << "rpcurl = \"http://127.0.0.1:1\n";
  auto r = runProgram({"-c", path, "version"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find(path), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("(line 1, column"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("v0.3.1"), std::string::npos);
  EXPECT_TRUE(r.err.starts_with("Usage:")) << r.err;
}

// The CLI record through its embedding entry points: Run, TestCommand, exit statuses, the root's
// help listing and the version command.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <regex>
#include <sstream>

#include "app/amounts.hpp"
#include "app/command_support.hpp"
#include "app/hints.hpp"
#include "app/json_output.hpp"
#include "app/node.hpp"
#include "app/output.hpp"
#include "app/record.hpp"
#include "app/signer.hpp"
#include "app/transaction_file.hpp"
#include "app/vocabulary.hpp"
#include "eth/address.hpp"
#include "support/cli_fixture.hpp"
#include "support/paths.hpp"
#include "term/print.hpp"

using namespace tallyvane;

namespace {

/// Each test runs in an empty directory of its own with a fresh configuration store.
class CliTest : public testsupport::CliInDirTest {
protected:
  CliTest() : CliInDirTest("tvcli") {}
};

// Identifies the file behind descriptor 1. Equal numbers before and after a run show that the
// process's standard output was not left pointing elsewhere.
ino_t stdoutInode() {
  struct stat st{};
  fstat(STDOUT_FILENO, &st);
  return st.st_ino;
}

}  // namespace

TEST_F(CliTest, NewRecordHasNameVersionAndEmptySettings) {
  EXPECT_EQ(cli_->Name, "Tallyvane");
  EXPECT_EQ(cli_->version, "v0.3.1");
  EXPECT_EQ(cli_->config, "./config.toml");
  EXPECT_TRUE(cli_->walletPath.empty() && cli_->rpcURL.empty() && cli_->contractAddress.empty() &&
              cli_->address.empty() && cli_->walletPassword.empty());
  // Both calls hand back the record itself and not a copy, which is why addresses are compared; a
  // host can therefore chain them.
  EXPECT_EQ(&cli_->Embeddable(), cli_.get());
  EXPECT_EQ(&cli_->SetPassword("secret"), cli_.get());
  EXPECT_EQ(cli_->walletPassword, "secret");
}

TEST_F(CliTest, VersionTwiceAndWithExtraArguments) {
  // The same line twice shows that the first run leaves nothing behind that alters the second.
  // Words after version are accepted and ignored.
  for (const Args& args : {Args{"version"}, Args{"version"}, Args{"version", "extra", "words"}}) {
    auto r = run(args);
    EXPECT_EQ(r.out, "v0.3.1\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(CliTest, RootWithoutSubcommandGives255AndUsageOnStderr) {
  // The row with -a has to stay last: the checks after the loop read the address that this run
  // left in the record.
  for (const Args& args : {Args{}, Args{"-a", "0x0000000000000000000000000000000000000001"}}) {
    auto r = run(args);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("Usage:\n  Tallyvane [flags]\n  Tallyvane [command]\n")) << r.err;
  }
  // setup ran before help: the configuration is loaded
  EXPECT_EQ(cli_->rpcURL, "http://127.0.0.1:8545");
  EXPECT_EQ(cli_->contractAddress, "0x0000000000000000000000000000000000000001");
}

TEST_F(CliTest, UnknownCommandIsAnErrorWithHint) {
  auto r = run({"frobnicate"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The whole of stderr is compared, so no usage text may follow the hint.
  EXPECT_EQ(r.err, "Error: unknown command \"frobnicate\" for \"Tallyvane\"\nRun 'Tallyvane --help' for usage.\n");
  // the next run starts from status 0 again
  EXPECT_EQ(run({"version"}).status, 0);
}

TEST_F(CliTest, HelpListsPersistentFlagsWithValueNamesInOrder) {
  auto r = run({"--help"});
  EXPECT_EQ(r.status, 0);
  // Matches flag lines that have a shorthand, a long name and a value name. "-c, --config path"
  // gives config and path. The --help line has no value name: several spaces follow the long name,
  // where the pattern wants one space and then a word, so it is left out.
  std::regex line(R"(^  -(\w), --(\w+) (\w+) +(.*)$)");
  std::vector<std::string> names, values;
  std::istringstream in(r.out);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (std::regex_match(l, m, line)) {
      names.push_back(m[2]);
      values.push_back(m[3]);
    }
  }
  // Vectors are compared, so a flag that is added, dropped or moved fails here as well as one that
  // is renamed.
  EXPECT_EQ(names, (std::vector<std::string>{"config", "walletPath", "rpcURL", "contractAddress", "from"}));
  EXPECT_EQ(values, (std::vector<std::string>{"path", "directory", "url", "address", "address"}));
  EXPECT_NE(r.out.find("The path to config file (default \"./config.toml\")"), std::string::npos);
  EXPECT_NE(r.out.find("(default \"http://127.0.0.1:8545\")"), std::string::npos);
  EXPECT_NE(r.out.find("  version     Get version of Tallyvane CLI\n"), std::string::npos);
  EXPECT_NE(r.out.find("  info        Show the basic info of contract wallet or a transaction ID\n"), std::string::npos)
      << r.out;
  EXPECT_TRUE(
      r.out.starts_with("Tallyvane is commandline client for users to interact with the Tallyvane contract.\n\n"));
  // help does not run setup
  EXPECT_TRUE(cli_->rpcURL.empty());
  // `help version` and `version --help` agree
  EXPECT_EQ(run({"help", "version"}).out, run({"version", "--help"}).out);
}

TEST_F(CliTest, RunResetsFlagsButKeepsTheRecord) {
  auto r = run({"-c", "other.toml", "-a", "0xabc", "version"});
  EXPECT_EQ(r.out, "v0.3.1\n");
  // Two moments of resetting show here. The config flag is back at its default once the run has
  // ended, while the address given with -a remains readable in the record until the next run
  // begins.
  EXPECT_EQ(cli_->config, "./config.toml");
  EXPECT_EQ(cli_->contractAddress, "0xabc");
  run({"version"});
  EXPECT_EQ(cli_->contractAddress, "");  // a run starts afresh: the wallet of the run before is not taken
  run({"-a", "0xdef", "version"});
  EXPECT_EQ(cli_->contractAddress, "0xdef");
}

// What a run opened, chose or half-built is gone when the next run starts, whatever it was; the
// passphrase a host set stays.
TEST_F(CliTest, EveryRunStartsFromANewSession) {
  // The following lines dirty the session by hand, as an earlier run could have done, so that one
  // plain version run has to clear them.
  cli_->SetPassword("kept");
  cli_->address = "0x00000000000000000000000000000000000000aa";
  cli_->account->address = *eth::parseAddress("0x00000000000000000000000000000000000000aa");
  cli_->wallet = std::make_unique<eth::KeyStore>(std::filesystem::current_path());
  cli_->tran = std::make_shared<Transaction>();
  cli_->sending.noWait = true;
  ASSERT_EQ(run({"version"}).status, 0);
  EXPECT_EQ(cli_->address, "");
  // The account is reset to an empty one but must still exist, since the next line dereferences
  // it. The wallet and the transaction go back to null instead.
  ASSERT_NE(cli_->account, nullptr);
  EXPECT_EQ(*cli_->account, eth::Account{});
  EXPECT_EQ(cli_->wallet, nullptr);
  EXPECT_EQ(cli_->tran, nullptr);
  EXPECT_FALSE(cli_->sending.noWait);
  EXPECT_EQ(cli_->walletPassword, "kept");
}

TEST_F(CliTest, TestCommandSplitsAtRunsOfWhiteSpace) {
  // Blanks at either end must not yield empty words, or the list would differ from the one given
  // to Run on the next line.
  auto a = cli_->TestCommand("  \t help   version \n ");
  auto b = cli_->Run({"help", "version"});
  EXPECT_EQ(a, b);
  EXPECT_TRUE(a.starts_with("Get version of Tallyvane CLI\n")) << a;
  EXPECT_EQ(cli_->TestCommand("   version   "), "v0.3.1\n");
}

TEST_F(CliTest, RunCapturesTheRunsTextAndNothingElse) {
  const ino_t before = stdoutInode();
  // A little over 3 MiB, far more than a pipe usually buffers, so a capture that is not drained
  // while the command writes would hang or lose text.
  std::string big(3 * 1024 * 1024 + 17, 'x');
  auto cmd = std::make_unique<Command>();
  cmd->Use = "big";
  // The text is written in two pieces by two routes, first the stream and then printJoined, and
  // must come out joined in that order. Capturing by reference is fine because the command runs
  // within this test.
  cmd->Run = [&](Command&, const Args&) {
    cli_->out() << big.substr(0, 1000);
    printJoined(cli_->out(), big.substr(1000));
    // What else the host writes meanwhile stays on its standard output.
    std::cout << "host" << std::flush;
    (void)!::write(STDOUT_FILENO, "\n", 1);
  };
  cli_->rootCmd->AddCommand(std::move(cmd));
  std::string out;
  {
    // The inner scope ends this capture before the inode is compared again; until then descriptor
    // 1 points at the capture.
    testsupport::FdCapture hostOut(STDOUT_FILENO);
    out = cli_->Run({"big"});
    // The word comes through std::cout and the line end straight through the descriptor. The flush
    // in the command keeps them in this order.
    EXPECT_EQ(hostOut.text(), "host\n");
  }
  // One byte more than the text, for the line end printJoined adds. The next check uses
  // EXPECT_TRUE on purpose: EXPECT_EQ would print megabytes on a mismatch.
  ASSERT_EQ(out.size(), big.size() + 1);
  EXPECT_TRUE(out == big + "\n");
  EXPECT_EQ(stdoutInode(), before);
  EXPECT_EQ(cli_->rootCmd->FindChild("big"), nullptr);  // the tree was rebuilt

  auto boom = std::make_unique<Command>();
  boom->Use = "boom";
  // An exception that leaves a run function becomes an error line and status 1, and the text
  // written before it is kept.
  boom->Run = [this](Command&, const Args&) {
    cli_->out() << "partial";
    throw std::runtime_error("exploded");
  };
  cli_->rootCmd->AddCommand(std::move(boom));
  auto r = run({"boom"});
  EXPECT_EQ(r.out, "partial");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: exploded\n");
  EXPECT_EQ(stdoutInode(), before);
}

TEST_F(CliTest, FailuresAndFatalEndsBecomeStatusesNotProcessExits) {
  auto failing = std::make_unique<Command>();
  failing->Use = "failing";
  // reporting turns a function that returns Done into a run function: a failure it returns is
  // printed and sets the status. failWith joins its parts with a space and ends the line.
  failing->Run = reporting(*cli_,
                           [](Command&, const Args&) -> Done { return failWith("Something error:", "it broke"); });
  cli_->rootCmd->AddCommand(std::move(failing));
  auto r = run({"failing"});
  EXPECT_EQ(r.out, "Something error: it broke\n");
  EXPECT_EQ(r.status, 1);

  auto fatal = std::make_unique<Command>();
  fatal->Use = "fatal";
  fatal->Run = reporting(*cli_, [this](Command&, const Args&) -> Done {
    cli_->out() << "before\n";
    return failFatal("owner query failed");
  });
  cli_->rootCmd->AddCommand(std::move(fatal));
  r = run({"fatal"});
  EXPECT_EQ(r.out, "before\n");
  EXPECT_EQ(r.status, 1);
  // The time differs from run to run, so just its shape is matched. The fatal line goes to stderr,
  // while what was printed before it remains on stdout.
  EXPECT_TRUE(std::regex_match(r.err, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d owner query failed\n)"))) << r.err;
}

// A failure handed back is printed where it says, then what follows it on each stream in order,
// as if it had been printed where it happened: one stream here for both shows the interleaving.
TEST(FailureReport, PrintsWhereItSaysThenWhatFollowsInOrder) {
  Command cmd;
  cmd.Use = "greet";
  cmd.DisableFlagsInUseLine = true;
  // Taken from the command itself, so the table does not depend on the layout of the usage text.
  const std::string usage = cmd.UsageString();
  struct Case {
    Failed failed;
    std::string shown;    // both streams, in order
    std::string message;  // what the outcome keeps
  };
  // The rows show how the builders differ. withUsageJoined adds a line end after the usage and
  // withUsage does not; failText prints its text as given; failShown prints nothing of its own but
  // keeps its message. A final line end is printed but left out of the kept message, as in the
  // second row.
  Case cases[] = {
      {failWith("Error:", "no name").withHint("give one").withUsageJoined(cmd),
       "Error: no name\nhint: give one\n" + usage + "\n", "Error: no name"},
      {failOnErr("Error: unknown\n").withUsage(cmd), "Error: unknown\n" + usage, "Error: unknown"},
      {failText("no newline"), "no newline", "no newline"},
      {failShown("said already").withHint("h"), "hint: h\n", "said already"},
  };
  for (const Case& c : cases) {
    std::ostringstream both;
    Output output(both, both);
    output.text() << "before\n";
    output.report(c.failed.error());
    EXPECT_EQ(both.str(), "before\n" + c.shown);
    EXPECT_EQ(output.outcome.status, 1);
    EXPECT_EQ(output.outcome.failure, c.message);
  }

  // A fatal failure is a dated line; a later failure keeps the first one's message.
  std::ostringstream both;
  // A new Output, since the outcome keeps the first failure it is given. Both failures are
  // printed, yet only the fatal one is dated.
  Output output(both, both);
  output.report(failFatal("owner query failed").error());
  output.report(failWith("later").error());
  EXPECT_TRUE(std::regex_match(both.str(), std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d owner query failed\nlater\n)")))
      << both.str();
  EXPECT_EQ(output.outcome.failure, "owner query failed");
}

TEST_F(CliTest, UnderJsonTheErrorIsTheRunsFirstFailureNotTheLastLinePrinted) {
  auto cmd = std::make_unique<Command>();
  cmd->Use = "report";
  addJsonFlag(*cmd);
  // Reports one failure midway and returns another at the end, so that the first failure, the last
  // failure and the last printed line are three different texts.
  cmd->Run = reporting(*cli_, [this](Command&, const Args&) -> Done {
    printJoined(cli_->out(), "Outcome: execution failed");
    cli_->report(failShown("the call failed"));
    printJoined(cli_->out(), "a later line");
    return failWith("a second failure");
  });
  cli_->rootCmd->AddCommand(std::move(cmd));
  auto r = run({"report", "--json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "{\"error\":\"the call failed\"}\n");
  // With --json, stdout carries just the one object and the ordinary text moves to stderr. "the
  // call failed" is absent here because failShown marks it as already said.
  EXPECT_EQ(r.err, "Outcome: execution failed\na later line\na second failure\n");

  // Without --json the same run prints its text and fails the same way.
  cli_->rootCmd->AddCommand([this] {
    // The tree was rebuilt after the run before, which dropped the added command, so a second one
    // has to be made.
    auto again = std::make_unique<Command>();
    again->Use = "again";
    again->Run = reporting(*cli_, [](Command&, const Args&) -> Done { return failText("no newline"); });
    return again;
  }());
  r = run({"again"});
  EXPECT_EQ(r.out, "no newline");
  EXPECT_EQ(r.status, 1);
}

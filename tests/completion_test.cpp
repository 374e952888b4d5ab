// Shell completion, as bash and zsh run the generated scripts: command words, subcommands, flags
// of a subcommand and flag values, checked against the program's own command tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "cmdline/command.hpp"
#include "commands/registry.hpp"
#include "support/anvil.hpp"
#include "support/paths.hpp"
#include "tallyvane/tallyvane.hpp"

using namespace tallyvane::testsupport;
using Words = std::vector<std::string>;

namespace {

Words lines(const std::string& text) {
  Words out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  std::sort(out.begin(), out.end());
  return out;
}

/// What bash offers for the command line `words` (program name first), the cursor at the end of
/// the last word: the generated script's function run with COMP_WORDS and COMP_CWORD as bash sets
/// them. `cwd` is where file names are completed.
Words bashComplete(const Words& words, const std::string& cwd = ".") {
  std::string script =
      "cd \"$1\" && source \"$2\" && shift 2 && COMP_WORDS=(\"$@\") && COMP_CWORD=$(($# - 1)) && "
      "COMP_LINE=\"$*\" && COMP_POINT=${#COMP_LINE} && _tallyvane && "
      "{ ((${#COMPREPLY[@]} == 0)) || printf '%s\\n' \"${COMPREPLY[@]}\"; }";
  Words argv{"/bin/bash", "--norc", "--noprofile", "-c", script, "bash", cwd, TALLYVANE_BASH_COMPLETION};
  argv.insert(argv.end(), words.begin(), words.end());
  auto r = runProcess(argv);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  return lines(r.out);
}

bool haveZsh() { return std::filesystem::exists("/usr/bin/zsh") || std::filesystem::exists("/bin/zsh"); }

/// What zsh offers: the generated function run with `words` and CURRENT as zsh's completion
/// system sets them, its helpers replaced by stand-ins that print what they were given
/// ("describe:<name>", "files", "dirs", "message").
Words zshComplete(const Words& words) {
  std::string script = R"(
compdef() { :; }
_describe() { local arr=${@[-1]}; for e in ${(P)arr}; do print -r -- "${e%%:*}"; done }
_files() { if [[ $1 == -/ ]]; then print dirs; else print files; fi }
_message() { print message }
compset() { :; }
source "$1"; shift
words=("$@"); CURRENT=$#
_tallyvane
)";
  Words argv{"zsh", "-f", "-c", script, "zsh", TALLYVANE_ZSH_COMPLETION};
  argv.insert(argv.end(), words.begin(), words.end());
  std::filesystem::path zsh = std::filesystem::exists("/usr/bin/zsh") ? "/usr/bin/zsh" : "/bin/zsh";
  argv[0] = zsh.string();
  auto r = runProcess(argv);
  EXPECT_EQ(r.err, "");
  Words out = lines(r.out);
  return out;
}

/// Every flag word (`--name`, `-x`) a command accepts: its own, the inherited persistent ones and help.
std::set<std::string> flagWordsOf(tallyvane::Command& cmd) {
  std::set<std::string> out{"--help", "-h"};
  for (tallyvane::Command* c = &cmd; c; c = c->Parent()) {
    std::vector<std::shared_ptr<tallyvane::Flag>> flags = c->PersistentFlags().All();
    if (c == &cmd) flags.insert(flags.end(), c->Flags().All().begin(), c->Flags().All().end());
    for (const auto& f : flags) {
      out.insert("--" + f->Name());
      if (f->Shorthand()) out.insert(std::string("-") + f->Shorthand());
    }
  }
  return out;
}

void walkTree(tallyvane::Command& cmd, Words path,
              const std::function<void(tallyvane::Command&, const Words&)>& visit) {
  visit(cmd, path);
  for (const auto& child : cmd.Commands()) {
    Words next = path;
    next.push_back(child->Name());
    walkTree(*child, next, visit);
  }
}

}  // namespace

TEST(Completion, BashCompletesTheRootCommandsAndGlobalFlags) {
  auto cli = tallyvane::NewCLIRecord();
  Words roots;
  for (const auto& c : cli->rootCmd->Commands()) roots.push_back(c->Name());
  std::sort(roots.begin(), roots.end());

  EXPECT_EQ(bashComplete({"tallyvane", ""}), roots);
  EXPECT_EQ(bashComplete({"tallyvane", "ver"}), Words{"version"});
  EXPECT_EQ(bashComplete({"tallyvane", "nosuch"}), Words{});
  EXPECT_EQ(bashComplete({"tallyvane", "--conf"}), Words{"--config"});
  EXPECT_EQ(bashComplete({"tallyvane", "--rpc"}), Words{"--rpcURL"});
  // Global flags and their values before the command word do not hide it.
  EXPECT_EQ(bashComplete({"tallyvane", "-i", "http://x", "--from=0x1", "ver"}), Words{"version"});
  // After an argument or `--` no command word is offered.
  EXPECT_EQ(bashComplete({"tallyvane", "version", "extra", ""}), Words{});
  EXPECT_EQ(bashComplete({"tallyvane", "--", "ver"}), Words{});
}

TEST(Completion, BashCompletesEveryCommandAndFlagOfTheTree) {
  auto cli = tallyvane::NewCLIRecord();
  std::size_t commands = 0;
  walkTree(*cli->rootCmd, {"tallyvane"}, [&](tallyvane::Command& cmd, const Words& path) {
    ++commands;
    SCOPED_TRACE(::testing::PrintToString(path));
    // Subcommands: all offered for an empty word, each found from its first letters.
    if (!cmd.Commands().empty() && cmd.Name() != "help") {
      Words want;
      for (const auto& c : cmd.Commands()) want.push_back(c->Name());
      std::sort(want.begin(), want.end());
      Words words = path;
      words.push_back("");
      EXPECT_EQ(bashComplete(words), want);
      for (const auto& c : cmd.Commands()) {
        words.back() = c->Name().substr(0, c->Name().size() - 1);
        auto got = bashComplete(words);
        EXPECT_NE(std::find(got.begin(), got.end(), c->Name()), got.end()) << words.back();
      }
    }
    // Flags: exactly the ones the command accepts.
    Words words = path;
    words.push_back("-");
    auto got = bashComplete(words);
    auto want = flagWordsOf(cmd);
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), want);
  });
  EXPECT_GE(commands, 3u);
}

TEST(Completion, BashCompletesFlagValuesByKind) {
  TempDir dir("tvcomp");
  std::filesystem::create_directory(dir.path() / "keys");
  std::ofstream(dir.path() / "kconf.toml") << "\n";
  const std::string cwd = dir.path().string();

  // --config takes a file, --walletPath a directory, --rpcURL free text (nothing offered).
  EXPECT_EQ(bashComplete({"tallyvane", "-c", "k"}, cwd), (Words{"kconf.toml", "keys"}));
  EXPECT_EQ(bashComplete({"tallyvane", "--walletPath", "k"}, cwd), Words{"keys"});
  EXPECT_EQ(bashComplete({"tallyvane", "version", "-w", "k"}, cwd), Words{"keys"});
  EXPECT_EQ(bashComplete({"tallyvane", "--rpcURL", ""}, cwd), Words{});
  // bash splits "--config=k" at the equals sign into "--config", "=", "k".
  EXPECT_EQ(bashComplete({"tallyvane", "--config", "=", "kc"}, cwd), Words{"kconf.toml"});
  EXPECT_EQ(bashComplete({"tallyvane", "--walletPath", "="}, cwd), Words{"keys"});
  // The value is skipped: the next word is a command again.
  EXPECT_EQ(bashComplete({"tallyvane", "-w", "keys", "vers"}, cwd), Words{"version"});
}

// Where a file is expected bash offers file names: the arguments of sign and broadcast, the values
// of -c and of path flags (-w a directory). The pay alias completes and leads where submit does,
// and --unit offers the unit names.
TEST(Completion, BashOffersFilesAliasesAndUnits) {
  TempDir dir("tvcomp");
  std::filesystem::create_directory(dir.path() / "keys");
  for (const char* name : {"pay.tx", "pay.tx.sign", "other.json"}) std::ofstream(dir.path() / name) << "\n";
  const std::string cwd = dir.path().string();
  auto cli = tallyvane::NewCLIRecord();
  tallyvane::Command* submit = cli->rootCmd->FindChild("submit");
  ASSERT_NE(submit, nullptr);
  const Words submitFlags = [&] {
    auto set = flagWordsOf(*submit);
    return Words(set.begin(), set.end());
  }();

  struct Case {
    Words line;
    Words want;
  };
  for (const Case& c : std::vector<Case>{
           {{"tallyvane", "sign", "pay"}, {"pay.tx", "pay.tx.sign"}},
           {{"tallyvane", "sign", ""}, {"keys", "other.json", "pay.tx", "pay.tx.sign"}},
           {{"tallyvane", "-w", "keys", "broadcast", "pay.tx."}, {"pay.tx.sign"}},
           {{"tallyvane", "sign", "--", "p"}, {"pay.tx", "pay.tx.sign"}},
           {{"tallyvane", "sign", "pay.tx", ""}, {}},  // one file only
           {{"tallyvane", "sign", "pay.tx", "--out", "pay.tx.s"}, {"pay.tx.sign"}},
           {{"tallyvane", "--config", "o"}, {"other.json"}},
           {{"tallyvane", "broadcast", "-c", "=", "o"}, {"other.json"}},
           {{"tallyvane", "sign", "-w", ""}, {"keys"}},
           {{"tallyvane", "version", ""}, {}},  // no file arguments: nothing
           {{"tallyvane", "pa"}, {"pay"}},
           {{"tallyvane", "p"}, {"pay"}},
           {{"tallyvane", "pay", "-"}, submitFlags},
           {{"tallyvane", "pay", "-u", ""}, {"ORL", "WEI"}},
           {{"tallyvane", "submit", "--unit", "W"}, {"WEI"}},
           {{"tallyvane", "submit", "--unit", "=", ""}, {"ORL", "WEI"}},
           {{"tallyvane", "update", "dailylimit", "5", "-u", "O"}, {"ORL"}},
           {{"tallyvane", "account", "balance", "-u", ""}, {"ORL", "WEI"}},
           {{"tallyvane", "deploy", "-u", "x"}, {}},
       }) {
    EXPECT_EQ(bashComplete(c.line, cwd), c.want) << ::testing::PrintToString(c.line);
  }
}

TEST(Completion, ZshOffersTheSameCommandsAndFlags) {
  if (!haveZsh()) GTEST_SKIP() << "zsh is not installed";
  auto cli = tallyvane::NewCLIRecord();
  Words roots;
  for (const auto& c : cli->rootCmd->Commands()) roots.push_back(c->Name());
  std::sort(roots.begin(), roots.end());
  EXPECT_EQ(zshComplete({"tallyvane", ""}), roots);

  walkTree(*cli->rootCmd, {"tallyvane"}, [&](tallyvane::Command& cmd, const Words& path) {
    SCOPED_TRACE(::testing::PrintToString(path));
    Words words = path;
    words.push_back("-");
    auto got = zshComplete(words);
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), flagWordsOf(cmd));
  });
  EXPECT_EQ(zshComplete({"tallyvane", "-c", ""}), Words{"files"});
  EXPECT_EQ(zshComplete({"tallyvane", "version", "--walletPath", ""}), Words{"dirs"});
  EXPECT_EQ(zshComplete({"tallyvane", "--rpcURL", ""}), Words{"message"});
  EXPECT_EQ(zshComplete({"tallyvane", "sign", ""}), Words{"files"});
  EXPECT_EQ(zshComplete({"tallyvane", "broadcast", "x.sign", ""}), Words{});
  EXPECT_EQ(zshComplete({"tallyvane", "pay", "-u", ""}), (Words{"ORL", "WEI"}));
}

TEST(Completion, ManualPageListsEveryCommand) {
  const std::string page = readFile(TALLYVANE_MANPAGE);
  ASSERT_TRUE(page.starts_with(".\\\" ")) << page.substr(0, 80);
  EXPECT_NE(page.find(".TH TALLYVANE 1"), std::string::npos);
  for (const char* section : {".SH SYNOPSIS", ".SH GLOBAL FLAGS", ".SH COMMANDS", ".SH CONFIGURATION",
                              ".SH ENVIRONMENT", ".SH EXIT STATUS", ".SH EXAMPLES", ".SH SEE ALSO"})
    EXPECT_NE(page.find(section), std::string::npos) << section;
  // The environment section names each variable and the flag it stands in for; the exit
  // statuses are the three the program has; the installed documents are named.
  const std::string environment = page.substr(page.find(".SH ENVIRONMENT"),
                                              page.find(".SH EXIT STATUS") - page.find(".SH ENVIRONMENT"));
  for (const char* line : {"TALLYVANE_CONFIG\\fR\nStands in for \\fB\\-c\\fR, \\fB\\-\\-config",
                           "TALLYVANE_WALLET_PATH\\fR\nStands in for \\fB\\-w\\fR, \\fB\\-\\-walletPath",
                           "TALLYVANE_RPC_URL\\fR\nStands in for \\fB\\-i\\fR, \\fB\\-\\-rpcURL",
                           "TALLYVANE_CONTRACT_ADDRESS\\fR\nStands in for \\fB\\-a\\fR, \\fB\\-\\-contractAddress",
                           "TALLYVANE_FROM\\fR\nStands in for \\fB\\-f\\fR, \\fB\\-\\-from"})
    EXPECT_NE(environment.find(line), std::string::npos) << line << "\n" << environment;
  const std::string exits = page.substr(page.find(".SH EXIT STATUS"),
                                        page.find(".SH EXAMPLES") - page.find(".SH EXIT STATUS"));
  for (const char* status : {".TP\n0\n", ".TP\n1\n", ".TP\n255\n"})
    EXPECT_NE(exits.find(status), std::string::npos) << status;
  for (const char* doc : {"/usr/share/doc/tallyvane/README.md", "/usr/share/doc/tallyvane/SECURITY.md"})
    EXPECT_NE(page.find(doc), std::string::npos) << doc;
  auto cli = tallyvane::NewCLIRecord();
  walkTree(*cli->rootCmd, {}, [&](tallyvane::Command&, const Words& path) {
    if (path.empty()) return;
    std::string name;
    for (const auto& w : path) name += (name.empty() ? "" : " ") + w;
    EXPECT_NE(page.find(".SS \"" + name), std::string::npos) << name;
  });
  // man renders it without complaint (when man is there).
  if (std::filesystem::exists("/usr/bin/man")) {
    auto r = runProcess(
        {"/bin/sh", "-c", "MANWIDTH=80 man --warnings -l \"$1\" 2>&1 >/dev/null", "sh", TALLYVANE_MANPAGE});
    EXPECT_EQ(r.out, "");
  }
}

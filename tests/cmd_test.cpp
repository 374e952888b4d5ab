// The command tree and its flag parser on a small tree of its own.
#include <gtest/gtest.h>

#include <iostream>
#include <map>

#include "cmdline/command.hpp"

using namespace tallyvane;

namespace {

// Exercises the command tree's parsing, checks, hooks and help on a small tree whose own run
// functions just write into a shared record. A test builds a Tree and passes words to exec, which
// runs them through Execute with both streams captured; the test then checks the status, the text
// and the record. The hook adds a prerun event and the run functions a run event, so the list
// shows what ran and in which order. The record is not cleared between two exec calls on one Tree,
// which is why the table tests build a new Tree for each row.
struct Seen {
  std::vector<std::string> events;
  // The positional words of the latest recorded run, overwritten by the next one, whereas events
  // grow.
  Args args;
  // Filled by the new command alone, with each flag's value as text; after a run of account or pay
  // it has nothing fresh.
  std::map<std::string, std::string> values;
  std::map<std::string, bool> changed;
};

/// app [-c config] [-f from]
///   account (at least 1 arg)
///     new [-n int] [--faucet] [-v] [-q] [-u text]
///   pay (required --to)
struct Tree {
  Seen seen;
  std::unique_ptr<Command> root = std::make_unique<Command>();

  // The lambdas capture this, so a Tree has to stay where it was built: a moved one would leave
  // them writing to the old object.
  Tree() {
    root->Use = "app";
    root->Short = "the app";
    root->Run = [this](Command&, const Args& a) { record("root", a); };
    // Set on the root but also run for its subcommands, with the command about to run as c: a pay
    // line records prerun:pay. Returning 0 lets the command go on; another number ends the line
    // with that status.
    root->PersistentPreRun = [this](Command& c, const Args&) {
      seen.events.push_back("prerun:" + c.Name());
      return 0;
    };
    // Persistent flags are accepted by the subcommands too, before or after the command's name.
    // The word in backquotes becomes the value's name in the help text, here "--config path".
    root->PersistentFlags().String("config", 'c', "./config.toml", "The `path` to config file");
    root->PersistentFlags().String("from", 'f', "", "the from `address` who pay gas");

    auto account = std::make_unique<Command>();
    account->Use = "account [new|list]";
    account->Short = "Manage accounts";
    // With one word required, "account" alone is refused, while "account foo bar" reaches the run
    // function.
    account->MinArgs = 1;
    account->Run = [this](Command&, const Args& a) { record("account", a); };
    auto nw = std::make_unique<Command>();
    nw->Use = "new [--faucet] [-n amount]";
    nw->Short = "create a new account";
    // The use line already spells out the flags, so the help must not add "[flags]" to it as it
    // does for account.
    nw->DisableFlagsInUseLine = true;
    nw->Flags().Int("numOfNew", 'n', 1, "number of the new account");
    // A shorthand of 0 means the flag has none; errors and help then show the long name alone.
    nw->Flags().Bool("faucet", 0, false, "ask the faucet");
    nw->Flags().Bool("verbose", 'v', false, "more");
    nw->Flags().Bool("quiet", 'q', false, "less");
    nw->Flags().String("unit", 'u', "", "the `unit`");
    nw->Run = [this](Command& c, const Args& a) {
      record("new", a);
      // config and from belong to the root, so reading them through c shows that inherited flags
      // are found. GetString serves numbers and booleans too and gives the parsed value: "+4"
      // reads as "4" and "--faucet=1" as "true".
      for (const char* n : {"numOfNew", "faucet", "verbose", "quiet", "unit", "config", "from"}) {
        seen.values[n] = c.GetString(n);
        seen.changed[n] = c.Changed(n);
      }
    };
    // Ownership moves to the parent here, so the child has to be set up completely before this
    // line.
    account->AddCommand(std::move(nw));
    root->AddCommand(std::move(account));

    auto pay = std::make_unique<Command>();
    pay->Use = "pay <amount>";
    pay->Aliases = {"submit"};
    pay->Short = "pay";
    pay->MinArgs = 1;
    pay->Flags().String("to", 't', "", "target");
    // The name and letter are used by new as well, with another default. Flags declared with Flags
    // belong to their own command, so the two do not clash.
    pay->Flags().String("unit", 'u', "ORL", "unit");
    pay->Flags().Bool("legacy", 'l', false, "legacy");
    pay->Flags().Int("nonce", 0, -1, "nonce");
    // Makes two different values for one flag an error on this command; new leaves it off, and
    // there the later value wins.
    pay->OneValuePerFlag = true;
    pay->MarkFlagRequired("to");
    pay->Run = [this](Command&, const Args& a) { record("pay", a); };
    root->AddCommand(std::move(pay));
    root->AddHelpCommand();
  }

  // Adds to the events but replaces the arguments, so a test that runs twice on one Tree sees both
  // runs in the list.
  void record(const std::string& what, const Args& a) {
    seen.events.push_back("run:" + what);
    seen.args = a;
  }

  struct Outcome {
    int status;
    std::string out, err;
  };
  // Passes the standard streams to Execute while gtest captures them. Both captures are fetched
  // before returning, because gtest allows one capture of a stream at a time and the next call
  // starts its own.
  Outcome exec(const Args& args) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int status = root->Execute(args, std::cout, std::cerr);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    return {status, out, err};
  }
};

}  // namespace

TEST(CommandParser, AcceptsEveryFlagForm) {
  struct Case {
    Args args;
    std::map<std::string, std::string> values;
    Args positional;
  };
  // Grouped letters are read from the left until one takes a value, and that one takes the rest:
  // "-vn5" sets verbose and 5, while "-fc y.toml" gives from the value "c" and leaves y.toml as an
  // argument. A value may start with a dash, as in "-u -x". A boolean takes a value just with "=".
  // After "--" words are no longer flags, and a lone "-" is an argument.
  const std::vector<Case> cases = {
      {{"account", "new"}, {{"numOfNew", "1"}, {"faucet", "false"}, {"config", "./config.toml"}}, {}},
      {{"account", "new", "-n", "-3"}, {{"numOfNew", "-3"}}, {}},
      {{"account", "new", "-n3"}, {{"numOfNew", "3"}}, {}},
      {{"account", "new", "-n=3"}, {{"numOfNew", "3"}}, {}},
      {{"account", "new", "--numOfNew", "3"}, {{"numOfNew", "3"}}, {}},
      {{"account", "new", "--numOfNew=3"}, {{"numOfNew", "3"}}, {}},
      {{"account", "new", "-n", "+4"}, {{"numOfNew", "4"}}, {}},
      {{"account", "new", "--faucet"}, {{"faucet", "true"}}, {}},
      {{"account", "new", "--faucet=false"}, {{"faucet", "false"}}, {}},
      {{"account", "new", "--faucet=1"}, {{"faucet", "true"}}, {}},
      {{"account", "new", "-vq"}, {{"verbose", "true"}, {"quiet", "true"}}, {}},
      {{"account", "new", "-vn5"}, {{"verbose", "true"}, {"numOfNew", "5"}}, {}},
      {{"account", "new", "-qvu", "WEI"}, {{"verbose", "true"}, {"quiet", "true"}, {"unit", "WEI"}}, {}},
      {{"account", "new", "-v=false"}, {{"verbose", "false"}}, {}},
      {{"account", "new", "-u", "-x"}, {{"unit", "-x"}}, {}},
      {{"account", "new", "--unit="}, {{"unit", ""}}, {}},
      {{"account", "new", "--", "-n", "5"}, {{"numOfNew", "1"}}, {"-n", "5"}},
      {{"account", "new", "-"}, {}, {"-"}},
      {{"-c", "x.toml", "account", "new", "a"}, {{"config", "x.toml"}}, {"a"}},
      {{"account", "-c", "x.toml", "new"}, {{"config", "x.toml"}}, {}},
      {{"account", "new", "a", "-c", "x.toml", "b"}, {{"config", "x.toml"}}, {"a", "b"}},
      {{"account", "new", "-c=x.toml"}, {{"config", "x.toml"}}, {}},
      {{"account", "new", "--config=x.toml", "-vc", "y.toml"}, {{"config", "y.toml"}, {"verbose", "true"}}, {}},
      {{"account", "new", "-fc", "y.toml"}, {{"from", "c"}}, {"y.toml"}},
      {{"--from", "0xab", "account", "new"}, {{"from", "0xab"}}, {}},
      {{"account", "new", "-n", "1", "-n", "2"}, {{"numOfNew", "2"}}, {}},
  };
  for (const auto& c : cases) {
    Tree t;
    auto r = t.exec(c.args);
    std::string label = testing::PrintToString(c.args);
    // Checked with ASSERT before the events are read: a refused line may record none, and back()
    // on an empty vector is undefined.
    ASSERT_EQ(r.status, 0) << label << r.err;
    ASSERT_EQ(t.seen.events.back(), "run:new") << label;
    // A row lists just the flags it is about. An absent name reads as an empty string through the
    // map's operator[], which matches the "--unit=" row whether or not it was recorded.
    for (const auto& [name, value] : c.values) EXPECT_EQ(t.seen.values[name], value) << label << " " << name;
    EXPECT_EQ(t.seen.args, c.positional) << label;
  }
}

TEST(CommandParser, KnowsWhetherAFlagWasGiven) {
  Tree t;
  // Both flags are given the value they already have by default, so comparing values could not
  // tell that they were typed.
  ASSERT_EQ(t.exec({"account", "new", "--faucet=false", "-c", "./config.toml"}).status, 0);
  EXPECT_TRUE(t.seen.changed["faucet"]);
  EXPECT_TRUE(t.seen.changed["config"]);  // given, even with the default value
  EXPECT_FALSE(t.seen.changed["numOfNew"]);
  EXPECT_FALSE(t.seen.changed["verbose"]);
}

TEST(CommandParser, ParentTakesUnknownWordsAsArguments) {
  Tree t;
  // account has a subcommand, yet a first word that names none is passed on as an argument. At the
  // root the same kind of word is an unknown command.
  auto r = t.exec({"account", "foo", "bar"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(t.seen.events.back(), "run:account");
  EXPECT_EQ(t.seen.args, (Args{"foo", "bar"}));
}

TEST(CommandParser, AliasesFindTheCommand) {
  Tree t;
  ASSERT_EQ(t.exec({"submit", "1", "--to", "x"}).status, 0);
  // The event has the command's own name, not the alias that was typed.
  EXPECT_EQ(t.seen.events.back(), "run:pay");
}

TEST(CommandParser, ErrorsNameWhatWasTyped) {
  struct Case {
    Args args;
    std::string message;
    bool usage;  // usage text follows, else the hint
  };
  // In "-c x nosuch account", x is skipped as the value of -c, so nosuch is taken as the command,
  // and the valid name after it does not help. Twenty nines are decimal digits but do not fit 64
  // bits, so they give "out of range" and not "not a decimal integer". For "-vk" the message shows
  // the unknown letter and the whole group.
  const std::vector<Case> cases = {
      {{"nosuch"}, "Error: unknown command \"nosuch\" for \"app\"\n", false},
      {{"-c", "x", "nosuch", "account"}, "Error: unknown command \"nosuch\" for \"app\"\n", false},
      {{"account", "new", "--bogus"}, "Error: unknown flag: --bogus\n", true},
      {{"account", "new", "-k"}, "Error: unknown shorthand flag: 'k' in -k\n", true},
      {{"account", "new", "-vk"}, "Error: unknown shorthand flag: 'k' in -vk\n", true},
      {{"account", "new", "-n"}, "Error: flag needs an argument: 'n' in -n\n", true},
      {{"account", "new", "--numOfNew"}, "Error: flag needs an argument: --numOfNew\n", true},
      {{"account", "new", "-n", "abc"},
       "Error: invalid argument \"abc\" for \"-n, --numOfNew\" flag: not a decimal integer\n",
       true},
      {{"account", "new", "-n", "0x10"},
       "Error: invalid argument \"0x10\" for \"-n, --numOfNew\" flag: not a decimal integer\n",
       true},
      {{"account", "new", "-n", "99999999999999999999"},
       "Error: invalid argument \"99999999999999999999\" for \"-n, --numOfNew\" flag: value out of range\n",
       true},
      {{"account", "new", "--faucet=yes"},
       "Error: invalid argument \"yes\" for \"--faucet\" flag: not a boolean (true or false)\n",
       true},
      {{"account"}, "Error: requires at least 1 arg(s), only received 0\n", true},
      {{"pay", "1"}, "Error: required flag(s) \"to\" not set\n", true},
      // A flag the root does not know, before the command: named, not its value as a command.
      {{"--bogus", "x", "pay", "1"}, "Error: unknown flag: --bogus\n", true},
      {{"-k", "x", "pay", "1"}, "Error: unknown shorthand flag: 'k' in -k\n", true},
      {{"--to", "x", "pay", "1"}, "Error: unknown flag: --to\n", true},
  };
  for (const auto& c : cases) {
    Tree t;
    auto r = t.exec(c.args);
    std::string label = testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 1) << label;
    EXPECT_TRUE(r.out.empty()) << label;
    ASSERT_TRUE(r.err.starts_with(c.message)) << label << "\n" << r.err;
    // What follows the message is either usage text or exactly the one-line hint, so a refusal
    // cannot print both.
    std::string rest = r.err.substr(c.message.size());
    if (c.usage)
      EXPECT_TRUE(rest.starts_with("Usage:\n")) << label << rest;
    else
      EXPECT_EQ(rest, "Run 'app --help' for usage.\n") << label;
    // No run function may have been reached. Prerun events are not counted, since the missing
    // required flag is found after the hook has run.
    EXPECT_EQ(std::count(t.seen.events.begin(), t.seen.events.end(), "run:new") +
                  std::count(t.seen.events.begin(), t.seen.events.end(), "run:pay") +
                  std::count(t.seen.events.begin(), t.seen.events.end(), "run:account"),
              0)
        << label;
  }
}

TEST(CommandParser, UnknownFlagBeforeTheCommandNamesItsOwner) {
  Tree t;
  auto r = t.exec({"--to", "x", "pay", "1"});
  EXPECT_EQ(r.status, 1);
  // The flag is unknown to the root but declared by pay, so the hint can name its owner. The
  // second line below uses a flag no command has and must give no hint.
  EXPECT_TRUE(r.err.ends_with("Hint: --to is a flag of 'app pay': give it after the command's name\n")) << r.err;
  r = t.exec({"--bogus", "x", "pay", "1"});
  EXPECT_EQ(r.err.find("Hint:"), std::string::npos) << r.err;
}

TEST(CommandParser, OneValuePerFlagRefusesTwoDifferentValues) {
  struct Case {
    Args args;
    std::string flag;  // named in the refusal; empty: the line runs
  };
  // Values are compared after parsing, so 3 and +3 agree, and so do -l, --legacy=true and -l=1.
  // The short and long forms count as one flag. An inherited flag is covered as well, even with
  // one value before the command's name and one after it.
  const std::vector<Case> cases = {
      {{"pay", "1", "-t", "X", "-t", "Y"}, "-t, --to"},
      {{"pay", "1", "-t", "X", "--to=Y"}, "-t, --to"},
      {{"pay", "1", "-u", "ORL", "-t", "X", "-u", "WEI"}, "-u, --unit"},
      {{"-f", "A", "pay", "1", "-t", "X", "-f", "B"}, "-f, --from"},
      {{"pay", "1", "-t", "X", "-l", "--legacy=false"}, "-l, --legacy"},
      {{"pay", "1", "-t", "X", "--nonce", "3", "--nonce=4"}, "--nonce"},
      {{"pay", "1", "-t", "X", "-t", "X"}, ""},
      {{"pay", "1", "-t", "X", "--to=X"}, ""},
      {{"pay", "1", "-t", "X", "-l", "--legacy=true", "-l=1"}, ""},
      {{"pay", "1", "-t", "X", "--nonce", "3", "--nonce=+3"}, ""},  // the same number
      {{"pay", "1", "-t", "X", "-u", "ORL"}, ""},                   // the default given once
  };
  for (const auto& c : cases) {
    Tree t;
    auto r = t.exec(c.args);
    const std::string label = testing::PrintToString(c.args);
    // The accepted rows end here; the checks after this block are for refusals.
    if (c.flag.empty()) {
      EXPECT_EQ(r.status, 0) << label << r.err;
      EXPECT_EQ(t.seen.events.back(), "run:pay") << label;
      continue;
    }
    EXPECT_EQ(r.status, 1) << label;
    EXPECT_TRUE(r.err.starts_with("Error: flag \"" + c.flag + "\" given twice with different values"))
        << label << r.err;
    EXPECT_EQ(std::count(t.seen.events.begin(), t.seen.events.end(), "run:pay"), 0) << label;
  }
  // Elsewhere a later value overrides an earlier one, as an alias with defaults needs.
  Tree t;
  ASSERT_EQ(t.exec({"-c", "a.toml", "account", "new", "-c", "b.toml"}).status, 0);
  EXPECT_EQ(t.seen.values["config"], "b.toml");
}

TEST(CommandParser, SuggestsCloseCommandNames) {
  Tree t;
  // One letter short of account, which is close enough for the name to be suggested under the
  // usual unknown-command error.
  auto r = t.exec({"acount"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Did you mean this?\n\taccount\n"), std::string::npos) << r.err;
}

TEST(CommandParser, RunsStepsInOrder) {
  {  // help stops before the hook
    Tree t;
    auto r = t.exec({"account", "new", "--help", "--bogus-ignored-after-help"});
    // an unknown flag is still a parse error: flags are parsed before help
    EXPECT_EQ(r.status, 1);
  }
  {
    Tree t;
    auto r = t.exec({"account", "new", "-h"});
    EXPECT_EQ(r.status, 0);
    // With -h neither the hook nor the run function is called, so asking for help has no side
    // effects from them.
    EXPECT_TRUE(t.seen.events.empty());
    EXPECT_TRUE(r.out.starts_with("create a new account\n\nUsage:\n  app account new [--faucet] [-n amount]\n"))
        << r.out;
  }
  {  // the argument rule comes before the hook
    Tree t;
    t.exec({"account"});
    // The line lacks its one required word, and the empty list shows that the refusal came before
    // the hook.
    EXPECT_TRUE(t.seen.events.empty());
  }
  {  // the hook comes before the required-flag check
    Tree t;
    t.exec({"pay", "1"});
    // The hook has run but pay has not: the missing --to stops the line between the two.
    EXPECT_EQ(t.seen.events, (std::vector<std::string>{"prerun:pay"}));
  }
  {
    Tree t;
    EXPECT_EQ(t.exec({"pay", "1", "-t", "x"}).status, 0);
    EXPECT_EQ(t.seen.events, (std::vector<std::string>{"prerun:pay", "run:pay"}));
  }
}

TEST(CommandParser, AStatusFromAHookOrARunFunctionIsTheStatus) {
  Tree t;
  // Set beside the Run function the tree already gave pay; its number has to come out of Execute
  // unchanged.
  t.root->FindChild("pay")->RunStatus = [](Command&, const Args&) { return 7; };
  EXPECT_EQ(t.exec({"pay", "1", "-t", "x"}).status, 7);
  // A hook that fails ends the command line before the run function.
  t.root->PersistentPreRun = [&t](Command& c, const Args&) {
    t.seen.events.push_back("prerun:" + c.Name());
    return 3;
  };
  // The exec above left its own events, which would otherwise stand before the ones compared
  // below.
  t.seen.events.clear();
  EXPECT_EQ(t.exec({"pay", "1", "-t", "x"}).status, 3);
  EXPECT_EQ(t.seen.events, (std::vector<std::string>{"prerun:pay"}));
  // The hook still returns 3, which would end the line early, so it is removed along with
  // RunStatus to let the throwing run function be reached.
  t.root->PersistentPreRun = nullptr;
  t.root->FindChild("pay")->RunStatus = nullptr;
  t.root->FindChild("pay")->Run = [](Command&, const Args&) { throw std::runtime_error("boom"); };
  auto r = t.exec({"pay", "1", "-t", "x"});
  EXPECT_EQ(r.status, 1);
  // The exact comparison also shows that an exception brings no usage text with it.
  EXPECT_EQ(r.err, "Error: boom\n");
}

TEST(CommandParser, HelpCommandAndUsageText) {
  Tree t;
  auto viaFlag = t.exec({"account", "--help"});
  auto viaCommand = t.exec({"help", "account"});
  EXPECT_EQ(viaFlag.status, 0);
  EXPECT_EQ(viaCommand.status, 0);
  EXPECT_EQ(viaFlag.out, viaCommand.out);
  // The exact text fixes the layout too. Descriptions line up three spaces after the longest left
  // part: "-f, --from address" has 18 characters and gets three spaces, "-c, --config path" has 17
  // and gets four. An empty default, as for --from, is not shown.
  EXPECT_EQ(viaFlag.out,
            "Manage accounts\n"
            "\n"
            "Usage:\n"
            "  app account [new|list] [flags]\n"
            "  app account [command]\n"
            "\n"
            "Available Commands:\n"
            "  new         create a new account\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for account\n"
            "\n"
            "Global Flags:\n"
            "  -c, --config path    The path to config file (default \"./config.toml\")\n"
            "  -f, --from address   the from address who pay gas\n"
            "\n"
            "Use \"app account [command] --help\" for more information about a command.\n");

  // The help topic is looked up by alias as well, and the alias list starts with the command's own
  // name.
  auto pay = t.exec({"help", "submit"});
  EXPECT_NE(pay.out.find("Aliases:\n  pay, submit\n"), std::string::npos) << pay.out;
  // Without a backquoted word in the description, the value is named after its type. A text
  // default is quoted, whereas the number default checked below is not.
  EXPECT_NE(pay.out.find("  -u, --unit string   unit (default \"ORL\")\n"), std::string::npos) << pay.out;

  auto nw = t.exec({"account", "new", "--help"});
  EXPECT_NE(nw.out.find("  -n, --numOfNew int   number of the new account (default 1)\n"), std::string::npos) << nw.out;
  // A flag without a shorthand is indented so that long names line up. A boolean shows no value
  // name, and its false default is left out.
  EXPECT_NE(nw.out.find("      --faucet         ask the faucet\n"), std::string::npos) << nw.out;

  auto unknown = t.exec({"help", "nosuch"});
  EXPECT_EQ(unknown.status, 1);
  // Unlike an unknown command, an unknown topic is answered on standard output, followed by the
  // usage, though the status is still 1.
  EXPECT_TRUE(unknown.out.starts_with("Unknown help topic \"nosuch\"\nUsage:")) << unknown.out;
}

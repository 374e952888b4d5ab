// The configuration store and the configuration step, through real files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include "app/amounts.hpp"
#include "app/config.hpp"
#include "app/hints.hpp"
#include "app/node.hpp"
#include "app/record.hpp"
#include "app/signer.hpp"
#include "app/vocabulary.hpp"
#include "base/text.hpp"
#include "commands/registry.hpp"
#include "support/cli_fixture.hpp"
#include "support/paths.hpp"
#include "term/print.hpp"

using namespace tallyvane;
namespace fs = std::filesystem;

namespace {

class ConfigTest : public testsupport::CliInDirTest {
protected:
  ConfigTest() : CliInDirTest("tvconf") {}
  static void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }
  static std::string read(const fs::path& p) { return testsupport::readFile(p); }
};

const std::string kAddr1 = "0x1111111111111111111111111111111111111111";
const std::string kAddr2 = "0x2222222222222222222222222222222222222222";

}  // namespace

TEST_F(ConfigTest, NoFileNoFlagsGivesDefaults) {
  EXPECT_EQ(run({"version"}).status, 0);
  EXPECT_EQ(cli_->walletPath, "./wallet/");
  EXPECT_EQ(cli_->rpcURL, "http://127.0.0.1:8545");
  EXPECT_EQ(cli_->contractAddress, "");
  EXPECT_EQ(cli_->address, "");
}

TEST_F(ConfigTest, FlagBeatsFileBeatsDefaultAndKeysIgnoreCase) {
  write("config.toml", "RPCURL = \"http://file:1\"\nfrom = \"" + kAddr1 + "\"\nContractAddress = \"" + kAddr2 + "\"\n");
  run({"version"});
  EXPECT_EQ(cli_->rpcURL, "http://file:1");
  EXPECT_EQ(cli_->address, kAddr1);
  EXPECT_EQ(cli_->contractAddress, kAddr2);
  EXPECT_EQ(cli_->walletPath, "./wallet/");

  run({"-i", "http://flag:2", "-f", kAddr2, "version"});
  EXPECT_EQ(cli_->rpcURL, "http://flag:2");
  EXPECT_EQ(cli_->address, kAddr2);

  // A value the program sets (as init and deploy do) wins over flag and file, for the rest of the
  // run only.
  std::string resolved;
  std::string source;
  auto set = std::make_unique<Command>();
  set->Use = "set";
  set->Run = [&](Command&, const Args&) {
    cli_->settings.Set("rpcurl", "http://explicit:3");
    resolved = cli_->settings.GetString("RPCurl");
    source = cli_->settings.SourceOf("rpcURL");
  };
  cli_->rootCmd->AddCommand(std::move(set));
  run({"--rpcURL", "http://flag:2", "set"});
  EXPECT_EQ(resolved, "http://explicit:3");
  EXPECT_EQ(source, "the program");
  run({"version"});
  EXPECT_EQ(cli_->rpcURL, "http://file:1");
  EXPECT_EQ(cli_->settings.SourceOf("rpcURL"), "the configuration file");
}

TEST_F(ConfigTest, EmptyValueInFileHidesTheDefault) {
  write("config.toml", "walletPath = \"\"\n");
  run({"version"});
  EXPECT_EQ(cli_->walletPath, "");
  EXPECT_EQ(cli_->settings.GetString("walletpath"), "");
}

TEST_F(ConfigTest, ConfigFlagNamesAnotherFileAndAMissingOneGetsAHint) {
  write("other.toml", "rpcurl = \"http://other:9\"\n");
  auto r = run({"-c", "other.toml", "version"});
  EXPECT_EQ(cli_->rpcURL, "http://other:9");

  cli_ = NewCLIRecord();
  r = run({"-c", "missing/none.toml", "version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "v0.3.1\n");
  EXPECT_EQ(r.err,
            "hint: there is no configuration file missing/none.toml: going on with flags and defaults "
            "(`tallyvane init` writes one)\n");
  EXPECT_EQ(cli_->rpcURL, "http://127.0.0.1:8545");
}

TEST_F(ConfigTest, UnreadableOrBrokenFileStopsWithStatus1) {
  write("bad.toml", "rpcurl = \"http://x\"\nwalletpath = = 3\n");
  write("conf.json", "{\"rpcurl\": \"http://x\"}");
  fs::create_directory("dir.toml");
  fs::create_directory("plaindir");
  write("noext", "rpcurl = \"http://x\"\n");
  struct Case {
    std::string path;
    std::string mustContain;
  };
  for (const Case& c : {Case{"bad.toml", "(line 2, column"}, Case{"conf.json", "toml"}, Case{"dir.toml", "directory"},
                        Case{"plaindir", "directory"}, Case{"noext", "no extension"}}) {
    cli_ = NewCLIRecord();
    auto r = run({"-c", c.path, "version"});
    EXPECT_EQ(r.status, 1) << c.path;
    EXPECT_NE(r.out.find(c.path), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.mustContain), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("v0.3.1"), std::string::npos) << "the command must not run";
    EXPECT_TRUE(r.err.starts_with("Usage:\n  Tallyvane [flags]")) << r.err;
    EXPECT_EQ(cli_->rpcURL, "") << "nothing falls back to the default node";
  }
}

// The settings are written in lower case as strings; another key keeps its spelling and its type.
TEST_F(ConfigTest, WritesSortedLowerCaseKeysAtomicallyWithMode0644) {
  write("config.toml", "contractAddress = \"" + kAddr2 + "\"\nExtra = \"kept \\\"quoted\\\"\"\nnumber = 5\n");
  // Written from inside a command, as `init` and `deploy` do: the flags of that run count.
  Status st;
  auto save = std::make_unique<Command>();
  save->Use = "save";
  save->Run = [&](Command&, const Args&) {
    cli_->settings.Set("rpcURL", "http://127.0.0.1:8545");
    const mode_t oldMask = ::umask(077);
    st = cli_->settings.WriteFile("out.toml");
    ::umask(oldMask);
  };
  cli_->rootCmd->AddCommand(std::move(save));
  run({"-w", "/keys", "-i", "http://ignored:1", "save"});
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(read("out.toml"),
            "Extra = \"kept \\\"quoted\\\"\"\n"
            "contractaddress = \"" +
                kAddr2 +
                "\"\n"
                "from = \"\"\n"
                "number = 5\n"
                "rpcurl = \"http://127.0.0.1:8545\"\n"
                "walletpath = \"/keys\"\n");
  struct stat s{};
  ASSERT_EQ(::stat("out.toml", &s), 0);
  EXPECT_EQ(s.st_mode & 0777, 0644u);

  // Replacing a file goes through a new file and a rename: an open reader keeps the old text.
  std::ifstream reader("out.toml");
  cli_->settings.Set("walletPath", "/other");
  ASSERT_TRUE(cli_->settings.WriteFile("out.toml"));
  std::stringstream oldText;
  oldText << reader.rdbuf();
  EXPECT_NE(oldText.str().find("walletpath = \"/keys\""), std::string::npos) << oldText.str();
  EXPECT_NE(read("out.toml").find("walletpath = \"/other\""), std::string::npos);
  for (const auto& e : fs::directory_iterator("."))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();

  // Round trip.
  ConfigStore back;
  ASSERT_TRUE(back.ReadFile("out.toml"));
  EXPECT_EQ(back.GetString("extra"), "kept \"quoted\"");
  EXPECT_EQ(back.GetString("walletPath"), "/other");
}

TEST_F(ConfigTest, WriteRefusesPathsWithoutTomlExtensionAndReportsIoErrors) {
  ConfigStore store;
  auto st = store.WriteFile("myconfig");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "Filename: myconfig requires valid extension.");
  EXPECT_FALSE(fs::exists("myconfig"));
  EXPECT_FALSE(store.WriteFile("c.yaml"));
  EXPECT_FALSE(store.WriteFile("no/such/dir/c.toml"));
}

// Settings the program does not know are kept through a rewrite, whatever their keys look like:
// keys that need quotes (a quote mark, a tab, a line break, a dot, nothing at all), nested tables,
// and a quoted dotted key whose first part is itself a setting.
TEST_F(ConfigTest, RewriteKeepsEveryKeyOfTheFile) {
  write("in.toml",
        "from = \"\"\"\nmulti\nline\"\"\"\n"
        "\"it's.key\" = \"v\"\n"
        "a = \"x\"\n\"a.b\" = \"y\"\n\"a.b.c\" = \"z\"\n"
        "\"t\\tab\" = \"1\"\n\"nl\\nx\" = \"2\"\n\"\" = \"e\"\n"
        "[outer.inner]\nleaf = \"deep\"\n[q]\n\"it's\" = \"w\"\n");
  ConfigStore in;
  ASSERT_TRUE(in.ReadFile("in.toml"));
  ASSERT_TRUE(in.WriteFile("out.toml"));
  ConfigStore back;
  auto reread = back.ReadFile("out.toml");
  ASSERT_TRUE(reread) << reread.error().message() << "\n" << read("out.toml");
  const auto keys = in.AllKeys();
  EXPECT_EQ(back.AllKeys(), keys) << read("out.toml");
  for (const auto& k : keys) EXPECT_EQ(back.GetString(k), in.GetString(k)) << k;
  EXPECT_EQ(back.GetString("from"), "multi\nline");
  EXPECT_EQ(back.GetString("outer.inner.leaf"), "deep");
  EXPECT_EQ(back.GetString("a.b.c"), "z");
  EXPECT_NE(read("out.toml").find("[outer.inner]\nleaf = \"deep\"\n"), std::string::npos) << read("out.toml");
}

namespace {

/// Sets an environment variable (or, with nullopt, unsets it) for its lifetime; then it is unset.
class EnvSetting {
public:
  EnvSetting(std::string_view name, const std::optional<std::string>& value) : name_(name) {
    if (value)
      ::setenv(name_.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  ~EnvSetting() { ::unsetenv(name_.c_str()); }
  EnvSetting(const EnvSetting&) = delete;
  EnvSetting& operator=(const EnvSetting&) = delete;

private:
  std::string name_;
};

const std::string kAddr3 = "0x3333333333333333333333333333333333333333";

}  // namespace

// Each setting comes from the flag, else its environment variable (an empty one counts as unset),
// else the file, else the default: every combination of the three sources, for each setting.
TEST_F(ConfigTest, EnvironmentStandsBetweenFlagAndFile) {
  struct Setting {
    const char* flag;
    std::string_view variable;
    const char* fileKey;
    std::string CLIRecord::* field;
    std::string fromFlag, fromEnv, fromFile, byDefault;
  };
  const Setting settings[] = {
      {"-w", EnvWalletPath, "walletpath", &CLIRecord::walletPath, "flag/", "env/", "file/", "./wallet/"},
      {"-i", EnvRPCURL, "RPCURL", &CLIRecord::rpcURL, "http://flag:1", "http://env:2", "http://file:3",
       "http://127.0.0.1:8545"},
      {"-a", EnvContractAddress, "contractAddress", &CLIRecord::contractAddress, kAddr1, kAddr2, kAddr3, ""},
      {"-f", EnvFrom, "from", &CLIRecord::address, kAddr1, kAddr2, kAddr3, ""},
  };
  enum class Env { Unset, Empty, Set };
  for (const Setting& s : settings) {
    for (bool flag : {false, true})
      for (Env env : {Env::Unset, Env::Empty, Env::Set})
        for (bool file : {false, true}) {
          SCOPED_TRACE(std::string(s.variable) + " flag=" + std::to_string(flag) +
                       " env=" + std::to_string(static_cast<int>(env)) + " file=" + std::to_string(file));
          fs::remove("config.toml");
          if (file) write("config.toml", std::string(s.fileKey) + " = \"" + s.fromFile + "\"\n");
          EnvSetting variable(s.variable, env == Env::Unset   ? std::nullopt
                                          : env == Env::Empty ? std::optional<std::string>("")
                                                              : std::optional<std::string>(s.fromEnv));
          Args args;
          if (flag) args = {s.flag, s.fromFlag};
          args.push_back("version");
          cli_ = NewCLIRecord();
          auto r = run(args);
          ASSERT_EQ(r.status, 0) << r.out << r.err;
          const std::string& want = flag ? s.fromFlag : env == Env::Set ? s.fromEnv : file ? s.fromFile : s.byDefault;
          EXPECT_EQ((*cli_).*s.field, want);
        }
  }
}

// TALLYVANE_CONFIG names the file unless -c does; an empty one counts as unset.
TEST_F(ConfigTest, EnvironmentNamesTheConfigurationFile) {
  write("config.toml", "rpcurl = \"http://default-file:1\"\n");
  write("env.toml", "rpcurl = \"http://env-file:2\"\n");
  write("flag.toml", "rpcurl = \"http://flag-file:3\"\n");
  struct Case {
    std::optional<std::string> env;
    bool flag;
    std::string path, rpcURL;
  };
  for (const Case& c : {Case{std::nullopt, false, "./config.toml", "http://default-file:1"},
                        Case{"", false, "./config.toml", "http://default-file:1"},
                        Case{"env.toml", false, "env.toml", "http://env-file:2"},
                        Case{"env.toml", true, "flag.toml", "http://flag-file:3"},
                        Case{std::nullopt, true, "flag.toml", "http://flag-file:3"},
                        Case{"missing.toml", false, "missing.toml", "http://127.0.0.1:8545"}}) {
    SCOPED_TRACE(c.env.value_or("(unset)") + (c.flag ? " -c flag.toml" : ""));
    EnvSetting variable(EnvConfig, c.env);
    Args args;
    if (c.flag) args = {"-c", "flag.toml"};
    args.push_back("version");
    cli_ = NewCLIRecord();
    auto r = run(args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // A file named on purpose that is not there is said.
    EXPECT_EQ(r.err, c.path == "missing.toml" ? "hint: there is no configuration file missing.toml: going on with "
                                                "flags and defaults (`tallyvane init` writes one)\n"
                                              : "");
    EXPECT_EQ(cli_->rpcURL, c.rpcURL);
    EXPECT_EQ(cli_->settings.ConfigFileUsed(), c.path == "missing.toml" ? "" : c.path);
  }
  // A broken file named by the variable stops the command as one named by -c does.
  write("broken.toml", "rpcurl = \n");
  EnvSetting variable(EnvConfig, "broken.toml");
  cli_ = NewCLIRecord();
  auto r = run({"version"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Config File \"broken.toml\""), std::string::npos) << r.out;
}

// A value from the environment is checked where the same value from the file is, with the same
// outcome: a mistyped checksum is refused, not corrected. A control character is refused before
// any command runs, from wherever it comes, and shown escaped.
TEST_F(ConfigTest, EnvironmentValuesAreRefusedAsFileValuesAre) {
  const std::string mistyped = "0xf39fd6e51aad88F6F4ce6aB8827279cffFb92266";  // one letter's case changed
  write("from.toml", "from = \"" + mistyped + "\"\n");
  cli_ = NewCLIRecord();
  const auto fromFile = run({"-c", "from.toml", "confirm", "0"});
  EXPECT_EQ(fromFile.status, 1);
  EXPECT_NE(fromFile.err.find(mistyped + " mixes upper and lower case"), std::string::npos) << fromFile.err;
  {
    EnvSetting variable(EnvFrom, mistyped);
    cli_ = NewCLIRecord();
    const auto fromEnv = run({"confirm", "0"});
    EXPECT_EQ(fromEnv.status, fromFile.status);
    // The same refusal; only the setting's source is named differently.
    auto sourceNamed = [](std::string text) {
      for (const std::string source : {"(set by TALLYVANE_FROM)", "(set by the configuration file)"}) {
        for (auto at = text.find(source); at != std::string::npos; at = text.find(source)) {
          text.replace(at, source.size(), "(set by ...)");
        }
      }
      return text;
    };
    EXPECT_EQ(sourceNamed(fromEnv.out), sourceNamed(fromFile.out));
    EXPECT_EQ(sourceNamed(fromEnv.err), sourceNamed(fromFile.err));
  }

  write("bad.toml", "walletpath = \"keys\\u001b[2J\"\n");
  struct Case {
    std::string_view variable;
    std::string value;
    Args args;
    std::string shown;
  };
  for (const Case& c : {Case{EnvRPCURL,
                             "http://node\x1b[2J:1",
                             {"version"},
                             "rpcURL (from TALLYVANE_RPC_URL) holds a control "
                             "character: \"http://node\\x1b[2J:1\""},
                        Case{EnvFrom,
                             std::string("0x1\n") + kAddr1.substr(3),
                             {"version"},
                             "from (from TALLYVANE_FROM) holds a control character: \"0x1\\n"},
                        Case{EnvWalletPath,
                             "",
                             {"-c", "bad.toml", "version"},
                             "walletPath (from the configuration file) holds a control character: \"keys\\x1b[2J\""},
                        Case{EnvWalletPath, "ok/", {"-w", "k\x7f", "version"}, "walletPath (from --walletPath)"}}) {
    SCOPED_TRACE(c.shown);
    EnvSetting variable(c.variable, c.value);
    cli_ = NewCLIRecord();
    auto r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(c.shown), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("v0.3.1"), std::string::npos) << "the command must not run";
    for (const std::string& text : {r.out, r.err}) EXPECT_EQ(text.find_first_of("\x1b\x7f"), std::string::npos) << text;
  }
}

// `init` saves the settings in force: a contract address from the environment, like one from
// -a, goes into the file, and a hint says where it came from.
TEST_F(ConfigTest, InitSavesEnvironmentValuesAsItSavesFlagsAndSaysSo) {
  {
    EnvSetting variable(EnvContractAddress, kAddr2);
    auto o = testsupport::runFresh({"init"}, "", std::string("\n\n\nn\n"));
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_NE(read("config.toml").find("contractaddress = \"" + kAddr2 + "\""), std::string::npos)
        << read("config.toml");
    EXPECT_NE(o.err.find("contractAddress in ./config.toml is the value of TALLYVANE_CONTRACT_ADDRESS"),
              std::string::npos)
        << o.err;
  }
  fs::remove("config.toml");
  auto o = testsupport::runFresh({"-a", kAddr3, "init"}, "", std::string("\n\n\nn\n"));
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_NE(read("config.toml").find("contractaddress = \"" + kAddr3 + "\""), std::string::npos);
  EXPECT_EQ(o.err.find("TALLYVANE_"), std::string::npos) << o.err;
}

// Keys that differ only in letter case, and settings of the wrong type, stop the command with the
// file and the key named: which of two spellings counts, or what a number or a list in place of a
// text means, is not guessed. The same files are not rewritten by init either.
TEST_F(ConfigTest, CaseDuplicatesAndWrongTypesAreRefusedNamingTheKey) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const std::string twoSpellings = "differ only in letter case, and keys match without regard to it: keep one of them";
  // The two are named in the order of their spellings (upper case first).
  for (const Case& c : {
           Case{"rpcURL = \"http://a:1\"\nrpcurl = \"http://b:2\"\n",
                "the keys \"rpcURL\" and \"rpcurl\" " + twoSpellings},
           Case{"From = \"" + kAddr1 + "\"\nFROM = \"" + kAddr2 + "\"\n",
                "the keys \"FROM\" and \"From\" " + twoSpellings},
           Case{"[Mine]\nx = \"1\"\n[mine]\ny = \"2\"\n", "the keys \"Mine\" and \"mine\" " + twoSpellings},
           Case{"[t]\nKey = 1\nkey = 2\n", "the keys \"t.Key\" and \"t.key\" " + twoSpellings},
           Case{"rpcurl = 5\n", "rpcurl holds a whole number; it must be text in double quotes"},
           Case{"walletPath = true\n", "walletPath holds true or false; it must be text in double quotes"},
           Case{"contractaddress = 1.5\n", "contractaddress holds a number with a fraction; it must be text"},
           Case{"from = [\"" + kAddr1 + "\"]\n", "from holds a list; it must be text in double quotes"},
           Case{"rpcurl = 1979-05-27\n", "rpcurl holds a date or time; it must be text"},
           Case{"[rpcURL]\nx = \"y\"\n", "rpcURL holds a table; it must be text"},
           Case{"maxgasprice = [1000]\n", "maxgasprice holds a list; it must be a whole number of WEI"},
           Case{"tokens = \"" + kAddr1 + "\"\n", "tokens holds text; it must be a list of texts in double quotes"},
           Case{"Tokens = [\"" + kAddr1 + "\", 5]\n",
                "Tokens holds a list with other things than text; it must be a list of texts in double quotes"},
           Case{"MaxGasPrice = \"1000\"\nmaxgasprice = 1000\n",
                "the keys \"MaxGasPrice\" and \"maxgasprice\" " + twoSpellings},
       }) {
    SCOPED_TRACE(c.text);
    write("config.toml", c.text);
    cli_ = NewCLIRecord();
    auto r = run({"version"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Config File \"./config.toml\": " + c.shown), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("v0.3.1"), std::string::npos) << "the command must not run";
    // A store reading the file directly refuses it as well, and so does a rewrite of it.
    ConfigStore store;
    EXPECT_FALSE(store.ReadFile("config.toml"));
    EXPECT_FALSE(store.WriteFile("config.toml"));
    EXPECT_EQ(read("config.toml"), c.text);
  }
  // What stays accepted: a ceiling written as a number or as text, other keys of any type.
  for (const std::string text : {"maxgasprice = 2000\nrpcurl = \"http://a:1\"\n",
                                 "MaxGasPrice = \"2000\"\nmine = [1, 2]\nother = 5\n[t]\nk = true\n"}) {
    SCOPED_TRACE(text);
    write("config.toml", text);
    cli_ = NewCLIRecord();
    auto r = run({"version"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(cli_->settings.GetString(ConfigKeyMaxGasPrice), "2000");
  }
}

// init offers the file named with -c or TALLYVANE_CONFIG and saves there; a name it could not
// write is refused at the first prompt, before anything else is asked and before a key is made.
TEST_F(ConfigTest, InitOffersTheNamedFileAndChecksItsNameFirst) {
  auto named = testsupport::runFresh({"-c", "named.toml", "init"}, "", std::string("\n\nhttp://n:1\nn\n"));
  ASSERT_EQ(named.status, 0) << named.out << named.err;
  EXPECT_NE(named.out.find("Enter file in which to save (named.toml): "), std::string::npos) << named.out;
  EXPECT_NE(named.out.find("Your configuration has been saved in  named.toml\n"), std::string::npos) << named.out;
  EXPECT_NE(read("named.toml").find("rpcurl = \"http://n:1\""), std::string::npos);
  EXPECT_FALSE(fs::exists("config.toml"));
  {
    EnvSetting variable(EnvConfig, "env.toml");
    auto fromEnv = testsupport::runFresh({"init"}, "", std::string("\n\nhttp://e:2\nn\n"));
    ASSERT_EQ(fromEnv.status, 0) << fromEnv.out << fromEnv.err;
    EXPECT_NE(fromEnv.out.find("Enter file in which to save (env.toml): "), std::string::npos) << fromEnv.out;
    EXPECT_NE(read("env.toml").find("rpcurl = \"http://e:2\""), std::string::npos);
    EXPECT_FALSE(fs::exists("config.toml"));
  }
  // An answer overrides the offer.
  auto other = testsupport::runFresh({"-c", "named.toml", "init"}, "", std::string("other.toml\n\n\nn\n"));
  ASSERT_EQ(other.status, 0) << other.out;
  EXPECT_TRUE(fs::exists("other.toml"));

  for (const std::string name : {"myconfig", "conf.yaml"}) {
    SCOPED_TRACE(name);
    // Yes to an account, with its passphrase: none of it is asked.
    auto refused = testsupport::runFresh({"-w", "keys", "init"}, "", name + "\n\n\ny\npw\npw\n");
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.out.find("WriteConfig: "), std::string::npos) << refused.out;
    EXPECT_EQ(refused.out.find("Enter the wallet storage directory"), std::string::npos) << refused.out;
    EXPECT_NE(refused.err.find("hint: the configuration file's name ends in .toml"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(name));
    EXPECT_FALSE(fs::exists("keys"));
  }
}

// The root's flags are the table's, with its defaults; the ceiling's default is one figure.
TEST_F(ConfigTest, TheRootsSettingFlagsComeFromTheTable) {
  EXPECT_EQ(kDefaultMaxGasPrice.str(), DefaultMaxGasPrice);
  std::set<std::string> keys;
  for (const Setting& setting : settingsTable()) {
    SCOPED_TRACE(std::string(setting.key));
    EXPECT_TRUE(keys.insert(asciiLower(setting.key)).second) << "two rows for one key";
    if (setting.flag.empty()) continue;
    auto flag = cli_->rootCmd->PersistentFlags().Lookup(setting.flag);
    ASSERT_TRUE(flag);
    EXPECT_EQ(flag->DefValue(), setting.fallback ? setting.fallback : "");
  }
  const auto known = ConfigStore().KnownKeys();
  EXPECT_EQ(std::set<std::string>(known.begin(), known.end()), keys);
}

// Each run reads its own settings: what an earlier run on the same record read from its file is
// not in force when the next run's file is missing.
TEST_F(ConfigTest, AnEarlierRunsFileDoesNotCarryOver) {
  write("first.toml", "rpcurl = \"http://first:1\"\nmaxgasprice = 5\n");
  ASSERT_EQ(run({"-c", "first.toml", "version"}).status, 0);
  EXPECT_EQ(cli_->rpcURL, "http://first:1");
  ASSERT_EQ(run({"-c", "missing.toml", "version"}).status, 0);
  EXPECT_EQ(cli_->rpcURL, "http://127.0.0.1:8545");
  EXPECT_EQ(cli_->settings.GetString(ConfigKeyMaxGasPrice), DefaultMaxGasPrice);
  EXPECT_EQ(cli_->settings.ConfigFileUsed(), "");
}

// Files the program writes and reads, on real files: the safe writer (links, modes, FIFOs,
// descriptors, failures), temporary files of killed writes, hostile configuration files, the
// configuration rewrite with its lock and hints, problem key files, and the per-account lock
// around choosing a nonce and sending.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <thread>
#include <toml++/toml.h>

#include "app/amounts.hpp"
#include "app/hints.hpp"
#include "app/node.hpp"
#include "app/record.hpp"
#include "app/signer.hpp"
#include "app/transaction_file.hpp"
#include "app/vocabulary.hpp"
#include "base/files.hpp"
#include "commands/registry.hpp"
#include "eth/keys/keystore.hpp"
#include "support/anvil.hpp"
#include "support/cli_fixture.hpp"
#include "support/paths.hpp"
#include "support/proxy.hpp"
#include "term/print.hpp"

extern char** environ;

using namespace tallyvane;
using testsupport::readFile;
using testsupport::TempDir;
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

void writeText(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

unsigned modeOf(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777u : 0u;
}

bool chattr(const fs::path& p, bool immutable) {
  auto r = testsupport::runProcess({"/usr/bin/chattr", immutable ? "+i" : "-i", p.string()});
  return r.exitCode == 0;
}

/// The program started in the background: standard input from `input`, output into files.
class Child {
public:
  Child(const fs::path& dir, const std::vector<std::string>& args, const std::string& input) : dir_(dir) {
    static int serial = 0;
    const std::string tag = std::to_string(++serial);
    in_ = dir / ("in" + tag);
    out_ = dir / ("out" + tag);
    err_ = dir / ("err" + tag);
    writeText(in_, input);
    std::vector<std::string> argv{testsupport::programPath().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, in_.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (::posix_spawn(&pid_, cargv[0], &actions, nullptr, cargv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  /// Whether the program is still running.
  bool running() {
    int status = 0;
    if (pid_ <= 0 || ::waitpid(pid_, &status, WNOHANG) == 0) return pid_ > 0;
    code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    pid_ = -1;
    return false;
  }
  /// Waits (at most a minute) and gives the exit status.
  int wait() {
    for (int i = 0; i < 600 && running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return code_;
  }
  /// Waits until standard error holds `text` (at most `seconds`).
  bool errorShows(const std::string& text, int seconds = 20) {
    for (int i = 0; i < seconds * 10; ++i) {
      if (err().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  std::string out() const { return readFile(out_); }
  std::string err() const { return readFile(err_); }

private:
  fs::path dir_, in_, out_, err_;
  pid_t pid_ = -1;
  int code_ = -1;
};

}  // namespace

// ---- The safe writer ------------------------------------------------------------------------------

// Every kind of target, through the transaction-file writer (the configuration and key files use
// the same writer with their own modes).
TEST(SafeWrite, EveryKindOfTarget) {
  TempDir dir("tv-write");
  const fs::path d = dir.path();
  const mode_t oldMask = ::umask(022);
  struct Case {
    std::string name;
    std::function<std::string()> setup;        // returns the path to write
    std::function<void(const Status&)> check;  // after the write
  };
  const std::string text = "new content";
  auto holds = [&](const fs::path& p) { EXPECT_EQ(readFile(p), text + "\n") << p; };
  const std::vector<Case> cases = {
      {"new file: 0666 before the mask", [&] { return (d / "new.tx").string(); },
       [&](const Status& st) {
         ASSERT_TRUE(st) << st.error().message();
         holds(d / "new.tx");
         EXPECT_EQ(modeOf(d / "new.tx"), 0644u);
       }},
      {"existing 0600 file keeps its mode",
       [&] {
         writeText(d / "secret.sign", "old");
         fs::permissions(d / "secret.sign", fs::perms(0600));
         return (d / "secret.sign").string();
       },
       [&](const Status& st) {
         ASSERT_TRUE(st) << st.error().message();
         holds(d / "secret.sign");
         EXPECT_EQ(modeOf(d / "secret.sign"), 0600u);
       }},
      {"symbolic link chain: the links stay, the last target is replaced",
       [&] {
         fs::create_directory(d / "real");
         writeText(d / "real" / "target.tx", "old");
         fs::permissions(d / "real" / "target.tx", fs::perms(0640));
         fs::create_symlink("real/target.tx", d / "link1");
         fs::create_symlink(d / "link1", d / "link2");
         return (d / "link2").string();
       },
       [&](const Status& st) {
         ASSERT_TRUE(st) << st.error().message();
         EXPECT_TRUE(fs::is_symlink(d / "link1"));
         EXPECT_TRUE(fs::is_symlink(d / "link2"));
         holds(d / "real" / "target.tx");
         EXPECT_EQ(modeOf(d / "real" / "target.tx"), 0640u);
       }},
      {"dangling link makes its target",
       [&] {
         fs::create_symlink("made.tx", d / "dangling");
         return (d / "dangling").string();
       },
       [&](const Status& st) {
         ASSERT_TRUE(st) << st.error().message();
         EXPECT_TRUE(fs::is_symlink(d / "dangling"));
         holds(d / "made.tx");
       }},
      {"hard links all see the new content",
       [&] {
         writeText(d / "one.tx", "old");
         fs::create_hard_link(d / "one.tx", d / "two.tx");
         return (d / "one.tx").string();
       },
       [&](const Status& st) {
         ASSERT_TRUE(st) << st.error().message();
         holds(d / "one.tx");
         holds(d / "two.tx");
         EXPECT_EQ(fs::hard_link_count(d / "one.tx"), 2u);
       }},
      {"missing directory is an error", [&] { return (d / "no" / "such" / "x.tx").string(); },
       [&](const Status& st) {
         ASSERT_FALSE(st);
         EXPECT_EQ(st.error().message(),
                   "open " + (d / "no" / "such" / "x.tx").string() + ": No such file or directory");
       }},
      {"a directory is an error",
       [&] {
         fs::create_directory(d / "dir.tx");
         return (d / "dir.tx").string();
       },
       [&](const Status& st) {
         ASSERT_FALSE(st);
         EXPECT_NE(st.error().message().find("Is a directory"), std::string::npos) << st.error().message();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.setup();
    c.check(saveByteToFile(text, path));
  }
  for (const auto& e : fs::recursive_directory_iterator(d))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
  ::umask(oldMask);
}

// Targets that are no files to rename over: the bytes go straight in.
TEST(SafeWrite, FifoAndDescriptorsAreWrittenDirectly) {
  TempDir dir("tv-write");
  const fs::path fifo = dir.path() / "pipe.sign";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string got;
  std::thread reader([&] { got = readFile(fifo); });
  ASSERT_TRUE(saveStringToFile("0xf86b", fifo.string()));
  reader.join();
  EXPECT_EQ(got, "0xf86b\n");
  EXPECT_TRUE(fs::is_fifo(fifo));

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_TRUE(saveStringToFile("through the descriptor", "/dev/fd/" + std::to_string(fds[1])));
  // A link to such a name writes through the descriptor as well.
  fs::create_symlink("/proc/self/fd/" + std::to_string(fds[1]), dir.path() / "out.link");
  ASSERT_TRUE(saveStringToFile("and through a link", (dir.path() / "out.link").string()));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "out.link"));
  ::close(fds[1]);
  char buf[64] = {};
  const ssize_t n = ::read(fds[0], buf, sizeof buf);
  ::close(fds[0]);
  EXPECT_EQ(std::string(buf, static_cast<std::size_t>(std::max<ssize_t>(n, 0))),
            "through the descriptor\nand through a link\n");
}

// An immutable file cannot be replaced: the write says so and the old content stays.
TEST(SafeWrite, ImmutableTargetIsAnErrorAndKeyFilesAreNeverReplaced) {
  TempDir dir("tv-write");
  const fs::path p = dir.path() / "frozen.tx";
  writeText(p, "old");
  if (chattr(p, true)) {
    auto st = saveStringToFile("new", p.string());
    chattr(p, false);
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().message().find("Operation not permitted"), std::string::npos) << st.error().message();
    EXPECT_EQ(readFile(p), "old");
  }
  auto st = writeFileSafely(p.string(), "key", {.newMode = 0600, .maskNewMode = false, .replace = false});
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message().find("File exists"), std::string::npos);
  EXPECT_EQ(readFile(p), "old");
}

// ---- Temporary files of killed writes -------------------------------------------------------------

// A process killed between making its temporary file and renaming it leaves the file; the next write
// of the same target removes it, and nothing that may belong to a live writer or another target.
TEST(TempFiles, AKilledWriteIsCleanedByTheNextWriteOfTheSameTarget) {
  TempDir dir("tv-temps");
  const fs::path d = dir.path();
  fs::create_directory(d / "keys");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Killed mid-write: its temporary files of the configuration and of a key stay behind.
    writeText(d / tempNameFor("config.toml"), "half");
    writeText(d / "keys" / tempNameFor("UTC--2026-12-15T11-28-00.000000000Z--1111111111111111111111111111111111111111"),
              "half a key");
    ::pause();
    ::_exit(0);
  }
  for (int i = 0;
       i < 250 && (std::distance(fs::directory_iterator(d), fs::directory_iterator()) < 2 || fs::is_empty(d / "keys"));
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);

  const fs::path ours = d / tempNameFor("config.toml");  // this process is alive: kept
  writeText(ours, "live");
  writeText(d / tempNameFor("other.toml"), "another target");
  writeText(d / ".config.toml.tmp-AbC123", "an old nameless one");  // older than ten minutes: removed
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(d / ".config.toml.tmp-AbC123", old);
  writeText(d / ".config.toml.tmp-XyZ789", "a fresh nameless one");  // may be a writer's: kept

  auto tempsOf = [&](const fs::path& in, const std::string& prefix) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(in))
      if (e.path().filename().string().starts_with(prefix)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  ASSERT_EQ(tempsOf(d, ".config.toml.tmp").size(), 4u);
  ASSERT_TRUE(ConfigStore().WriteFile((d / "config.toml").string()));
  std::vector<std::string> left = tempsOf(d, ".config.toml.tmp");
  std::vector<std::string> expected{ours.filename().string(), ".config.toml.tmp-XyZ789"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
  EXPECT_EQ(tempsOf(d, ".other.toml.tmp").size(), 1u);

  // Key files have a new name each time: the next key written into the directory cleans up.
  eth::KeyStore ks(d / "keys", eth::ScryptParams{1024, 8, 1});
  ASSERT_EQ(tempsOf(d / "keys", ".UTC--").size(), 1u);
  ASSERT_TRUE(ks.newAccount("pw"));
  EXPECT_TRUE(tempsOf(d / "keys", ".UTC--").empty());
}

// ---- The configuration file ---------------------------------------------------------------------

class ConfigFiles : public testsupport::CliInDirTest {
protected:
  ConfigFiles() : CliInDirTest("tv-cfgfiles") {}
};

// Files that are no configuration are refused before the parser sees them, quickly, whatever
// the command (version included): exit 1 with the reason. Nesting at the bound is read.
TEST_F(ConfigFiles, HostileFilesAreRefusedBeforeParsing) {
  ASSERT_EQ(::mkfifo("fifo.toml", 0600), 0);
  fs::create_symlink("/dev/zero", "zero.toml");
  writeText("big.toml", "# " + std::string(70 * 1024, 'x') + "\nrpcurl = \"http://x\"\n");
  std::string header = "[t";
  for (int i = 0; i < 20000; ++i) header += ".t";
  writeText("header.toml", header + "]\n");
  writeText("arrays.toml", "a = " + std::string(300, '[') + "\n");
  std::string inl = "a = ";
  for (int i = 0; i < 11; ++i) inl += "{ b = ";
  writeText("inline.toml", inl + "1" + std::string(11, '}') + "\n");
  writeText("dotted.toml", "k.k.k.k.k.k.k.k.k.k.k = \"v\"\n");
  // Each form within its bound, together deeper than a rewrite could keep readable.
  writeText("combined.toml", "[a.b.c.d.e.f]\ng.h.i = { j = [[1]] }\n");
  // Characters beyond ASCII where the parser would test them for white space (its own fault on
  // many of them): a bare key, a table header, after a value, after a backslash in a """ string.
  writeText("bare.toml", "caf\xc3\xa9 = 1\n");
  writeText("header8.toml", "[t\xd2\x8b]\n");
  writeText("after.toml", "a = 1\xc3\xa9\n");
  writeText("escape.toml", "a = \"\"\"x\\\xd0\x96\"\"\"\n");
  writeText("slash.toml", "a = \"\"\"x\\  \n  \xd0\x96\"\"\"\n");
  writeText("multi.toml", "m = \"\"\"\xd0\x96\"\"\"\n");
  writeText("unquoted.toml", std::string("wath = 0u\"\0\0\xd1\x8d.k = \"v\"\n", 23));
  struct Case {
    std::string file;
    std::string reason;  // empty: read
  };
  for (const Case& c :
       {Case{"fifo.toml", "not a regular file"}, Case{"zero.toml", "not a regular file"},
        Case{"big.toml", "larger than 65536 bytes"}, Case{"header.toml", "nested deeper than 10 levels"},
        Case{"arrays.toml", "nested deeper than 10 levels"}, Case{"inline.toml", "nested deeper than 10 levels"},
        Case{"dotted.toml", "nested deeper than 10 levels (line 1)"},
        Case{"combined.toml", "tables and arrays nested deeper than 10 levels"},
        Case{"bare.toml", "a character beyond ASCII outside a string or comment (line 1)"},
        Case{"header8.toml", "a character beyond ASCII outside a string or comment (line 1)"},
        Case{"after.toml", "a character beyond ASCII outside a string or comment (line 1)"},
        Case{"escape.toml", "a character beyond ASCII right after a backslash in a multi-line string"},
        Case{"slash.toml", "a character beyond ASCII right after a backslash in a multi-line string"},
        Case{"multi.toml", "a character beyond ASCII is taken only in a one-line string value or a comment (line 1)"},
        Case{"unquoted.toml",
             "a character beyond ASCII is taken only in a one-line string value or a comment (line 1)"}}) {
    auto o = testsupport::runFresh({"-c", c.file, "version"});
    EXPECT_EQ(o.status, 1) << c.file;
    EXPECT_NE(o.out.find("Config File \"" + c.file + "\": " + c.reason), std::string::npos) << o.out;
    EXPECT_EQ(o.out.find("v0.3.1"), std::string::npos) << c.file;
  }
  // At the bound, and brackets and dots inside strings and comments, which are text.
  // Characters beyond ASCII in one-line string values and in comments.
  writeText("edge.toml",
            "rpcurl = \"http://a.b.c.d.e.f.g.h.i.j.k.l\" # [[[[[[[[[[[[ a.b.c.d.e.f.g.h.i.j.k\n"
            "walletpath = \"/home/jos\xc3\xa9/\xd0\x96\" # \xd2\x8b caf\xc3\xa9\n"
            "  # \xd0\x96 a comment line\nq.\"b\" = \"\\u00e9\xd0\x96\\\\\" # \xd0\x96\nl = '\xd2\x8b\\'\n"
            "s = '''\n{{{{{{{{{{{{\n'''\n"
            "a = [[[[[[[[[[1]]]]]]]]]]\n[t.t.t.t.t.t.t.t.t.t]\n");
  auto o = run({"-c", "edge.toml", "version"});
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_EQ(cli_->settings.GetString("rpcurl"), "http://a.b.c.d.e.f.g.h.i.j.k.l");
}

// `init` rewrites a configuration reached through a link: the link stays, the file keeps its mode,
// and every key the program does not own keeps its value, its type and its spelling.
TEST_F(ConfigFiles, RewriteKeepsLinksModesAndEveryOtherKeyWithItsType) {
  const std::string original =
      "RPCURL = \"http://file:1\"\n"
      "Mixed_Case = \"kept\"\n"
      "count = 5\nhex = 0xff\nratio = 0.1\nbig = 1e300\nflag = true\n"
      "when = 1979-05-27T07:32:00Z\nday = 1979-05-27\n"
      "list = [1, 2, 3]\nmixed = [\"a\", [1.5, false], { x = \"y\" }]\nempty = []\n"
      "point = { x = 1, \"odd key\" = \"q\\\"uote\" }\n"
      "[table]\nnested = \"n\"\n[table.deeper]\nleaf = 7\n"
      "[empty_table]\n"
      "[[servers]]\nname = \"alpha\"\n[[servers]]\nname = \"beta\"\n";
  fs::create_directory("conf");
  writeText("conf/real.toml", original);
  fs::permissions("conf/real.toml", fs::perms(0600));
  fs::create_symlink("conf/real.toml", "config.toml");

  auto o = testsupport::runFresh({"init"}, "", std::string("\n\nhttp://typed:2\nn\n"));
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_TRUE(fs::is_symlink("config.toml"));
  EXPECT_EQ(modeOf("conf/real.toml"), 0600u);

  toml::table before = toml::parse(original);
  toml::table after = toml::parse(readFile("conf/real.toml"));
  EXPECT_EQ(after["rpcurl"].value<std::string>(), "http://typed:2");
  EXPECT_FALSE(after.contains("RPCURL")) << "one spelling of a setting";
  EXPECT_EQ(after["walletpath"].value<std::string>(), "./wallet/");
  for (const char* setting : {"rpcurl", "walletpath", "contractaddress", "from"}) after.erase(setting);
  before.erase("RPCURL");
  EXPECT_EQ(before, after) << readFile("conf/real.toml");
  EXPECT_NE(readFile("conf/real.toml").find("ratio = 0.1\n"), std::string::npos) << readFile("conf/real.toml");
}

// `init` reads the file when it starts and asks its questions; a `deploy -s` that saves in the
// meantime holds the lock beside the file. `init` waits for it, then reads the file again and
// keeps the deployed address.
TEST_F(ConfigFiles, SavesUnderTheLockKeepWhatAnotherCommandSaved) {
  const fs::path cfg = dir_.path() / "config.toml";
  writeText(cfg, "rpcurl = \"http://old:1\"\ncontractaddress = \"\"\n");
  auto lock = lockFile(dir_.path() / ".config.toml.lock", "test");
  ASSERT_TRUE(lock);
  Child init(dir_.path(), {"-c", cfg.string(), "init"}, cfg.string() + "\n\nhttp://new:2\nn\n");
  ASSERT_TRUE(init.errorShows("Waiting: another command is saving " + cfg.string())) << init.err();
  EXPECT_TRUE(init.running());
  // What a deployment saves while `init` waits.
  const std::string wallet = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";
  writeText(cfg, "rpcurl = \"http://old:1\"\ncontractaddress = \"" + wallet + "\"\nmine = 1\n");
  *lock = FileLock();
  ASSERT_EQ(init.wait(), 0) << init.out() << init.err();
  const std::string text = readFile(cfg);
  EXPECT_NE(text.find("contractaddress = \"" + wallet + "\""), std::string::npos) << text;
  EXPECT_NE(text.find("rpcurl = \"http://new:2\""), std::string::npos) << text;
  EXPECT_NE(text.find("mine = 1"), std::string::npos) << text;
}

// Failed writes of the configuration are reported with exit 1.
TEST_F(ConfigFiles, FailedWritesAreReported) {
  writeText("config.toml", "rpcurl = \"http://x\"\n");
  if (chattr("config.toml", true)) {
    auto o = testsupport::runFresh({"init"}, "", std::string("\n\n\nn\n"));
    chattr("config.toml", false);
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.out.find("WriteConfig: write ./config.toml: Operation not permitted"), std::string::npos) << o.out;
  }
  auto o = testsupport::runFresh({"init"}, "", std::string("no/such/dir/c.toml\n\n\nn\n"));
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.out.find("WriteConfig:"), std::string::npos) << o.out;
  EXPECT_FALSE(fs::exists("no"));
}

// Hints: an unknown key names the near miss (or the known keys); a file named with -c or
// TALLYVANE_CONFIG that is not there gets a hint, for scripts as at a terminal (not for init,
// which writes it).
TEST_F(ConfigFiles, HintsForUnknownKeysAndAMissingExplicitFile) {
  writeText("config.toml", "rpcurll = \"http://x\"\nzebra = 1\n");
  auto o = testsupport::runFresh({"version"});
  EXPECT_EQ(o.status, 0);
  EXPECT_NE(o.err.find("hint: the configuration file ./config.toml holds the unknown key \"rpcurll\", which is not "
                       "read; did you mean \"rpcurl\"?"),
            std::string::npos)
      << o.err;
  EXPECT_NE(o.err.find("\"zebra\", which is not read (known keys: chainid, contractaddress, from, maxgasprice, "
                       "rpcurl, tokens, walletpath)"),
            std::string::npos)
      << o.err;

  const std::string hint =
      "hint: there is no configuration file none.toml: going on with flags and defaults (`tallyvane init` writes "
      "one)\n";
  auto piped = testsupport::runProcess({testsupport::programPath().string(), "-c", "none.toml", "version"});
  EXPECT_EQ(piped.exitCode, 0);
  EXPECT_EQ(piped.err, hint);
  auto fromEnv = testsupport::runProcess(
      {"/usr/bin/env", "TALLYVANE_CONFIG=none.toml", testsupport::programPath().string(), "version"});
  EXPECT_EQ(fromEnv.err, hint);
  auto init = testsupport::runFresh({"init", "-c", "new.toml"}, "", std::string("\n\n\nn\n"));
  EXPECT_EQ(init.status, 0) << init.out;
  EXPECT_EQ(init.err.find("hint: there is no configuration file"), std::string::npos) << init.err;
  EXPECT_TRUE(fs::exists("new.toml"));
  int master = -1;
  int slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(slave, STDERR_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::execl(testsupport::programPath().c_str(), "tallyvane", "-c", "none.toml", "version", nullptr);
    ::_exit(127);
  }
  ::close(slave);
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::string text;
  char buf[512];
  for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(master);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(text.find("hint: there is no configuration file none.toml"), std::string::npos) << text;
}

// ---- Key files --------------------------------------------------------------------------------------

// Files that yield no account are named with the reason instead of reading as an empty wallet; two
// files for one address are an error naming both.
TEST(KeyStoreProblems, NamedWithTheReasonAndTwoFilesForOneAddressRefused) {
  TempDir dir("tv-keyprobs");
  const fs::path d = dir.path();
  eth::KeyStore ks(d, eth::ScryptParams{1024, 8, 1});
  auto made = ks.newAccount("pw");
  ASSERT_TRUE(made);
  const json good = json::parse(readFile(made->url.path));
  json costly = good;
  costly["crypto"]["kdfparams"]["n"] = 1 << 23;
  costly["crypto"]["kdfparams"]["r"] = 1;
  costly["crypto"]["kdfparams"]["p"] = 32;
  costly["address"] = "2222222222222222222222222222222222222222";
  writeText(d / "costly.json", costly.dump());
  json cipher = good;
  cipher["crypto"]["cipher"] = "aes-256-gcm";
  cipher["address"] = "3333333333333333333333333333333333333333";
  writeText(d / "cipher.json", cipher.dump());
  writeText(d / "damaged.json", readFile(made->url.path).substr(0, 50));
  ASSERT_EQ(::mkfifo((d / "fifo.json").c_str(), 0600), 0);

  struct Expect {
    std::string file;
    std::string reason;
  };
  const std::vector<Expect> problems = {{"cipher.json", "unsupported cipher: aes-256-gcm"},
                                        {"costly.json", "scrypt parameters out of range (n=8388608, r=1, p=32"},
                                        {"damaged.json", "invalid key file"},
                                        {"fifo.json", "not a regular file"}};
  auto listing = ks.list();
  ASSERT_TRUE(listing) << listing.error().message();
  ASSERT_EQ(listing->problems.size(), problems.size());
  for (std::size_t i = 0; i < problems.size(); ++i) {
    EXPECT_EQ(listing->problems[i].path.filename(), problems[i].file);
    EXPECT_NE(listing->problems[i].reason.find(problems[i].reason), std::string::npos) << listing->problems[i].reason;
  }

  // The command line names them on standard error; the wallet is not "empty" for want of a reason.
  auto o = testsupport::runFresh({"-c", (d / "none.toml").string(), "-w", d.string(), "account", "list"});
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_EQ(o.out, made->address.checksum() + "\n");
  for (const auto& p : problems)
    EXPECT_NE(o.err.find("Key file " + (d / p.file).string() + " passed over: "), std::string::npos) << o.err;

  // A copy of the key under another name: which key signs must not depend on the names.
  fs::copy_file(made->url.path, d / "zz-copy.json");
  auto found = ks.find(eth::Account{made->address, {}});
  ASSERT_FALSE(found);
  EXPECT_NE(found.error().message().find("two key files for " + made->address.checksum()), std::string::npos)
      << found.error().message();
  auto cli = NewCLIRecord();
  cli->walletPath = d.string();
  auto chosen = cli->buildAccount(made->address.checksum());
  ASSERT_FALSE(chosen);
  EXPECT_NE(chosen.error().message().find("zz-copy.json"), std::string::npos) << chosen.error().message();
}

// ---- The per-account lock around choosing a nonce and sending -----------------------------------

class SendingLock : public testsupport::AnvilSuite {
protected:
  static std::string owner(std::size_t i) { return eth::parseAddress(node().accounts()[i].address)->checksum(); }
  static std::uint64_t nonceOf(std::size_t i) {
    return std::stoull(node().rpc("eth_getTransactionCount", json::array({owner(i), "pending"})).get<std::string>(),
                       nullptr, 16);
  }
};

// Two sending commands from one account: the second waits for the lock on the key file while the
// first chooses its nonce and sends; both get a nonce of their own and both succeed.
TEST_F(SendingLock, TheSecondSenderWaitsAndBothSucceed) {
  TempDir dir("tv-sendlock");
  const fs::path keys = dir.path() / "keys";
  fs::create_directories(keys);
  testsupport::writeDevKeyFiles(node(), keys, 2, "pw");
  const std::vector<std::string> deploy{"-c",     (dir.path() / "none.toml").string(),
                                        "-w",     keys.string(),
                                        "-i",     node().httpUrl(),
                                        "-f",     owner(1),
                                        "deploy", "-o",
                                        owner(1), "-r",
                                        "1"};
  const std::uint64_t before = nonceOf(1);

  auto held = lockFile(keys / "key1.json", "test");
  ASSERT_TRUE(held);
  Child first(dir.path(), deploy, "pw\n");
  Child second(dir.path(), deploy, "pw\n");
  ASSERT_TRUE(first.errorShows("Waiting: another command is sending from " + owner(1))) << first.err();
  ASSERT_TRUE(second.errorShows("Waiting: another command is sending from " + owner(1))) << second.err();
  EXPECT_EQ(nonceOf(1), before) << "nothing is sent while the lock is held";
  *held = FileLock();
  EXPECT_EQ(first.wait(), 0) << first.out() << first.err();
  EXPECT_EQ(second.wait(), 0) << second.out() << second.err();
  EXPECT_EQ(nonceOf(1), before + 2);
}

// `deploy -s` saves the new wallet only once it exists: a deployment whose contract never shows up
// keeps the configured wallet; a successful one replaces it and keeps the other keys.
TEST_F(SendingLock, DeploySavesOnlyAWalletThatExists) {
  TempDir dir("tv-deploysave");
  const fs::path keys = dir.path() / "keys";
  fs::create_directories(keys);
  testsupport::writeDevKeyFiles(node(), keys, 1, "pw");
  const fs::path cfg = dir.path() / "config.toml";
  const std::string old = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";
  writeText(cfg, "contractaddress = \"" + old + "\"\nnote = [1, 2]\n");
  testsupport::RewritingProxy noCode(node().httpUrl());
  noCode.setOverride([](const json& call) -> std::optional<json> {
    if (call["method"] == "eth_getCode") return json{{"result", "0x"}};
    return std::nullopt;
  });
  auto deployVia = [&](const std::string& url) {
    return testsupport::runFresh(
        {"-c", cfg.string(), "-w", keys.string(), "-i", url, "-f", owner(0), "deploy", "-s", "-o", owner(0), "-r", "1"},
        "pw");
  };
  auto failed = deployVia(noCode.url());
  EXPECT_EQ(failed.status, 1) << failed.out << failed.err;
  EXPECT_NE(failed.out.find("WaitDeployed error: "), std::string::npos) << failed.out;
  EXPECT_NE(readFile(cfg).find(old), std::string::npos) << readFile(cfg);

  auto made = deployVia(node().httpUrl());
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(made.out, m, std::regex("Contract deploy: (0x[0-9a-fA-F]{40})"))) << made.out;
  const std::string text = readFile(cfg);
  EXPECT_NE(text.find("contractaddress = \"" + m[1].str() + "\""), std::string::npos) << text;
  EXPECT_NE(text.find("note = [1, 2]"), std::string::npos) << text;
}

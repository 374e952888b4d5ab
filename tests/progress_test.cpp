// The progress line: drawn on a terminal only, erased when the work is done, silent elsewhere.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include <fstream>
#include <nlohmann/json.hpp>

#include "bind/bind.hpp"
#include "eth/keys/keyfile.hpp"
#include "eth/rpc/client.hpp"
#include "support/anvil.hpp"
#include "support/paths.hpp"
#include "support/vectors.hpp"
#include "term/progress.hpp"

using tallyvane::term::Progress;
namespace eth = tallyvane::eth;
using namespace std::chrono_literals;

namespace {

/// A pseudo-terminal: the program side is `slave`, what it shows is read from `master`.
struct Pty {
  int master = -1;
  int slave = -1;
  Pty() {
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  }
  ~Pty() {
    ::close(master);
    ::close(slave);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  /// Everything written to the terminal so far.
  std::string drain() const {
    std::string out;
    char buf[4096];
    for (;;) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) break;
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }
};

/// What a one-line terminal shows after `bytes`: carriage returns move to the start of the line,
/// other characters overwrite. Returns the visible line with trailing blanks removed, and the
/// cursor's column.
std::pair<std::string, std::size_t> screen(const std::string& bytes) {
  std::string line;
  std::size_t col = 0;
  for (char c : bytes) {
    if (c == '\r') {
      col = 0;
      continue;
    }
    if (col < line.size())
      line[col] = c;
    else
      line += c;
    ++col;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return {line, col};
}

/// Runs `work` with standard error on `fd`, then puts standard error back.
template <class F>
auto withStderrOn(int fd, F&& work) {
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(fd, STDERR_FILENO);
  struct Restore {
    int saved;
    ~Restore() {
      ::dup2(saved, STDERR_FILENO);
      ::close(saved);
    }
  } restore{saved};
  return work();
}

/// A key file with scrypt N = 2^18 (a public vector): slow to decrypt, like strong key files.
std::string slowKeyFile() {
  const auto doc = tallyvane::testsupport::loadVectors("keystore.json");
  for (const auto& v : doc["vectors"])
    if (v["name"] == "ethereum_tests_scrypt_test2") return v["keyfile"].dump();
  throw std::runtime_error("vector not found");
}

}  // namespace

TEST(Progress, OnATerminalItSpinsWithSecondsAndIsErasedAfterwards) {
  Pty pty;
  std::string during;
  {
    Progress progress(pty.slave, "Decrypting key", 0ms);
    EXPECT_TRUE(progress.active());
    std::this_thread::sleep_for(1300ms);
    during = pty.drain();
  }
  std::string after = pty.drain();

  EXPECT_NE(during.find("Decrypting key (0s)"), std::string::npos) << during;
  EXPECT_NE(during.find("Decrypting key (1s)"), std::string::npos) << during;
  EXPECT_EQ(during.find('\n'), std::string::npos) << "the spinner stays on one line";
  // Several frames of the spinner were drawn over one another.
  EXPECT_GE(std::count(during.begin(), during.end(), '\r'), 5);
  auto [shown, col] = screen(during);
  EXPECT_TRUE(shown.ends_with("Decrypting key (1s)")) << shown;

  // Erased: the line is blank again and the cursor at its start, so what the command prints
  // next starts on a clean line.
  ASSERT_FALSE(after.empty());
  auto [left, cursor] = screen(during + after);
  EXPECT_EQ(left, "");
  EXPECT_EQ(cursor, 0u);
}

TEST(Progress, QuickWorkShowsNothing) {
  Pty pty;
  {
    Progress progress(pty.slave, "Waiting for the receipt", 2s);
    EXPECT_TRUE(progress.active());
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(pty.drain(), "");
}

TEST(Progress, PipesAndFilesGetNothing) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    Progress progress(fds[1], "Decrypting key", 0ms);
    EXPECT_FALSE(progress.active());
    std::this_thread::sleep_for(300ms);
  }
  ::close(fds[1]);
  char c;
  EXPECT_EQ(::read(fds[0], &c, 1), 0) << "nothing may be written to a pipe";
  ::close(fds[0]);

  Progress closed(-1, "x", 0ms);
  EXPECT_FALSE(closed.active());
}

TEST(Progress, OneLineAtATime) {
  Pty pty;
  {
    Progress outer(pty.slave, "Outer", 0ms);
    {
      Progress inner(pty.slave, "Inner", 0ms);
      EXPECT_TRUE(outer.active());
      EXPECT_FALSE(inner.active());
      std::this_thread::sleep_for(250ms);
    }
    // The outer line goes on after the silent inner guard ended.
    std::this_thread::sleep_for(250ms);
  }
  std::string all = pty.drain();
  EXPECT_EQ(all.find("Inner"), std::string::npos);
  EXPECT_NE(all.find("Outer"), std::string::npos);
  EXPECT_EQ(screen(all).first, "");
  Progress again(pty.slave, "Again", 0ms);
  EXPECT_TRUE(again.active()) << "a new line may start once the last one is gone";
}

// The places that wait: decrypting a key file and waiting for a receipt show the line on a
// terminal standard error, and write nothing to a piped one.
TEST(Progress, ShownWhileAKeyFileIsDecryptedOnlyOnATerminal) {
  tallyvane::term::showSlowWorkAsProgress();  // as the program does at start
  const std::string keyFile = slowKeyFile();
  Pty pty;
  const auto start = std::chrono::steady_clock::now();
  auto key = withStderrOn(pty.slave, [&] { return eth::decryptKeyFile(keyFile, "testpassword"); });
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(key.has_value()) << key.error().message();
  std::string shown = pty.drain();
  if (took < 700ms) GTEST_SKIP() << "decryption too quick here to show the line";
  EXPECT_NE(shown.find("Decrypting key file (0s)"), std::string::npos) << shown;
  EXPECT_EQ(screen(shown).first, "");

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  auto again = withStderrOn(fds[1], [&] { return eth::decryptKeyFile(keyFile, "testpassword"); });
  ASSERT_TRUE(again.has_value());
  ::close(fds[1]);
  char c;
  EXPECT_EQ(::read(fds[0], &c, 1), 0) << "nothing may reach a piped standard error";
  ::close(fds[0]);
}

TEST(Progress, ShownWhileWaitingForAReceipt) {
  tallyvane::term::showSlowWorkAsProgress();
  tallyvane::testsupport::AnvilNode node;
  auto client = eth::RpcClient::dial(node.httpUrl());
  ASSERT_TRUE(client.has_value()) << client.error().message();
  tallyvane::bind::RpcBackend backend(*client);
  eth::Hash32 unknown{};
  unknown[0] = 0x42;  // never sent: no receipt ever comes

  Pty pty;
  auto receipt = withStderrOn(
      pty.slave, [&] { return tallyvane::bind::WaitMined(eth::Context().withTimeout(1500ms), backend, unknown); });
  EXPECT_FALSE(receipt.has_value());
  std::string shown = pty.drain();
  EXPECT_NE(shown.find("Waiting for the receipt (1s)"), std::string::npos) << shown;
  EXPECT_EQ(screen(shown).first, "");

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  auto piped = withStderrOn(
      fds[1], [&] { return tallyvane::bind::WaitMined(eth::Context().withTimeout(700ms), backend, unknown); });
  EXPECT_FALSE(piped.has_value());
  ::close(fds[1]);
  char c;
  EXPECT_EQ(::read(fds[0], &c, 1), 0);
  ::close(fds[0]);
}

namespace {

/// What a finished `tallyvane` run left: its status, its standard output (always a pipe) and
/// what reached its standard error.
struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;
};

/// Runs the program with standard output on a pipe and standard error on `errFd` (a terminal or
/// a pipe); `during` runs meanwhile. Standard error is read from `errRead`.
template <class F>
ProgramRun runProgram(const std::vector<std::string>& args, int errFd, int errRead, F&& during) {
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::vector<std::string> all{tallyvane::testsupport::programPath().string()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) throw std::runtime_error("spawn failed");
  during();
  ProgramRun r;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) r.out.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  ::fcntl(errRead, F_SETFL, ::fcntl(errRead, F_GETFL) | O_NONBLOCK);
  for (;;) {
    pollfd p{errRead, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) break;
    ssize_t n = ::read(errRead, buf, sizeof buf);
    if (n <= 0) break;
    r.err.append(buf, static_cast<std::size_t>(n));
  }
  return r;
}

}  // namespace

// The whole program: `broadcast` waiting for a block shows the line on a terminal standard error
// and erases it; with standard error on a pipe it writes nothing there, and standard output is
// the same in both cases but for the transaction's own hashes.
TEST(Progress, TheProgramShowsItOnlyOnATerminalAndLeavesStandardOutputAlone) {
  tallyvane::testsupport::AnvilNode node({.ipc = false, .extraArgs = {"--no-mining"}});
  const auto& payer = node.accounts().front();
  tallyvane::testsupport::TempDir dir("tvprogress");
  // An empty configuration file: a missing one earns a hint on a terminal standard error.
  const std::string noConfig = (dir.path() / "empty.toml").string();
  std::ofstream(noConfig).flush();

  auto broadcastOnce = [&](int nonce, int errFd, int errRead) {
    // An independent tool signs a plain transfer; the program only sends it and waits.
    auto signedTx = tallyvane::testsupport::runProcess(
        {tallyvane::testsupport::npmTool("cast").string(), "mktx", "--legacy", "--private-key", payer.privateKey,
         "--nonce", std::to_string(nonce), "--gas-price", "1000000000", "--gas-limit", "21000", "--chain", "31337",
         "--value", "1", "--rpc-url", node.httpUrl(), "0x1111111111111111111111111111111111111111"});
    if (signedTx.exitCode != 0) throw std::runtime_error(signedTx.err);
    const auto file = dir.path() / ("tx" + std::to_string(nonce) + ".sign");
    std::ofstream(file) << signedTx.out;
    // Mined only after the program has waited a while: counted from when the node holds the
    // transaction, as a slow start (a sanitizer build on a busy machine) must not shorten the wait.
    return runProgram({"-c", noConfig, "-i", node.httpUrl(), "broadcast", file.string()}, errFd, errRead, [&] {
      const auto sent = [&] {
        auto count = tallyvane::eth::parseQuantity64(node.rpc("eth_getTransactionCount", {payer.address, "pending"}));
        return count && *count > static_cast<std::uint64_t>(nonce);
      };
      for (int i = 0; i < 1200 && !sent(); ++i) std::this_thread::sleep_for(50ms);
      std::this_thread::sleep_for(1600ms);
      node.mine();
    });
  };

  Pty pty;
  ProgramRun onTerminal = broadcastOnce(0, pty.slave, pty.master);
  int errPipe[2];
  ASSERT_EQ(::pipe(errPipe), 0);
  ProgramRun onPipe = broadcastOnce(1, errPipe[1], errPipe[0]);
  ::close(errPipe[1]);
  ::close(errPipe[0]);

  EXPECT_EQ(onTerminal.status, 0) << onTerminal.out;
  EXPECT_EQ(onPipe.status, 0) << onPipe.out;
  EXPECT_NE(onTerminal.err.find("Waiting for the receipt (1s)"), std::string::npos) << onTerminal.err;
  EXPECT_EQ(screen(onTerminal.err).first, "") << "the line is erased when the receipt came";
  EXPECT_EQ(onPipe.err, "") << "nothing reaches a piped standard error";

  // Standard output carries no trace of the progress line, and its lines are the same whether
  // standard error was a terminal or not (hashes, blocks and gas figures aside).
  for (const ProgramRun* r : {&onTerminal, &onPipe}) {
    EXPECT_EQ(r->out.find('\r'), std::string::npos);
    EXPECT_EQ(r->out.find("Waiting for the receipt ("), std::string::npos);
    EXPECT_NE(r->out.find("Waiting for transaction receipt...\n"), std::string::npos) << r->out;
    EXPECT_NE(r->out.find("\"status\": \"0x1\""), std::string::npos) << r->out;
  }
  auto shape = [](const std::string& text) {
    std::string s;
    for (char c : text)
      if (!std::isxdigit(static_cast<unsigned char>(c))) s += c;
    return s;
  };
  EXPECT_EQ(shape(onTerminal.out), shape(onPipe.out));
}

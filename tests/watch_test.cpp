// Following the wallet: watch prints the events of a real run on the local chain in order, as
// lines and as JSON documents, over WebSocket, IPC and HTTP; --from-block catches up on the past
// ones; a WebSocket cut in the middle loses and repeats nothing; Ctrl-C ends it with status 0.
// Also what waits for an owner (list --to-confirm) and a call of any contract (submit --call).
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/anvil.hpp"
#include "support/cli_fixture.hpp"
#include "support/dev_keystore.hpp"
#include "support/paths.hpp"
#include "support/proxy.hpp"

// POSIX leaves the declaration of environ to the program. Child hands it to posix_spawn, so the
// child sees the same environment as the test.
extern char** environ;

namespace tallyvane {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::CliOutcome;

// The key store is made with this password and on() gives the same one to each run, so both uses
// must stay equal.
constexpr const char* kPassword = "watch-test";

/// The program run as a child process whose output is read as it comes; ended with SIGINT.
class Child {
public:
  // Starts the program with its stdout and stderr on two pipes and one reader thread for each.
  // Draining both at once matters: a child blocked on a full stderr pipe would stop printing
  // events too.
  explicit Child(const std::vector<std::string>& args) {
    int out[2], err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These actions are carried out in the child before the program starts: the write ends become
    // its stdout and stderr, and the read ends, which belong to the test, are closed there.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // An ignored signal stays ignored across exec, so a test run started with SIGINT ignored would
    // pass that on. Resetting it lets interrupt() reach the child however the tests were launched.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    std::vector<std::string> argv{testsupport::programPath().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    // posix_spawn wants a null-terminated array of char pointers. They point into the strings of
    // argv, so argv must not change between here and the spawn.
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    if (posix_spawn(&pid_, raw[0], &actions, &attr, raw.data(), environ) != 0) throw std::runtime_error("spawn failed");
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(out[1]);
    ::close(err[1]);
    // The parent's copies of the write ends are closed by now. If one stayed open, read() would
    // never report the end of the output and the join in the destructor would hang.
    readers_.emplace_back([this, fd = out[0]] { drain(fd, out_); });
    readers_.emplace_back([this, fd = err[0]] { drain(fd, err_); });
  }
  // A child that interrupt() has not reaped is killed first. Its death closes the write ends,
  // which ends the drain loops, and only then can the joins return.
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    for (auto& t : readers_) t.join();
  }
  // The reader threads hold this and references to out_ and err_, so the object has to stay where
  // it was built.
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Returns a copy made under the lock, because the reader thread may be appending at the same
  // moment.
  [[nodiscard]] std::string out() const {
    std::lock_guard lock(mutex_);
    return out_;
  }
  [[nodiscard]] std::string err() const {
    std::lock_guard lock(mutex_);
    return err_;
  }
  /// Waits (up to a minute) until `done` holds for what the program printed so far.
  bool waitFor(const std::function<bool(const std::string& out, const std::string& err)>& done) const {
    // Polls every 50 ms on fresh copies of the output, so `done` runs without the lock held. It
    // sees everything printed since the start, not just what is new.
    for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
      if (done(out(), err())) return true;
      std::this_thread::sleep_for(50ms);
    }
    // One more look after the deadline, for output that arrived during the last sleep.
    return done(out(), err());
  }
  /// Ctrl-C; its exit status (128 + signal when killed by one).
  int interrupt() {
    ::kill(pid_, SIGINT);
    int status = 0;
    // waitpid has no timeout of its own, so it is polled with WNOHANG for at most 30 seconds; a
    // child that ignores Ctrl-C cannot hang the suite.
    for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // The child is reaped and its number may be given to another process, so the destructor
        // must not signal it any more.
        pid_ = -1;
        // A program that dies of SIGINT (signal 2) gives 130, which tells it apart from one that
        // handles the signal and exits with 0.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    // Still running after the wait. pid_ is kept, so the destructor kills and reaps it.
    return -1;
  }

private:
  // Body of a reader thread: appends to `into` until the pipe ends, then closes the read end it
  // was given. The lock is taken after read() returns, so a silent child does not block out() and
  // err().
  void drain(int fd, std::string& into) {
    char buf[4096];
    while (true) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      // Zero means that the write ends are closed, a negative value that the read failed; both end
      // the thread.
      if (n <= 0) break;
      std::lock_guard lock(mutex_);
      into.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
  }

  // Holds -1 while there is no child to kill or reap: before the spawn and after a successful
  // interrupt().
  pid_t pid_ = -1;
  // Guards out_ and err_. It is mutable because the const readers out() and err() have to lock it.
  mutable std::mutex mutex_;
  std::string out_, err_;
  std::vector<std::thread> readers_;
};

// Splits at newlines. Empty text gives no lines, a final newline adds no empty one, and a last
// piece without a newline counts as a line.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

/// The lines without their "block N tx 0x...: " opening.
std::vector<std::string> events(const std::string& text) {
  // Compiled once and kept. A line that does not match, for instance for a hash in capital
  // letters, comes back whole and so fails the comparison with the expected events.
  static const std::regex opening("^block [0-9]+ tx 0x[0-9a-f]{64}: ");
  std::vector<std::string> out;
  for (const auto& l : lines(text)) out.push_back(std::regex_replace(l, opening, ""));
  return out;
}

// A condition for Child::waitFor. Without --from-block a run shows what happens from its start on,
// so tests wait for this message on stderr before they send anything.
bool following(const std::string&, const std::string& err) { return err.find("watch: following") != std::string::npos; }

// Helpers shared by the tests below. Each test deploys a wallet of its own, so its transaction IDs
// start at 0 and events of other tests do not mix in.
class WatchTest : public testsupport::DevKeyStoreSuite {
protected:
  static void SetUpTestSuite() { SetUpKeyStore("tv-watch", kPassword); }

  // Runs one command to its end, signed by the account with index `sender`. deploy() passes an
  // empty wallet, since there is none yet.
  static CliOutcome on(const std::string& wallet, std::size_t sender, const std::vector<std::string>& args) {
    return testsupport::runFresh(withFlags(dir() / "none.toml", node().httpUrl(), wallet, sender, args), kPassword);
  }
  // Builds a command line without a sender. The connection and wallet flags go before the word
  // watch, the options in `more` after it.
  static std::vector<std::string> watchArgs(const std::string& url, const std::string& wallet,
                                            const std::vector<std::string>& more = {}) {
    std::vector<std::string> args{"-c", (dir() / "none.toml").string(), "-i", url, "-a", wallet, "watch"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  // The owners are accounts 0 to n-1, joined with commas, so with n = 3 owner(3) is an outsider
  // and can serve as a plain destination. Returns the address read from the output, or an empty
  // string if none was printed.
  static std::string deploy(std::size_t n, int required) {
    std::string owners;
    for (std::size_t i = 0; i < n; ++i) owners += (i ? "," : "") + owner(i);
    auto o = on("", 0, {"deploy", "-o", owners, "-r", std::to_string(required)});
    std::smatch m;
    // EXPECT and not ASSERT, because ASSERT returns without a value and so does not compile in a
    // function that returns a string.
    EXPECT_TRUE(std::regex_search(o.out, m, std::regex("(?:^|\n)Contract deploy: (0x[0-9a-fA-F]{40})\n"))) << o.out;
    return m.size() > 1 ? m[1].str() : std::string();
  }
  // Sends from account 0, the one events name as owner(0). The amount is in WEI as hex, and the
  // result is the transaction hash.
  static std::string deposit(const std::string& wallet, const std::string& weiHex) {
    return node().sendTransaction(node().accounts()[0].address, wallet, weiHex);
  }
  // For IPC this is a file path and not a URL. Any name other than ws or ipc falls through to
  // HTTP.
  static std::string url(const std::string& transport) {
    if (transport == "ws") return node().wsUrl();
    if (transport == "ipc") return node().ipcPath().string();
    return node().httpUrl();
  }
};

class WatchTransportTest : public WatchTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(WatchTransportTest, EventsOfARunInOrderThenCaughtUpFromABlock) {
  const std::string wallet = deploy(3, 2);
  Child plain(watchArgs(url(GetParam()), wallet));
  Child asJson(watchArgs(url(GetParam()), wallet, {"--json"}));
  ASSERT_TRUE(plain.waitFor(following)) << plain.err();
  ASSERT_TRUE(asJson.waitFor(following)) << asJson.err();

  deposit(wallet, "0xde0b6b3a7640000");  // 1 ORL
  // Submitting also confirms for the sender, so with two confirmations required the next line, by
  // owner 1, executes ID 0. The deposit of 1 ORL covers the 0.5 sent.
  EXPECT_EQ(on(wallet, 0, {"submit", "0.5", "-t", owner(3)}).status, 0);
  EXPECT_EQ(on(wallet, 1, {"confirm", "0"}).status, 0);
  // The wallet calls itself here, so adding an owner goes through the same submission and
  // confirmation. Its OwnerAddition event comes before the Execution event of the same
  // transaction.
  EXPECT_EQ(on(wallet, 0, {"submit", "--call", "addOwner(address)", owner(4), "-t", wallet}).status, 0);
  EXPECT_EQ(on(wallet, 1, {"confirm", "1"}).status, 0);
  // ID 2 gets one confirmation of the two it needs and stays pending, which is what lets owner 0
  // revoke it.
  EXPECT_EQ(on(wallet, 0, {"submit", "0.25", "-t", owner(3)}).status, 0);
  EXPECT_EQ(on(wallet, 0, {"revoke", "2"}).status, 0);

  const std::vector<std::string> expected = {
      "Deposit of 1 ORL from " + owner(0),
      "Submission of ID 0: 0.5 ORL to " + owner(3),
      "Confirmation of ID 0 by " + owner(0),
      "Confirmation of ID 0 by " + owner(1),
      "Execution of ID 0",
      "Submission of ID 1: 0 ORL to " + wallet + ", call addOwner(owner " + owner(4) + ")",
      "Confirmation of ID 1 by " + owner(0),
      "Confirmation of ID 1 by " + owner(1),
      "OwnerAddition of " + owner(4),
      "Execution of ID 1",
      "Submission of ID 2: 0.25 ORL to " + owner(3),
      "Confirmation of ID 2 by " + owner(0),
      "Revocation of ID 2 by " + owner(0),
  };
  // Waits for a number of lines and not for their content, so wrong text shows up in the
  // comparisons below and not as a timeout.
  const auto all = [&](const std::string& out, const std::string&) { return lines(out).size() >= expected.size(); };
  ASSERT_TRUE(plain.waitFor(all)) << plain.out() << plain.err();
  ASSERT_TRUE(asJson.waitFor(all)) << asJson.out() << asJson.err();

  // Past events first, from the block given: the same lines, read back with eth_getLogs.
  Child caughtUp(watchArgs(url(GetParam()), wallet, {"--from-block", "0"}));
  ASSERT_TRUE(caughtUp.waitFor(all)) << caughtUp.out() << caughtUp.err();

  // Status 0 shows that the program handled SIGINT itself; the default action would give 130 here.
  EXPECT_EQ(plain.interrupt(), 0);
  EXPECT_EQ(asJson.interrupt(), 0);
  EXPECT_EQ(caughtUp.interrupt(), 0);
  EXPECT_EQ(events(plain.out()), expected) << plain.out();
  // Compared whole, with block numbers and hashes: events read back from the past must print
  // exactly as they did live.
  EXPECT_EQ(caughtUp.out(), plain.out());
  EXPECT_NE(plain.err().find("watch: stopped"), std::string::npos) << plain.err();

  // One document a line, in the same order; the plain lines' block and transaction match.
  const auto plainLines = lines(plain.out());
  const auto docs = lines(asJson.out());
  ASSERT_EQ(docs.size(), expected.size()) << asJson.out();
  for (std::size_t i = 0; i < docs.size(); ++i) {
    const json doc = json::parse(docs[i]);
    // The first word of a plain event is the event name in JSON, so "Deposit of 1 ORL from ..."
    // pairs with "Deposit".
    EXPECT_EQ(expected[i].substr(0, expected[i].find(' ')), doc["event"].get<std::string>()) << docs[i];
    // Rebuilds the text before the first colon, "block N tx 0x...", from the JSON fields. The
    // block is a JSON number, while the IDs and amounts checked below are strings.
    EXPECT_EQ(plainLines[i].substr(0, plainLines[i].find(':')), "block " +
                                                                    std::to_string(doc["block"].get<std::uint64_t>()) +
                                                                    " tx " + doc["transactionHash"].get<std::string>());
  }
  // Index 5 is the sixth expected event, the submission of ID 1 that carries the addOwner call.
  const json submission = json::parse(docs[5]);
  EXPECT_EQ(submission["transactionId"], "1");
  EXPECT_EQ(submission["destination"], wallet);
  EXPECT_EQ(submission["function"], "addOwner");
  EXPECT_EQ(submission["arguments"]["owner"], owner(4));
  EXPECT_EQ(json::parse(docs[0])["value"], "1000000000000000000");
}

// Runs the test above once for each transport; url() turns the name into the address to connect
// to.
INSTANTIATE_TEST_SUITE_P(Transports, WatchTransportTest, ::testing::Values("ws", "ipc", "http"));

TEST_F(WatchTest, ADroppedWebSocketLosesAndRepeatsNothing) {
  const std::string wallet = deploy(2, 2);
  // Just the watch run goes through the proxy. Deposits are sent straight to the node, so they
  // succeed while its connection is cut.
  testsupport::TcpProxy proxy(node().port());
  Child watching(watchArgs(proxy.wsUrl(), wallet));
  ASSERT_TRUE(watching.waitFor(following)) << watching.err();
  const auto deposits = [](std::size_t n) {
    // Makes a condition for waitFor. n is captured by value because the returned lambda outlives
    // this call.
    return [n](const std::string& out, const std::string&) { return lines(out).size() >= n; };
  };
  // The deposits are of 1 to 5 WEI in turn, so each line can be matched to its place by both hash
  // and amount.
  std::vector<std::string> hashes{deposit(wallet, "0x1")};
  ASSERT_TRUE(watching.waitFor(deposits(1))) << watching.out() << watching.err();

  // Cut while events keep coming: they happen while it is away or while it connects again.
  ASSERT_GE(proxy.cutAll(), 1u);
  hashes.push_back(deposit(wallet, "0x2"));
  hashes.push_back(deposit(wallet, "0x3"));
  ASSERT_TRUE(watching.waitFor([](const std::string&, const std::string& err) {
    return err.find("watch: connected again") != std::string::npos;
  })) << watching.err();
  // Sent once the connection is back, so four lines mean that deposits 2 and 3 were recovered and
  // that new events arrive again.
  hashes.push_back(deposit(wallet, "0x4"));
  ASSERT_TRUE(watching.waitFor(deposits(4))) << watching.out() << watching.err();
  // A second cut right after an event: the block it was in is read again, and not shown twice.
  ASSERT_GE(proxy.cutAll(), 1u);
  ASSERT_TRUE(watching.waitFor([](const std::string&, const std::string& err) {
    // The stderr text keeps the message of the first reconnection, so the second one is recognised
    // by counting two occurrences.
    std::size_t n = 0;
    for (std::size_t at = err.find("watch: connected again"); at != std::string::npos;
         at = err.find("watch: connected again", at + 1))
      ++n;
    return n >= 2;
  })) << watching.err();
  hashes.push_back(deposit(wallet, "0x5"));
  ASSERT_TRUE(watching.waitFor(deposits(5))) << watching.out() << watching.err();
  EXPECT_EQ(watching.interrupt(), 0);

  const auto got = lines(watching.out());
  // An exact count: a repeated event would make six lines or more.
  ASSERT_EQ(got.size(), hashes.size()) << watching.out();
  for (std::size_t i = 0; i < got.size(); ++i) {
    // Amounts have 18 decimals, so i = 0 gives 17 zeros and then 1, which is 1 WEI. The pattern
    // holds for single-digit amounts, up to nine deposits.
    EXPECT_NE(got[i].find(" tx " + hashes[i] + ": Deposit of 0.00000000000000000" + std::to_string(i + 1) + " ORL"),
              std::string::npos)
        << got[i];
  }
  EXPECT_NE(watching.err().find("watch: the connection to the node was lost"), std::string::npos) << watching.err();
}

TEST_F(WatchTest, Refusals) {
  const std::string wallet = deploy(2, 2);
  auto o = testsupport::runFresh(watchArgs(node().httpUrl(), wallet, {"--from-block", "01"}));
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "Error: --from-block: \"01\" is not a block number (decimal digits, no leading zero)\n");
  // A well-formed number this time, refused after comparison with the chain. The test looks for
  // part of the message instead of the whole output.
  o = testsupport::runFresh(watchArgs(node().httpUrl(), wallet, {"--from-block", "99999999"}));
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.out.find("Error: block 99999999 is beyond the chain's latest block"), std::string::npos) << o.out;
  o = testsupport::runFresh(watchArgs(node().httpUrl(), wallet, {"--from-block", "99999999", "--json"}));
  EXPECT_EQ(o.status, 1);
  // With --json the refusal is a document too. at(0) throws if nothing was printed, which fails
  // the test instead of reading past the end.
  EXPECT_TRUE(json::parse(lines(o.out).at(0)).contains("error")) << o.out;
}

// A host ends a watch run through the embedding interface; the host's process goes on.
TEST_F(WatchTest, TheHostStopsARun) {
  const std::string wallet = deploy(2, 2);
  auto cli = NewCLIRecord();
  // Run() blocks this thread for as long as the watch lasts, so Stop() has to come from another
  // one. The delay gives the run time to get going.
  std::thread stopper([&] {
    std::this_thread::sleep_for(1500ms);
    cli->Stop();
  });
  const std::string out = cli->Run(watchArgs(node().httpUrl(), wallet, {"--from-block", "0"}));
  stopper.join();
  EXPECT_EQ(cli->LastStatus(), 0);
  // The wallet is new and has received nothing, so even reading from block 0 prints no event.
  EXPECT_EQ(out, "");
  // The request to stop does not outlast the run it ended.
  EXPECT_FALSE(cli->StopRequested());
}

// ---- what waits for an owner ---------------------------------------------------------------------

TEST_F(WatchTest, ListToConfirmShowsWhatWaitsForTheSender) {
  const std::string wallet = deploy(3, 2);
  deposit(wallet, "0x4563918244f40000");                                // 5 ORL
  ASSERT_EQ(on(wallet, 0, {"submit", "1", "-t", owner(3)}).status, 0);  // 0: confirmed by 0
  ASSERT_EQ(on(wallet, 1, {"submit", "1", "-t", owner(3)}).status, 0);  // 1: confirmed by 1
  ASSERT_EQ(on(wallet, 1, {"confirm", "0"}).status, 0);                 // 0: executed
  ASSERT_EQ(on(wallet, 2, {"submit", "1", "-t", owner(3)}).status, 0);  // 2: confirmed by 2
  struct Case {
    std::size_t sender;
    std::vector<std::string> flags;
    std::string out;
    int status;
  };
  // Owner 0 confirmed just ID 0, which is executed, so 1 and 2 wait for it; owner 1 still owes 2,
  // and owner 2 still owes 1. Account 3 is no owner and gets an error instead of an empty list.
  for (const auto& c : std::vector<Case>{
           {0, {"--to-confirm"}, "1 Unconfirmed Pending\n2 Unconfirmed Pending\n", 0},
           {1, {"--to-confirm"}, "2 Unconfirmed Pending\n", 0},
           {2, {"--to-confirm", "--pending"}, "1 Unconfirmed Pending\n", 0},
           {0, {"--pending"}, "1 Unconfirmed Pending\n2 Unconfirmed Pending\n", 0},
           {3,
            {"--to-confirm"},
            "Error: " + owner(3) +
                " is not an owner of the wallet, so no transaction waits for "
                "its confirmation\n",
            1},
           {0,
            {"--to-confirm", "--executed"},
            "Error: --to-confirm lists pending transactions only, so it does not go with --executed\n",
            1},
       }) {
    std::vector<std::string> args{"list"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const CliOutcome o = on(wallet, c.sender, args);
    EXPECT_EQ(o.out, c.out) << c.sender << " " << ::testing::PrintToString(c.flags);
    EXPECT_EQ(o.status, c.status) << c.sender << " " << ::testing::PrintToString(c.flags);
  }
  // A long list costs requests by the batch, as list does: the proxy claims 1,000 transactions and
  // answers for the IDs beyond the three real ones (pending, confirmed by nobody). One request for
  // the count and the owner test, then the three calls of each ID in batches of 250 calls.
  {
    testsupport::RewritingProxy proxy(node().httpUrl());
    const std::string zero(64, '0');
    // A returned document becomes the answer to that call; nullopt lets the node answer it.
    proxy.setOverride([&](const json& call) -> std::optional<json> {
      if (call.value("method", "") != "eth_call") return std::nullopt;
      const std::string data = call["params"][0].value("data", "");
      // One ABI word is 64 hex digits: 61 zeros and 3e8, which is 1000.
      if (data == "0xb77bf600") return json{{"result", "0x" + std::string(61, '0') + "3e8"}};  // transactionCount()
      if (data.starts_with("0x2f54bf6e")) return std::nullopt;                                 // isOwner(address)
      // The data is "0x", 8 digits of selector and then the first argument, so the ID starts at
      // position 10. IDs 0 to 2 exist and get their real answers.
      if (std::stol(data.substr(10, 64), nullptr, 16) < 3) return std::nullopt;
      // Five words: destination 0, value 0, the offset of the bytes, executed = false, and the
      // length 0 of the bytes. The offset is 0x80 = 128, the size of the four head words of 32
      // bytes.
      if (data.starts_with("0x9ace38c2"))  // transactions(uint256): nothing recorded, not executed
        return json{{"result", "0x" + zero + zero + std::string(62, '0') + "80" + zero + zero}};
      return json{{"result", "0x" + zero}};  // isConfirmed, confirmations: false
    });
    const CliOutcome o = testsupport::runFresh(
        withFlags(dir() / "none.toml", proxy.url(), wallet, 0, {"list", "--to-confirm"}));
    std::string expected = "1 Unconfirmed Pending\n2 Unconfirmed Pending\n";
    for (int id = 3; id < 1000; ++id) expected += std::to_string(id) + " Unconfirmed Pending\n";
    EXPECT_EQ(o.out, expected);
    EXPECT_EQ(o.status, 0);
    // 1000 IDs with 3 calls each are 3000 calls, which make 12 batches of 250, after the one
    // request that comes first.
    EXPECT_EQ(proxy.requestCount(), 1u + 12u);
  }

  // Everything confirmed by owner 1 but ID 2: nothing else waits for it, in JSON too.
  const json doc = json::parse(on(wallet, 1, {"list", "--to-confirm", "--json"}).out);
  ASSERT_EQ(doc["transactions"].size(), 1u) << doc.dump();
  EXPECT_EQ(doc["transactions"][0]["id"], "2");
}

// ---- a call of any contract --------------------------------------------------------------------

TEST_F(WatchTest, SubmitCallShowsTheCallAndSubmitsItsData) {
  const std::string wallet = deploy(2, 2);
  const CliOutcome o = on(wallet, 0,
                          {"submit", "--call", "replaceOwner(address,address)", owner(1), owner(3), "-t", wallet});
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  // The expected call data comes from a separate tool, so an encoding mistake in the program
  // cannot hide in the expectation.
  auto cast = testsupport::runProcess(
      {testsupport::npmTool("cast").string(), "calldata", "replaceOwner(address,address)", owner(1), owner(3)});
  std::string data = cast.out.substr(0, cast.out.find('\n'));
  const std::string shown = "To: " + wallet +
                            "\nValue: 0 ORL (0 WEI)\nCall:\n  replaceOwner(address,address) (selector 0xe20056e6)\n"
                            "    1 (address): " +
                            owner(1) + "\n    2 (address): " + owner(3) + "\n  call data: " + data + "\n";
  // Compares the beginning of the output; what is printed after the call's description is not
  // checked here.
  EXPECT_EQ(o.out.substr(0, shown.size()), shown) << o.out;
  // The wallet holds that call data for the submitted transaction.
  auto record = testsupport::runProcess({testsupport::npmTool("cast").string(), "call", "--rpc-url", node().httpUrl(),
                                         wallet, "transactions(uint256)(address,uint256,bytes,bool)", "0"});
  // This is the record of transaction 0, the first one of this new wallet. Its bytes field must
  // contain the encoded call.
  EXPECT_NE(record.out.find(data), std::string::npos) << record.out << record.err;

  // build --call writes the same call into a transaction file, offline too: a submission to the
  // wallet (the file's destination) of that call data.
  const std::string file = (dir() / "call.tx").string();
  const CliOutcome built = on(wallet, 0,
                              {"build", "--call", "replaceOwner(address,address)", owner(1), owner(3), "-t", wallet,
                               "--offline", "--noguide", "--out", file});
  ASSERT_EQ(built.status, 0) << built.out << built.err;
  EXPECT_EQ(built.out.substr(0, shown.size()), shown) << built.out;
  const json tx = json::parse(testsupport::readFile(file));
  // The file's data is a call within a call: submitTransaction with the wallet as destination,
  // value 0 and the replaceOwner data as its bytes argument. The file's own destination is the
  // wallet as well.
  auto outer = testsupport::runProcess({testsupport::npmTool("cast").string(), "calldata",
                                        "submitTransaction(address,uint256,bytes)", wallet, "0", data});
  EXPECT_EQ(tx["data"], outer.out.substr(0, outer.out.find('\n')));
  EXPECT_EQ(eth::parseAddress(tx["to"].get<std::string>()).value(), eth::parseAddress(wallet).value());

  // Refused before anything is signed, with the argument and the reason.
  struct Refusal {
    std::vector<std::string> args;
    std::string out;
  };
  // Each case breaks one rule. For example 300 is above the 255 that uint8 holds, and f(uint8)
  // accepts at most two words, its argument and an amount, so three are refused.
  for (const auto& r : std::vector<Refusal>{
           {{"submit", "--call", "f(uint8)", "300", "-t", owner(3)},
            "Error: --call: argument 1 (uint8): \"300\" is out of range for uint8 (0 to 2^8-1); nothing was sent\n"},
           {{"submit", "--call", "f(uint8)", "3", "-t", owner(3), "--data", "hi"},
            "Error: --call and --data together: the call data is either encoded from --call or given as a message "
            "with --data, not both\n"},
           {{"submit", "--call", "f(uint8)", "1", "2", "3", "-t", owner(3)},
            "Error: --call: f(uint8) takes 1 argument(s), then an optional amount; 3 word(s) are given\n"},
           {{"submit", "--call", "f(uint8", "1", "-t", owner(3)},
            "Error: --call: the signature \"f(uint8\": a parenthesis is not closed\n"},
           {{"build", "-t", owner(3), "--offline", "--noguide"},
            "Error: --to and --unit go with --call: the guide asks for the destination and the amount\n"},
       }) {
    const CliOutcome refused = on(wallet, 0, r.args);
    EXPECT_EQ(refused.out, r.out) << ::testing::PrintToString(r.args);
    EXPECT_EQ(refused.status, 1) << ::testing::PrintToString(r.args);
  }

  // With an amount after the arguments, in the unit given.
  const CliOutcome paying = on(wallet, 0, {"submit", "--call", "f(uint8)", "7", "2", "-u", "WEI", "-t", owner(3)});
  EXPECT_NE(paying.out.find("Value: 0.000000000000000002 ORL (2 WEI)\n"), std::string::npos) << paying.out;
}

}  // namespace
}  // namespace tallyvane

// Every command that talks to a node, against every way a node can fail: no listener, HTTP 500,
// a body that is not JSON, a JSON-RPC error object, truncated JSON, a WebSocket or IPC connection
// dropped in the middle of a request, and a node that answers slowly. A failing node must give
// a line naming the failed step and status 1, never a crash or a hang; a slow one only delays.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "app/amounts.hpp"
#include "app/hints.hpp"
#include "app/node.hpp"
#include "app/record.hpp"
#include "app/signer.hpp"
#include "app/vocabulary.hpp"
#include "bind/bind.hpp"
#include "eth/address.hpp"
#include "eth/hex.hpp"
#include "eth/secp256k1.hpp"
#include "eth/transaction.hpp"
#include "support/anvil.hpp"
#include "support/cli_fixture.hpp"
#include "support/fake_node.hpp"
#include "support/proxy.hpp"
#include "support/stdio.hpp"
#include "term/print.hpp"

namespace tallyvane {
namespace {

namespace fs = std::filesystem;
using testsupport::AnvilSuite;
using testsupport::FakeIpcNode;
using testsupport::FakeNode;
using testsupport::FakeWsNode;
using testsupport::FdCapture;
using testsupport::HttpReply;
using testsupport::HttpRequest;
using testsupport::HttpServer;
using testsupport::StdinFeed;
using testsupport::TempDir;

constexpr const char* kPassword = "node-faults";
constexpr const char* kNodeMessage = "fake node: execution reverted";

using Outcome = testsupport::CliOutcome;

/// Ends the test program with a message naming the case when one run takes far longer than any
/// wait of the program could explain (a hang would otherwise only show as a ctest time-out).
class Watchdog {
public:
  explicit Watchdog(std::string what, std::chrono::seconds limit = std::chrono::seconds(90))
      : thread_([this, what = std::move(what), limit] {
          std::unique_lock lock(mutex_);
          if (!cv_.wait_for(lock, limit, [this] { return done_; })) {
            std::fprintf(stderr, "HUNG: %s did not finish within %lld s\n", what.c_str(),
                         static_cast<long long>(limit.count()));
            std::_Exit(3);
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

/// Shared by the suite: a key store with development accounts 0 and 1, a wallet of owners 0 and 1
/// (two confirmations required, no daily limit), a transaction file for `build` and a signed
/// transaction for `broadcast`.
class NodeFaultsTest : public AnvilSuite {
protected:
  static void SetUpTestSuite() {
    AnvilSuite::SetUpTestSuite();
    dir_ = std::make_unique<TempDir>("tv-faults");
    fs::create_directories(keys());
    writeDevKeyFiles(node(), keys(), 2, kPassword);
    auto made = run({"-c", (dir_->path() / "deploy.toml").string(), "-w", keys().string(), "-i", node().httpUrl(), "-f",
                     owner(0), "deploy", "-o", owner(0) + "," + owner(1), "-r", "2"});
    std::smatch m;
    ASSERT_TRUE(std::regex_search(made.out, m, std::regex("Contract deploy: (0x[0-9a-fA-F]{40})"))) << made.out;
    wallet_ = m[1];
  }
  static void TearDownTestSuite() {
    dir_.reset();
    AnvilSuite::TearDownTestSuite();
  }

  static fs::path keys() { return dir_->path() / "keys"; }
  static fs::path path(const std::string& name) { return dir_->path() / name; }
  static std::string owner(std::size_t i) { return eth::parseAddress(node().accounts()[i].address)->checksum(); }

  /// Runs a command line in-process with a fresh record and configuration store.
  static Outcome run(const std::vector<std::string>& args, const std::string& input = "") {
    return testsupport::runFresh(args, kPassword, input);
  }

  /// The global flags for a run against `url` as owner `sender` on the suite's wallet.
  static std::vector<std::string> against(const std::string& url, std::size_t sender = 0) {
    return {"-c", path("none.toml").string(), "-w", keys().string(), "-i", url, "-a", wallet_, "-f", owner(sender)};
  }

  /// A transaction file from owner 0 to the wallet, for `build --in`.
  static std::string txFile() {
    const fs::path p = path("in.tx");
    std::ofstream(p) << "{\"from\": \"" << node().accounts()[0].address << "\", \"to\": \"" << wallet_
                     << "\", \"value\": \"0\", \"unit\": \"WEI\", \"data\": \"0x\", \"nonce\": 0, \"gasPrice\": null, "
                        "\"gas\": 0, \"networkID\": null}\n";
    return p.string();
  }

  /// A signed payment of 1 WEI from development account 3 (used by nothing else) with its next
  /// nonce, in a signed transaction file.
  static std::string signedTxFile() {
    eth::LegacyTx tx;
    tx.nonce = std::stoull(
        node().rpc("eth_getTransactionCount", {node().accounts()[3].address, "pending"}).get<std::string>(), nullptr,
        16);
    tx.gasPrice = U256(std::stoull(node().rpc("eth_gasPrice").get<std::string>(), nullptr, 16) * 2);
    tx.gasLimit = 21000;
    tx.to = eth::parseAddress(node().accounts()[5].address).value();
    tx.value = 1;
    auto key = eth::PrivateKey::fromHex(node().accounts()[3].privateKey).value();
    auto signedTx = eth::signTx(tx, key, U256(node().chainId())).value();
    const fs::path p = path("pay.tx.sign");
    std::ofstream(p) << eth::toHex0x(signedTx.encode()) << "\n";
    return p.string();
  }

  struct CommandCase {
    std::string name;
    std::vector<std::string> args;
    std::string input;  ///< answers to prompts
    /// The line that names the failed step when the node fails at its first request (found in
    /// standard output, or standard error for the fatal log lines).
    std::string failedStep;
  };

  /// Every command that asks a node, in an order in which each also succeeds against a healthy
  /// node (the wallet transaction 0 is made by `submit`).
  static std::vector<CommandCase> commands() {
    return {
        {"account balance", {"account", "balance", owner(0)}, "", "Balance error: "},
        // The node's chain ID comes with the rest of what the transaction needs, in one request.
        {"deploy", {"deploy", "-o", owner(0) + "," + owner(1), "-r", "1"}, "", "NetworkID Error: "},
        {"submit", {"submit", "1", "-t", owner(5)}, "", "NetworkID Error: "},
        {"revoke", {"revoke", "0"}, "", "Failed to call GetTransactionCount: "},
        {"confirm", {"confirm", "0"}, "", "Failed to call GetTransactionCount: "},
        {"execute", {"execute", "0"}, "", "Failed to call GetTransactionCount: "},
        {"owner add", {"owner", "add", owner(6)}, "", "Failed to call GetOwners: "},
        {"owner remove", {"owner", "remove", owner(1)}, "", "Failed to call GetOwners: "},
        {"owner replace", {"owner", "replace", owner(1), owner(7)}, "", "Failed to call GetOwners: "},
        {"owner check", {"owner", "check", owner(1)}, "", "Failed to call GetOwners: "},
        {"owner list", {"owner", "list"}, "", "Failed to call GetOwners: "},
        {"update dailylimit", {"update", "dailylimit", "2"}, "", "NetworkID Error: "},
        // The owners are asked first: what is asked for is said before the passphrase.
        {"update required", {"update", "required", "1"}, "", "Failed to call GetOwners: "},
        // "Node Error: " once when the whole request failed, else "Balance: BalanceAt Error(" and
        // the other lines, each with its own answer's error.
        {"info", {"info"}, "", "Error"},
        {"info id", {"info", "0"}, "", "Failed to call GetTransactionCount: "},
        {"list", {"list"}, "", "TransactionCount err: "},
        {"build", {"build", "--in", txFile(), "--out", path("out.tx").string()}, "\n\n3\n0\n", "NetworkID Error: "},
        // The node's chain ID is asked before anything is sent.
        {"broadcast", {"broadcast", signedTxFile()}, "", "ChainID Error: "},
    };
  }

  static inline std::unique_ptr<TempDir> dir_;
  static inline std::string wallet_;
};

std::string describe(const std::string& fault, const std::string& command, const Outcome& o) {
  return fault + " / " + command + "\n--- out:\n" + o.out + "--- err:\n" + o.err;
}

TEST_F(NodeFaultsTest, EveryCommandAgainstEveryFault) {
  struct Fault {
    std::string name;
    std::string url;
    bool nodeMessage = false;  ///< the node's own error text must be shown
  };
  FakeNode http500, notJson, errorObject, truncated, dropped;
  http500.setFault(FakeNode::Fault::Http500);
  notJson.setFault(FakeNode::Fault::NotJson);
  errorObject.setFault(FakeNode::Fault::ErrorObject);
  errorObject.setErrorMessage(kNodeMessage);
  truncated.setFault(FakeNode::Fault::TruncatedJson);
  dropped.setFault(FakeNode::Fault::DropConnection);
  FakeWsNode ws;
  FakeIpcNode ipc([](const std::string&) { return std::optional<std::string>(); });
  const std::vector<Fault> faults{
      {"refused", "http://127.0.0.1:1"},   {"HTTP 500", http500.url()},
      {"not JSON", notJson.url()},         {"error object", errorObject.url(), true},
      {"truncated JSON", truncated.url()}, {"HTTP connection dropped", dropped.url()},
      {"WebSocket dropped", ws.url()},     {"IPC dropped", ipc.path().string()},
  };
  const auto cases = commands();
  for (const auto& fault : faults) {
    for (const auto& c : cases) {
      auto args = against(fault.url);
      args.insert(args.end(), c.args.begin(), c.args.end());
      Outcome o;
      {
        Watchdog watch(fault.name + " / " + c.name);
        o = run(args, c.input);
      }
      const std::string why = describe(fault.name, c.name, o);
      EXPECT_EQ(o.status, 1) << why;
      EXPECT_NE((o.out + o.err).find(c.failedStep), std::string::npos) << why;
      if (fault.nodeMessage) {
        EXPECT_NE((o.out + o.err).find(kNodeMessage), std::string::npos) << why;
      }
      // Nothing claims to have been sent.
      EXPECT_EQ(o.out.find("Transaction hash is"), std::string::npos) << why;
      EXPECT_EQ(o.out.find("Successfully save"), std::string::npos) << why;
    }
  }
  EXPECT_GT(ws.handshakes(), 0u);
}

TEST_F(NodeFaultsTest, SlowNodeOnlyDelays) {
  // Every answer of the real node held back; each command still does its whole job.
  testsupport::RewritingProxy slow(node().httpUrl(), std::chrono::milliseconds(150));
  const auto cases = commands();
  for (const auto& c : cases) {
    auto args = against(slow.url());
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome o;
    {
      Watchdog watch("slow / " + c.name);
      o = run(args, c.input);
    }
    EXPECT_EQ(o.status, 0) << describe("slow", c.name, o);
    EXPECT_EQ(o.out.find("rror"), std::string::npos) << describe("slow", c.name, o);
  }
  EXPECT_GT(slow.requestCount(), cases.size());
}

TEST_F(NodeFaultsTest, NodeThatFailsAtOneStep) {
  // The node works until the step that matters: the estimate or the sending of the transaction.
  auto first = run([&] {
    auto a = against(node().httpUrl());
    a.insert(a.end(), {"submit", "1", "-t", owner(5)});
    return a;
  }());
  ASSERT_EQ(first.status, 0) << first.out;  // wallet transaction 0, confirmed by owner 0 only
  struct Case {
    std::string method;  ///< the call the node refuses
    std::string name;
    std::size_t sender;
    std::vector<std::string> args;
    std::string input;
    std::string failedStep;
  };
  const std::string send = "eth_sendRawTransaction", estimate = "eth_estimateGas";
  const std::vector<Case> cases{
      {send, "deploy", 0, {"deploy", "-o", owner(0), "-r", "1"}, "", "DeployContract error: "},
      {send, "submit", 0, {"submit", "1", "-t", owner(5)}, "", "SubmitTransaction error: "},
      {send, "revoke", 0, {"revoke", "0"}, "", "SubmitTransaction error: "},
      {send, "confirm", 1, {"confirm", "0"}, "", "SubmitTransaction error: "},
      {send, "execute", 0, {"execute", "0"}, "", "SubmitTransaction error: "},
      {send, "owner add", 0, {"owner", "add", owner(6)}, "", "SubmitTransaction error: "},
      {send, "owner remove", 0, {"owner", "remove", owner(1)}, "", "SubmitTransaction error: "},
      {send, "owner replace", 0, {"owner", "replace", owner(1), owner(7)}, "", "SubmitTransaction error: "},
      {send, "update dailylimit", 0, {"update", "dailylimit", "2"}, "", "SubmitTransaction error: "},
      {send, "update required", 0, {"update", "required", "1"}, "", "SubmitTransaction error: "},
      {send, "broadcast", 0, {"broadcast", signedTxFile()}, "", "CallContext Error: "},
      {estimate, "deploy", 0, {"deploy", "-o", owner(0), "-r", "1"}, "", "DeployContract error: "},
      {estimate, "submit", 0, {"submit", "1", "-t", owner(5)}, "", "SubmitTransaction error: "},
      {estimate, "build", 0, {"build", "--in", txFile(), "--out", path("out.tx").string()}, "\n\n3\n0\n", "Error:  "},
  };
  for (const auto& c : cases) {
    // A node that works until one step: that method's call is answered with an error object.
    std::atomic<std::size_t> refusals{0};  // outlives the proxy whose override counts into it
    testsupport::RewritingProxy proxy(node().httpUrl());
    proxy.setOverride([&](const nlohmann::json& call) -> std::optional<nlohmann::json> {
      if (call.value("method", "") != c.method) return std::nullopt;
      ++refusals;
      return nlohmann::json{{"error", {{"code", -32000}, {"message", kNodeMessage}}}};
    });
    auto args = against(proxy.url(), c.sender);
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome o;
    {
      Watchdog watch(c.method + " / " + c.name);
      o = run(args, c.input);
    }
    const std::string why = describe(c.method + " refused", c.name, o);
    EXPECT_EQ(refusals.load(), 1u) << why;
    EXPECT_EQ(o.status, 1) << why;
    EXPECT_NE(o.out.find(c.failedStep), std::string::npos) << why;
    EXPECT_NE(o.out.find(kNodeMessage), std::string::npos) << why;
    EXPECT_EQ(o.out.find("Transaction hash is"), std::string::npos) << why;
    EXPECT_EQ(o.out.find("Contract deploy:"), std::string::npos) << why;
    EXPECT_EQ(o.out.find("Successfully save"), std::string::npos) << why;
  }
}

TEST_F(NodeFaultsTest, FaucetFaultsLeaveTheAccountButFailTheRun) {
  // The faucet is a plain GET: only its reachability and status count.
  FakeNode http500, dropped;
  http500.setFault(FakeNode::Fault::Http500);
  dropped.setFault(FakeNode::Fault::DropConnection);
  testsupport::RewritingProxy slow(node().faucet().url(), std::chrono::milliseconds(300));
  struct Case {
    std::string name;
    std::string url;
    int status;
    std::string err;  ///< start of standard error
  };
  const std::vector<Case> cases{
      {"refused", "http://127.0.0.1:1", 1, "Get error: "},
      {"HTTP 500", http500.url(), 1, "Faucet error: the faucet answered HTTP status 500 for "},
      {"dropped", dropped.url(), 1, "Get error: "},
      {"slow", slow.url(), 0, ""},
  };
  for (const auto& c : cases) {
    TempDir dir("tv-faucet");
    Outcome o;
    {
      Watchdog watch("faucet / " + c.name);
      o = run({"-c", "", "-w", (dir.path() / "keys").string(), "-i", c.url, "account", "new", "--faucet"});
    }
    const std::string why = describe(c.name, "account new --faucet", o);
    EXPECT_EQ(o.status, c.status) << why;
    EXPECT_TRUE(o.err.starts_with(c.err)) << why;
    if (c.err.empty()) {
      EXPECT_EQ(o.err, "") << why;
    }
    // The account is made whatever the faucet does, and its address printed.
    ASSERT_EQ(std::distance(fs::directory_iterator(dir.path() / "keys"), fs::directory_iterator()), 1) << why;
    EXPECT_TRUE(std::regex_search(o.out, std::regex("(^|\n)0x[0-9a-fA-F]{40}\n$"))) << why;
    EXPECT_EQ(o.out.find("Get faucet for") != std::string::npos, c.status == 0) << why;
  }
}

TEST_F(NodeFaultsTest, AsProcesses) {
  // The exit status and the streams as a shell sees them: status 1, no signal.
  FakeNode http500;
  http500.setFault(FakeNode::Fault::Http500);
  FakeWsNode ws;
  const std::string prog = testsupport::programPath().string();
  struct Case {
    std::string url;
    std::vector<std::string> args;
    std::string out;  ///< found on standard output
    std::string err;  ///< found on standard error
  };
  const std::vector<Case> cases{
      {"http://127.0.0.1:1", {"broadcast", signedTxFile()}, "ChainID Error: ", ""},
      {http500.url(), {"info"}, "Node Error:  500 ", ""},
      {ws.url(), {"owner", "list"}, "", "Failed to call GetOwners: "},
      {http500.url(), {"submit", "1", "-t", owner(5)}, "NetworkID Error: ", ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{prog};
    auto g = against(c.url);
    argv.insert(argv.end(), g.begin(), g.end());
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // The passphrase comes on standard input, as a script would give it.
    auto r = testsupport::runProcess(argv, std::string(kPassword) + "\n", std::chrono::seconds(60));
    const std::string why = c.url + " " + c.args[0] + "\n--- out:\n" + r.out + "--- err:\n" + r.err;
    EXPECT_EQ(r.exitCode, 1) << why;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << why;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << why;
  }
}

}  // namespace
}  // namespace tallyvane

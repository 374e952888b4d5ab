// The local chain for tests: a real anvil node on a free loopback port, a faucet shim in front of
// it, and helpers to run programs and plain HTTP requests.
//
// Usage, one node per test suite (starting anvil takes about a second):
//
//   class WalletTest : public tallyvane::testsupport::AnvilSuite {};
//   TEST_F(WalletTest, Balance) {
//     auto& n = node();                                  // started in SetUpTestSuite, with IPC
//     n.rpc("evm_mine");                                 // any JSON-RPC call; throws on a node error
//     n.setBalance(n.accounts()[1].address, "0x56bc75e2d63100000");
//     std::string url = n.faucet().url();               // rpcURL whose /faucet funds addresses
//   }
//
// Or own a node directly: `AnvilNode node({.ipc = true});` — it is stopped (its whole process
// group killed) when the object is destroyed.
//
// Helpers in this header throw std::runtime_error on failure (gtest reports it as a failure).
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/http_server.hpp"
#include "support/paths.hpp"

namespace tallyvane::testsupport {

/// One of anvil's ten funded development accounts (from its default mnemonic).
struct DevAccount {
  std::string address;     ///< "0x" + 40 lower-case hex digits
  std::string privateKey;  ///< "0x" + 64 hex digits
};

struct AnvilOptions {
  /// Also serve JSON-RPC on a Unix socket (anvil --ipc <path>); see `AnvilNode::ipcPath`.
  bool ipc = false;
  /// Further command-line arguments for anvil (e.g. {"--block-time", "1"}).
  std::vector<std::string> extraArgs;
};

class FaucetShim;

class AnvilNode {
public:
  /// Starts anvil and waits until it answers JSON-RPC (throws after 60 s).
  explicit AnvilNode(AnvilOptions options = {});
  ~AnvilNode();
  AnvilNode(const AnvilNode&) = delete;
  AnvilNode& operator=(const AnvilNode&) = delete;

  [[nodiscard]] std::uint16_t port() const { return port_; }
  /// "http://127.0.0.1:<port>"
  [[nodiscard]] std::string httpUrl() const;
  /// "ws://127.0.0.1:<port>" (anvil serves WebSocket on the HTTP port).
  [[nodiscard]] std::string wsUrl() const;
  /// The Unix socket path; empty unless started with `ipc`.
  [[nodiscard]] const std::filesystem::path& ipcPath() const { return ipcPath_; }
  /// The ten development accounts, read from anvil's --config-out file.
  [[nodiscard]] const std::vector<DevAccount>& accounts() const { return accounts_; }
  /// anvil's chain ID (31337 unless changed by extraArgs).
  [[nodiscard]] std::uint64_t chainId() const { return chainId_; }

  /// One JSON-RPC call over HTTP; returns the result, throws with the node's message on an error.
  nlohmann::json rpc(const std::string& method, nlohmann::json params = nlohmann::json::array()) const;
  /// Mines `blocks` blocks (evm_mine).
  void mine(unsigned blocks = 1) const;
  /// Moves the chain's clock forward (evm_increaseTime); takes effect with the next block.
  void increaseTime(std::uint64_t seconds) const;
  /// anvil_setBalance; `weiHex` is a "0x" quantity.
  void setBalance(const std::string& address, const std::string& weiHex) const;
  /// Balance in WEI as a "0x" quantity.
  [[nodiscard]] std::string balance(const std::string& address) const;
  /// Sends a transaction from an unlocked development account (eth_sendTransaction), waits for
  /// its receipt and returns its hash. `to` empty: contract creation. `valueHex`, `dataHex`: "0x" texts.
  std::string sendTransaction(const std::string& from, const std::string& to, const std::string& valueHex = "0x0",
                              const std::string& dataHex = "0x") const;

  /// Polls eth_getTransactionReceipt until the receipt is there (throws after 30 s).
  nlohmann::json waitReceipt(const std::string& txHash) const;

  /// The faucet shim on its own origin in front of this node, started on first use.
  FaucetShim& faucet();

  /// Everything anvil wrote on its standard output and error so far.
  [[nodiscard]] std::string log() const;

private:
  TempDir dir_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  std::uint64_t chainId_ = 0;
  std::filesystem::path ipcPath_;
  std::vector<DevAccount> accounts_;
  std::mutex faucetMutex_;
  std::unique_ptr<FaucetShim> faucet_;
};

/// An HTTP front for a node, on the same URL for JSON-RPC and the faucet:
///   POST (any path)          -> the body is forwarded to the node unchanged, the answer passed back;
///   GET /faucet?address=X    -> X's balance is raised by `amountWei` (anvil_setBalance), answer 200;
///                               an invalid address gets 400.
class FaucetShim {
public:
  /// Default amount: 100 ORL.
  explicit FaucetShim(std::string nodeHttpUrl, std::string amountWeiHex = "0x56bc75e2d63100000");
  [[nodiscard]] std::string url() const { return server_.url(); }
  /// Makes every later faucet GET answer with this status and fund nothing (0 = normal again).
  void forceStatus(int status) { forced_ = status; }
  /// Addresses funded so far, in order.
  [[nodiscard]] std::vector<std::string> funded() const;
  [[nodiscard]] std::size_t requestCount() const { return server_.requestCount(); }

private:
  HttpReply handle(const HttpRequest& req);

  std::string node_;
  std::string amount_;
  std::atomic<int> forced_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> funded_;
  HttpServer server_;  // last: starts serving once the rest is ready
};

/// A gtest fixture base that shares one AnvilNode (with IPC) among the tests of a suite.
class AnvilSuite : public ::testing::Test {
protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  static AnvilNode& node();

private:
  static inline std::unique_ptr<AnvilNode> node_;
};

/// What a finished program left behind.
struct ProcessResult {
  int exitCode = -1;  ///< exit status, or 128 + signal number when killed by a signal
  std::string out;
  std::string err;
};

/// Runs a program (argv[0] is its path; no shell), feeding `input` to its standard input, and
/// waits for it (killed after `timeout`). Example: runProcess({npmTool("cast").string(), "--version"}).
ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& input = "",
                         std::chrono::seconds timeout = std::chrono::seconds(120));

/// Writes development accounts 0..count-1 of `node` into `dir` as key files "key<i>.json" locked
/// with `password`. Throws std::runtime_error when a key cannot be made.
void writeDevKeyFiles(const AnvilNode& node, const std::filesystem::path& dir, std::size_t count,
                      std::string_view password);

/// A plain HTTP exchange through libcurl (no JSON-RPC framing).
struct HttpResult {
  long status = 0;
  std::string body;
};
HttpResult httpPost(const std::string& url, const std::string& body,
                    const std::string& contentType = "application/json");
HttpResult httpGet(const std::string& url);

}  // namespace tallyvane::testsupport

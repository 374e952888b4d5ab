// Round trips to a distant node: a sending command asks the node for everything its transaction
// needs in one request, sends it, and asks for the receipt right after; a node that refuses batches
// is asked one call at a time and every command still does its job; on a node that announces new
// blocks, the wait for a receipt asks again when a block comes. Requests are counted through the
// rewriting proxy (a batch is one request), never timed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bind/bind.hpp"
#include "eth/hex.hpp"
#include "eth/rpc/client.hpp"
#include "eth/transaction.hpp"
#include "support/anvil.hpp"
#include "support/binding.hpp"
#include "support/cli_fixture.hpp"
#include "support/dev_keystore.hpp"
#include "support/proxy.hpp"

namespace tallyvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::CliOutcome;
using testsupport::RewritingProxy;
using Requests = std::vector<std::vector<std::string>>;

constexpr const char* kPassword = "round-trips-test";

/// "eth_a+eth_b | eth_c": the requests as one line, for failure messages.
std::string shown(const Requests& requests) {
  std::string out;
  for (const auto& r : requests) {
    if (!out.empty()) out += " | ";
    for (std::size_t i = 0; i < r.size(); ++i) out += (i ? "+" : "") + r[i];
  }
  return out;
}

/// The requests made until the receipt was in hand: up to the first one that asks for a receipt
/// (all of them when none does).
std::size_t untilReceipt(const Requests& requests) {
  for (std::size_t i = 0; i < requests.size(); ++i)
    for (const auto& m : requests[i])
      if (m == "eth_getTransactionReceipt") return i + 1;
  return requests.size();
}

class RoundTripsTest : public testsupport::DevKeyStoreSuite {
protected:
  static void SetUpTestSuite() { SetUpKeyStore("tv-round-trips", kPassword); }

  /// A command line on a fresh record; a deployment writes its configuration file in the suite's
  /// directory.
  static CliOutcome on(const std::string& wallet, std::size_t sender, const std::vector<std::string>& args,
                       const std::string& url = "") {
    return testsupport::runFresh(
        withFlags(dir() / "config.toml", url.empty() ? node().httpUrl() : url, wallet, sender, args), kPassword);
  }

  /// A new wallet of owners 0..n-1 deployed by owner 0; returns its address.
  static std::string deploy(std::size_t n, int required) {
    std::string owners;
    for (std::size_t i = 0; i < n; ++i) owners += (i ? "," : "") + owner(i);
    auto o = on("", 0, {"deploy", "-o", owners, "-r", std::to_string(required)});
    std::smatch m;
    EXPECT_TRUE(std::regex_search(o.out, m, std::regex("(?:^|\n)Contract deploy: (0x[0-9a-fA-F]{40})\n"))) << o.out;
    return m.size() > 1 ? m[1].str() : std::string();
  }

  /// A plain payment of 1 WEI from development account `from`, signed for the node's chain and
  /// written as `sign` writes it.
  static fs::path signedPayment(std::size_t from, const std::string& name) {
    eth::LegacyTx tx;
    tx.nonce = *eth::parseQuantity64(
        node().rpc("eth_getTransactionCount", {node().accounts()[from].address, "pending"}));
    tx.gasPrice = *eth::parseQuantity(node().rpc("eth_gasPrice")) * 2;
    tx.gasLimit = 21000;
    tx.to = eth::parseAddress(node().accounts()[8].address).value();
    tx.value = 1;
    auto signedTx = eth::signTx(tx, testsupport::devKey(node(), from), U256(node().chainId()));
    if (!signedTx) throw std::runtime_error(signedTx.error().message());
    const fs::path path = dir() / name;
    std::ofstream(path) << eth::toHex0x(signedTx->encode()) << '\n';
    return path;
  }
};

TEST_F(RoundTripsTest, EverySendingCommandHasItsReceiptWithinThreeRequests) {
  // A 1-of-1 wallet, whose payments execute at once, and a 2-of-2 one, whose submissions wait:
  // wallet transactions 0 and 1, submitted (and so confirmed) by owner 0.
  const std::string one = deploy(1, 1);
  const std::string two = deploy(2, 2);
  node().setBalance(one, "0xde0b6b3a7640000");
  node().setBalance(two, "0xde0b6b3a7640000");
  for (int i = 0; i < 2; ++i) ASSERT_EQ(on(two, 0, {"pay", "1", "-t", owner(5), "-u", "WEI"}).status, 0);

  // One batch with everything the transaction needs, the transaction, its receipt.
  const std::vector<std::string> batch{"eth_chainId",    "eth_getTransactionCount",  "eth_getBlockByNumber",
                                       "eth_gasPrice",   "eth_maxPriorityFeePerGas", "eth_getCode",
                                       "eth_estimateGas"};
  struct Case {
    std::string name;
    std::string wallet;
    std::size_t sender;
    std::vector<std::string> args;
    std::string done;          ///< in the output
    std::size_t untilReceipt;  ///< requests until the receipt is in hand (all, for those that do not wait)
    std::size_t checks;        ///< the command's own constant calls, in the transaction's batch
  };
  // The wallet's state that a command checks is asked in the transaction's own batch: confirm the
  // count, the record, whether it is confirmed, by the sender, by whom and how many are required;
  // execute the same but the two confirmation questions; revoke the count, the record and the
  // sender's confirmation; owner add whether the new owner is one already.
  const std::vector<Case> cases{
      {"pay on a 1-of-1 wallet", one, 0, {"pay", "1", "-t", owner(5), "-u", "WEI"}, "Outcome: executed", 3, 0},
      {"confirm", two, 1, {"confirm", "0"}, "Outcome: executed", 3, 6},
      {"execute", two, 0, {"execute", "1"}, "Outcome: waiting for 1 more confirmation", 3, 4},
      {"revoke", two, 0, {"revoke", "1"}, "Outcome: confirmation revoked", 3, 3},
      {"owner add", two, 0, {"owner", "add", owner(6)}, "Outcome: waiting for 1 more confirmation", 3, 1},
      {"update dailylimit", two, 0, {"update", "dailylimit", "2"}, "Outcome: waiting for 1 more confirmation", 3, 0},
      {"deploy", "", 0, {"deploy", "-o", owner(0), "-r", "1"}, "Contract deploy: ", 3, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RewritingProxy proxy(node().httpUrl());
    auto o = on(c.wallet, c.sender, c.args, proxy.url());
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_NE(o.out.find(c.done), std::string::npos) << o.out;
    const Requests requests = proxy.requests();
    EXPECT_EQ(untilReceipt(requests), c.untilReceipt) << shown(requests);
    // The transaction's own batch: the sending is the request right after it.
    std::size_t sent = requests.size();
    for (std::size_t i = 0; i < requests.size(); ++i)
      if (requests[i] == std::vector<std::string>{"eth_sendRawTransaction"}) sent = i;
    ASSERT_GT(sent, 0u) << shown(requests);
    std::vector<std::string> want = batch;
    if (c.wallet.empty()) want.erase(want.begin() + 5);  // a creation has no code to look at
    want.insert(want.end(), c.checks, "eth_call");
    EXPECT_EQ(requests[sent - 1], want) << shown(requests);
    if (c.wallet.empty()) {
      // The new wallet's code is asked with the receipt: nothing is asked after it.
      EXPECT_EQ(requests.back(), (std::vector<std::string>{"eth_getTransactionReceipt", "eth_getCode"}))
          << shown(requests);
    }
  }

  // broadcast: in one request the chain, whether the node already has the transaction (mined or
  // waiting) and the sender's two nonces; the transaction; its receipt, which is also the one
  // shown (not asked again).
  RewritingProxy proxy(node().httpUrl());
  auto o = testsupport::runFresh({"-i", proxy.url(), "broadcast", signedPayment(7, "pay.sign").string()});
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_NE(o.out.find("\"transactionHash\""), std::string::npos) << o.out;
  const Requests requests = proxy.requests();
  ASSERT_GE(requests.size(), 3u) << shown(requests);
  EXPECT_EQ(requests[0],
            (std::vector<std::string>{"eth_getTransactionReceipt", "eth_getTransactionByHash",
                                      "eth_getTransactionCount", "eth_getTransactionCount", "eth_chainId"}))
      << shown(requests);
  EXPECT_EQ(requests[1], std::vector<std::string>{"eth_sendRawTransaction"}) << shown(requests);
  EXPECT_EQ(requests[2], std::vector<std::string>{"eth_getTransactionReceipt"}) << shown(requests);
  // A node that has not mined it by the first read (a busy machine) is asked again by the wait;
  // nothing else follows, and the last request is the receipt shown.
  for (std::size_t i = 3; i < requests.size(); ++i)
    EXPECT_TRUE(requests[i] == std::vector<std::string>{"eth_getTransactionReceipt"} ||
                requests[i] == std::vector<std::string>{"eth_getTransactionByHash"})
        << shown(requests);
  EXPECT_EQ(requests.back(), std::vector<std::string>{"eth_getTransactionReceipt"}) << shown(requests);
}

TEST_F(RoundTripsTest, ANodeThatRefusesBatchesIsAskedOneCallAtATime) {
  const std::string one = deploy(1, 1);
  node().setBalance(one, "0xde0b6b3a7640000");
  struct Case {
    const char* name;
    int status;  ///< the HTTP status of the refusal; 0: every call of a batch answered with an error
  };
  for (const Case& c : {Case{"HTTP 400", 400}, Case{"an error for each call", 0}}) {
    SCOPED_TRACE(c.name);
    RewritingProxy proxy(node().httpUrl());
    proxy.limitBatches(1, c.status);
    auto o = on(one, 0, {"pay", "1", "-t", owner(5), "-u", "WEI"}, proxy.url());
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_NE(o.out.find("Outcome: executed"), std::string::npos) << o.out;
    const auto methods = proxy.methods();
    EXPECT_EQ(std::count(methods.begin(), methods.end(), "eth_sendRawTransaction"), 1);
    // Refused as a batch: after the one refused request, only single calls. (Refused as too
    // large, smaller batches are tried first.)
    const Requests requests = proxy.requests();
    ASSERT_GT(requests.size(), 1u);
    if (c.status != 0) {
      for (std::size_t i = 1; i < requests.size(); ++i) EXPECT_EQ(requests[i].size(), 1u) << shown(requests);
    }

    o = testsupport::runFresh({"-i", proxy.url(), "broadcast", signedPayment(7, "refused.sign").string()});
    EXPECT_EQ(o.status, 0) << o.out << o.err;
  }
}

/// The wait's questions about a transaction, counted, over a real node; `refuseHeads` makes it a
/// node without notifications.
class CountingBackend final : public bind::DeployBackend {
public:
  CountingBackend(std::shared_ptr<eth::RpcClient> client, bool refuseHeads)
      : rpc_(std::move(client)), refuseHeads_(refuseHeads) {}
  Result<std::optional<eth::Receipt>> transactionReceipt(const eth::Context& ctx, const eth::Hash32& h) override {
    ++receiptQueries;
    return rpc_.transactionReceipt(ctx, h);
  }
  Result<Bytes> codeAt(const eth::Context& ctx, const eth::Address& a, const std::string& block) override {
    return rpc_.codeAt(ctx, a, block);
  }
  Result<bind::TxLookup> transactionByHash(const eth::Context& ctx, const eth::Hash32& h) override {
    return rpc_.transactionByHash(ctx, h);
  }
  Result<std::uint64_t> nonceAt(const eth::Context& ctx, const eth::Address& a) override {
    return rpc_.nonceAt(ctx, a);
  }
  Result<std::shared_ptr<eth::Subscription>> subscribeNewHeads(const eth::Context& ctx) override {
    ++subscriptions;
    if (refuseHeads_) return fail("the method eth_subscribe does not exist/is not available");
    return rpc_.subscribeNewHeads(ctx);
  }
  int receiptQueries = 0;
  int subscriptions = 0;

private:
  bind::RpcBackend rpc_;
  bool refuseHeads_;
};

TEST_F(RoundTripsTest, OverWebSocketANewBlockSaysWhenToAskForTheReceipt) {
  // No block for a transaction until the test mines one, 1.5 s after sending.
  node().rpc("evm_setAutomine", {false});
  struct Restore {
    ~Restore() { node().rpc("evm_setAutomine", {true}); }
  } restore;
  for (bool refuse : {false, true}) {
    SCOPED_TRACE(refuse ? "subscription refused: polling" : "new-block subscription");
    auto client = eth::RpcClient::dial(node().wsUrl());
    ASSERT_TRUE(client.has_value()) << client.error().message();
    const std::string hash = node().rpc(
        "eth_sendTransaction",
        {{{"from", node().accounts()[6].address}, {"to", node().accounts()[8].address}, {"value", "0x1"}}});
    std::thread miner([] {
      std::this_thread::sleep_for(1500ms);
      node().mine();
    });
    CountingBackend backend(*client, refuse);
    auto receipt = bind::WaitMined(eth::Context().withTimeout(30s), backend, *eth::parseHash(json(hash)));
    miner.join();
    ASSERT_TRUE(receipt.has_value()) << receipt.error().message();
    EXPECT_EQ(eth::toHex0x(receipt->txHash), hash);
    EXPECT_EQ(backend.subscriptions, 1);
    if (!refuse) {
      // Once before subscribing, once right after, once when the block came.
      EXPECT_EQ(backend.receiptQueries, 3);
    } else {
      // Asked again on a back-off from 50 ms, doubling: 0, 50, 150, 350, 750 and 1550 ms.
      EXPECT_GE(backend.receiptQueries, 5);
    }
  }
}

}  // namespace
}  // namespace tallyvane

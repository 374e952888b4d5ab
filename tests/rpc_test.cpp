// The JSON-RPC client against a real anvil node over HTTP, WebSocket and IPC, and against fake
// nodes for the faults a real node does not show.
#include "eth/rpc/client.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "eth/hex.hpp"
#include "eth/rpc/http.hpp"
#include "support/anvil.hpp"
#include "support/fake_node.hpp"

namespace tallyvane::eth {
namespace {

using namespace std::chrono_literals;
using testsupport::AnvilNode;
using testsupport::FakeIpcNode;
using testsupport::FakeNode;

// Takes the parse result without a check, so the text must be a well-formed address; these tests
// pass fixed texts and addresses the node itself gave.
Address addr(const std::string& text) { return *parseAddress(text); }

// A failed dial is recorded with EXPECT, because ASSERT cannot be used in a function that returns
// a value. The caller then gets a null pointer, which is why the tests that could go on to use it
// check it with ASSERT_TRUE first.
std::shared_ptr<RpcClient> dialOk(const std::string& url, RpcOptions options = {}) {
  auto c = RpcClient::dial(url, options);
  EXPECT_TRUE(c.has_value()) << url << ": " << (c ? "" : c.error().message());
  return c ? *c : nullptr;
}

// Runtime code that emits LOG1 with kTopic on every call, behind the usual copying init code.
const std::string kTopic = "0x" + std::string(62, '0') + "2a";
// The lengths in the init code are tied to the runtime code. The runtime is PUSH32 with its topic
// (33 bytes), two PUSH1 0 (4), LOG1 and STOP (2): 39 bytes, 0x27. The init code is 12 bytes, 0x0c,
// which is where the runtime starts. CODECOPY takes 39 bytes from offset 12 to memory 0, and
// RETURN hands back the copy of the 39 that DUP1 left on the stack. A change to either part means
// recomputing both numbers.
std::string logEmitterInitCode() {
  std::string runtime = "7f" + kTopic.substr(2) + "60006000a100";
  return "0x6027806100"
         "0c6000396000f3" +
         runtime;  // PUSH1 39 DUP1 PUSH2 12 PUSH1 0 CODECOPY PUSH1 0 RETURN
}

// Runs each test once per transport; the parameter is the transport's name, and the suite's node
// is asked through the matching endpoint. State left by one run, such as nonces, balances and
// logs, is seen by the next, so the tests compare with values read beforehand or look only at what
// they added.
class RpcAnvilTest : public testsupport::AnvilSuite, public ::testing::WithParamInterface<std::string> {
protected:
  std::string endpoint() {
    if (GetParam() == "http") return node().httpUrl();
    if (GetParam() == "ws") return node().wsUrl();
    return node().ipcPath().string();
  }
  // Deploys the log emitter on first use and keeps its address in a function static, so the runs
  // for the three transports share one contract and its logs add up. The empty recipient makes the
  // transaction a creation, and the address is known only once its receipt is there.
  static std::string emitter() {
    static std::string address;
    if (address.empty()) {
      auto& n = node();
      auto hash = n.sendTransaction(n.accounts()[0].address, "", "0x0", logEmitterInitCode());
      address = n.waitReceipt(hash)["contractAddress"].get<std::string>();
    }
    return address;
  }
};

TEST_P(RpcAnvilTest, TypedCalls) {
  auto& n = node();
  auto c = dialOk(endpoint());
  ASSERT_TRUE(c);
  const Context ctx;
  const Address dev = addr(n.accounts()[0].address);
  EXPECT_EQ(*c->chainId(ctx), 31337u);
  EXPECT_EQ(*c->networkId(ctx), 31337u);
  const Address fresh = addr("0x00000000000000000000000000000000000000b1");
  // The balance is set directly on the node, so no gas or earlier transfer disturbs the exact
  // figure: 0x14d1120d7b160000 is 1500000000000000000. The address ending in b2, asked next, is
  // given nothing and must read as zero, not as an error.
  n.setBalance(fresh.lowerHex(), "0x14d1120d7b160000");  // 1.5 ORL
  EXPECT_EQ(*c->balanceAt(ctx, fresh), U256("1500000000000000000"));
  EXPECT_EQ(*c->balanceAt(ctx, addr("0x00000000000000000000000000000000000000b2")), 0u);
  EXPECT_GT(*c->suggestGasPrice(ctx), 0u);
  CallMsg transfer;
  transfer.from = dev;
  transfer.to = fresh;
  transfer.value = U256(1);
  // A plain transfer without data to an account without code costs exactly the 21000 gas of the
  // transaction itself, so the estimate can be compared for equality.
  EXPECT_EQ(*c->estimateGas(ctx, transfer), 21000u);
  EXPECT_TRUE(c->codeAt(ctx, fresh)->empty());
  EXPECT_FALSE(c->codeAt(ctx, addr(emitter()))->empty());
  CallMsg plain;
  plain.to = fresh;
  EXPECT_TRUE(c->callContract(ctx, plain)->empty());

  // Only the difference is checked, since this account has already sent transactions in other
  // tests. The pending count includes a transaction that waits as well as one already mined, so no
  // receipt has to be awaited before the second read.
  auto nonce = *c->pendingNonceAt(ctx, dev);
  n.sendTransaction(dev.lowerHex(), fresh.lowerHex(), "0x1");
  EXPECT_EQ(*c->pendingNonceAt(ctx, dev), nonce + 1);
}

TEST_P(RpcAnvilTest, SendRawTransactionAndReceipt) {
  auto& n = node();
  auto c = dialOk(endpoint());
  ASSERT_TRUE(c);
  const Context ctx;
  // Each transport has a sender of its own, so the nonce that cast picks in one run does not
  // depend on what the other runs have sent.
  const auto& sender = n.accounts()[GetParam() == "http" ? 3 : GetParam() == "ws" ? 4 : 5];
  // cast signs it; we send it and must get back the hash of exactly those bytes.
  auto made = testsupport::runProcess({testsupport::npmTool("cast").string(), "mktx", "--private-key",
                                       sender.privateKey, "--rpc-url", n.httpUrl(), "--legacy", "--value", "7",
                                       "0x00000000000000000000000000000000000000c3"});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  // Cuts the line end that cast prints, which is not hex. For output of nothing but blanks,
  // find_last_not_of gives npos, and npos + 1 wraps to 0, so the text is empty.
  std::string rawHex = made.out.substr(0, made.out.find_last_not_of("\n \r") + 1);
  Bytes raw = *fromHex(rawHex);
  Hash32 hash = *c->sendRawTransaction(ctx, raw);
  // The hash of a signed transaction is the Keccak-256 of its encoded bytes, so the expected value
  // is computed here and not taken from the node.
  EXPECT_EQ(hash, keccak256(raw));
  // Waits through the test node's own helper, not the client under test. Until the transaction is
  // mined the node answers null, and the check for a receipt below would fail.
  n.waitReceipt(toHex0x(hash));
  auto receipt = c->transactionReceipt(ctx, hash);
  ASSERT_TRUE(receipt.has_value()) << receipt.error().message();
  // Two layers are checked: the outer result says the request worked, the inner optional that the
  // node knows a receipt.
  ASSERT_TRUE(receipt->has_value());
  EXPECT_EQ((*receipt)->txHash, hash);
  EXPECT_EQ((*receipt)->status, 1u);
  EXPECT_TRUE((*receipt)->logs.empty());
  EXPECT_GT((*receipt)->blockNumber, 0u);

  // Sending the same bytes again is refused with the node's own words.
  auto again = c->sendRawTransaction(ctx, raw);
  ASSERT_FALSE(again.has_value());
  EXPECT_FALSE(again.error().message().empty());

  // A hash of no transaction on the node: the answer is null, which must come back as success with
  // an empty optional. Callers that wait for a receipt rely on telling "not yet" from a failed
  // request.
  Hash32 unknown{};
  unknown[31] = 1;
  auto none = c->transactionReceipt(ctx, unknown);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
}

// The expected text is read from the node by a bare HTTP post, whatever transport is being tested,
// so the test holds for any wording the node uses and still catches a prefix or rewording added by
// the client.
TEST_P(RpcAnvilTest, NodeErrorMessageIsVerbatim) {
  auto c = dialOk(endpoint());
  ASSERT_TRUE(c);
  auto direct = testsupport::httpPost(
      node().httpUrl(), R"({"jsonrpc":"2.0","id":1,"method":"eth_sendRawTransaction","params":["0x1234"]})");
  std::string expected = nlohmann::json::parse(direct.body)["error"]["message"].get<std::string>();
  auto r = c->call(Context(), "eth_sendRawTransaction", nlohmann::json::array({"0x1234"}));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), expected);
}

TEST_P(RpcAnvilTest, BatchKeepsEachResultAndError) {
  auto c = dialOk(endpoint());
  ASSERT_TRUE(c);
  std::vector<BatchCall> calls = {
      {"eth_chainId"}, {"net_version"}, {"no_such_method"}, {"eth_sendRawTransaction", {"0x1234"}}};
  // The counter is compared with its value before the batch. The batch adds one; with batching off
  // the same four calls add four more, which gives before + 5 below.
  const auto before = c->roundTrips();
  auto results = c->batchCall(Context(), calls);
  EXPECT_EQ(c->roundTrips(), before + 1);
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(*results[0], "0x7a69");
  EXPECT_EQ(*results[1], "31337");
  EXPECT_FALSE(results[2].has_value());
  EXPECT_FALSE(results[3].has_value());
  // Different messages show that each failed call kept its own error, and that one error was not
  // spread over the whole batch.
  EXPECT_NE(results[2].error().message(), results[3].error().message());

  c->setBatching(false);
  results = c->batchCall(Context(), calls);
  EXPECT_EQ(c->roundTrips(), before + 5);
  EXPECT_EQ(*results[1], "31337");
}

// Four threads share one client, each asking for a different account's balance, 80 repeated calls
// in all besides the first reads. Nothing sends transactions meanwhile, so a balance that differs
// from the thread's first read means an answer went to the wrong call.
TEST_P(RpcAnvilTest, ConcurrentCallsAreMatchedById) {
  auto& n = node();
  auto c = dialOk(endpoint());
  ASSERT_TRUE(c);
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value, because the loop changes it while the threads run.
    // The threads only count mismatches, in an atomic; the check is made after all are joined.
    threads.emplace_back([&, t] {
      const Address who = addr(n.accounts()[static_cast<std::size_t>(t)].address);
      const U256 want = *c->balanceAt(Context(), who);
      for (int i = 0; i < 20; ++i) {
        auto r = c->balanceAt(Context(), who);
        if (!r || *r != want) ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_P(RpcAnvilTest, LogsAndSubscription) {
  auto& n = node();
  auto c = dialOk(endpoint());
  ASSERT_TRUE(c);
  const Context ctx;
  const Address contract = addr(emitter());
  Hash32 topic{};
  topic[31] = 0x2a;
  FilterQuery q;
  q.addresses = {contract};
  q.topics = {{topic}};

  // The subscription has to exist before the transaction is sent: it delivers only logs that come
  // afterwards, and a log emitted earlier would never reach nextLog.
  auto sub = c->subscribeLogs(ctx, q);
  // HTTP has no way to push messages, so the fixed error is expected. The test does not stop
  // there: the transaction and the log filter below run for HTTP as well.
  if (GetParam() == "http") {
    ASSERT_FALSE(sub.has_value());
    EXPECT_EQ(sub.error(), errNotificationsNotSupported);
    EXPECT_EQ(sub.error().message(), "notifications not supported");
  } else {
    ASSERT_TRUE(sub.has_value()) << sub.error().message();
  }
  auto hash = n.sendTransaction(n.accounts()[1].address, contract.lowerHex());
  n.mine();
  if (sub) {
    auto log = (*sub)->nextLog(Context().withTimeout(20s));
    ASSERT_TRUE(log.has_value()) << log.error().message();
    EXPECT_EQ(log->address, contract);
    ASSERT_EQ(log->topics.size(), 1u);
    EXPECT_EQ(log->topics[0], topic);
    EXPECT_EQ(toHex0x(log->txHash), hash);
    (*sub)->unsubscribe();
    // Once unsubscribed, reading must report the closed subscription and not wait for the
    // deadline; a deadline error would fail the comparison.
    auto after = (*sub)->next(Context().withTimeout(1s));
    ASSERT_FALSE(after.has_value());
    EXPECT_EQ(after.error(), errSubscriptionClosed);
  }
  FilterQuery all;
  all.fromBlock = 0;
  all.addresses = {contract};
  auto logs = c->filterLogs(ctx, all);
  ASSERT_TRUE(logs.has_value()) << logs.error().message();
  ASSERT_FALSE(logs->empty());
  // The contract also holds logs from the runs of other transports, so only the newest is compared
  // with this run's transaction.
  EXPECT_EQ(toHex0x(logs->back().txHash), hash);
  // Asks for the all-zero topic in the first position. The emitter logs only kTopic, so the filter
  // must return an empty list, and that is a success.
  all.topics = {{Hash32{}}};
  auto none = c->filterLogs(ctx, all);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

// The parameter doubles as the test's name suffix. GoogleTest accepts only letters, digits and
// underscores there, so a new parameter such as a full URL would need a different name function.
INSTANTIATE_TEST_SUITE_P(Transports, RpcAnvilTest, ::testing::Values("http", "ws", "ipc"),
                         [](const auto& p) { return p.param; });

TEST(RpcDialTest, EndpointsAndSchemes) {
  // HTTP makes no connection at dial time: a closed port fails only at the first request.
  FakeNode probe;
  const std::string closed = "http://127.0.0.1:1";
  auto http = RpcClient::dial(closed);
  ASSERT_TRUE(http.has_value());
  EXPECT_FALSE((*http)->call(Context(), "eth_chainId").has_value());
  EXPECT_FALSE(RpcClient::dial("ftp://example.org").has_value());
  // Stream transports, unlike HTTP, connect while dialing, so a port where nothing listens or a
  // missing socket file is already an error here.
  EXPECT_FALSE(RpcClient::dial("ws://127.0.0.1:1").has_value());
  testsupport::TempDir dir;
  EXPECT_FALSE(RpcClient::dial((dir.path() / "missing.ipc").string()).has_value());
}

// How endpoint text without a scheme is read: a path (a "/" in it, or a name ending in .ipc) is an
// IPC endpoint; anything else, host:port above all, is an HTTP node, as cast takes it. Each form is
// dialed for real.
TEST(RpcDialTest, EndpointForms) {
  struct Form {
    std::string text, url;
  };
  for (const Form& f :
       {Form{"127.0.0.1:8545", "http://127.0.0.1:8545"}, Form{"localhost:8545", "http://localhost:8545"},
        Form{"node.example", "http://node.example"}, Form{"[::1]:8545", "http://[::1]:8545"},
        Form{"http://h:1", "http://h:1"}, Form{"HTTPS://h:1/key", "https://h:1/key"}, Form{"ws://h:1", "ws://h:1"},
        Form{"WSS://h:1", "wss://h:1"}, Form{"/run/geth.ipc", "/run/geth.ipc"}, Form{"/run/node", "/run/node"},
        Form{"geth.ipc", "geth.ipc"}, Form{"./geth.ipc", "./geth.ipc"}, Form{"data/node", "data/node"}, Form{"", ""}}) {
    EXPECT_EQ(endpointURL(f.text), f.url) << f.text;
    EXPECT_EQ(isIpcPath(f.text), !f.url.empty() && f.url.find("://") == std::string::npos) << f.text;
  }

  FakeNode http;
  const std::string hostPort = http.url().substr(std::string("http://").size());
  auto byHostPort = dialOk(hostPort);
  EXPECT_EQ(byHostPort->endpoint(), http.url());
  EXPECT_TRUE(byHostPort->call(Context(), "eth_chainId").has_value());

  FakeIpcNode ipc([](const std::string& line) -> std::optional<std::string> {
    auto req = nlohmann::json::parse(line);
    return nlohmann::json{{"jsonrpc", "2.0"}, {"id", req["id"]}, {"result", "ok"}}.dump();
  });
  // Relative paths, from the directory they are relative to.
  const auto old = std::filesystem::current_path();
  const auto socketDir = ipc.path().parent_path();
  struct Relative {
    std::filesystem::path from;
    std::string text;
  };
  for (const Relative& r : {Relative{socketDir, "node.ipc"}, Relative{socketDir, "./node.ipc"},
                            Relative{socketDir.parent_path(), socketDir.filename().string() + "/node.ipc"}}) {
    // The working directory belongs to the whole process. It is put back right after the dial and
    // before the ASSERT, which would otherwise leave the test in the wrong directory. The call
    // below shows that the open connection no longer needs the relative path.
    std::filesystem::current_path(r.from);
    auto c = RpcClient::dial(r.text);
    std::filesystem::current_path(old);
    ASSERT_TRUE(c.has_value()) << r.text << ": " << c.error().message();
    EXPECT_EQ(*(*c)->call(Context(), "x"), "ok") << r.text;
  }
}

TEST(RpcDialTest, NoBatchEnvironmentVariable) {
  FakeNode fake;
  ::setenv("TALLYVANE_NO_BATCH", "1", 1);
  auto c = RpcClient::dial(fake.url());
  ::unsetenv("TALLYVANE_NO_BATCH");
  ASSERT_TRUE(c.has_value());
  // The variable is read at dial time: this client stays without batches although the variable is
  // gone again, and the client dialed at the end, after the unset, batches as usual.
  EXPECT_FALSE((*c)->batching());
  std::vector<BatchCall> calls = {{"a"}, {"b"}};
  (*c)->batchCall(Context(), calls);
  EXPECT_EQ(fake.requestCount(), 2u);
  EXPECT_TRUE((*RpcClient::dial(fake.url()))->batching());
}

TEST(RpcFakeNodeTest, BatchAnsweredOutOfOrder) {
  FakeNode fake;  // answers batches in reverse order
  auto c = dialOk(fake.url());
  std::vector<BatchCall> calls = {{"first", {1}}, {"second", {2}}, {"third", {3}}};
  auto results = c->batchCall(Context(), calls);
  ASSERT_EQ(results.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(results[i].has_value());
    // The fake node's result carries the method it was asked for, so a match by position instead
    // of by id would show here as "third" where "first" belongs.
    EXPECT_EQ((*results[i])["method"], calls[i].method);
  }
  EXPECT_EQ(fake.requestCount(), 1u);
  EXPECT_EQ(c->roundTrips(), 1u);
}

TEST(RpcFakeNodeTest, RefusedBatchFallsBackAndRemembers) {
  FakeNode fake;
  fake.setFault(FakeNode::Fault::RefuseBatch);
  auto c = dialOk(fake.url());
  std::vector<BatchCall> calls = {{"first"}, {"second"}};
  auto results = c->batchCall(Context(), calls);
  ASSERT_TRUE(results[0].has_value() && results[1].has_value());
  EXPECT_EQ((*results[1])["method"], "second");
  // The caller sees only complete results; that the node refused is visible just in this flag,
  // which the client keeps and which sends later batches straight to single calls.
  EXPECT_FALSE(c->batching());
  EXPECT_EQ(fake.requestCount(), 3u);  // the refused batch, then one at a time
  c->batchCall(Context(), calls);
  EXPECT_EQ(fake.requestCount(), 5u);  // no second try at a batch
}

TEST(RpcFakeNodeTest, EachFaultIsAnError) {
  struct Case {
    FakeNode::Fault fault;
    std::string expected;  // a prefix of the message
  };
  // Only prefixes are compared, because what follows can vary, such as the fake node's port after
  // Post. In the first row the doubled backslash stands for a printed \x1b: an escape byte in the
  // node's text must appear as visible characters and not reach the terminal as a control code.
  const std::vector<Case> cases = {
      {FakeNode::Fault::Http500, "500 Internal Server Error: internal trouble\\x1b[2J"},
      {FakeNode::Fault::NotJson, "invalid JSON-RPC answer"},
      {FakeNode::Fault::ErrorObject, "nonce too low: next nonce 5, tx nonce 4"},
      {FakeNode::Fault::TruncatedJson, "invalid JSON-RPC answer"},
      {FakeNode::Fault::DropConnection, "Post \""},
      {FakeNode::Fault::WrongId, "invalid JSON-RPC answer: id 987654321"},
  };
  for (const auto& k : cases) {
    FakeNode fake;
    fake.setErrorMessage("nonce too low: next nonce 5, tx nonce 4");
    fake.setFault(k.fault);
    auto c = dialOk(fake.url());
    auto r = c->call(Context(), "eth_getBalance", {"0x00", "latest"});
    ASSERT_FALSE(r.has_value()) << static_cast<int>(k.fault);
    EXPECT_TRUE(r.error().message().starts_with(k.expected)) << r.error().message();
    auto typed = c->balanceAt(Context(), Address{});
    EXPECT_FALSE(typed.has_value());
    std::vector<BatchCall> calls = {{"a"}, {"b"}};
    if (k.fault == FakeNode::Fault::WrongId) continue;  // batches are matched by their own ids
    for (auto& b : c->batchCall(Context(), calls)) EXPECT_FALSE(b.has_value());
  }
}

TEST(RpcFakeNodeTest, MalformedResultsAreErrors) {
  FakeNode fake;
  nlohmann::json answer;
  // The responder reads the variable by reference, so each assignment to it below sets the result
  // of the next call.
  fake.setResponder([&](const nlohmann::json&) { return answer; });
  auto c = dialOk(fake.url());
  const Context ctx;
  // In order: a number instead of text, digits without 0x, 0x without digits, characters that are
  // not hex, and 65 hex digits, one more than 256 bits can hold.
  for (auto bad : {nlohmann::json(12), nlohmann::json("12"), nlohmann::json("0x"), nlohmann::json("0xzz"),
                   nlohmann::json("0x1" + std::string(64, '0'))}) {
    answer = bad;
    EXPECT_FALSE(c->balanceAt(ctx, Address{}).has_value()) << bad;
  }
  // The other side of the limit: 64 digits of f are the largest 256-bit value and must be
  // accepted.
  answer = nlohmann::json("0x" + std::string(64, 'f'));
  EXPECT_TRUE(c->balanceAt(ctx, Address{}).has_value());
  answer = nlohmann::json("0x1");
  EXPECT_FALSE(c->sendRawTransaction(ctx, Bytes{1}).has_value());  // not a 32-byte hash
  answer = nlohmann::json{{"transactionHash", "0x12"}, {"logs", nlohmann::json::array()}};
  EXPECT_FALSE(c->transactionReceipt(ctx, Hash32{}).has_value());
  answer = nullptr;
  EXPECT_FALSE(c->transactionReceipt(ctx, Hash32{})->has_value());
  // The network id comes as decimal text, not as a 0x quantity, so "1234" below is read as 1234
  // and "x" is an error.
  answer = "x";
  EXPECT_FALSE(c->networkId(ctx).has_value());
  answer = "1234";
  EXPECT_EQ(*c->networkId(ctx), 1234u);
}

TEST(RpcFakeNodeTest, SlowAnswerEndsAtDeadlineOrCancel) {
  FakeNode fake;
  fake.setFault(FakeNode::Fault::Slow);
  fake.setSlowDelay(10s);
  auto c = dialOk(fake.url());
  auto start = std::chrono::steady_clock::now();
  auto r = c->call(Context().withTimeout(300ms), "eth_chainId");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), errDeadlineExceeded);
  // The answer would take 10 s. Staying under 5 s proves the call gave up by itself, with ample
  // room above the 300 ms for a busy machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

  Context cancellable = Context().withCancel();
  std::thread canceller([&] {
    std::this_thread::sleep_for(200ms);
    cancellable.cancel();
  });
  start = std::chrono::steady_clock::now();
  r = c->call(cancellable, "eth_chainId");
  // Joined before any ASSERT: a failed one returns from the test, and destroying a thread that is
  // still joinable ends the whole process.
  canceller.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), errContextCanceled);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// Answers built to exhaust the stack or the memory: refused before any parser, copy or printer
// walks them, over HTTP and over a stream connection.
std::string nested(std::size_t depth, const std::string& open, const std::string& inner, const std::string& close) {
  std::string out;
  // Reserving the final size builds the text in one allocation, even at hundreds of thousands of
  // levels. As an example, depth 2 with "[", "1" and "]" gives [[1]].
  out.reserve(depth * (open.size() + close.size()) + inner.size());
  for (std::size_t i = 0; i < depth; ++i) out += open;
  out += inner;
  for (std::size_t i = 0; i < depth; ++i) out += close;
  return out;
}

// An answer and what must become of it; an empty expected text means the answer is to be accepted.
struct HostileAnswer {
  std::string name;
  std::string body;
  std::string expected;  // part of the error message
};

std::vector<HostileAnswer> hostileAnswers() {
  // 15 MiB of "0," is about 7.8 million values, far over the limit of 1048576, yet the text stays
  // below 16 MiB, so it is the count and not the size that refuses it.
  std::string manyNumbers = "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":[";
  while (manyNumbers.size() < (15u << 20)) manyNumbers += "0,";
  manyNumbers += "0]}";
  std::string huge = "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":[";
  while (huge.size() < (40u << 20)) huge += "\"0x0000000000000000\",";
  huge += "0]}";
  // The message object itself is the first level: 31 brackets inside it make 32 and pass, 32 make
  // 33 and are refused. The 40 MiB row must stay last and keep its name, since one test takes it
  // with back() and another looks it up by name.
  return {
      {"deep result", "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":" + nested(300000, "[", "", "]") + "}",
       "nested deeper than 32"},
      {"deep error", "{\"jsonrpc\":\"2.0\",\"id\":1,\"error\":" + nested(100000, "{\"a\":", "1", "}") + "}",
       "nested deeper than 32"},
      {"deep id", "{\"jsonrpc\":\"2.0\",\"id\":" + nested(100000, "[", "1", "]") + ",\"result\":1}",
       "nested deeper than 32"},
      {"deep inside strings is text",
       "{\"jsonrpc\":\"2.0\",\"id\":null,\"result\":\"" + std::string(100000, '[') + "\"}", ""},
      {"33 levels", "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":" + nested(32, "[", "", "]") + "}",
       "nested deeper than 32"},
      {"32 levels", "{\"jsonrpc\":\"2.0\",\"id\":null,\"result\":" + nested(31, "[", "", "]") + "}", ""},
      {"15 MiB of small numbers", manyNumbers, "more than 1048576 values"},
      {"40 MiB answer", huge, "larger than 16 MiB"},
  };
}

TEST(RpcFakeNodeTest, HostileAnswersAreRefusedUnparsed) {
  FakeNode fake;
  fake.setFault(FakeNode::Fault::RawBody);
  auto c = dialOk(fake.url());
  for (const auto& k : hostileAnswers()) {
    fake.setRawBody(k.body);
    auto r = c->call(Context(), "eth_blockNumber");
    if (k.expected.empty()) {
      EXPECT_TRUE(r.has_value()) << k.name << ": " << r.error().message();
      continue;
    }
    ASSERT_FALSE(r.has_value()) << k.name;
    EXPECT_NE(r.error().message().find(k.expected), std::string::npos) << k.name << ": " << r.error().message();
    // The same body answers a batch too, and every call of it must get an error.
    std::vector<BatchCall> calls = {{"a"}, {"b"}};
    for (auto& b : c->batchCall(Context(), calls)) EXPECT_FALSE(b.has_value()) << k.name;
  }
  // The same through the plain HTTP client's readers: the body limit holds there too.
  fake.setRawBody(hostileAnswers().back().body);
  auto post = eth::httpPost(fake.url(), "{}");
  ASSERT_FALSE(post.has_value());
  EXPECT_NE(post.error().message().find("larger than 16 MiB"), std::string::npos) << post.error().message();
}

TEST(RpcFakeIpcTest, HostileAnswersEndTheConnection) {
  for (const auto& k : hostileAnswers()) {
    // Only the answers to be refused are tried. Each gets a node and connection of its own,
    // because such an answer ends the connection and would spoil the next case.
    if (k.expected.empty()) continue;
    const std::string body = k.body;
    FakeIpcNode fake([&body](const std::string&) -> std::optional<std::string> { return body; });
    auto c = dialOk(fake.path().string());
    ASSERT_TRUE(c);
    // The waiting call must end with the reason for the refusal. The 20 s are only a backstop: a
    // deadline error would not contain the expected text.
    auto r = c->call(Context().withTimeout(20s), "eth_blockNumber");
    ASSERT_FALSE(r.has_value()) << k.name;
    // A message over the size limit ends the reading before it is complete.
    const std::string expected = k.name == "40 MiB answer" ? "too large" : k.expected;
    EXPECT_NE(r.error().message().find(expected), std::string::npos) << k.name << ": " << r.error().message();
  }
}

TEST(RpcFakeNodeTest, EveryRequestHasATimeLimit) {
  RpcOptions quick;
  quick.timeout = 300ms;
  FakeNode fake;
  fake.setFault(FakeNode::Fault::Slow);
  fake.setSlowDelay(10s);
  auto c = dialOk(fake.url(), quick);
  auto start = std::chrono::steady_clock::now();
  auto r = c->call(Context(), "eth_chainId");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "no answer from the node within 300 ms");
  std::vector<BatchCall> calls = {{"a"}, {"b"}, {"c"}};
  for (auto& b : c->batchCall(Context(), calls)) {
    ASSERT_FALSE(b.has_value());
    EXPECT_EQ(b.error().message(), "no answer from the node within 300 ms");
  }
  // The caller's own deadline keeps its own error.
  r = c->call(Context().withTimeout(100ms), "eth_chainId");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), errDeadlineExceeded);
  // Covers all three waits so far: the single call, the batch and the call with its own 100 ms.
  // The bound lies below the 10 s of one slow answer, so none of them can have waited for it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);

  // A stream node that never answers.
  FakeIpcNode silent([](const std::string&) -> std::optional<std::string> { return std::string(" "); });
  auto ipc = dialOk(silent.path().string(), quick);
  ASSERT_TRUE(ipc);
  r = ipc->call(Context(), "eth_chainId");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "no answer from the node within 300 ms");

  // A WebSocket endpoint that takes the TCP connection and never completes the handshake.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // Nothing ever calls accept. The kernel completes TCP connections into the listen queue by
  // itself, so the client connects and then waits for a handshake answer that does not come.
  ASSERT_EQ(::listen(listener, 4), 0);
  // The socket was bound to port 0, which lets the system choose a free one; the chosen port is
  // read back here for the URL.
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  start = std::chrono::steady_clock::now();
  auto ws = RpcClient::dial("ws://127.0.0.1:" + std::to_string(ntohs(address.sin_port)), quick);
  ASSERT_FALSE(ws.has_value());
  EXPECT_EQ(ws.error().message(), "websocket handshake: i/o timeout");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  ::close(listener);

  struct EnvCase {
    const char* value;
    std::chrono::milliseconds expected;
  };
  // Whole seconds from 1 to 86400 are the accepted values tried here. Zero, a fraction, a negative
  // number and 86401 fall back to the default without an error, and "086400" is read as decimal in
  // spite of its leading zero.
  for (const auto& e : {EnvCase{"2", 2s}, EnvCase{"0", RpcOptions::kDefaultTimeout},
                        EnvCase{"1.5", RpcOptions::kDefaultTimeout}, EnvCase{"-3", RpcOptions::kDefaultTimeout},
                        EnvCase{"086400", 86400s}, EnvCase{"86401", RpcOptions::kDefaultTimeout}}) {
    ::setenv("TALLYVANE_RPC_TIMEOUT", e.value, 1);
    EXPECT_EQ(RpcOptions::fromEnvironment().timeout, e.expected) << e.value;
  }
  ::unsetenv("TALLYVANE_RPC_TIMEOUT");
  EXPECT_EQ(RpcOptions::fromEnvironment().timeout, RpcOptions::kDefaultTimeout);
}

// A node that takes batches only up to a size (a status such as 413, or geth's "batch too large"
// for every call of a longer one) gets smaller batches; one that refuses batches as such (400),
// or takes none of two calls, gets one call at a time. Every call is answered either way, and the
// choice is kept for the next batches.
TEST(RpcFakeNodeTest, RefusedBatchesShrinkThenGoOneAtATime) {
  struct Case {
    std::string name;
    std::size_t limit;
    // The HTTP status of a refusal; 0 means the batch is answered, with "batch too large" for
    // every call in it.
    int status;
    bool batching;                // still batching afterwards
    std::size_t largestAccepted;  // the largest batch sent once the node's limit is known
  };
  const std::vector<Case> cases = {
      {"413 above 10 calls", 10, 413, true, 10},         {"batch too large above 10 calls", 10, 0, true, 10},
      {"400 for any batch", 0, 400, false, 0},           {"413 for two calls", 1, 413, false, 0},
      {"batch too large for two calls", 1, 0, false, 0},
  };
  std::vector<BatchCall> calls;
  // 45 calls exceed the limit of 10 several times over, and each has its own method name, so a
  // result that lands in the wrong place after the batch is cut up is noticed.
  for (int i = 0; i < 45; ++i) calls.push_back({"m" + std::to_string(i), {i}});
  for (const auto& k : cases) {
    FakeNode fake;
    fake.limitBatches(k.limit, k.status);
    auto c = dialOk(fake.url());
    auto results = c->batchCall(Context(), calls);
    ASSERT_EQ(results.size(), calls.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
      ASSERT_TRUE(results[i].has_value()) << k.name << " call " << i << ": " << results[i].error().message();
      EXPECT_EQ((*results[i])["method"], calls[i].method) << k.name;
    }
    EXPECT_EQ(c->batching(), k.batching) << k.name;
    // What was sent so far includes the refused attempts of the first round. Its length is
    // remembered so that these can be cut off below and only the second round is judged.
    const std::size_t before = fake.batchSizes().size();
    results = c->batchCall(Context(), calls);
    for (auto& r : results) EXPECT_TRUE(r.has_value()) << k.name;
    auto sizes = fake.batchSizes();
    sizes.erase(sizes.begin(), sizes.begin() + static_cast<std::ptrdiff_t>(before));
    // The second round sends no batch the node refuses.
    for (auto n : sizes) EXPECT_LE(n, k.largestAccepted) << k.name;
    // The list holds batches only, so it is empty exactly when the client has gone over to single
    // calls.
    EXPECT_EQ(sizes.empty(), !k.batching) << k.name;
  }
}

TEST(RpcFakeNodeTest, LongBatchesAreSplit) {
  FakeNode fake;
  RpcOptions options;
  options.maxBatch = 30;
  options.inFlight = 3;
  auto c = dialOk(fake.url(), options);
  std::vector<BatchCall> calls;
  for (int i = 0; i < 200; ++i) calls.push_back({"m" + std::to_string(i), {i}});
  auto results = c->batchCall(Context(), calls);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    ASSERT_TRUE(results[i].has_value());
    EXPECT_EQ((*results[i])["params"][0], static_cast<int>(i));
  }
  auto sizes = fake.batchSizes();
  // Up to three requests are under way at once and may arrive in any order, so the sizes are
  // sorted first: 200 calls at 30 each make six full batches and one of 20.
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{20, 30, 30, 30, 30, 30, 30}));
}

TEST(RpcFakeIpcTest, StreamFaults) {
  using nlohmann::json;
  // Batches answered in reverse; a batch containing "refuse" is refused; "drop" closes the
  // connection; "garbage" answers with text that is not JSON.
  FakeIpcNode fake([](const std::string& line) -> std::optional<std::string> {
    json req = json::parse(line);
    auto answer = [](const json& call) {
      return json{{"jsonrpc", "2.0"}, {"id", call["id"]}, {"result", call["method"]}};
    };
    if (req.is_array()) {
      // A batch refused as a whole is answered by one error object with a null id. The client
      // cannot match it by id and still has to connect it with the batch that is waiting.
      if (req[0]["method"] == "refuse")
        return json{{"jsonrpc", "2.0"}, {"id", nullptr}, {"error", {{"code", -32600}, {"message", "no batches"}}}}
            .dump();
      json out = json::array();
      for (auto it = req.rbegin(); it != req.rend(); ++it) out.push_back(answer(*it));
      return out.dump();
    }
    if (req["method"] == "drop") return std::nullopt;
    if (req["method"] == "silent") return std::string(" ");  // never answers this id
    if (req["method"] == "garbage") return std::string("this is not json");
    if (req["method"] == "nodeError")
      return json{{"jsonrpc", "2.0"}, {"id", req["id"]}, {"error", {{"code", 3}, {"message", "execution reverted"}}}}
          .dump();
    return answer(req).dump();
  });
  {
    auto c = dialOk(fake.path().string());
    ASSERT_TRUE(c);
    EXPECT_EQ(*c->call(Context(), "hello"), "hello");
    EXPECT_EQ(c->call(Context(), "nodeError").error().message(), "execution reverted");
    std::vector<BatchCall> calls = {{"x"}, {"y"}, {"z"}};
    auto results = c->batchCall(Context(), calls);
    EXPECT_EQ(*results[0], "x");
    EXPECT_EQ(*results[2], "z");
    std::vector<BatchCall> refused = {{"refuse"}, {"after"}};
    results = c->batchCall(Context(), refused);
    // Both calls were repeated one at a time on the same connection, so the refusal cost neither
    // the results nor the connection.
    EXPECT_EQ(*results[1], "after");
    EXPECT_FALSE(c->batching());
    auto start = std::chrono::steady_clock::now();
    auto slow = c->call(Context().withTimeout(200ms), "silent");
    ASSERT_FALSE(slow.has_value());
    EXPECT_EQ(slow.error(), errDeadlineExceeded);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // A call that ran out of time must not harm the connection: the next one gets its own answer.
    EXPECT_EQ(*c->call(Context(), "still"), "still");
    auto sub = c->subscribe(Context(), {"newHeads"});  // answered with the method name as ID
    ASSERT_TRUE(sub.has_value());
    auto r = c->call(Context().withTimeout(5s), "drop");
    ASSERT_FALSE(r.has_value());
    // Any error but the deadline will do: the closed connection has to wake the waiting call at
    // once. The same holds for the open subscription below, and calls made afterwards fail too.
    EXPECT_NE(r.error(), errDeadlineExceeded);
    auto n = (*sub)->next(Context().withTimeout(5s));
    ASSERT_FALSE(n.has_value());
    EXPECT_NE(n.error(), errDeadlineExceeded);
    EXPECT_FALSE(c->call(Context().withTimeout(5s), "hello").has_value());
  }
  {
    // A new client, since the connection of the first one was closed by "drop".
    auto c = dialOk(fake.path().string());
    ASSERT_TRUE(c);
    auto r = c->call(Context().withTimeout(5s), "garbage");
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().message().starts_with("invalid JSON-RPC message")) << r.error().message();
  }
}

// A node on a Unix socket that stops sending (end of stream) while a request too large for the
// socket's buffer is still being written, and never reads it: the call fails, and the write that
// is cut short afterwards must not settle the request a second time.
TEST(RpcNodeGoneTest, IpcNodeHangsUpDuringALargeWrite) {
  testsupport::TempDir dir("tvipc");
  const std::string path = (dir.path() / "hangup.ipc").string();
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The structure is zeroed above and one byte fewer than the field is copied, so the path keeps
  // its terminator even when it has to be cut.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  int peer = -1;
  std::thread node([&] {
    peer = ::accept(listener, nullptr, nullptr);
    if (peer < 0) return;
    char first = 0;
    (void)::recv(peer, &first, 1, MSG_PEEK);  // the request has begun to arrive
    // The pause gives the client time to fill the socket's buffer and block in its write. After
    // that only the sending side is shut: the client sees the end of the stream while its request
    // is still half written, and nobody reads the rest.
    std::this_thread::sleep_for(200ms);
    ::shutdown(peer, SHUT_WR);
  });
  {
    auto c = dialOk(path);
    ASSERT_TRUE(c);
    // 8 MiB in one parameter, meant to be far more than the socket buffer takes.
    auto r = c->call(Context().withTimeout(10s), "eth_call", Json::array({std::string(8u << 20, 'a')}));
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error(), errDeadlineExceeded) << r.error().message();
  }
  // The thread sets peer, so it is joined before the descriptor is used again. By then the client
  // is gone, destroyed at the end of the block above while the peer was still open.
  node.join();
  ::close(peer);
  ::close(listener);
}

TEST(RpcNodeGoneTest, StreamCallsFailWhenTheNodeStops) {
  testsupport::AnvilOptions options;
  options.ipc = true;
  // A node of its own, held by pointer, so that it can be stopped in the middle of the test
  // without taking away a node that other tests use.
  auto node = std::make_unique<AnvilNode>(options);
  auto ws = dialOk(node->wsUrl());
  auto ipc = dialOk(node->ipcPath().string());
  ASSERT_TRUE(ws && ipc);
  auto sub = ws->subscribe(Context(), {"newHeads"});
  ASSERT_TRUE(sub.has_value()) << sub.error().message();
  node.reset();
  for (auto* c : {ws.get(), ipc.get()}) {
    auto r = c->call(Context().withTimeout(10s), "eth_chainId");
    ASSERT_FALSE(r.has_value());
    // The lost connection must be noticed as such. A deadline error would mean the call had sat
    // out its 10 s on a dead node.
    EXPECT_NE(r.error(), errDeadlineExceeded) << c->endpoint();
  }
  auto n = (*sub)->next(Context().withTimeout(10s));
  ASSERT_FALSE(n.has_value());
  EXPECT_NE(n.error(), errDeadlineExceeded);
}

TEST(HttpClientTest, GetPostAndRefusedSchemes) {
  FakeNode fake;
  auto r = httpPost(fake.url(), R"({"jsonrpc":"2.0","id":1,"method":"m","params":[]})");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(nlohmann::json::parse(r->body)["result"]["method"], "m");
  fake.setFault(FakeNode::Fault::Http500);
  auto g = httpGet(fake.url() + "/faucet?address=0x00");
  // At this level a 500 is still an answer, with its status and text for the caller to judge; the
  // RPC client is what turns it into an error.
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->status, 500);
  EXPECT_EQ(g->statusText, "500 Internal Server Error");

  // The bare HTTP functions do not read endpoint text the way dial does: a path is not taken as an
  // IPC socket but refused for its empty scheme.
  auto ipc = httpPost("/tmp/node.ipc", "{}");
  ASSERT_FALSE(ipc.has_value());
  EXPECT_EQ(ipc.error().message(), "Post \"/tmp/node.ipc\": unsupported protocol scheme \"\"");
  auto ws = httpGet("ws://127.0.0.1:1/faucet");
  ASSERT_FALSE(ws.has_value());
  // The node is named by scheme, host and port only: a path can carry an access key.
  EXPECT_EQ(ws.error().message(), "Get \"ws://127.0.0.1:1\": unsupported protocol scheme \"ws\"");
  EXPECT_FALSE(httpGet("http://127.0.0.1:1/").has_value());
}

}  // namespace
}  // namespace tallyvane::eth

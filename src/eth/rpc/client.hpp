// The Ethereum JSON-RPC client.
//
// Transport by endpoint text:
//   http://, https://   Beast; TLS verified; nothing is connected until the first request; a
//                       proxy from https_proxy/http_proxy/all_proxy (minus no_proxy) via CONNECT.
//   ws://, wss://       WebSocket; connected by `RpcClient::dial`.
//   no scheme           a path (with a / or ending in .ipc): IPC, by `dial`; else http:// (host:port).
//   any other scheme    `dial` fails.
//
//   auto client = RpcClient::dial("http://127.0.0.1:8545");
//   if (!client) ...client.error().message()...
//   auto balance = (*client)->balanceAt(Context(), address);     // Result<U256>
//   auto raw = (*client)->call(Context(), "eth_blockNumber");    // Result<nlohmann::json>
//
// Errors: a node's error answer becomes an Error whose message is the node's own message text,
// unchanged. Transport faults (no connection, HTTP status other than 2xx, a body that is not
// JSON, a truncated answer, an answer without the asked id) are Errors too. Nothing throws.
//
// Batches: `batchCall` sends several calls in one request and matches the answers by id, in
// whatever order they come; each call keeps its own result or error. A long list of calls goes out
// as a stream of batches, `RpcOptions::inFlight` of them at once, each taken up as soon as one is
// answered: a list is spread over the requests in flight (ceil(calls / inFlight) calls a batch, at
// least 100 and at most `RpcOptions::maxBatch`), so the requests one after another grow with
// ceil(calls / maxBatch) / inFlight. When the node refuses a batch as too large (an HTTP status
// such as 413, or a size-limit error for the batch or its items), the client sends smaller batches
// (100 calls, then halves); when it refuses batches at all, or a batch of two is still too large,
// it sends the calls one at a time. Either choice is kept on this connection.
// One-at-a-time can be forced: `RpcOptions::batch = false`, `setBatching(false)`, or the
// environment variable TALLYVANE_NO_BATCH=1 (read by `dial` as the default of `RpcOptions::batch`).
//
// Subscriptions (WebSocket and IPC only): `subscribe`/`subscribeLogs` return a `Subscription`
// whose `next` yields the notifications in order. Over HTTP they fail with
// `errNotificationsNotSupported` ("notifications not supported").
//
// Contexts: every call takes a `Context`; its deadline or cancellation bounds the wait for the
// transport (errDeadlineExceeded / errContextCanceled). Each request is also bounded by
// `RpcOptions::timeout` on its own, so a node that never answers cannot hold a command for ever.
//
// Limits: an answer larger than kMaxAnswerBytes is refused while it is read; one nested deeper than
// kMaxAnswerDepth or holding more than kMaxAnswerValues values is refused before it is parsed.
//
// Threads: one client may be used from several threads. Over WebSocket and IPC a reader thread of
// the client receives answers and notifications; calls may be made on one thread while another
// takes notifications from a subscription.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bigint.hpp"
#include "base/bytes.hpp"
#include "base/result.hpp"
#include "eth/address.hpp"
#include "eth/keccak.hpp"
#include "eth/rpc/context.hpp"

namespace tallyvane::eth {

using Json = nlohmann::json;

/// "notifications not supported": a subscription over HTTP.
inline const Error errNotificationsNotSupported{"notifications not supported"};
/// The end of a subscription that was unsubscribed (not a failure).
inline const Error errSubscriptionClosed{"subscription closed"};

/// The largest answer read from a node: a receipt or a page of logs fits many times over.
inline constexpr std::size_t kMaxAnswerBytes = std::size_t{16} << 20;
/// The deepest nesting of arrays and objects accepted in an answer (real answers need 6).
inline constexpr int kMaxAnswerDepth = 32;
/// The most values (array elements and object members) accepted in one answer.
inline constexpr std::size_t kMaxAnswerValues = std::size_t{1} << 20;

/// Refuses a node's answer text that is larger, deeper or holds more values than the limits above,
/// before any parser or copy walks it. Counts brackets and separators outside strings; it does not
/// check that the text is JSON.
[[nodiscard]] Status checkAnswerShape(std::string_view text);
/// Parses a node's answer: `checkAnswerShape`, then JSON. A syntax error names the byte where it
/// was found and never quotes the text.
[[nodiscard]] Result<Json> parseAnswer(std::string_view text);

struct RpcOptions {
  /// Send batches as one request. Default: on, unless TALLYVANE_NO_BATCH=1 is set.
  bool batch = true;
  /// The longest one request may take (connecting included) when the caller's context allows
  /// longer. Default 30 s; TALLYVANE_RPC_TIMEOUT=<seconds> sets another.
  std::chrono::milliseconds timeout{kDefaultTimeout};
  /// The most calls in one batch request; longer lists are split. geth takes up to 1000 calls a
  /// batch and Erigon 100 (which a refusal teaches); anvil has no limit.
  std::size_t maxBatch = 250;
  /// Batch requests of one `batchCall` in flight at once (over as many HTTP connections, or
  /// pipelined on one WebSocket or IPC connection).
  std::size_t inFlight = 8;
  static constexpr std::chrono::milliseconds kDefaultTimeout{30000};
  /// Reads TALLYVANE_NO_BATCH and TALLYVANE_RPC_TIMEOUT from the environment.
  static RpcOptions fromEnvironment();
};

/// One call of a batch.
struct BatchCall {
  std::string method;
  Json params = Json::array();
};

/// A message for eth_call and eth_estimateGas.
struct CallMsg {
  std::optional<Address> from;
  std::optional<Address> to;  ///< none: contract creation
  std::optional<std::uint64_t> gas;
  std::optional<U256> gasPrice;
  std::optional<U256> value;
  Bytes data;
};

/// A log as the node reports it.
struct Log {
  Address address;
  std::vector<Hash32> topics;
  Bytes data;
  std::uint64_t blockNumber = 0;  ///< 0 for a pending log
  Hash32 blockHash{};
  Hash32 txHash{};
  std::uint64_t txIndex = 0;
  std::uint64_t logIndex = 0;
  bool removed = false;  ///< removed by a chain reorganisation
};

/// A transaction receipt; `raw` holds the node's object as it came.
struct Receipt {
  Hash32 txHash{};
  Hash32 blockHash{};
  std::uint64_t blockNumber = 0;
  std::uint64_t txIndex = 0;
  std::optional<std::uint64_t> status;  ///< 1 success, 0 failure; none from nodes before EIP-658
  std::uint64_t gasUsed = 0;
  std::uint64_t cumulativeGasUsed = 0;
  std::optional<Address> contractAddress;
  std::vector<Log> logs;
  Json raw;
};

/// A log query (eth_getLogs, eth_subscribe "logs"). `topics[i]` lists the accepted values of topic
/// i (empty: any value).
struct FilterQuery {
  std::optional<std::uint64_t> fromBlock;  ///< none: the node's default (latest)
  std::optional<std::uint64_t> toBlock;    ///< none: latest
  std::vector<Address> addresses;
  std::vector<std::vector<Hash32>> topics;
};

/// Block selectors for the typed calls: "latest", "pending", "earliest" or a number.
[[nodiscard]] std::string blockTag(std::uint64_t number);
inline constexpr const char* kLatest = "latest";
inline constexpr const char* kPending = "pending";

// Conversions between JSON-RPC values and our types (strict).
[[nodiscard]] std::string toQuantity(const U256& v);
[[nodiscard]] std::string toQuantity(std::uint64_t v);
[[nodiscard]] Result<U256> parseQuantity(const Json& v);
[[nodiscard]] Result<std::uint64_t> parseQuantity64(const Json& v);
[[nodiscard]] Result<Hash32> parseHash(const Json& v);
[[nodiscard]] Result<Log> parseLog(const Json& v);
[[nodiscard]] Result<Receipt> parseReceipt(const Json& v);
/// Whether `error` is a receipt query's answer that came but cannot be read (rather than a failed
/// query, which may succeed when asked again).
[[nodiscard]] bool isUndecodableReceipt(const Error& error);
[[nodiscard]] Json toJson(const CallMsg& msg);
[[nodiscard]] Json toJson(const FilterQuery& q);

namespace detail {
class Transport;
struct SubscriptionState;
}  // namespace detail

/// A node subscription. Notifications wait in a queue until taken with `next`.
class Subscription {
public:
  ~Subscription();
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;

  /// The node's subscription ID.
  [[nodiscard]] const std::string& id() const { return id_; }
  /// Waits for the next notification (the "result" of the node's eth_subscription message).
  /// Fails with the context's error, with the connection's error when it was lost, or with
  /// errSubscriptionClosed after `unsubscribe`. Queued notifications are handed out first.
  Result<Json> next(const Context& ctx);
  /// `next` for a logs subscription, decoded.
  Result<Log> nextLog(const Context& ctx);
  /// Ends the subscription at the node (eth_unsubscribe) and locally; a second call does nothing.
  void unsubscribe();

private:
  friend class RpcClient;
  Subscription(std::string id, std::shared_ptr<detail::SubscriptionState> state, std::weak_ptr<detail::Transport> t);
  std::string id_;
  std::shared_ptr<detail::SubscriptionState> state_;
  std::weak_ptr<detail::Transport> transport_;
};

class RpcClient {
public:
  /// Opens a client for the endpoint text (see the top of this header). For ws/wss and IPC the
  /// connection is made here and a failure is returned; for http/https nothing is contacted.
  static Result<std::shared_ptr<RpcClient>> dial(std::string_view endpoint,
                                                 RpcOptions options = RpcOptions::fromEnvironment());

  ~RpcClient();
  RpcClient(const RpcClient&) = delete;
  RpcClient& operator=(const RpcClient&) = delete;

  /// A raw call by method name with positional parameters; the answer's "result" (may be null).
  Result<Json> call(const Context& ctx, std::string_view method, Json params = Json::array());
  /// Several calls, one request when batching is on; results in the order of `calls`.
  std::vector<Result<Json>> batchCall(const Context& ctx, std::span<const BatchCall> calls);

  // Typed calls.
  Result<U256> balanceAt(const Context& ctx, const Address& account, const std::string& block = kLatest);
  /// net_version (a decimal text at the node).
  Result<U256> networkId(const Context& ctx);
  Result<U256> chainId(const Context& ctx);
  Result<Bytes> callContract(const Context& ctx, const CallMsg& msg, const std::string& block = kLatest);
  Result<Bytes> codeAt(const Context& ctx, const Address& account, const std::string& block = kLatest);
  /// eth_getTransactionCount against the pending state.
  Result<std::uint64_t> pendingNonceAt(const Context& ctx, const Address& account);
  Result<U256> suggestGasPrice(const Context& ctx);
  /// The latest block's base fee per gas (eth_getBlockByNumber "latest"); no value when the block
  /// has none (a node before London).
  Result<std::optional<U256>> latestBaseFee(const Context& ctx);
  /// The node's priority fee per gas (eth_maxPriorityFeePerGas); from a node without that method,
  /// the median of the middle reward of the last blocks (eth_feeHistory). When both fail, the first
  /// error.
  Result<U256> suggestGasTipCap(const Context& ctx);
  Result<std::uint64_t> estimateGas(const Context& ctx, const CallMsg& msg);
  Result<Hash32> sendRawTransaction(const Context& ctx, ByteView signedTx);
  /// The receipt, or no value while the node has none (not mined yet or unknown). An answer that
  /// is not a readable receipt is an error that `isUndecodableReceipt` recognises.
  Result<std::optional<Receipt>> transactionReceipt(const Context& ctx, const Hash32& txHash);
  Result<std::vector<Log>> filterLogs(const Context& ctx, const FilterQuery& query);

  /// eth_subscribe with the given parameters (e.g. ["newHeads"]).
  Result<std::shared_ptr<Subscription>> subscribe(const Context& ctx, Json params);
  /// eth_subscribe "logs" with the query (its block range is not used by nodes).
  Result<std::shared_ptr<Subscription>> subscribeLogs(const Context& ctx, const FilterQuery& query);

  /// True over WebSocket and IPC.
  [[nodiscard]] bool supportsNotifications() const;
  /// Requests sent to the node so far (a batch counts once).
  [[nodiscard]] std::uint64_t roundTrips() const;
  /// Whether batches go out as one request (false when forced off or refused by the node).
  [[nodiscard]] bool batching() const;
  void setBatching(bool on);
  /// The endpoint text given to `dial`.
  [[nodiscard]] const std::string& endpoint() const { return endpoint_; }

private:
  RpcClient(std::string endpoint, std::shared_ptr<detail::Transport> t, RpcOptions options);
  /// `ctx`, ending no later than one request's time limit from now.
  [[nodiscard]] Context bounded(const Context& ctx) const;
  std::string endpoint_;
  RpcOptions options_;
  std::shared_ptr<detail::Transport> transport_;
};

}  // namespace tallyvane::eth

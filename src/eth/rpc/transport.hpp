// Internal to the JSON-RPC client: the transports behind `RpcClient`.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "eth/rpc/client.hpp"

namespace tallyvane::eth::detail {

/// The queue of one subscription, filled by the reader thread, emptied by `Subscription::next`.
struct SubscriptionState {
  static constexpr std::size_t kMaxQueued = 10000;
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<Json> queue;
  std::optional<Error> end;  ///< set once: why no more notifications will come

  void push(Json value);
  void finish(const Error& why);
};

class Transport {
public:
  virtual ~Transport() = default;
  /// Sends one request (an object, or an array of objects for a batch) and returns what the node
  /// answered: an object, or for a batch the answers in the order they came. When the node
  /// answered with an HTTP status other than 2xx, `httpStatus` (if given) receives it.
  virtual Result<Json> exchange(const Context& ctx, const Json& request, int* httpStatus) = 0;
  Result<Json> exchange(const Context& ctx, const Json& request) { return exchange(ctx, request, nullptr); }
  [[nodiscard]] virtual bool notifications() const { return false; }
  /// Routes the notifications of subscription `id` to `state` (also those that came already).
  virtual Status attach(const std::string& id, const std::shared_ptr<SubscriptionState>& state);
  virtual void detach(const std::string& id);

  std::uint64_t newId() { return nextId_.fetch_add(1) + 1; }
  std::atomic<std::uint64_t> roundTrips{0};
  std::atomic<bool> batch{true};
  /// Calls per batch request; lowered when the node refuses a batch as too large.
  std::atomic<std::size_t> maxBatch{100};

private:
  std::atomic<std::uint64_t> nextId_{0};
};

/// `connections`: how many requests may be under way at once, each on a connection of its own.
Result<std::shared_ptr<Transport>> makeHttpTransport(const std::string& url, std::size_t connections);

/// A message-framed, full-duplex connection (WebSocket, Unix socket) with a reader thread.
class StreamConnection {
public:
  using OnMessage = std::function<void(std::string&&)>;
  using OnClose = std::function<void(const Error&)>;
  virtual ~StreamConnection() = default;
  /// Starts the reader; `onMessage` gets each complete message, `onClose` the error that ended
  /// the connection (once). Both are called on the reader thread.
  virtual void start(OnMessage onMessage, OnClose onClose) = 0;
  /// Sends one message (thread-safe); waits no longer than the context allows.
  virtual Status send(const Context& ctx, std::string message) = 0;
  /// Stops the reader thread and closes the connection; no callback runs after it returns.
  virtual void close() = 0;
};

/// A message on its way out of a stream connection, and the promise its sender waits on.
struct Outgoing {
  std::string data;
  std::promise<Status> done;
};

/// The messages a stream connection has still to write, in order; touched only on the
/// connection's own thread.
using OutgoingQueue = std::deque<std::shared_ptr<Outgoing>>;

/// Ends every queued message with `why` and empties `queue`.
void failQueued(OutgoingQueue& queue, const Error& why);

/// Settles `item` once its write has completed: done, or on a `failure` failed together with every
/// message still queued. True when more messages wait to be written. Nothing is left to do when
/// the queue was failed meanwhile (the connection ended while the write was under way): that
/// settled `item` already.
bool settleWrite(OutgoingQueue& queue, const std::shared_ptr<Outgoing>& item,
                 const std::optional<std::string>& failure);

/// The body of `StreamConnection::send`: hands `message` to `enqueue`, which queues it on the
/// connection's thread and starts writing when the queue was empty, then waits until it is
/// written, `ctx` ends or the connection has `stopped`.
Status sendQueued(const Context& ctx, std::string message, const std::atomic<bool>& stopped,
                  const std::function<void(std::shared_ptr<Outgoing>)>& enqueue);

/// Connects and completes the handshakes within `timeout`.
Result<std::unique_ptr<StreamConnection>> dialWebSocket(const std::string& url, std::chrono::milliseconds timeout);
Result<std::unique_ptr<StreamConnection>> dialIpc(const std::string& path);
std::shared_ptr<Transport> makeStreamTransport(std::unique_ptr<StreamConnection> conn);

/// Splits a byte stream into complete top-level JSON texts (objects or arrays).
class JsonSplitter {
public:
  /// Appends bytes; returns the complete texts now available. A byte that cannot start a JSON
  /// text at the top level makes `bad()` true.
  std::vector<std::string> feed(std::string_view bytes);
  [[nodiscard]] bool bad() const { return bad_; }
  [[nodiscard]] std::size_t pending() const { return buffer_.size(); }

private:
  std::string buffer_;
  std::size_t scanned_ = 0;
  int depth_ = 0;
  bool inString_ = false;
  bool escape_ = false;
  bool bad_ = false;
};

}  // namespace tallyvane::eth::detail

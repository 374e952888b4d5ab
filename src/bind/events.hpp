// Event filters and watchers of the contract-binding facility.
//
// A filter fetches the past logs of one event over a block range once (eth_getLogs) and hands them
// to a feeding worker that puts them one by one into a queue of 128; an `EventIterator` takes them
// from there and decodes each into a fresh record. A watch subscribes to new logs of the event
// (eth_subscribe "logs"; WebSocket or IPC only) and a delivery worker decodes each log and puts the
// record into the caller's sink, a `Channel`, waiting while the sink is full.
//
//   auto it = bind::FilterEvents<Rec>(contract, nullptr, "Confirmation", {{sender}, {}});
//   while ((*it)->Next()) use(*(*it)->Event);
//   if (auto e = (*it)->Error()) ...;
//   (*it)->Close();
//
//   auto sink = std::make_shared<bind::Channel<std::shared_ptr<Rec>>>(16);
//   auto sub = bind::WatchEvents<Rec>(contract, nullptr, "Confirmation", sink, {{}, {id}});
//   auto rec = sink->popFor(std::chrono::seconds(5));
//   (*sub)->Unsubscribe();          // stops the worker and waits for it; a second call does nothing
//
// Records: a type `Rec` with a member `Raw` (eth::Log) and a static
// `Status Unpack(Rec&, std::span<const std::optional<eth::AbiValue>> values)` that takes the
// event's parameters in their order (a non-indexed one is absent when the log carries no data).
//
// Rule lists: one list of accepted values per indexed parameter, in parameter order; an empty list
// accepts every value, several values accept any of them. Each value becomes a 32-byte topic by the
// parameter's type; a value that cannot become one fails with "unsupported indexed type: <kind>".
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/bigint.hpp"
#include "base/bytes.hpp"
#include "base/result.hpp"
#include "bind/bind.hpp"
#include "eth/abi/abi.hpp"
#include "eth/rpc/client.hpp"
#include "eth/rpc/context.hpp"

namespace tallyvane::bind {

/// The length of a filter's log queue and of a watch's queue of logs taken from the node.
inline constexpr std::size_t kEventQueueLength = 128;

/// Options of a filter. Absent options (nullptr): from block 0 to the latest block, no cancellation.
struct FilterOpts {
  std::uint64_t start = 0;           ///< the first block
  std::optional<std::uint64_t> end;  ///< the last block; none: the latest block
  eth::Context context;              ///< bounds the log query
};

/// Options of a watch. Absent options (nullptr): no first block, no cancellation.
struct WatchOpts {
  std::optional<std::uint64_t> start;  ///< the first block, when the node honours it
  eth::Context context;                ///< bounds the subscription request
};

/// A bounded queue between threads. Any number of threads may push and pop.
template <class T>
class Channel {
public:
  /// A queue that holds at most `capacity` values (at least one).
  explicit Channel(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

  [[nodiscard]] std::size_t capacity() const noexcept { return capacity_; }
  [[nodiscard]] std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

  /// Waits for room and appends `value`. False, with `value` left alone, when `stop` is requested
  /// first or the channel is closed.
  bool push(T& value, std::stop_token stop = {}) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait(lock, stop, [&] { return closed_ || items_.size() < capacity_; })) return false;
    if (closed_) return false;
    items_.push_back(std::move(value));
    cv_.notify_all();
    return true;
  }
  /// As `push`, waiting no longer than `timeout`.
  template <class Rep, class Period>
  bool pushFor(T& value, std::chrono::duration<Rep, Period> timeout, std::stop_token stop = {}) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, stop, timeout, [&] { return closed_ || items_.size() < capacity_; })) return false;
    if (closed_) return false;
    items_.push_back(std::move(value));
    cv_.notify_all();
    return true;
  }

  /// Waits for a value; none once the channel is closed and empty.
  std::optional<T> pop() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return closed_ || !items_.empty(); });
    return takeLocked();
  }
  /// As `pop`, waiting no longer than `timeout`.
  template <class Rep, class Period>
  std::optional<T> popFor(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, timeout, [&] { return closed_ || !items_.empty(); });
    return takeLocked();
  }
  /// A value when one is there, without waiting.
  std::optional<T> tryPop() {
    std::lock_guard lock(mutex_);
    return takeLocked();
  }

  /// No more values will come: waiting pushes fail, pops hand out what is left and then none.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    cv_.notify_all();
  }
  [[nodiscard]] bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

private:
  std::optional<T> takeLocked() {
    if (items_.empty()) return std::nullopt;
    std::optional<T> v(std::move(items_.front()));
    items_.pop_front();
    cv_.notify_all();
    return v;
  }

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable_any cv_;
  std::deque<T> items_;
  bool closed_ = false;
};

/// A feed run by a worker thread of the facility: the feeding worker of a filter or the delivery
/// worker of a watch. Its error stream is `Err` once `Done`: the error the worker ended with, or
/// none when it ended normally or was stopped.
class Subscription {
public:
  /// The worker's body: it runs until it returns or `stop` is requested; an error it returns is
  /// the feed's error.
  using Body = std::function<Status(std::stop_token stop)>;
  /// Starts the worker. `onEnd` runs on the worker thread after the body, before `Done` turns true.
  explicit Subscription(Body body, std::function<void()> onEnd = {});
  /// Stops the worker and waits for it.
  ~Subscription();
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;

  /// Sends the stop request and waits until the worker has ended. A second call does nothing.
  void Unsubscribe();
  /// Whether the worker has ended (the error stream is closed).
  [[nodiscard]] bool Done() const;
  /// The error the worker ended with; none while it runs or when it ended without error.
  [[nodiscard]] std::optional<Error> Err() const;
  /// Waits until the worker has ended or `ctx` ends; true when the worker has ended.
  bool Wait(const eth::Context& ctx = {}) const;

private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  bool done_ = false;
  std::optional<Error> err_;
  std::mutex joinMutex_;
  std::jthread worker_;  // last: starts once the rest is ready
};

/// The values of a log's parameters in the event's order: indexed ones from topics 1 onward,
/// non-indexed ones from the data when the log has data (absent otherwise). Decoding errors are
/// the codec's. "event '<name>' not found" when the interface has no such event.
[[nodiscard]] Result<std::vector<std::optional<eth::AbiValue>>> UnpackLog(const BoundContract& contract,
                                                                          std::string_view event, const eth::Log& log);

/// The log query for `event` at the contract's address: topic 0 the event's ID, the next topics
/// the rule lists as topics (block range left unset).
[[nodiscard]] Result<eth::FilterQuery> EventQuery(const BoundContract& contract, std::string_view event,
                                                  const std::vector<std::vector<eth::AbiValue>>& rules);

/// The log query for every event of the contract's interface at its address: topic 0 any of the
/// events' IDs (anonymous events, which have none, are left out). Block range left unset.
[[nodiscard]] Result<eth::FilterQuery> AllEventsQuery(const BoundContract& contract);

/// The logs of a filter: the queue its feeding worker fills and the feed.
struct FilteredLogs {
  std::shared_ptr<Channel<eth::Log>> logs;
  std::shared_ptr<Subscription> sub;
};

/// Runs the log query once (eth_getLogs over the options' range; the node's error unchanged) and
/// starts the feeding worker, which puts the logs in the node's order into a queue of 128 and ends
/// without error after the last one or when stopped.
[[nodiscard]] Result<FilteredLogs> FilterLogs(const std::shared_ptr<BoundContract>& contract, const FilterOpts* opts,
                                              std::string_view event,
                                              const std::vector<std::vector<eth::AbiValue>>& rules);

/// `FilterLogs` of a query made already (`EventQuery`, `AllEventsQuery`); the options' range
/// takes the place of the query's.
[[nodiscard]] Result<FilteredLogs> FilterQueryLogs(const std::shared_ptr<BoundContract>& contract,
                                                   const FilterOpts* opts, eth::FilterQuery query);
/// `WatchLogs` of a query made already.
[[nodiscard]] Result<std::shared_ptr<eth::Subscription>> WatchQueryLogs(const std::shared_ptr<BoundContract>& contract,
                                                                        const WatchOpts* opts, eth::FilterQuery query);

/// Subscribes at the node to new logs of `event` ("notifications not supported" over HTTP; the
/// node's error unchanged).
[[nodiscard]] Result<std::shared_ptr<eth::Subscription>> WatchLogs(
    const std::shared_ptr<BoundContract>& contract, const WatchOpts* opts, std::string_view event,
    const std::vector<std::vector<eth::AbiValue>>& rules);

/// The delivery worker of a watch: takes each log from `node` and hands it to `prepare`, which
/// decodes it and returns the hand-over, a function that tries for a short while to put the record
/// into the sink. The worker ends with the node subscription's error, a decoding error, or without
/// error when stopped or when the sink has been closed; on every way out it ends the node
/// subscription.
enum class Handed { Yes, NotYet, Never };
using Handover = std::function<Handed(std::stop_token)>;
using LogPreparer = std::function<Result<Handover>(const eth::Log&)>;
[[nodiscard]] std::shared_ptr<Subscription> StartDelivery(std::shared_ptr<eth::Subscription> node, LogPreparer prepare);

/// The sink of a watch: a channel of references to records.
template <class Rec>
using Sink = std::shared_ptr<Channel<std::shared_ptr<Rec>>>;
/// A sink that holds up to `capacity` records.
template <class Rec>
[[nodiscard]] Sink<Rec> MakeSink(std::size_t capacity) {
  return std::make_shared<Channel<std::shared_ptr<Rec>>>(capacity);
}

/// Iterator over the logs of a filter, decoded into records of type `Rec`. Used by one thread.
template <class Rec>
class EventIterator {
public:
  EventIterator(std::shared_ptr<BoundContract> handle, std::string name, FilteredLogs feed)
      : contract(std::move(handle)), event(std::move(name)), logs(std::move(feed.logs)), sub(std::move(feed.sub)) {}

  /// Moves to the next log; true when `Event` holds a new record. False after the last log, after
  /// `Close`, and from a failure on (see `Error`).
  bool Next() {
    while (true) {
      if (fail) return false;
      if (done) {
        auto log = logs->tryPop();
        if (!log) return false;
        return decode(std::move(*log));
      }
      if (auto log = logs->pop()) return decode(std::move(*log));
      // The queue is closed and empty: the feed has ended.
      sub->Wait();
      done = true;
      fail = sub->Err();
    }
  }
  /// The failure that ended the iteration, if any.
  [[nodiscard]] std::optional<tallyvane::Error> Error() const { return fail; }
  /// Stops the feed. Never fails.
  Status Close() {
    sub->Unsubscribe();
    return {};
  }

  std::shared_ptr<Rec> Event;  ///< the record of the last successful step

  std::shared_ptr<BoundContract> contract;
  std::string event;
  std::shared_ptr<Channel<eth::Log>> logs;
  std::shared_ptr<Subscription> sub;
  bool done = false;
  std::optional<tallyvane::Error> fail;

private:
  bool decode(eth::Log log) {
    auto rec = std::make_shared<Rec>();
    auto values = UnpackLog(*contract, event, log);
    if (!values) {
      fail = values.error();
      return false;
    }
    if (auto st = Rec::Unpack(*rec, *values); !st) {
      fail = st.error();
      return false;
    }
    rec->Raw = std::move(log);
    Event = std::move(rec);
    return true;
  }
};

/// Filters the past logs of `event` and returns an iterator over them as records `Rec`.
template <class Rec>
[[nodiscard]] Result<std::shared_ptr<EventIterator<Rec>>> FilterEvents(
    const std::shared_ptr<BoundContract>& contract, const FilterOpts* opts, std::string_view event,
    const std::vector<std::vector<eth::AbiValue>>& rules) {
  auto feed = FilterLogs(contract, opts, event, rules);
  if (!feed) return std::unexpected(feed.error());
  return std::make_shared<EventIterator<Rec>>(contract, std::string(event), std::move(*feed));
}

/// Watches new logs of `event` and delivers them as records `Rec` into `sink`, in the order the
/// node sends them. The returned subscription's `Unsubscribe` stops the delivery.
template <class Rec>
[[nodiscard]] Result<std::shared_ptr<Subscription>> WatchEvents(const std::shared_ptr<BoundContract>& contract,
                                                                const WatchOpts* opts, std::string_view event,
                                                                Sink<Rec> sink,
                                                                const std::vector<std::vector<eth::AbiValue>>& rules) {
  if (!sink) return fail("watch " + std::string(event) + ": no sink");
  auto node = WatchLogs(contract, opts, event, rules);
  if (!node) return std::unexpected(node.error());
  std::string name(event);
  auto prepare = [contract, name, sink](const eth::Log& log) -> Result<Handover> {
    auto rec = std::make_shared<Rec>();
    auto values = UnpackLog(*contract, name, log);
    if (!values) return std::unexpected(values.error());
    if (auto st = Rec::Unpack(*rec, *values); !st) return std::unexpected(st.error());
    rec->Raw = log;
    return Handover([sink, rec](std::stop_token stop) mutable {
      if (sink->pushFor(rec, std::chrono::milliseconds(20), stop)) return Handed::Yes;
      return sink->closed() ? Handed::Never : Handed::NotYet;
    });
  };
  return StartDelivery(std::move(*node), std::move(prepare));
}

}  // namespace tallyvane::bind

// Event filters and watchers of the contract-binding facility.
#include "bind/events.hpp"

#include <exception>

#include "eth/hex.hpp"

namespace tallyvane::bind {

// --- Subscription ---------------------------------------------------------------------------------

Subscription::Subscription(Body body, std::function<void()> onEnd)
    : worker_([this, body = std::move(body), onEnd = std::move(onEnd)](std::stop_token stop) {
        Status st;
        try {
          // An exception leaving a thread's function would terminate the process, so a thrown
          // std::exception is turned into an error that Err() can report like one the body
          // returned.
          st = body(stop);
        } catch (const std::exception& e) {
          st = fail(std::string("event worker: ") + e.what());
        }
        // This runs before done_ is set, so whoever sees Done() or returns from Wait() with true
        // can rely on the end action having finished, such as the closing of a filter's queue.
        if (onEnd) onEnd();
        {
          std::lock_guard lock(mutex_);
          // The error and the flag change under one lock, so a reader that has seen Done() gets
          // the final value from Err().
          if (!st) err_ = st.error();
          done_ = true;
        }
        cv_.notify_all();
      }) {}

Subscription::~Subscription() { Unsubscribe(); }

void Subscription::Unsubscribe() {
  // A separate mutex guards the join: the worker needs mutex_ to publish its result, so joining
  // while holding that one would deadlock. A second caller waits here until the first has joined,
  // then finds the thread no longer joinable.
  std::lock_guard lock(joinMutex_);
  if (!worker_.joinable()) return;
  worker_.request_stop();
  worker_.join();
}

bool Subscription::Done() const {
  std::lock_guard lock(mutex_);
  return done_;
}

std::optional<Error> Subscription::Err() const {
  std::lock_guard lock(mutex_);
  return err_;
}

bool Subscription::Wait(const eth::Context& ctx) const {
  std::unique_lock lock(mutex_);
  while (!done_) {
    if (ctx.done()) return false;
    // The end of ctx does not signal cv_, so the wait is cut into slices of 20 ms and ctx is
    // looked at between them. Since done_ is tested first, a worker that has ended gives true even
    // when ctx has ended too.
    cv_.wait_for(lock, std::chrono::milliseconds(20));
  }
  return true;
}

// --- Queries and decoding ---------------------------------------------------------------------

namespace {

// A successful result never holds null, so callers dereference it unchecked.
Result<const eth::AbiEvent*> findEvent(const BoundContract& contract, std::string_view event) {
  const eth::AbiEvent* ev = contract.abi().event(event);
  if (ev == nullptr) return fail("event '" + std::string(event) + "' not found");
  return ev;
}

}  // namespace

Result<std::vector<std::optional<eth::AbiValue>>> UnpackLog(const BoundContract& contract, std::string_view event,
                                                            const eth::Log& log) {
  auto ev = findEvent(contract, event);
  if (!ev) return std::unexpected(ev.error());
  const eth::AbiEvent& e = **ev;

  std::span<const eth::Hash32> topics(log.topics);
  if (!e.anonymous) {
    // A log of another event must not pass for this one.
    if (topics.empty()) return fail("abi: log of " + e.name + " has no topics");
    if (topics.front() != e.topic()) return fail("abi: event signature mismatch: log is not an event " + e.name);
    // What is left are the indexed parameters' topics alone. An anonymous event has no ID in
    // front, so its topics are used from the first one on.
    topics = topics.subspan(1);
  }
  auto indexed = e.decodeTopics(topics);
  if (!indexed) return std::unexpected(indexed.error());
  // A log without data leaves the non-indexed parameters unset.
  std::optional<eth::AbiList> plain;
  if (!log.data.empty()) {
    auto d = e.decodeData(log.data);
    if (!d) return std::unexpected(d.error());
    plain = std::move(*d);
  }

  std::vector<std::optional<eth::AbiValue>> out;
  out.reserve(e.inputs.size());
  // The two decoded lists are merged back into declaration order, each with its own cursor. For
  // inputs a (indexed), b (plain), c (indexed), the output takes indexed[0], plain[0], indexed[1].
  // The cursors are not checked against the list sizes, so this relies on the decoders returning
  // one value per parameter of their kind.
  std::size_t i = 0;
  std::size_t d = 0;
  for (const auto& in : e.inputs) {
    if (in.indexed) {
      out.emplace_back(std::move((*indexed)[i++]));
    } else if (plain) {
      out.emplace_back(std::move((*plain)[d++]));
    } else {
      out.emplace_back(std::nullopt);
    }
  }
  return out;
}

Result<eth::FilterQuery> EventQuery(const BoundContract& contract, std::string_view event,
                                    const std::vector<std::vector<eth::AbiValue>>& rules) {
  auto ev = findEvent(contract, event);
  if (!ev) return std::unexpected(ev.error());
  const eth::AbiEvent& e = **ev;

  // Rule list i belongs to the i-th indexed parameter, not the i-th input: with a indexed, b plain
  // and c indexed, rules[1] applies to c.
  std::vector<const eth::AbiArgument*> indexed;
  for (const auto& in : e.inputs)
    if (in.indexed) indexed.push_back(&in);
  // Fewer lists than indexed parameters are fine and leave the later ones unrestricted; more would
  // read past the end of indexed below.
  if (rules.size() > indexed.size())
    return fail("abi: " + std::to_string(rules.size()) + " rule lists for " + std::to_string(indexed.size()) +
                " indexed parameters of " + e.name);

  eth::FilterQuery q;
  q.addresses.push_back(contract.address());
  // Without an ID, an anonymous event's first rule list takes topic position 0.
  if (!e.anonymous) q.topics.push_back({e.topic()});
  for (std::size_t i = 0; i < rules.size(); ++i) {
    std::vector<eth::Hash32> position;
    position.reserve(rules[i].size());
    for (const eth::AbiValue& v : rules[i]) {
      // A list never makes a topic, whatever the parameter's type.
      if (v.list() != nullptr) return fail("unsupported indexed type: " + v.kindName());
      auto t = eth::abiTopic(indexed[i]->type, v);
      if (!t) return std::unexpected(t.error());
      position.push_back(*t);
    }
    // An empty list is still pushed, to keep later lists at their position: rules {{}, {id}} give
    // the topics [event ID], [], [id].
    q.topics.push_back(std::move(position));
  }
  return q;
}

Result<eth::FilterQuery> AllEventsQuery(const BoundContract& contract) {
  eth::FilterQuery q;
  q.addresses.push_back(contract.address());
  std::vector<eth::Hash32> ids;
  for (const eth::AbiEvent& e : contract.abi().events())
    if (!e.anonymous) ids.push_back(e.topic());
  // An empty topic position matches anything, so going on without IDs would select every log at
  // the address.
  if (ids.empty()) return fail("the contract's interface has no event with an ID");
  q.topics.push_back(std::move(ids));
  return q;
}

Result<FilteredLogs> FilterLogs(const std::shared_ptr<BoundContract>& contract, const FilterOpts* opts,
                                std::string_view event, const std::vector<std::vector<eth::AbiValue>>& rules) {
  auto q = EventQuery(*contract, event, rules);
  if (!q) return std::unexpected(q.error());
  return FilterQueryLogs(contract, opts, std::move(*q));
}

Result<FilteredLogs> FilterQueryLogs(const std::shared_ptr<BoundContract>& contract, const FilterOpts* opts,
                                     eth::FilterQuery query) {
  auto q = std::optional<eth::FilterQuery>(std::move(query));
  // Both ends are overwritten even without options, so a range already set in the query has no
  // effect here.
  q->fromBlock = opts != nullptr ? opts->start : 0;
  q->toBlock = opts != nullptr ? opts->end : std::nullopt;
  if (!contract->filterer()) return fail("no filterer for the contract");
  const eth::Context ctx = opts != nullptr ? opts->context : eth::Context();
  // The query runs on the caller's thread before any worker exists, so its failure is returned
  // directly and not through the subscription's Err().
  auto found = contract->filterer()->filterLogs(ctx, *q);
  if (!found) return std::unexpected(found.error());

  auto logs = std::make_shared<Channel<eth::Log>>(kEventQueueLength);
  auto feed = [logs, all = std::move(*found)](std::stop_token stop) mutable -> Status {
    for (auto& log : all) {
      // A push fails on a stop request or a closed queue; either way the feed ends without error
      // and the remaining logs are dropped.
      if (!logs->push(log, stop)) break;
    }
    return {};
  };
  // Closing the queue on every way out is what wakes a reader blocked in pop(); without it
  // EventIterator::Next would hang after the last log.
  auto sub = std::make_shared<Subscription>(std::move(feed), [logs] { logs->close(); });
  return FilteredLogs{std::move(logs), std::move(sub)};
}

Result<std::shared_ptr<eth::Subscription>> WatchLogs(const std::shared_ptr<BoundContract>& contract,
                                                     const WatchOpts* opts, std::string_view event,
                                                     const std::vector<std::vector<eth::AbiValue>>& rules) {
  auto q = EventQuery(*contract, event, rules);
  if (!q) return std::unexpected(q.error());
  return WatchQueryLogs(contract, opts, std::move(*q));
}

Result<std::shared_ptr<eth::Subscription>> WatchQueryLogs(const std::shared_ptr<BoundContract>& contract,
                                                          const WatchOpts* opts, eth::FilterQuery query) {
  // Unlike a filter, a watch without a start keeps the query's own first block.
  if (opts != nullptr && opts->start) query.fromBlock = opts->start;
  if (!contract->filterer()) return fail("no filterer for the contract");
  const eth::Context ctx = opts != nullptr ? opts->context : eth::Context();
  return contract->filterer()->subscribeFilterLogs(ctx, query);
}

// --- Delivery ---------------------------------------------------------------------------------

std::shared_ptr<Subscription> StartDelivery(std::shared_ptr<eth::Subscription> node, LogPreparer prepare) {
  auto body = [node, prepare = std::move(prepare)](std::stop_token stop) -> Status {
    // The stop request also ends a wait for the node.
    const eth::Context stopCtx = eth::Context().withCancel();
    // If the stop was requested before this point, the callback runs at once, so the request is
    // not missed.
    std::stop_callback onStop(stop, [stopCtx] { stopCtx.cancel(); });
    // A context that has already ended: asks the node subscription without waiting.
    const eth::Context now = eth::Context().withDeadline(eth::Context::Clock::time_point::min());
    // Logs taken from the node while the sink was full.
    std::deque<eth::Log> waiting;

    while (true) {
      eth::Log log;
      // Parked logs go before fresh ones, which keeps the node's order.
      if (!waiting.empty()) {
        log = std::move(waiting.front());
        waiting.pop_front();
      } else {
        auto next = node->nextLog(stopCtx);
        // A stop makes nextLog fail as well, so it is checked first to keep a requested end from
        // being reported as an error.
        if (stop.stop_requested()) return {};
        if (!next) return std::unexpected(next.error());
        log = std::move(*next);
      }

      // Each log is decoded once; the retries below reuse the same hand-over and its record.
      auto handover = prepare(log);
      if (!handover) return std::unexpected(handover.error());

      // Wait for the sink; meanwhile watch the node subscription for its end.
      while (true) {
        const Handed handed = (*handover)(stop);
        if (handed == Handed::Yes) break;
        if (handed == Handed::Never || stop.stop_requested()) return {};
        // With 128 logs parked, besides the one in hand, nothing more is read from the node until
        // the sink takes a record. The loop does not spin, because the hand-over made by
        // WatchEvents itself waits up to 20 ms per try.
        if (waiting.size() >= kEventQueueLength) continue;
        auto more = node->next(now);
        if (more) {
          auto parsed = eth::parseLog(*more);
          if (!parsed) return std::unexpected(parsed.error());
          waiting.push_back(std::move(*parsed));
        } else if (more.error() != eth::errDeadlineExceeded) {
          // An exceeded deadline only means that nothing was ready. Any other error ends the
          // delivery at once, and logs not yet handed over are dropped.
          return std::unexpected(more.error());
        }
      }
    }
  };
  return std::make_shared<Subscription>(std::move(body), [node] { node->unsubscribe(); });
}

}  // namespace tallyvane::bind

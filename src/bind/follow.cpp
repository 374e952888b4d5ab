// Following a contract's logs across dropped connections.
#include "bind/follow.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "bind/events.hpp"

namespace tallyvane::bind {

namespace {

/// Logs known by block hash and index, kept for the recent blocks only.
class SeenLogs {
public:
  /// True when the log is new (and remembers it).
  bool add(const eth::Log& log) {
    if (!keys_.insert(key(log)).second) return false;
    byBlock_.emplace(log.blockNumber, key(log));
    // Older blocks are not asked for again: forget them once there are many.
    if (keys_.size() > kKept) {
      const std::uint64_t newest = byBlock_.rbegin()->first;
      while (!byBlock_.empty() && byBlock_.begin()->first + kDepth < newest) {
        keys_.erase(byBlock_.begin()->second);
        byBlock_.erase(byBlock_.begin());
      }
    }
    return true;
  }
  /// True when the log was known (and forgets it).
  bool remove(const eth::Log& log) {
    const auto k = key(log);
    if (keys_.erase(k) == 0) return false;
    for (auto it = byBlock_.lower_bound(log.blockNumber); it != byBlock_.end() && it->first == log.blockNumber; ++it) {
      if (it->second == k) {
        byBlock_.erase(it);
        break;
      }
    }
    return true;
  }

private:
  using Key = std::pair<eth::Hash32, std::uint64_t>;
  static Key key(const eth::Log& log) { return {log.blockHash, log.logIndex}; }
  static constexpr std::size_t kKept = 4096;
  static constexpr std::uint64_t kDepth = 256;
  std::set<Key> keys_;
  std::multimap<std::uint64_t, Key> byBlock_;
};

class Follower {
public:
  Follower(const eth::FilterQuery& query, const FollowOpts& opts, const FollowHooks& hooks, const eth::Context& stop)
      : query_(query), opts_(opts), hooks_(hooks), stop_(stop), range_(std::max<std::uint64_t>(opts.rangeBlocks, 1)) {}

  /// Hands out `log` unless it was handed out already.
  void deliver(const BoundContract& contract, const eth::Log& log) {
    if (log.removed) {
      if (seen_.remove(log) && hooks_.log) hooks_.log(contract, log);
      return;
    }
    if (!seen_.add(log)) return;
    lastBlock_ = std::max(lastBlock_.value_or(0), log.blockNumber);
    if (hooks_.log) hooks_.log(contract, log);
  }

  void note(const std::string& text) const {
    if (hooks_.note) hooks_.note(text);
  }

  /// The logs of blocks `from` to `to`, in ranges. An error is the node's; a range the node
  /// refuses is asked again in halves down to single blocks.
  Status catchUp(const std::shared_ptr<BoundContract>& contract, std::uint64_t from, std::uint64_t to) {
    for (std::uint64_t start = from; start <= to;) {
      if (stop_.done()) return {};
      const std::uint64_t end = std::min(to, start + (range_ - 1));
      FilterOpts opts;
      opts.start = start;
      opts.end = end;
      opts.context = stop_;
      auto feed = FilterQueryLogs(contract, &opts, query_);
      if (!feed) {
        if (stop_.done()) return {};
        // Still connected: the node may refuse the range as too large.
        if (range_ > 1 && contract->filterer()->blockNumber(stop_)) {
          range_ = std::max<std::uint64_t>(range_ / 2, 1);
          continue;
        }
        return std::unexpected(feed.error());
      }
      while (auto log = feed->logs->pop()) deliver(*contract, *log);
      feed->sub->Unsubscribe();
      lastBlock_ = std::max(lastBlock_.value_or(0), end);
      if (end == to) break;
      start = end + 1;
    }
    return {};
  }

  Status run(const ContractDialer& dial, std::shared_ptr<BoundContract> contract) {
    std::optional<std::uint64_t> from = opts_.fromBlock;
    bool connectedBefore = false;
    while (!stop_.done()) {
      if (!contract) {
        auto made = dial();
        if (!made) {
          note("cannot connect to the node: " + made.error().message() + "; trying again");
          stop_.sleepFor(opts_.retryDelay);
          continue;
        }
        contract = std::move(*made);
      }
      // The subscription first: what comes while the past logs are read waits in its queue.
      auto sub = WatchQueryLogs(contract, nullptr, query_);
      const bool polling = !sub && sub.error() == eth::errNotificationsNotSupported;
      if (!sub && !polling) {
        if (stop_.done()) break;
        note("cannot follow the node's logs: " + sub.error().message() + "; connecting again");
        contract.reset();
        stop_.sleepFor(opts_.retryDelay);
        continue;
      }
      auto head = contract->filterer()->blockNumber(stop_);
      if (!head) {
        if (stop_.done()) break;
        note("cannot read the node's latest block: " + head.error().message() + "; connecting again");
        if (sub) (*sub)->unsubscribe();
        contract.reset();
        stop_.sleepFor(opts_.retryDelay);
        continue;
      }
      if (!from) {
        // From now on: nothing to catch up, the latest block counts as seen.
        from = *head + 1;
        lastBlock_ = *head;
      }
      if (*from > *head + 1 && !connectedBefore) {
        if (sub) (*sub)->unsubscribe();
        return fail("block " + std::to_string(*from) + " is beyond the chain's latest block, " + std::to_string(*head));
      }
      if (connectedBefore) {
        note("connected again; resuming from block " + std::to_string(*from));
      } else if (hooks_.started) {
        hooks_.started(*from);
      }
      connectedBefore = true;
      if (*from <= *head) {
        if (auto st = catchUp(contract, *from, *head); !st) {
          if (stop_.done()) break;
          note("cannot read the past logs: " + st.error().message() + "; connecting again");
          if (sub) (*sub)->unsubscribe();
          contract.reset();
          stop_.sleepFor(opts_.retryDelay);
          continue;
        }
      }
      Status ended = polling ? poll(contract, *head) : follow(*contract, **sub);
      if (sub) (*sub)->unsubscribe();
      if (stop_.done()) break;
      // Resume from the last block seen, itself included: a log of it seen already is known.
      from = lastBlock_.value_or(*from);
      note("the connection to the node was lost (" + (ended ? std::string("closed") : ended.error().message()) +
           "); connecting again");
      contract.reset();
      stop_.sleepFor(opts_.retryDelay);
    }
    return {};
  }

private:
  /// The subscription's logs until it fails or the follower is stopped.
  Status follow(const BoundContract& contract, eth::Subscription& sub) {
    while (!stop_.done()) {
      auto log = sub.nextLog(stop_);
      if (!log) {
        if (stop_.done()) return {};
        return std::unexpected(log.error());
      }
      deliver(contract, *log);
    }
    return {};
  }

  /// New blocks' logs, asked for at every poll, until a request fails or the follower is stopped.
  Status poll(const std::shared_ptr<BoundContract>& contract, std::uint64_t done) {
    while (!stop_.sleepFor(opts_.pollInterval)) {
      auto head = contract->filterer()->blockNumber(stop_);
      if (!head) return stop_.done() ? Status{} : std::unexpected(head.error());
      if (*head <= done) continue;
      if (auto st = catchUp(contract, done + 1, *head); !st) return st;
      done = *head;
    }
    return {};
  }

  const eth::FilterQuery& query_;
  const FollowOpts& opts_;
  const FollowHooks& hooks_;
  const eth::Context& stop_;
  std::uint64_t range_;
  SeenLogs seen_;
  std::optional<std::uint64_t> lastBlock_;
};

}  // namespace

Status FollowLogs(const ContractDialer& dial, std::shared_ptr<BoundContract> first, const eth::FilterQuery& query,
                  const FollowOpts& opts, const FollowHooks& hooks, const eth::Context& stop) {
  Follower follower(query, opts, hooks, stop);
  return follower.run(dial, std::move(first));
}

}  // namespace tallyvane::bind

// Cancellation contexts: a deadline and a cancel flag that bound how long an operation waits.
//
//   Context ctx = Context::background().withTimeout(std::chrono::seconds(180));
//   auto r = client->call(ctx, "eth_blockNumber");   // fails with errDeadlineExceeded after 180 s
//
// Contexts are cheap handles on shared state: copies observe the same cancellation. A derived
// context (withCancel/withDeadline/withTimeout) ends when its parent ends, or earlier.
// All operations are thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "base/bigint.hpp"
#include "base/bytes.hpp"
#include "base/result.hpp"

namespace tallyvane::eth {

/// The error of a context that was cancelled.
inline const Error errContextCanceled{"context canceled"};
/// The error of a context whose deadline has passed.
inline const Error errDeadlineExceeded{"context deadline exceeded"};

class Context {
public:
  using Clock = std::chrono::steady_clock;

  /// The background context: never cancelled, no deadline.
  Context() = default;
  static Context background() { return Context(); }

  /// A child that can be cancelled on its own with `cancel()`.
  [[nodiscard]] Context withCancel() const { return Context(std::make_shared<State>(state_, std::nullopt)); }
  /// A child that also ends at `deadline` (the earlier of its own and the parent's counts).
  [[nodiscard]] Context withDeadline(Clock::time_point deadline) const {
    return Context(std::make_shared<State>(state_, deadline));
  }
  [[nodiscard]] Context withTimeout(Clock::duration timeout) const { return withDeadline(Clock::now() + timeout); }

  /// Cancels this context and everything derived from it. Does nothing on the background context.
  void cancel() const {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->cancelled = true;
    }
    state_->cv.notify_all();
  }

  /// The earliest deadline along the chain, if any.
  [[nodiscard]] std::optional<Clock::time_point> deadline() const {
    std::optional<Clock::time_point> best;
    for (const State* s = state_.get(); s != nullptr; s = s->parent.get()) {
      if (s->deadline && (!best || *s->deadline < *best)) best = s->deadline;
    }
    return best;
  }

  /// Why the context has ended, or success while it is still running.
  [[nodiscard]] Status err() const {
    for (const State* s = state_.get(); s != nullptr; s = s->parent.get()) {
      if (s->cancelled.load()) return fail(errContextCanceled);
    }
    if (auto d = deadline(); d && Clock::now() >= *d) return fail(errDeadlineExceeded);
    return {};
  }

  [[nodiscard]] bool done() const { return !err().has_value(); }

  /// Blocks for `d` or until the context ends, whichever is first; true when the context ended.
  bool sleepFor(Clock::duration d) const {
    const auto until = Clock::now() + d;
    while (true) {
      if (done()) return true;
      const auto now = Clock::now();
      if (now >= until) return false;
      auto slice = std::min<Clock::duration>(until - now, std::chrono::milliseconds(20));
      if (auto dl = deadline())
        slice = std::min<Clock::duration>(slice, std::max<Clock::duration>(*dl - now, Clock::duration(0)));
      if (state_) {
        std::unique_lock lock(state_->mutex);
        state_->cv.wait_for(lock, slice, [&] { return state_->cancelled.load(); });
      } else {
        std::this_thread::sleep_for(slice);
      }
    }
  }

private:
  struct State {
    State(std::shared_ptr<State> p, std::optional<Clock::time_point> d) : parent(std::move(p)), deadline(d) {}
    std::shared_ptr<State> parent;
    std::optional<Clock::time_point> deadline;
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    std::condition_variable cv;
  };
  explicit Context(std::shared_ptr<State> s) : state_(std::move(s)) {}

  std::shared_ptr<State> state_;
};

}  // namespace tallyvane::eth

// The JSON-RPC transport over a message stream (WebSocket, IPC): answers are matched to their
// waiting callers by id on the reader thread, notifications go to their subscription's queue.
#include <chrono>
#include <map>
#include <unordered_map>

#include "base/text.hpp"
#include "eth/rpc/transport.hpp"

namespace tallyvane::eth::detail {

// Once `end` is set, new values are dropped. With kMaxQueued values waiting, the next one is
// dropped too and ends the subscription, while those already queued stay. StreamTransport calls
// this with its mutex_ held, so the lock order is that mutex first, then this one.
void SubscriptionState::push(Json value) {
  {
    std::lock_guard lock(mutex);
    if (end) return;
    if (queue.size() >= kMaxQueued) {
      end = Error("subscription queue overflow");
    } else {
      queue.push_back(std::move(value));
    }
  }
  cv.notify_all();
}

// The first reason wins: an overflow is not replaced by a later connection close.
void SubscriptionState::finish(const Error& why) {
  {
    std::lock_guard lock(mutex);
    if (!end) end = why;
  }
  cv.notify_all();
}

Status Transport::attach(const std::string&, const std::shared_ptr<SubscriptionState>&) {
  return fail(errNotificationsNotSupported);
}
void Transport::detach(const std::string&) {}

// Clearing the queue matters as much as failing it: a write handler that arrives later no longer
// finds its item, so no promise is set twice, which would throw.
void failQueued(OutgoingQueue& queue, const Error& why) {
  for (auto& item : queue) item->done.set_value(fail(why));
  queue.clear();
}

// Returns whether the caller should start the next write. With [A, B] queued, A's success leaves
// [B] and gives true; B's then gives false. An item no longer at the front was already settled by
// failQueued and is left alone.
bool settleWrite(OutgoingQueue& queue, const std::shared_ptr<Outgoing>& item,
                 const std::optional<std::string>& failure) {
  if (queue.empty() || queue.front() != item) return false;
  queue.pop_front();
  if (failure) {
    item->done.set_value(fail(*failure));
    // A failed write may have sent half a message, so nothing queued behind it can follow on the
    // same stream.
    failQueued(queue, Error(*failure));
    return false;
  }
  item->done.set_value(Status{});
  return !queue.empty();
}

// Waits for the write, not for the answer. If the context ends first, the item stays in the queue
// and may still be sent.
Status sendQueued(const Context& ctx, std::string message, const std::atomic<bool>& stopped,
                  const std::function<void(std::shared_ptr<Outgoing>)>& enqueue) {
  auto item = std::make_shared<Outgoing>();
  item->data = std::move(message);
  auto done = item->done.get_future();
  enqueue(std::move(item));
  while (done.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    if (auto e = ctx.err(); !e) return fail(e.error());
    // An item handed to a loop that has already ended is never settled, so the flag is polled as
    // well as the future.
    if (stopped.load()) return fail("connection closed");
  }
  return done.get();
}

// Cuts the stream into complete top-level objects and arrays by counting brackets outside strings;
// parseAnswer judges the JSON itself. Feeding `{"a":1}`, a newline and `{"b"` returns the first 7
// bytes, moves start to 8 and keeps the 4 bytes `{"b"` with scanned_ at 4, so the next call
// resumes there without rescanning.
std::vector<std::string> JsonSplitter::feed(std::string_view bytes) {
  std::vector<std::string> out;
  buffer_.append(bytes);
  std::size_t start = 0;
  std::size_t i = scanned_;
  for (; i < buffer_.size() && !bad_; ++i) {
    const char c = buffer_[i];
    if (depth_ == 0) {
      if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
        if (i == start) ++start;
        continue;
      }
      // A top-level number, string or word cannot start a message. bad_ stays set, and later calls
      // return nothing.
      if (c != '{' && c != '[') {
        bad_ = true;
        break;
      }
      start = i;
      depth_ = 1;
      continue;
    }
    if (inString_) {
      // In `"\"}"` the escaped quote does not end the string, so the brace after it is not
      // counted.
      if (escape_)
        escape_ = false;
      else if (c == '\\')
        escape_ = true;
      else if (c == '"')
        inString_ = false;
      continue;
    }
    if (c == '"')
      inString_ = true;
    else if (c == '{' || c == '[')
      ++depth_;
    else if (c == '}' || c == ']') {
      if (--depth_ == 0) {
        out.push_back(buffer_.substr(start, i + 1 - start));
        start = i + 1;
      }
    }
  }
  buffer_.erase(0, start);
  scanned_ = i - start;
  return out;
}

namespace {

class StreamTransport final : public Transport, public std::enable_shared_from_this<StreamTransport> {
public:
  explicit StreamTransport(std::unique_ptr<StreamConnection> conn) : conn_(std::move(conn)) {}

  void start() {
    conn_->start([this](std::string&& m) { onMessage(std::move(m)); }, [this](const Error& e) { onClose(e); });
  }

  ~StreamTransport() override {
    // Must come before the lock: an IpcConnection joins its reader here, and that thread may be
    // waiting for mutex_ in onMessage.
    conn_->close();
    std::lock_guard lock(mutex_);
    for (auto& [id, sub] : subs_) sub->finish(Error("connection closed"));
  }

  [[nodiscard]] bool notifications() const override { return true; }

  // Registers a waiter under the request's ids, sends, then sleeps until the reader thread has
  // routed every answer. A batch returns its answers in order of arrival, not of request. Ids must
  // be unique among waiting calls, as pending_ keeps one waiter per id.
  Result<Json> exchange(const Context& ctx, const Json& request, int* /*httpStatus*/) override {
    auto waiter = std::make_shared<Waiter>();
    std::vector<std::string> ids;
    if (request.is_array()) {
      // The id's JSON text is the key, which keeps 1 and "1" apart.
      for (const auto& r : request) ids.push_back(r.at("id").dump());
      waiter->batch = true;
    } else {
      ids.push_back(request.at("id").dump());
    }
    waiter->expected = ids.size();
    {
      std::lock_guard lock(mutex_);
      if (closed_) return fail(*closed_);
      waiter->seq = ++seq_;
      // Registered before sending, because the answer can arrive before send() returns.
      for (const auto& id : ids) pending_[id] = waiter;
      order_[waiter->seq] = waiter;
    }
    // Takes mutex_ itself, so each caller must have released it first.
    auto forget = [&] {
      std::lock_guard lock(mutex_);
      for (const auto& id : ids) pending_.erase(id);
      order_.erase(waiter->seq);
    };
    roundTrips.fetch_add(1);
    if (auto s = conn_->send(ctx, request.dump()); !s) {
      forget();
      return fail(s.error());
    }
    std::unique_lock lock(mutex_);
    while (true) {
      // A refusal is returned as the node's own error object, not as a failed Result.
      if (waiter->refusal) {
        lock.unlock();
        forget();
        return *waiter->refusal;
      }
      // Checked before closed_, so a complete set of answers counts even if the connection has
      // just ended.
      if (waiter->answers.size() == waiter->expected) break;
      if (closed_) {
        Error e = *closed_;
        lock.unlock();
        forget();
        return fail(e);
      }
      if (auto e = ctx.err(); !e) {
        lock.unlock();
        forget();
        return fail(e.error());
      }
      // Nothing signals cv when the context ends, so the wait wakes every 20 ms to check it.
      auto slice = std::chrono::milliseconds(20);
      waiter->cv.wait_for(lock, slice);
    }
    lock.unlock();
    forget();
    if (!request.is_array()) return waiter->answers.front();
    Json all = Json::array();
    for (auto& a : waiter->answers) all.push_back(std::move(a));
    return all;
  }

  Status attach(const std::string& id, const std::shared_ptr<SubscriptionState>& state) override {
    std::lock_guard lock(mutex_);
    if (closed_) return fail(*closed_);
    subs_[id] = state;
    // Notifications can arrive before the caller attaches their id. They are replayed under
    // mutex_, so no newer one can overtake them.
    if (auto it = orphans_.find(id); it != orphans_.end()) {
      for (auto& n : it->second) state->push(std::move(n));
      orphans_.erase(it);
    }
    return {};
  }

  void detach(const std::string& id) override {
    std::lock_guard lock(mutex_);
    subs_.erase(id);
  }

private:
  // One exchange in progress, shared by its caller and the reader thread; its changing fields are
  // guarded by mutex_.
  struct Waiter {
    std::condition_variable cv;
    std::size_t expected = 0;
    bool batch = false;
    std::uint64_t seq = 0;
    std::vector<Json> answers;
    std::optional<Json> refusal;
  };

  // Needs mutex_ held. Sorts a message into notification, error without an id, or answer.
  void route(Json&& msg) {
    if (!msg.is_object()) return;
    auto method = msg.find("method");
    if (method != msg.end() && method->is_string() && !msg.contains("id")) {
      // A notification: {"method":"eth_subscription","params":{"subscription":ID,"result":...}}
      auto params = msg.find("params");
      if (params == msg.end() || !params->is_object()) return;
      auto sid = params->find("subscription");
      if (sid == params->end() || !sid->is_string()) return;
      Json result = params->contains("result") ? (*params)["result"] : Json(nullptr);
      const std::string key = sid->get<std::string>();
      if (auto it = subs_.find(key); it != subs_.end()) {
        it->second->push(std::move(result));
      } else {
        auto& list = orphans_[key];
        if (orphans_.size() <= 64 && list.size() < 1000) list.push_back(std::move(result));
      }
      return;
    }
    auto id = msg.find("id");
    if (id == msg.end() || id->is_null()) {
      // An error without an id answers a request the node could not read, here a batch it refuses:
      // it goes to the oldest waiting batch not refused yet (or the oldest request).
      std::shared_ptr<Waiter> target;
      // order_ runs from the oldest seq up: with a single request at 4 and a batch at 5 waiting,
      // the batch is chosen.
      for (auto& [seq, w] : order_) {
        if (w->batch && !w->refusal) {
          target = w;
          break;
        }
      }
      if (!target && !order_.empty()) target = order_.begin()->second;
      if (target && !target->refusal) {
        target->refusal = std::move(msg);
        target->cv.notify_all();
      }
      return;
    }
    auto it = pending_.find(id->dump());
    if (it == pending_.end()) return;  // an answer nobody waits for (e.g. after a time-out)
    auto w = it->second;
    // Erasing the id means a repeated answer is ignored and cannot count twice towards `expected`.
    pending_.erase(it);
    w->answers.push_back(std::move(msg));
    w->cv.notify_all();
  }

  void onMessage(std::string&& text) {
    // Too large, too deep or not JSON: a node sending that cannot be trusted with the rest.
    auto parsed = parseAnswer(text);
    if (!parsed) {
      onClose(parsed.error());
      return;
    }
    Json msg = std::move(*parsed);
    std::lock_guard lock(mutex_);
    if (msg.is_array()) {
      // Elements are routed one by one, so a batch is matched by its ids and not by the array it
      // came in.
      for (auto& m : msg) route(std::move(m));
    } else {
      route(std::move(msg));
    }
  }

  // Keeps the first reason and wakes the waiters, which read closed_ for themselves; later
  // exchange and attach calls fail with it too.
  void onClose(const Error& why) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = why;
    for (auto& [seq, w] : order_) w->cv.notify_all();
    for (auto& [id, sub] : subs_) sub->finish(why);
  }

  std::unique_ptr<StreamConnection> conn_;
  std::mutex mutex_;
  std::uint64_t seq_ = 0;
  std::unordered_map<std::string, std::shared_ptr<Waiter>> pending_;
  // Sorted by seq for errors that carry no id and so cannot be looked up in pending_.
  std::map<std::uint64_t, std::shared_ptr<Waiter>> order_;
  std::unordered_map<std::string, std::shared_ptr<SubscriptionState>> subs_;
  std::unordered_map<std::string, std::vector<Json>> orphans_;
  std::optional<Error> closed_;
};

}  // namespace

// Takes a connection that is dialled but not started; reading begins here, once the transport is
// fully built.
std::shared_ptr<Transport> makeStreamTransport(std::unique_ptr<StreamConnection> conn) {
  auto t = std::make_shared<StreamTransport>(std::move(conn));
  t->start();
  return t;
}

}  // namespace tallyvane::eth::detail

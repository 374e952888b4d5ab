// HTTP(S) through libcurl: the plain HTTP client and the JSON-RPC transport over it.
#include <curl/curl.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "eth/http.hpp"
#include "eth/rpc_transport.hpp"
#include "eth/text.hpp"

namespace tallyvane::eth {

namespace {

// An answer is refused as soon as it grows beyond what any real one needs.
constexpr std::size_t kMaxBody = kMaxAnswerBytes;

// libcurl wants its global set-up done once, before handles are made; call_once holds back other
// threads until it is complete.
void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The state of one transfer, shared by the three callbacks below through their user pointer. It
// lives on the stack of `perform`, which sets those pointers anew for each request.
struct Exchange {
  std::string body;
  std::string statusLine;
  const Context* ctx = nullptr;
  bool tooLarge = false;
};

// Called for each chunk as it arrives. Returning anything but the chunk's length makes libcurl
// abort with a write error; `tooLarge` lets `perform` name the real cause. A body of exactly
// kMaxBody bytes still passes.
std::size_t onBody(char* data, std::size_t size, std::size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const std::size_t len = size * n;
  if (ex->body.size() + len > kMaxBody) {
    ex->tooLarge = true;
    return 0;
  }
  ex->body.append(data, len);
  return len;
}

// Called once per header line; `data` is not null-terminated, hence the explicit length. Lines
// other than status lines are ignored, but their length must still be returned or the transfer is
// aborted.
std::size_t onHeader(char* data, std::size_t size, std::size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const std::size_t len = size * n;
  std::string_view line(data, len);
  if (line.starts_with("HTTP/")) {
    // "HTTP/1.1 200 OK\r\n" -> "200 OK" (the last status line wins, after 100-continue).
    auto sp = line.find(' ');
    std::string_view rest = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
    while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n')) rest.remove_suffix(1);
    ex->statusLine = std::string(rest);
    // A new status line starts a new response, so nothing of an earlier one may stay in the body.
    ex->body.clear();
  }
  return len;
}

// libcurl calls this regularly, also while no data moves, and a non-zero answer aborts the
// transfer. That is how a cancelled context ends a request that is waiting for the node.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* ex = static_cast<Exchange*>(user);
  return ex->ctx != nullptr && ex->ctx->done() ? 1 : 0;
}

bool schemeOk(const std::string& url) {
  const std::string lowered = lowerScheme(url);
  return lowered.starts_with("http://") || lowered.starts_with("https://");
}

std::string schemeOf(const std::string& url) {
  auto p = url.find("://");
  return p == std::string::npos ? std::string() : url.substr(0, p);
}

/// One request on `curl` (a GET when `body` is null). On failure returns the reason only.
Result<HttpResponse> perform(CURL* curl, const std::string& url, const std::string* body,
                             const std::string& contentType, const Context& ctx) {
  if (!schemeOk(url)) return fail("unsupported protocol scheme \"" + schemeOf(url) + "\"");
  // Checked before any network use: a context that has already ended costs no request.
  if (auto e = ctx.err(); !e) return fail(e.error());
  Exchange ex;
  ex.ctx = &ctx;
  curl_slist* headers = nullptr;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
#if LIBCURL_VERSION_NUM >= 0x075500
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
#endif
  // Keeps libcurl from using signals for its timeouts, which does not work in a program with
  // several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 demands that the certificate match the host name, on top of the chain check above.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // A redirect is handed back as its 3xx answer; the JSON-RPC transport then reports it as a
  // failure, and the request body goes nowhere else.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &ex);
  // Progress reports are off by default, and `onProgress` would never be called.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &ex);
  long timeoutMs = static_cast<long>(RpcOptions::kDefaultTimeout.count());
  if (auto d = ctx.deadline()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*d - Context::Clock::now()).count();
    // libcurl reads 0 as no time limit. With 0.4 ms left the cast gives 0, and a passed deadline a
    // negative number; both become 1 ms.
    timeoutMs = left < 1 ? 1 : static_cast<long>(left);
  }
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs);
  if (body != nullptr) {
    headers = curl_slist_append(headers, ("Content-Type: " + contentType).c_str());
    headers = curl_slist_append(headers, "Accept: application/json");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // libcurl does not copy the body, so it must stay alive until the transfer ends. The size is
    // given explicitly because a body may contain zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  } else {
    // Also switches a handle back to GET if it was used for a POST before.
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  }
  const CURLcode rc = curl_easy_perform(curl);
  HttpResponse resp;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &resp.status);
  // The handle may be used again, so it must let go of the list before the list is freed.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);
  if (rc != CURLE_OK) {
    // Asked first: an abort by `onProgress` would otherwise show up as libcurl's generic callback
    // error instead of the context's own.
    if (auto e = ctx.err(); !e) return fail(e.error());
    // The time limit was rounded down to whole milliseconds, so libcurl can give up just before
    // the context counts as expired. Callers get the deadline error in that case too.
    if (rc == CURLE_OPERATION_TIMEDOUT && ctx.deadline()) return fail(errDeadlineExceeded);
    if (rc == CURLE_OPERATION_TIMEDOUT)
      return fail("no answer within " + std::to_string(RpcOptions::kDefaultTimeout.count() / 1000) + " s");
    if (ex.tooLarge) return fail("response body larger than " + std::to_string(kMaxBody >> 20) + " MiB");
    return fail(curl_easy_strerror(rc));
  }
  // A status line without a space leaves no text; the number alone stands in for it.
  resp.statusText = ex.statusLine.empty() ? std::to_string(resp.status) : ex.statusLine;
  resp.body = std::move(ex.body);
  return resp;
}

// Uses a new handle for each call, so no connection is kept. The two context errors go back
// unwrapped, so that callers can still compare them; other failures get the verb and the URL in
// front.
Result<HttpResponse> oneShot(const char* verb, const std::string& url, const std::string* body,
                             const std::string& contentType, const Context& ctx) {
  globalInit();
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return fail(std::string(verb) + " \"" + url + "\": cannot start an HTTP client");
  auto r = perform(curl, url, body, contentType, ctx);
  curl_easy_cleanup(curl);
  if (!r) {
    if (r.error() == errDeadlineExceeded || r.error() == errContextCanceled) return r;
    return fail(std::string(verb) + " \"" + url + "\": " + r.error().message());
  }
  return r;
}

}  // namespace

Result<HttpResponse> httpGet(const std::string& url, const Context& ctx) {
  return oneShot("Get", url, nullptr, "", ctx);
}

Result<HttpResponse> httpPost(const std::string& url, const std::string& body, const std::string& contentType,
                              const Context& ctx) {
  return oneShot("Post", url, &body, contentType, ctx);
}

namespace detail {

namespace {

// A pool of at most `connections_` curl handles. `exchange` borrows one with `take` and returns it
// with `give`, so concurrent requests never share a handle, while later ones can reuse its open
// connection.
class HttpTransport final : public Transport {
 public:
  HttpTransport(std::string url, std::size_t connections) : url_(std::move(url)), connections_(connections) {}
  // Only idle handles are freed here, so no `exchange` may still be running.
  ~HttpTransport() override {
    for (CURL* c : idle_) curl_easy_cleanup(c);
  }

  Result<Json> exchange(const Context& ctx, const Json& request, int* httpStatus) override {
    const std::string body = request.dump();
    // Each request takes a handle of its own, which keeps its connection for later requests.
    CURL* curl = take();
    if (curl == nullptr) return fail("cannot start an HTTP client");
    // The context is asked again because `take` may have waited long, and `roundTrips` counts only
    // requests that get past this. As a lambda, its early return still leads to `give`.
    auto resp = [&]() -> Result<HttpResponse> {
      if (auto e = ctx.err(); !e) return fail(e.error());
      roundTrips.fetch_add(1);
      return perform(curl, url_, &body, "application/json", ctx);
    }();
    give(curl);
    if (!resp) {
      if (resp.error() == errDeadlineExceeded || resp.error() == errContextCanceled) return fail(resp.error());
      return fail("Post \"" + url_ + "\": " + resp.error().message());
    }
    // The text joins status and body, as in "429 Too Many Requests: slow down". `httpStatus` is
    // written only on this path, so the caller must set it beforehand.
    if (resp->status < 200 || resp->status >= 300) {
      if (httpStatus != nullptr) *httpStatus = static_cast<int>(resp->status);
      std::string text = resp->statusText;
      if (!resp->body.empty()) text += ": " + resp->body;
      return fail(text);
    }
    if (resp->body.empty()) return fail("invalid JSON-RPC answer: empty body");
    return parseAnswer(resp->body);
  }

 private:
  /// An idle handle, or a new one; waits while `connections_` are in use.
  CURL* take() {
    std::unique_lock lock(mutex_);
    // With 2 connections, a third request waits here until `give` returns a handle.
    freed_.wait(lock, [this] { return !idle_.empty() || inUse_ < connections_; });
    ++inUse_;
    if (!idle_.empty()) {
      // Takes the handle returned last, whose connection has been idle for the shortest time.
      CURL* c = idle_.back();
      idle_.pop_back();
      return c;
    }
    globalInit();
    CURL* c = curl_easy_init();
    if (c == nullptr) --inUse_;
    return c;
  }

  void give(CURL* c) {
    {
      // The handle and the count change under one lock, so a waiter never sees one without the
      // other. One handle coming back can serve one waiter, hence notify_one.
      std::lock_guard lock(mutex_);
      idle_.push_back(c);
      --inUse_;
    }
    freed_.notify_one();
  }

  std::string url_;
  std::size_t connections_;
  std::mutex mutex_;
  std::condition_variable freed_;
  // A new handle is made only when this is empty, so idle and lent handles together never exceed
  // `connections_`.
  std::vector<CURL*> idle_;
  std::size_t inUse_ = 0;
};

}  // namespace

Result<std::shared_ptr<Transport>> makeHttpTransport(const std::string& url, std::size_t connections) {
  // With 0 connections the condition in `take` could never become true, and the first request
  // would wait forever.
  return std::shared_ptr<Transport>(std::make_shared<HttpTransport>(url, std::max<std::size_t>(connections, 1)));
}

}  // namespace detail
}  // namespace tallyvane::eth

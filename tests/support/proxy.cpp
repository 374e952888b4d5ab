/*
 * Stands between a test and a node at two levels. RewritingProxy handles JSON-RPC posts in its
 * HttpServer's handler: it logs the methods, then refuses the batch, lets the override answer or
 * forwards the call. TcpProxy copies raw bytes between pairs of sockets, with one relay thread per
 * pair. In both classes a mutex guards the lists shared between the test's thread and the serving
 * threads.
 */
#include "support/proxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "eth/rpc/http.hpp"
#include "support/anvil.hpp"

namespace tallyvane::testsupport {

using nlohmann::json;

// server_ is the last member, so it is built after the state its handler uses and destroyed before
// it, which stops its threads while that state still exists.
RewritingProxy::RewritingProxy(std::string upstreamUrl, std::chrono::milliseconds delay)
    : upstream_(std::move(upstreamUrl)), delay_(delay), server_([this](const HttpRequest& r) { return handle(r); }) {}

void RewritingProxy::setOverride(Override o) {
  std::lock_guard lock(mutex_);
  override_ = std::move(o);
}

std::vector<std::vector<std::string>> RewritingProxy::requests() const {
  // The copy is made under the lock, so a test can look at it while requests are still arriving.
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::string> RewritingProxy::methods() const {
  std::lock_guard lock(mutex_);
  return methods_;
}

json RewritingProxy::answer(const json& call) {
  std::optional<json> replaced;
  {
    std::lock_guard lock(mutex_);
    methods_.push_back(call.value("method", ""));
    // The override runs with the mutex held, so it must not call setOverride, methods or requests
    // on this proxy: they take the same non-recursive mutex.
    if (override_) replaced = override_(call);
  }
  if (replaced) {
    json out = {{"jsonrpc", "2.0"}, {"id", call.contains("id") ? call["id"] : json(nullptr)}};
    // update merges the override's members over the envelope: {"result": "0x"} for a call with id
    // 7 gives jsonrpc "2.0", id 7 and result "0x".
    out.update(*replaced);
    return out;
  }
  // Forwarded outside the lock, so a slow node does not hold up other connections.
  auto reply = eth::httpPost(upstream_, call.dump());
  if (!reply) {
    return {{"jsonrpc", "2.0"},
            {"id", call.value("id", json(nullptr))},
            {"error", {{"code", -32603}, {"message", reply.error().message()}}}};
  }
  return json::parse(reply->body);
}

HttpReply RewritingProxy::handle(const HttpRequest& req) {
  HttpReply reply;
  reply.delay = delay_;
  if (req.method == "GET") {
    auto answer = httpGet(upstream_ + req.target);
    reply.status = static_cast<int>(answer.status);
    reply.body = answer.body;
    return reply;
  }
  // With these arguments a malformed body gives a discarded value where parse would otherwise
  // throw.
  json body = json::parse(req.body, nullptr, false);
  if (body.is_discarded()) {
    reply.status = 400;
    reply.body = "bad request";
    return reply;
  }
  {
    std::vector<std::string> methods;
    for (const auto& call : body.is_array() ? body : json::array({body}))
      methods.push_back(call.is_object() ? call.value("method", "") : "");
    std::lock_guard lock(mutex_);
    // Logged before the limit is checked, so a refused batch appears in requests(). Its calls do
    // not reach answer, which fills methods().
    requests_.push_back(std::move(methods));
  }
  // The limit itself still passes: with a limit of 2, a batch of 2 is answered and one of 3 is
  // refused.
  if (body.is_array() && body.size() > batchLimit_.load() && batchStatus_.load() != 0) {
    reply.status = batchStatus_.load();
    reply.contentType = "text/plain";
    reply.body = "request refused";
    return reply;
  }
  if (body.is_array() && body.size() > batchLimit_.load()) {
    json out = json::array();
    for (const auto& call : body)
      out.push_back({{"jsonrpc", "2.0"},
                     {"id", call.contains("id") ? call["id"] : json(nullptr)},
                     {"error", {{"code", -32600}, {"message", "batch too large"}}}});
    reply.body = out.dump();
  } else if (body.is_array()) {
    json out = json::array();
    // Each call goes upstream in a post of its own, so the node does not see a batch.
    for (const auto& call : body) out.push_back(answer(call));
    reply.body = out.dump();
  } else {
    reply.body = answer(body).dump();
  }
  return reply;
}

// ---- TcpProxy ---------------------------------------------------------------------------------

TcpProxy::TcpProxy(std::uint16_t upstreamPort) : upstreamPort_(upstreamPort) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("TcpProxy: socket failed");
  int one = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 16) != 0)
    throw std::runtime_error("TcpProxy: bind/listen failed");
  socklen_t len = sizeof addr;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

TcpProxy::~TcpProxy() {
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  ::close(listener_);
  if (acceptor_.joinable()) acceptor_.join();
  // Cut only after the acceptor has ended, so no pair can be opened behind it and leave a relay
  // running that the joins below would wait for.
  cutAll();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
}

void TcpProxy::acceptLoop() {
  while (!stopping_) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(upstreamPort_);
    if (upstream < 0 || ::connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(client);
      if (upstream >= 0) ::close(upstream);
      continue;
    }
    ++accepted_;
    std::lock_guard lock(mutex_);
    open_.emplace_back(client, upstream);
    threads_.emplace_back([this, client, upstream] { relay(client, upstream); });
  }
}

void TcpProxy::relay(int client, int upstream) {
  char buf[16384];
  pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
  while (true) {
    if (::poll(fds, 2, 100) < 0) break;
    bool closed = false;
    for (int i = 0; i < 2 && !closed; ++i) {
      // Hang-ups and errors are read as well: the read then returns 0 or less once any remaining
      // bytes are taken, which ends the relay. After a timeout both entries are skipped.
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        closed = true;
        break;
      }
      const int to = i == 0 ? upstream : client;
      // send may take fewer bytes than offered: if 4 of 10 go out, the next round sends 6 from buf
      // + 4.
      for (ssize_t done = 0; done < n;) {
        const ssize_t w = ::send(to, buf + done, static_cast<std::size_t>(n - done), MSG_NOSIGNAL);
        if (w <= 0) {
          closed = true;
          break;
        }
        done += w;
      }
    }
    if (closed) break;
  }
  // The pair leaves the list and is closed under one lock, so cutAll cannot shut down a reused
  // descriptor number.
  std::lock_guard lock(mutex_);
  auto it = std::find(open_.begin(), open_.end(), std::pair(client, upstream));
  if (it != open_.end()) {
    open_.erase(it);
    ::close(client);
    ::close(upstream);
  }
}

std::size_t TcpProxy::cutAll() {
  std::lock_guard lock(mutex_);
  const std::size_t n = open_.size();
  // Shutting both sockets down ends their relay, which then closes them.
  for (const auto& [client, upstream] : open_) {
    ::shutdown(client, SHUT_RDWR);
    ::shutdown(upstream, SHUT_RDWR);
  }
  return n;
}

}  // namespace tallyvane::testsupport

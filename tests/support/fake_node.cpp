/*
 * Plays JSON-RPC nodes inside the test process, over HTTP, a Unix socket and a WebSocket endpoint,
 * so that a client meets scripted answers and faults. On the HTTP side each request goes to
 * handle(), which records the body, applies the current fault and takes normal results from
 * answer(). The two socket nodes each run one thread through a shared accept loop and differ in
 * the per-connection handler they give it. Settings may change while requests are served: atomics
 * carry the switches, and mutex_ guards the responder, the configured texts and the recorded
 * bodies.
 */
#include "support/fake_node.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string_view>

#include "support/paths.hpp"

namespace tallyvane::testsupport {

using nlohmann::json;

namespace {

/// What a fake node does with the bytes of one connection: answers on `fd` itself, and returns
/// false to drop the connection.
using ChunkHandler = std::function<bool(int fd, std::string_view chunk)>;

/// Serves the connections on `listenFd` one at a time until `stop`, each with a handler of its own
/// from `newConnection`.
void serveConnections(int listenFd, const std::atomic<bool>& stop, const std::function<ChunkHandler()>& newConnection) {
  // Both polls wake after at most 50 ms to look at `stop`, so a quiet socket or an idle client
  // cannot hold up the join in a destructor. A second client waits in the listen backlog until the
  // current connection ends.
  while (!stop) {
    pollfd p{listenFd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // A new handler per connection keeps leftover bytes and handshake state of one client from
    // reaching the next.
    ChunkHandler onChunk = newConnection();
    while (!stop) {
      pollfd q{fd, POLLIN, 0};
      int r = ::poll(&q, 1, 50);
      if (r == 0) continue;
      char chunk[4096];
      // A failed poll becomes -1, so poll errors, recv errors and the peer's close (0) all end the
      // connection. The view points into `chunk`, so a handler must copy what it wants to keep.
      ssize_t n = r > 0 ? ::recv(fd, chunk, sizeof chunk, 0) : -1;
      if (n <= 0 || !onChunk(fd, std::string_view(chunk, static_cast<std::size_t>(n)))) break;
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }
}

}  // namespace

FakeNode::FakeNode() : server_([this](const HttpRequest& r) { return handle(r); }) {}

void FakeNode::setResponder(Responder r) {
  std::lock_guard lock(mutex_);
  responder_ = std::move(r);
}

void FakeNode::setErrorMessage(std::string m) {
  std::lock_guard lock(mutex_);
  errorMessage_ = std::move(m);
}

std::vector<std::string> FakeNode::bodies() const {
  std::lock_guard lock(mutex_);
  return bodies_;
}

void FakeNode::setRawBody(std::string body) {
  std::lock_guard lock(mutex_);
  rawBody_ = std::move(body);
}

// Works on the copy from bodies(), so parsing happens without the lock. Single calls and bodies
// that are not JSON are skipped: a single call, a batch of three and an empty batch give {3, 0}.
std::vector<std::size_t> FakeNode::batchSizes() const {
  std::vector<std::size_t> sizes;
  for (const auto& body : bodies()) {
    json request = json::parse(body, nullptr, false);
    if (request.is_array()) sizes.push_back(request.size());
  }
  return sizes;
}

json FakeNode::answer(const json& call) {
  json id = call.contains("id") ? call["id"] : json(nullptr);
  json out = {{"jsonrpc", "2.0"}, {"id", id}};
  // Held while the responder runs, so a responder must not call back into this node's locking
  // methods, such as bodies() or setResponder(): the mutex is not recursive.
  std::lock_guard lock(mutex_);
  if (fault_.load() == Fault::ErrorObject) {
    out["error"] = {{"code", -32000}, {"message", errorMessage_}};
    return out;
  }
  if (responder_) {
    out["result"] = responder_(call);
  } else {
    out["result"] = {{"method", call.value("method", "")}, {"params", call.value("params", json::array())}};
  }
  return out;
}

HttpReply FakeNode::handle(const HttpRequest& req) {
  {
    // The inner scope releases the lock before answer() takes it again; holding it longer would
    // deadlock. Recording comes before the fault is applied, so bodies() also lists requests that
    // were dropped or refused.
    std::lock_guard lock(mutex_);
    bodies_.push_back(req.body);
  }
  HttpReply reply;
  // Read once, so the checks in this function agree even if a test changes the fault meanwhile.
  const Fault fault = fault_.load();
  // The cases here replace the whole answer without looking at the request. The remaining faults
  // fall through and alter the normal answer further down.
  switch (fault) {
    case Fault::Http500:
      reply.status = 500;
      reply.contentType = "text/plain";
      reply.body = "internal trouble\x1b[2J";  // with a terminal control, which is shown escaped
      return reply;
    case Fault::NotJson:
      reply.contentType = "text/html";
      reply.body = "<html>not json</html>";
      return reply;
    case Fault::DropConnection: reply.drop = true; return reply;
    case Fault::RawBody: {
      std::lock_guard lock(mutex_);
      reply.body = rawBody_;
      return reply;
    }
    default: break;
  }
  json request = json::parse(req.body, nullptr, false);
  if (request.is_discarded()) {
    reply.body =
        json{{"jsonrpc", "2.0"}, {"id", nullptr}, {"error", {{"code", -32700}, {"message", "parse error"}}}}.dump();
    return reply;
  }
  json body;
  if (request.is_array()) {
    if (fault == Fault::RefuseBatch) {
      body = {{"jsonrpc", "2.0"},
              {"id", nullptr},
              {"error", {{"code", -32600}, {"message", "batch requests are not supported"}}}};
    } else if (request.size() > batchLimit_.load() && batchStatus_.load() != 0) {
      // With limitBatches(2, 413), a batch of three ends here with status 413, while a batch of
      // two is answered normally.
      reply.status = batchStatus_.load();
      reply.contentType = "text/plain";
      reply.body = "request refused";
      return reply;
    } else if (request.size() > batchLimit_.load()) {
      // Each refused call keeps its own id, in the order asked, and the responder is not run.
      body = json::array();
      for (const auto& call : request) {
        body.push_back({{"jsonrpc", "2.0"},
                        {"id", call.contains("id") ? call["id"] : json(nullptr)},
                        {"error", {{"code", -32600}, {"message", "batch too large"}}}});
      }
    } else {
      body = json::array();
      for (const auto& call : request) body.push_back(answer(call));
      // Calls with ids 1, 2, 3 come back as 3, 2, 1.
      if (reverse_) std::reverse(body.begin(), body.end());
    }
  } else {
    body = answer(request);
    if (fault == Fault::WrongId) body["id"] = 987654321;
  }
  reply.body = body.dump();
  // Cut after serialising: 101 bytes become 50, which loses the closing bracket and so cannot
  // parse.
  if (fault == Fault::TruncatedJson) reply.body.resize(reply.body.size() / 2);
  if (fault == Fault::Slow) reply.delay = std::chrono::milliseconds(slowMs_.load());
  return reply;
}

// ---- IPC ----

FakeIpcNode::FakeIpcNode(Handler handler) : handler_(std::move(handler)) {
  dir_ = makeTempDir("tv-fakeipc");
  path_ = dir_ / "node.ipc";
  listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string p = path_.string();
  // The path must leave room for its terminating NUL, which the copy below includes; hence >= and
  // not >.
  if (listenFd_ < 0 || p.size() >= sizeof addr.sun_path) throw std::runtime_error("fake IPC socket");
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 8) != 0) {
    throw std::runtime_error("fake IPC bind");
  }
  // Started last, once the socket listens and the members run() uses are set; clients can connect
  // as soon as the constructor returns.
  thread_ = std::thread([this] { run(); });
}

FakeIpcNode::~FakeIpcNode() {
  // The thread must have ended before the descriptor is closed, or it could poll a closed or
  // reused number.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  ::close(listenFd_);
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(dir_, ec);
}

void FakeIpcNode::run() {
  serveConnections(listenFd_, stop_, [this]() -> ChunkHandler {
    return [this, buffer = std::string()](int fd, std::string_view chunk) mutable {
      buffer.append(chunk);
      // A chunk may hold several requests or part of one. After `{"a"` and then `:1}` newline
      // `{"b"`, the handler gets `{"a":1}` and `{"b"` waits for more bytes.
      for (auto nl = buffer.find('\n'); nl != std::string::npos; nl = buffer.find('\n')) {
        std::string line = buffer.substr(0, nl);
        buffer.erase(0, nl + 1);
        auto reply = handler_(line);
        if (!reply) return false;
        std::string out = *reply + "\n";
        // MSG_NOSIGNAL turns a write to a closed peer into an error; otherwise SIGPIPE could kill
        // the test process.
        if (::send(fd, out.data(), out.size(), MSG_NOSIGNAL) < 0) return false;
      }
      return true;
    };
  });
}

// ---- WebSocket ----

namespace {

/// The Sec-WebSocket-Accept value for a client's key (RFC 6455, section 4.2.2).
std::string acceptKey(const std::string& key) {
  const std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  unsigned int size = 0;
  ::EVP_Digest(text.data(), text.size(), digest, &size, ::EVP_sha1(), nullptr);
  // Base64 of the 20-byte SHA-1 digest takes 4 * 7 = 28 characters, plus one for the NUL that
  // EVP_EncodeBlock writes but does not count in its result.
  unsigned char out[4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1];
  const int n = ::EVP_EncodeBlock(out, digest, SHA_DIGEST_LENGTH);
  return std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
}

/// The value of header `name` (lower case) in a request head, or "".
std::string headerValue(const std::string& head, const std::string& name) {
  // Only the search uses the lowered copy. Its offsets fit `head` too, from which the value is cut
  // with its case intact, as a base64 key needs.
  std::string lower = head;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  // The leading CRLF ties the match to the start of a header line, so the name inside another
  // header's value is not taken.
  auto at = lower.find("\r\n" + name + ":");
  if (at == std::string::npos) return "";
  auto start = at + 2 + name.size() + 1;
  auto end = head.find("\r\n", start);
  std::string v = head.substr(start, end - start);
  while (!v.empty() && v.front() == ' ') v.erase(v.begin());
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
  return v;
}

}  // namespace

FakeWsNode::FakeWsNode() {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname then reads back for url().
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 8) != 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("fake WebSocket node: cannot listen");
  }
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { run(); });
}

FakeWsNode::~FakeWsNode() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  ::close(listenFd_);
}

void FakeWsNode::run() {
  serveConnections(listenFd_, stop_, [this]() -> ChunkHandler {
    return [this, in = std::string(), upgraded = false](int fd, std::string_view chunk) mutable {
      if (upgraded) return false;  // the first message: drop the connection without answering
      in.append(chunk);
      auto end = in.find("\r\n\r\n");
      // The request head may arrive in pieces; keep the connection and wait for its blank line.
      if (end == std::string::npos) return true;
      // Passing the head up to end + 2 keeps the last header's CRLF, so the key is delimited even
      // when it is the final header.
      const std::string reply =
          "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
          "Sec-WebSocket-Accept: " +
          acceptKey(headerValue(in.substr(0, end + 2), "sec-websocket-key")) + "\r\n\r\n";
      if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) return false;
      upgraded = true;
      ++handshakes_;
      // Bytes of a first frame that came with the handshake count as its arrival.
      return in.size() <= end + 4;
    };
  });
}

}  // namespace tallyvane::testsupport

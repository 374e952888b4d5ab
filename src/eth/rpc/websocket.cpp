// WebSocket transport (Boost.Beast): ws:// and wss:// with verified TLS. All Beast code of the
// project lives in this one file, since it is slow to compile.
// Asio's scheduler trips -Wnull-dereference under optimisation (a false positive inside Boost).
#pragma GCC diagnostic ignored "-Wnull-dereference"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <functional>
#include <thread>

#include "eth/rpc/http.hpp"
#include "eth/rpc/transport.hpp"

namespace tallyvane::eth::detail {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// A message is refused as soon as it grows beyond what any real answer needs.

using Clock = std::chrono::steady_clock;

/// Runs the operations started on `io` until they complete or `deadline` passes; on time-out
/// `cancel` stops them, their handlers run, and the answer is false.
bool runUntil(asio::io_context& io, Clock::time_point deadline, const std::function<void()>& cancel) {
  // A dial runs several operations in turn on one context, and each run leaves it stopped for lack
  // of work; without the restart the next run would return at once.
  io.restart();
  io.run_until(deadline);
  // Stopped here means that no work was left, so every handler has run. Otherwise the deadline
  // came first.
  if (io.stopped()) return true;
  cancel();
  io.restart();
  // The handlers write to locals of the calling function through references, so they must all have
  // run before this returns.
  io.run();
  return false;
}

// The pieces of a URL as the dial needs them: `host` without userinfo or IPv6 brackets, `port` as
// unchecked text, and `target` beginning with "/" and free of any fragment.
struct ParsedUrl {
  bool tls = false;
  std::string host;
  std::string port;
  std::string target;
};

// What follows the scheme is cut into authority and target. "host:8546/ws?k=1#f" gives host
// "host", port "8546" and target "/ws?k=1"; "host?k=1" gives target "/?k=1" and the default port.
// The scheme must be in lower case.
Result<ParsedUrl> parseUrl(const std::string& url) {
  ParsedUrl u;
  std::string rest;
  if (url.starts_with("ws://")) {
    rest = url.substr(5);
  } else if (url.starts_with("wss://")) {
    u.tls = true;
    rest = url.substr(6);
  } else {
    return fail("not a WebSocket URL: " + shownEndpoint(url));
  }
  // The authority ends where the path, the query or the fragment begins: a query's access key is
  // never taken for a port (and never shown as one).
  auto slash = rest.find_first_of("/?#");
  std::string authority = rest.substr(0, slash);
  u.target = slash == std::string::npos ? "/" : rest.substr(slash);
  if (auto hash = u.target.find('#'); hash != std::string::npos) u.target.erase(hash);
  if (u.target.empty() || u.target.front() == '?') u.target = "/" + u.target;
  // Userinfo is dropped. The last "@" ends it, so a password may itself contain one.
  if (auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
  // An IPv6 address has colons of its own, so the port is looked for only behind the bracket:
  // "[::1]:8546" gives host "::1" and port "8546".
  if (authority.starts_with("[")) {
    auto close = authority.find(']');
    if (close == std::string::npos) return fail("bad host in " + shownEndpoint(url));
    u.host = authority.substr(1, close - 1);
    if (close + 1 < authority.size() && authority[close + 1] == ':') u.port = authority.substr(close + 2);
  } else {
    auto colon = authority.rfind(':');
    u.host = authority.substr(0, colon);
    if (colon != std::string::npos) u.port = authority.substr(colon + 1);
  }
  if (u.host.empty()) return fail("missing host in " + shownEndpoint(url));
  // Reached for "host" as well as for "host:", which has a colon but no digits.
  if (u.port.empty()) u.port = u.tls ? "443" : "80";
  return u;
}

// A connection over `Stream`, plain or TLS. Once started, the stream, the read buffer and the
// queue are used on the reader thread; other threads reach them by posting to `io_`, and `close`
// touches the queue itself only after joining that thread.
template <class Stream>
class WsConnection final : public StreamConnection {
public:
  // The arguments go to the stream unchanged, the first being the io_context it runs on. `io_`
  // must then be set to that same context, or `start` would run one that the stream does not use.
  template <class... Args>
  explicit WsConnection(Args&&... args) : ws_(std::forward<Args>(args)...) {}
  // Destroying a thread that is still joinable would terminate the program; after an explicit
  // `close` this call does nothing.
  ~WsConnection() override { close(); }

  asio::io_context& io() { return *io_; }
  Stream& ws() { return ws_; }

  void start(OnMessage onMessage, OnClose onClose) override {
    onMessage_ = std::move(onMessage);
    onClose_ = std::move(onClose);
    io_->restart();  // the dial ran it to completion
    // Queued before the thread starts, because run() returns as soon as it finds no work. From
    // then on the pending read is what keeps the thread alive.
    readNext();
    thread_ = std::thread([this] { io_->run(); });
  }

  // May be called from any thread. `stopped_` is passed along because an item posted after run()
  // has returned is never handled, and its sender must still be released.
  Status send(const Context& ctx, std::string message) override {
    return sendQueued(ctx, std::move(message), stopped_, [this](std::shared_ptr<Outgoing> item) {
      asio::post(*io_, [this, item] {
        queue_.push_back(item);
        // The message being written stays at the front, so a size of 1 means that no write is
        // under way. Beast allows one write at a time; with more queued, the completion handler
        // starts the next.
        if (queue_.size() == 1) writeNext();
      });
    });
  }

  // Callable from any thread but the reader's own: from a callback, that thread would have to join
  // itself.
  void close() override {
    if (closed_.exchange(true)) return;
    stopped_ = true;
    // Done on the reader thread since the stream is not made for concurrent use. The pending read
    // then fails and is not renewed, so run() is out of work and the join can finish.
    asio::post(*io_, [this] {
      beast::error_code ec;
      beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
      beast::get_lowest_layer(ws_).socket().close(ec);
    });
    if (thread_.joinable()) thread_.join();
    io_->stop();
    // Messages that were queued but not written would otherwise leave their promises open. With
    // the reader joined, no other thread uses the queue.
    failQueued(queue_, Error("connection closed"));
  }

  // Declared before `ws_` and so destroyed after it: the stream refers to this context until its
  // end. The dial functions replace the initial one with the context they built the stream on.
  std::shared_ptr<asio::io_context> io_ = std::make_shared<asio::io_context>();

private:
  void writeNext() {
    auto item = queue_.front();
    ws_.text(true);
    // asio::buffer does not copy. The captured `item` keeps the bytes alive until the write
    // completes, even when a failed read empties the queue meanwhile.
    ws_.async_write(asio::buffer(item->data), [this, item](const beast::error_code& ec, std::size_t) {
      if (settleWrite(queue_, item, ec ? std::optional("websocket write: " + ec.message()) : std::nullopt)) writeNext();
    });
  }

  // Keeps exactly one read pending. The next is started after `onMessage_` returns, so a slow
  // callback holds up further reading, and writing too, as both share the thread.
  void readNext() {
    ws_.async_read(buffer_, [this](const beast::error_code& ec, std::size_t) {
      if (ec) {
        // Set before the queue is failed, so that senders whose messages are not in the queue yet
        // also learn of the end.
        stopped_ = true;
        // After our own `close` the read error is expected and is not reported.
        if (!closed_.load()) {
          onClose_(ec == websocket::error::closed ? Error("websocket: connection closed by the node")
                                                  : Error("websocket: " + ec.message()));
        }
        failQueued(queue_, Error("connection closed"));
        return;
      }
      onMessage_(beast::buffers_to_string(buffer_.data()));
      // async_read appends to the buffer; without this the next message would begin with the bytes
      // of this one.
      buffer_.consume(buffer_.size());
      readNext();
    });
  }

  Stream ws_;
  beast::flat_buffer buffer_;
  std::thread thread_;
  // Its front is the message being written, if any.
  OutgoingQueue queue_;
  OnMessage onMessage_;
  OnClose onClose_;
  // No more messages will be written, whichever side ended the connection.
  std::atomic<bool> stopped_{false};
  // `close` was called here; it makes later calls return at once and silences `onClose_`.
  std::atomic<bool> closed_{false};
};

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

/// Closes the stream's TCP socket, which ends every operation under way on it.
template <class Ws>
void closeSocket(Ws& ws) {
  beast::error_code ignored;
  beast::get_lowest_layer(ws).socket().close(ignored);
}

/// Resolves the URL's host and connects the stream's TCP socket, by `deadline`.
template <class Ws>
Status connectTcp(asio::io_context& io, Ws& ws, const ParsedUrl& u, Clock::time_point deadline) {
  // Shared by both steps: each handler stores its outcome here, and runUntil guarantees that it
  // has done so before the value is read.
  beast::error_code ec;
  tcp::resolver resolver(io);
  tcp::resolver::results_type results;
  resolver.async_resolve(u.host, u.port, [&](const beast::error_code& e, tcp::resolver::results_type r) {
    ec = e;
    results = std::move(r);
  });
  if (!runUntil(io, deadline, [&] { resolver.cancel(); }))
    return fail("dial " + u.host + ":" + u.port + ": i/o timeout");
  if (ec) return fail("dial " + u.host + ":" + u.port + ": " + ec.message());
  // Tries the resolved endpoints in turn until one accepts; `ec` is then the outcome of the whole
  // attempt. The deadline covers all of them together.
  asio::async_connect(beast::get_lowest_layer(ws).socket(), results,
                      [&](const beast::error_code& e, const tcp::endpoint&) { ec = e; });
  if (!runUntil(io, deadline, [&] { closeSocket(ws); }))
    return fail("dial tcp " + u.host + ":" + u.port + ": i/o timeout");
  if (ec) return fail("dial tcp " + u.host + ":" + u.port + ": " + ec.message());
  return {};
}

/// The WebSocket handshake on a connected stream (TLS already set up where it is used), by `deadline`.
template <class Ws>
Result<std::unique_ptr<StreamConnection>> handshake(std::unique_ptr<WsConnection<Ws>> conn, const ParsedUrl& u,
                                                    Clock::time_point deadline) {
  beast::error_code ec;
  // Set before any message can arrive. A larger one makes the read fail, which ends the connection
  // through the error path of `readNext`.
  conn->ws().read_message_max(kMaxAnswerBytes);
  conn->ws().async_handshake(u.host + ":" + u.port, u.target, [&](const beast::error_code& e) { ec = e; });
  if (!runUntil(conn->io(), deadline, [&] { closeSocket(conn->ws()); }))
    return fail("websocket handshake: i/o timeout");
  if (ec) return fail("websocket handshake: " + ec.message());
  return std::unique_ptr<StreamConnection>(std::move(conn));
}

Result<std::unique_ptr<StreamConnection>> dialPlain(const ParsedUrl& u, Clock::time_point deadline) {
  auto io = std::make_shared<asio::io_context>();
  auto conn = std::make_unique<WsConnection<PlainWs>>(*io);
  conn->io_ = io;
  if (auto st = connectTcp(*io, conn->ws(), u, deadline); !st) return fail(st.error());
  return handshake(std::move(conn), u, deadline);
}

Result<std::unique_ptr<StreamConnection>> dialTls(const ParsedUrl& u, Clock::time_point deadline) {
  auto io = std::make_shared<asio::io_context>();
  // Built once, on the first TLS dial, and never freed, so it outlives every connection that uses
  // it. Loading the system's trust store is not repeated for each dial.
  static asio::ssl::context* tls = [] {
    auto* c = new asio::ssl::context(asio::ssl::context::tls_client);
    c->set_default_verify_paths();
    c->set_verify_mode(asio::ssl::verify_peer);
    return c;
  }();
  auto conn = std::make_unique<WsConnection<TlsWs>>(*io, *tls);
  conn->io_ = io;
  if (auto st = connectTcp(*io, conn->ws(), u, deadline); !st) return fail(st.error());
  auto& sslStream = conn->ws().next_layer();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"  // OpenSSL's macro
  // Must precede the handshake: the name goes out in its first message, and a server with several
  // names picks its certificate by it.
  if (!SSL_set_tlsext_host_name(sslStream.native_handle(), u.host.c_str())) return fail("tls: cannot set server name");
#pragma GCC diagnostic pop
  // verify_peer alone accepts any certificate with a trusted chain; this also ties it to the host
  // that was dialled.
  sslStream.set_verify_callback(asio::ssl::host_name_verification(u.host));
  beast::error_code ec;
  sslStream.async_handshake(asio::ssl::stream_base::client, [&](const beast::error_code& e) { ec = e; });
  if (!runUntil(*io, deadline, [&] { closeSocket(conn->ws()); })) return fail("tls handshake: i/o timeout");
  if (ec) return fail("tls handshake: " + ec.message());
  return handshake(std::move(conn), u, deadline);
}

}  // namespace

Result<std::unique_ptr<StreamConnection>> dialWebSocket(const std::string& url, std::chrono::milliseconds timeout) {
  auto u = parseUrl(url);
  if (!u) return fail(u.error());
  // One deadline for all steps together: with a timeout of 10 s, a resolve that takes 4 s leaves 6
  // s for connecting and the handshakes.
  const auto deadline = Clock::now() + timeout;
  // Asio's throwing calls, such as loading the trust store, end up as an ordinary failure for the
  // caller.
  try {
    return u->tls ? dialTls(*u, deadline) : dialPlain(*u, deadline);
  } catch (const std::exception& e) {
    return fail(std::string("websocket: ") + e.what());
  }
}

}  // namespace tallyvane::eth::detail

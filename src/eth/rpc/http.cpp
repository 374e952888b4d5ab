// HTTP(S) over Boost.Beast: the plain HTTP client and the JSON-RPC transport over it. TLS is
// OpenSSL's, verified against the system's certificates and the URL's host name; a proxy named by
// https_proxy, http_proxy or all_proxy (and not excluded by no_proxy) is passed through with
// CONNECT; redirects are not followed. Every request has a deadline that covers resolving,
// connecting, the handshakes, sending and reading.
// Asio's scheduler trips -Wnull-dereference under optimisation (a false positive inside Boost).
#pragma GCC diagnostic ignored "-Wnull-dereference"

#include <openssl/evp.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/text.hpp"
#include "eth/rpc/http.hpp"
#include "eth/rpc/transport.hpp"

namespace tallyvane::eth {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// An answer is refused as soon as it grows beyond what any real one needs.
constexpr std::size_t kMaxBody = kMaxAnswerBytes;
// The most bytes of an answer read at once.
constexpr std::size_t kReadPiece = std::size_t{64} << 10;

std::string schemeOf(const std::string& url) {
  auto p = url.find("://");
  return p == std::string::npos ? std::string() : url.substr(0, p);
}

/// A reason phrase as it may be shown: HTTP lets it carry any byte from 0x80 up (read as
/// ISO-8859-1, where 0x9B is the one-byte CSI), so everything but printable ASCII is escaped.
std::string shownReason(std::string_view reason) {
  std::string out;
  for (const char c : reason) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7f) {
      out += c;
    } else {
      out += "\\x";
      out += kHexDigits[b >> 4];
      out += kHexDigits[b & 15];
    }
  }
  return out;
}

struct Url {
  bool tls = false;
  std::string host;  ///< without the brackets of an IPv6 literal
  std::string port;
  std::string target;    ///< path and query, at least "/"
  std::string userinfo;  ///< "user:password" before the '@', if any
  [[nodiscard]] std::string hostPort() const {
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + port;
  }
  /// The Host header: the port only when it is not the scheme's own.
  [[nodiscard]] std::string hostHeader() const {
    const bool v6 = host.find(':') != std::string::npos;
    const std::string h = v6 ? "[" + host + "]" : host;
    return port == (tls ? "443" : "80") ? h : h + ":" + port;
  }
};

/// Reads "scheme://[userinfo@]host[:port][/path][?query]"; the scheme in any letter case.
Result<Url> parseUrl(const std::string& text, bool proxy = false) {
  const std::string lowered = lowerScheme(text);
  Url u;
  std::string rest;
  if (lowered.starts_with("http://")) {
    rest = text.substr(7);
  } else if (lowered.starts_with("https://") && !proxy) {
    u.tls = true;
    rest = text.substr(8);
  } else if (proxy && lowered.find("://") == std::string::npos) {
    rest = text;  // a proxy given as host:port
  } else {
    return fail("unsupported protocol scheme \"" + schemeOf(text) + "\"");
  }
  const auto end = rest.find_first_of("/?#");
  std::string authority = rest.substr(0, end);
  u.target = end == std::string::npos ? "/" : rest.substr(end);
  if (auto hash = u.target.find('#'); hash != std::string::npos) u.target.erase(hash);
  if (u.target.empty() || u.target.front() == '?') u.target = "/" + u.target;
  if (auto at = authority.rfind('@'); at != std::string::npos) {
    u.userinfo = authority.substr(0, at);
    authority = authority.substr(at + 1);
  }
  if (authority.starts_with("[")) {
    auto close = authority.find(']');
    if (close == std::string::npos) return fail("invalid host in URL");
    u.host = authority.substr(1, close - 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return fail("invalid host in URL");
      u.port = authority.substr(close + 2);
    }
  } else {
    auto colon = authority.rfind(':');
    u.host = authority.substr(0, colon);
    if (colon != std::string::npos) u.port = authority.substr(colon + 1);
  }
  if (u.host.empty()) return fail("no host in URL");
  if (u.port.empty()) u.port = proxy ? "1080" : (u.tls ? "443" : "80");
  if (u.port.size() > 5 || u.port.find_first_not_of("0123456789") != std::string::npos || std::stoul(u.port) > 65535)
    return fail("invalid port in URL");
  return u;
}

std::string base64(std::string_view in) {
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

const char* env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : nullptr;
}

/// True when no_proxy (or NO_PROXY) names `host`: "*", the host itself, or a domain it is in.
bool proxyExcluded(const std::string& host) {
  const char* list = env("no_proxy");
  if (list == nullptr) list = env("NO_PROXY");
  if (list == nullptr) return false;
  const std::string h = asciiLower(host);
  std::string_view rest(list);
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    std::string entry(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    entry = std::string(trimBlanks(entry));
    entry = asciiLower(entry);
    if (entry.starts_with("[") && entry.ends_with("]")) entry = entry.substr(1, entry.size() - 2);
    if (entry == "*") return true;
    if (entry.starts_with(".")) entry.erase(0, 1);
    if (entry.empty()) continue;
    if (h == entry || (h.size() > entry.size() && h.ends_with("." + entry))) return true;
  }
  return false;
}

/// The proxy for a request to `u`, as the environment names it (none when excluded).
Result<std::optional<Url>> proxyFor(const Url& u) {
  // http_proxy only in lower case, as other tools read it: HTTP_PROXY can be set by a CGI request.
  const char* p = u.tls ? (env("https_proxy") != nullptr ? env("https_proxy") : env("HTTPS_PROXY")) : env("http_proxy");
  if (p == nullptr) p = env("all_proxy") != nullptr ? env("all_proxy") : env("ALL_PROXY");
  if (p == nullptr || proxyExcluded(u.host)) return std::optional<Url>();
  auto proxy = parseUrl(p, true);
  if (!proxy) return fail("proxy " + std::string(p) + ": " + proxy.error().message());
  return std::optional<Url>(*proxy);
}

bool isIpLiteral(const std::string& host) {
  boost::system::error_code ec;
  (void)asio::ip::make_address(host, ec);
  return !ec;
}

asio::ssl::context& tlsContext() {
  static asio::ssl::context* tls = [] {
    auto* c = new asio::ssl::context(asio::ssl::context::tls_client);
    c->set_default_verify_paths();
    c->set_verify_mode(asio::ssl::verify_peer);
    return c;
  }();
  return *tls;
}

/// One connection to one origin (possibly through a proxy's tunnel), with its own I/O context.
class Connection {
public:
  explicit Connection(const Url& origin) : origin_(origin), tcp_(io_) {}

  [[nodiscard]] bool fits(const Url& u) const {
    return u.tls == origin_.tls && u.host == origin_.host && u.port == origin_.port;
  }

  /// Connects, tunnels and handshakes, by `deadline`.
  Status open(const Context& ctx, Clock::time_point deadline) {
    auto proxy = proxyFor(origin_);
    if (!proxy) return fail(proxy.error());
    const Url& first = *proxy ? **proxy : origin_;
    beast::error_code ec;
    tcp::resolver resolver(io_);
    tcp::resolver::results_type results;
    if (isIpLiteral(first.host)) {
      // Nothing to look up (a look-up would start a resolver thread for each connection).
      const auto port = static_cast<unsigned short>(std::stoul(first.port));
      results = tcp::resolver::results_type::create(tcp::endpoint(asio::ip::make_address(first.host), port), first.host,
                                                    first.port);
    } else {
      resolver.async_resolve(first.host, first.port, [&](const beast::error_code& e, tcp::resolver::results_type r) {
        ec = e;
        results = std::move(r);
      });
      if (auto s = run(ctx, deadline, [&] { resolver.cancel(); }); !s) return s;
      if (ec) return fail("dial " + first.hostPort() + ": " + ec.message());
    }
    tcp_.async_connect(results, [&](const beast::error_code& e, const tcp::endpoint&) { ec = e; });
    if (auto s = run(ctx, deadline, [&] { tcp_.close(); }); !s) return s;
    if (ec) return fail("dial tcp " + first.hostPort() + ": " + ec.message());
    tcp_.socket().set_option(tcp::no_delay(true), ec);
    if (*proxy) {
      if (auto s = tunnel(ctx, deadline, **proxy); !s) return s;
    }
    if (!origin_.tls) return {};
    tls_.emplace(std::move(tcp_), tlsContext());
    if (!isIpLiteral(origin_.host)) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"  // OpenSSL's macro
      if (!SSL_set_tlsext_host_name(tls_->native_handle(), origin_.host.c_str()))
        return fail("tls: cannot set server name");
#pragma GCC diagnostic pop
    }
    tls_->set_verify_callback(asio::ssl::host_name_verification(origin_.host));
    tls_->async_handshake(asio::ssl::stream_base::client, [&](const beast::error_code& e) { ec = e; });
    if (auto s = run(ctx, deadline, [&] { lowest().close(); }); !s) return s;
    if (ec) return fail("tls handshake: " + ec.message());
    return {};
  }

  /// One request and its response; `fresh` tells whether bytes of a response had come before a
  /// failure (a kept connection the server closed meanwhile fails before any).
  Result<HttpResponse> request(const Context& ctx, Clock::time_point deadline, http::request<http::string_body>& req,
                               bool& answered) {
    answered = false;
    beast::error_code ec;
    if (tls_)
      http::async_write(*tls_, req, [&](const beast::error_code& e, std::size_t) { ec = e; });
    else
      http::async_write(tcp_, req, [&](const beast::error_code& e, std::size_t) { ec = e; });
    if (auto s = run(ctx, deadline, [&] { lowest().close(); }); !s) return fail(s.error());
    if (ec) return fail(ec.message());
    http::response_parser<http::string_body> parser;
    parser.body_limit(kMaxBody);
    // Read in pieces of up to 64 KiB: the buffer Beast starts with takes 512 bytes a read, which
    // makes a batch's answer of a few hundred kilobytes cost thousands of system calls.
    if (buffer_.capacity() < kReadPiece) buffer_.reserve(kReadPiece);
    // Piece by piece, so that the size is checked while the body comes in (an announced length
    // above the limit is refused before any of the body is read).
    bool tooLarge = false;
    while (!ec && !parser.is_done()) {
      if (tls_)
        http::async_read_some(*tls_, buffer_, parser, [&](const beast::error_code& e, std::size_t) { ec = e; });
      else
        http::async_read_some(tcp_, buffer_, parser, [&](const beast::error_code& e, std::size_t) { ec = e; });
      if (auto s = run(ctx, deadline, [&] { lowest().close(); }); !s) return fail(s.error());
      const auto announced = parser.is_header_done() ? parser.content_length() : boost::none;
      if ((announced && *announced > kMaxBody) || parser.get().body().size() > kMaxBody) tooLarge = true;
      if (tooLarge) break;
    }
    answered = parser.got_some();
    if (tooLarge || ec == http::error::body_limit) {
      reusable_ = false;
      return fail("response body larger than " + std::to_string(kMaxBody >> 20) + " MiB");
    }
    if (ec == http::error::end_of_stream || ec == asio::error::eof)
      return fail(answered ? "unexpected end of the response" : "the server closed the connection without an answer");
    if (ec) return fail(ec.message());
    auto res = parser.release();
    reusable_ = res.keep_alive();
    HttpResponse out;
    out.status = static_cast<long>(res.result_int());
    out.statusText = std::to_string(res.result_int());
    if (!res.reason().empty()) out.statusText += " " + shownReason(std::string(res.reason()));
    out.body = std::move(res.body());
    return out;
  }

  [[nodiscard]] bool reusable() const { return reusable_; }
  [[nodiscard]] const Url& origin() const { return origin_; }

private:
  tcp::socket& lowest() { return tls_ ? beast::get_lowest_layer(*tls_).socket() : tcp_.socket(); }

  /// Runs the started operations until they complete, the deadline passes or `ctx` ends; in the
  /// last two cases `cancel` stops them and the connection is not used again.
  Status run(const Context& ctx, Clock::time_point deadline, const std::function<void()>& cancel) {
    io_.restart();
    while (!io_.stopped()) {
      if (auto e = ctx.err(); !e || Clock::now() >= deadline) {
        cancel();
        io_.restart();
        io_.run();
        reusable_ = false;
        if (!e) return fail(e.error());
        return fail(errDeadlineExceeded);
      }
      io_.run_for(std::min<Clock::duration>(std::chrono::milliseconds(20), deadline - Clock::now()));
    }
    return {};
  }

  /// Asks the proxy for a tunnel to the origin.
  Status tunnel(const Context& ctx, Clock::time_point deadline, const Url& proxy) {
    http::request<http::empty_body> req{http::verb::connect, origin_.hostPort(), 11};
    req.set(http::field::host, origin_.hostPort());
    if (!proxy.userinfo.empty()) req.set(http::field::proxy_authorization, "Basic " + base64(proxy.userinfo));
    beast::error_code ec;
    http::async_write(tcp_, req, [&](const beast::error_code& e, std::size_t) { ec = e; });
    if (auto s = run(ctx, deadline, [&] { tcp_.close(); }); !s) return s;
    if (ec) return fail("proxy CONNECT: " + ec.message());
    http::response_parser<http::empty_body> parser;
    parser.skip(true);  // an answer to CONNECT has no body
    http::async_read_header(tcp_, buffer_, parser, [&](const beast::error_code& e, std::size_t) { ec = e; });
    if (auto s = run(ctx, deadline, [&] { tcp_.close(); }); !s) return s;
    if (ec) return fail("proxy CONNECT: " + ec.message());
    const auto& res = parser.get();
    if (res.result_int() / 100 != 2)
      return fail("proxy CONNECT: " + std::to_string(res.result_int()) + " " + shownReason(std::string(res.reason())));
    if (buffer_.size() != 0) return fail("proxy CONNECT: bytes after the answer");
    return {};
  }

  Url origin_;
  asio::io_context io_;
  beast::tcp_stream tcp_;
  std::optional<beast::ssl_stream<beast::tcp_stream>> tls_;
  beast::flat_buffer buffer_;
  bool reusable_ = false;
};

/// Kept connections, at most `limit` at once in use.
class Pool {
public:
  explicit Pool(std::size_t limit) : limit_(limit) {}

  /// A kept connection to `u`'s origin, or none (then the caller opens one); waits while `limit`
  /// connections are in use.
  std::unique_ptr<Connection> take(const Url& u) {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [this] { return inUse_ < limit_; });
    ++inUse_;
    for (auto it = idle_.begin(); it != idle_.end(); ++it) {
      if ((*it)->fits(u)) {
        auto c = std::move(*it);
        idle_.erase(it);
        return c;
      }
    }
    return nullptr;
  }

  /// Gives a slot back, and the connection with it when it can serve another request.
  void give(std::unique_ptr<Connection> c) {
    {
      std::lock_guard lock(mutex_);
      --inUse_;
      if (c && c->reusable()) idle_.push_back(std::move(c));
    }
    freed_.notify_one();
  }

private:
  std::size_t limit_;
  std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<std::unique_ptr<Connection>> idle_;
  std::size_t inUse_ = 0;
};

/// One request on a kept connection or a new one. Errors carry the reason only.
Result<HttpResponse> perform(Pool& pool, const std::string& url, const std::string* body,
                             const std::string& contentType, const Context& ctx) {
  auto u = parseUrl(url);
  if (!u) return fail(u.error());
  if (auto e = ctx.err(); !e) return fail(e.error());
  // The caller's deadline when it set one (the client sets the request's time limit there);
  // the default time limit otherwise.
  const auto deadline = ctx.deadline().value_or(Clock::now() + RpcOptions::kDefaultTimeout);

  http::request<http::string_body> req{body != nullptr ? http::verb::post : http::verb::get, u->target, 11};
  req.set(http::field::host, u->hostHeader());
  if (!u->userinfo.empty()) req.set(http::field::authorization, "Basic " + base64(u->userinfo));
  if (body != nullptr) {
    req.set(http::field::content_type, contentType);
    req.set(http::field::accept, "application/json");
    req.body() = *body;
  }
  req.prepare_payload();

  auto conn = pool.take(*u);
  struct GiveBack {
    Pool& pool;
    std::unique_ptr<Connection>& conn;
    ~GiveBack() { pool.give(std::move(conn)); }
  } giveBack{pool, conn};
  // A kept connection the server has closed meanwhile fails before any answer: then once more on
  // a new connection.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const bool kept = conn != nullptr;
    if (!kept) {
      conn = std::make_unique<Connection>(*u);
      if (auto s = conn->open(ctx, deadline); !s) {
        conn.reset();
        return fail(s.error());
      }
    }
    bool answered = false;
    auto r = conn->request(ctx, deadline, req, answered);
    if (r) return r;
    conn.reset();
    if (!kept || answered || r.error() == errDeadlineExceeded || r.error() == errContextCanceled) return r;
  }
  return fail("no connection");
}

Pool& sharedPool() {
  static Pool* pool = new Pool(8);
  return *pool;
}

Result<HttpResponse> oneShot(const char* verb, const std::string& url, const std::string* body,
                             const std::string& contentType, const Context& ctx) {
  Pool& pool = sharedPool();
  auto r = [&]() -> Result<HttpResponse> {
    try {
      return perform(pool, url, body, contentType, ctx);
    } catch (const std::exception& e) {
      return fail(e.what());
    }
  }();
  if (!r) {
    if (r.error() == errDeadlineExceeded && !ctx.deadline())
      return fail(std::string(verb) + " \"" + shownEndpoint(url) + "\": no answer within " +
                  spacedDuration(RpcOptions::kDefaultTimeout));
    if (r.error() == errDeadlineExceeded || r.error() == errContextCanceled) return r;
    return fail(std::string(verb) + " \"" + shownEndpoint(url) + "\": " + r.error().message());
  }
  return r;
}

}  // namespace

std::string shownEndpoint(std::string_view url) {
  const auto sep = url.find("://");
  if (sep == std::string_view::npos) {
    // host:port (possibly with a user) stands for http://; only an IPC path is shown as it is.
    if (url.empty() || isIpcPath(url)) return escapeControls(url);
    return shownEndpoint(endpointURL(url));
  }
  const std::string scheme = asciiLower(url.substr(0, sep));
  std::string_view authority = url.substr(sep + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  std::string_view port;
  const auto close = authority.starts_with('[') ? authority.find(']') : std::string_view::npos;
  const auto colon = authority.rfind(':');
  if (colon != std::string_view::npos && (close == std::string_view::npos || colon > close)) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  std::string shown = scheme + "://" + std::string(host);
  if (!port.empty()) {
    shown += ":" + std::string(port);
  } else if (scheme == "http" || scheme == "ws") {
    shown += ":80";
  } else if (scheme == "https" || scheme == "wss") {
    shown += ":443";
  }
  return escapeControls(shown);
}

Result<HttpResponse> httpGet(const std::string& url, const Context& ctx) {
  return oneShot("Get", url, nullptr, "", ctx);
}

Result<HttpResponse> httpPost(const std::string& url, const std::string& body, const std::string& contentType,
                              const Context& ctx) {
  return oneShot("Post", url, &body, contentType, ctx);
}

namespace detail {

namespace {

class HttpTransport final : public Transport {
public:
  HttpTransport(std::string url, std::size_t connections) : url_(std::move(url)), pool_(connections) {}

  Result<Json> exchange(const Context& ctx, const Json& request, int* httpStatus) override {
    const std::string body = request.dump();
    if (auto e = ctx.err(); !e) return fail(e.error());
    roundTrips.fetch_add(1);
    auto resp = [&]() -> Result<HttpResponse> {
      try {
        return perform(pool_, url_, &body, "application/json", ctx);
      } catch (const std::exception& e) {
        return fail(e.what());
      }
    }();
    if (!resp) {
      if (resp.error() == errDeadlineExceeded || resp.error() == errContextCanceled) return fail(resp.error());
      return fail("Post \"" + shownEndpoint(url_) + "\": " + resp.error().message());
    }
    if (resp->status < 200 || resp->status >= 300) {
      if (httpStatus != nullptr) *httpStatus = static_cast<int>(resp->status);
      std::string text = resp->statusText;
      if (!resp->body.empty()) text += ": " + escapeControls(resp->body);
      return fail(text);
    }
    if (resp->body.empty()) return fail("invalid JSON-RPC answer: empty body");
    return parseAnswer(resp->body);
  }

private:
  std::string url_;
  Pool pool_;
};

}  // namespace

Result<std::shared_ptr<Transport>> makeHttpTransport(const std::string& url, std::size_t connections) {
  return std::shared_ptr<Transport>(std::make_shared<HttpTransport>(url, std::max<std::size_t>(connections, 1)));
}

}  // namespace detail
}  // namespace tallyvane::eth

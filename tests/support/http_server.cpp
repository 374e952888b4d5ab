/*
 * Answers HTTP/1.1 requests on a loopback socket by passing each parsed request to a caller's
 * handler and writing back the reply it returns. The constructor opens the listening socket and
 * starts a thread in acceptLoop, which starts one thread in serve per connection. These threads
 * share the atomic stop flag, checked between short waits, and the mutex-guarded lists of open
 * descriptors and workers. The destructor sets the flag, joins the accept thread first so that no
 * new worker can appear, then wakes and joins the workers.
 */
#include "support/http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>

namespace tallyvane::testsupport {

namespace {

std::string lower(std::string s) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values other
  // than EOF, which a plain char above 0x7f can be.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Decodes form encoding: "a%20b+c" gives "a b c". A percent sign without two hex digits after it
// is copied as it stands.
std::string urlDecode(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

bool sendAll(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    // MSG_NOSIGNAL makes a write to a closed connection return an error; otherwise SIGPIPE would
    // by default end the test process. send may take only part of the data, hence the loop.
    ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

void sleepUnless(const std::atomic<bool>& stop, std::chrono::milliseconds d) {
  auto end = std::chrono::steady_clock::now() + d;
  while (!stop.load() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

HttpServer::HttpServer(Handler handler) : handler_(std::move(handler)) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) throw std::runtime_error("socket failed");
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port; getsockname reads back which one it was.
  addr.sin_port = 0;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 64) != 0) {
    ::close(listenFd_);
    throw std::runtime_error("bind/listen failed");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

HttpServer::~HttpServer() {
  stop_ = true;
  if (acceptThread_.joinable()) acceptThread_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    // Shutdown wakes workers waiting on their sockets. The joins come after the lock is released,
    // because each worker takes the mutex on its way out.
    for (int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
  ::close(listenFd_);
}

std::string HttpServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void HttpServer::acceptLoop() {
  while (!stop_) {
    pollfd p{listenFd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    openFds_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void HttpServer::serve(int fd) {
  std::string buffer;
  // Appends one chunk to the buffer; false means the server is stopping, the peer closed or the
  // socket failed.
  auto readMore = [&]() -> bool {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      int r = ::poll(&p, 1, 50);
      if (r == 0) continue;
      if (r < 0) return false;
      char chunk[8192];
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buffer.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
    return false;
  };
  bool open = true;
  while (open && !stop_) {
    std::size_t headerEnd;
    while ((headerEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (!readMore()) {
        open = false;
        break;
      }
    }
    if (!open) break;
    HttpRequest req;
    std::string head = buffer.substr(0, headerEnd);
    // Bytes after the blank line stay in the buffer: they begin the body or the next request on
    // this connection.
    buffer.erase(0, headerEnd + 4);
    std::size_t lineEnd = head.find("\r\n");
    std::string requestLine = head.substr(0, lineEnd);
    {
      auto sp1 = requestLine.find(' ');
      auto sp2 = requestLine.find(' ', sp1 + 1);
      req.method = requestLine.substr(0, sp1);
      // For "GET /a?x=1 HTTP/1.1" the spaces are at 3 and 10, so 10 - 3 - 1 = 6 characters give
      // "/a?x=1".
      req.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    }
    while (lineEnd != std::string::npos) {
      std::size_t next = head.find("\r\n", lineEnd + 2);
      std::string line = head.substr(lineEnd + 2, next == std::string::npos ? std::string::npos : next - lineEnd - 2);
      auto colon = line.find(':');
      if (colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        // A header sent twice keeps its last value, since the map entry is overwritten.
        req.headers[lower(line.substr(0, colon))] = value;
      }
      lineEnd = next;
    }
    auto q = req.target.find('?');
    req.path = req.target.substr(0, q);
    if (q != std::string::npos) {
      std::string query = req.target.substr(q + 1);
      std::size_t pos = 0;
      // Empty pairs, as in "a=1&&b", are skipped, and a name without "=" gets an empty value.
      while (pos <= query.size()) {
        auto amp = query.find('&', pos);
        std::string pair = query.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
        auto eq = pair.find('=');
        if (!pair.empty())
          req.query[urlDecode(pair.substr(0, eq))] = eq == std::string::npos ? "" : urlDecode(pair.substr(eq + 1));
        if (amp == std::string::npos) break;
        pos = amp + 1;
      }
    }
    std::size_t contentLength = 0;
    if (auto it = req.headers.find("content-length"); it != req.headers.end()) contentLength = std::stoul(it->second);
    while (buffer.size() < contentLength) {
      if (!readMore()) {
        open = false;
        break;
      }
    }
    if (!open) break;
    req.body = buffer.substr(0, contentLength);
    buffer.erase(0, contentLength);
    // Counted before the handler runs, so dropped and cut replies count too.
    ++requests_;

    HttpReply reply = handler_(req);
    if (reply.delay.count() > 0) sleepUnless(stop_, reply.delay);
    if (stop_ || reply.drop) break;
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                      (reply.reason.empty() ? reason(reply.status) : reply.reason) + "\r\n";
    if (!reply.contentType.empty()) out += "Content-Type: " + reply.contentType + "\r\n";
    out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    // The default cutBodyAt is the largest size_t, so no body is cut unless a test asks for it.
    bool cut = reply.cutBodyAt < reply.body.size();
    if (cut) out += "Connection: close\r\n";
    out += "\r\n";
    out += cut ? reply.body.substr(0, reply.cutBodyAt) : reply.body;
    if (!sendAll(fd, out.data(), out.size()) || cut) break;
    if (auto it = req.headers.find("connection"); it != req.headers.end() && lower(it->second) == "close") break;
  }
  std::lock_guard lock(mutex_);
  // Removing and closing happen under one lock, so the destructor cannot shut down a descriptor
  // number that has since been reused.
  openFds_.erase(std::remove(openFds_.begin(), openFds_.end(), fd), openFds_.end());
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

}  // namespace tallyvane::testsupport

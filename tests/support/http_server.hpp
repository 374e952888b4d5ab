// A tiny HTTP/1.1 server on a loopback port, for tests only: the faucet shim and the fake node
// are built on it. Each connection is served on a thread of its own; requests on one connection
// are answered in order (keep-alive is honoured). The destructor stops every thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tallyvane::testsupport {

struct HttpRequest {
  std::string method;                          ///< "GET", "POST", ...
  std::string target;                          ///< as sent: path and query
  std::string path;                            ///< target before '?'
  std::map<std::string, std::string> query;    ///< decoded query parameters
  std::map<std::string, std::string> headers;  ///< names in lower case
  std::string body;
};

struct HttpReply {
  int status = 200;
  /// The status line's reason phrase, sent byte for byte; empty: the usual one for the status.
  std::string reason;
  std::string contentType = "application/json";
  std::string body;
  /// Wait this long before answering (the wait ends early when the server stops).
  std::chrono::milliseconds delay{0};
  /// Close the connection without any answer.
  bool drop = false;
  /// Announce the whole body's length but send only this many bytes of it, then close.
  std::size_t cutBodyAt = static_cast<std::size_t>(-1);
};

class HttpServer {
public:
  using Handler = std::function<HttpReply(const HttpRequest&)>;

  /// Starts listening on 127.0.0.1 at a free port.
  explicit HttpServer(Handler handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  [[nodiscard]] std::uint16_t port() const { return port_; }
  /// "http://127.0.0.1:<port>"
  [[nodiscard]] std::string url() const;
  /// Number of requests received so far.
  [[nodiscard]] std::size_t requestCount() const { return requests_.load(); }

private:
  void acceptLoop();
  void serve(int fd);

  Handler handler_;
  int listenFd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> requests_{0};
  std::thread acceptThread_;
  std::mutex mutex_;
  std::vector<std::thread> workers_;
  std::vector<int> openFds_;
};

/// Waits up to `d`, in short slices, returning early when `stop` becomes true.
void sleepUnless(const std::atomic<bool>& stop, std::chrono::milliseconds d);

}  // namespace tallyvane::testsupport

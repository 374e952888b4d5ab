// Fake JSON-RPC nodes for the faults a real node cannot be made to show. Tests only.
//
//   FakeNode fake;                                   // HTTP on 127.0.0.1:<free port>
//   fake.setFault(FakeNode::Fault::Http500);         // every later request gets that fault
//   client = dial(fake.url());
//
// Without a fault, each call in a request is answered by the responder (default: the result is
// {"method": <method>, "params": <params>}); batches are answered in reverse order, as some nodes
// do, so the client must match answers by id.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/http_server.hpp"

namespace tallyvane::testsupport {

class FakeNode {
public:
  enum class Fault {
    None,
    Http500,         ///< status 500 with a short text body
    NotJson,         ///< status 200, body "<html>not json</html>"
    ErrorObject,     ///< status 200, each call answered {"error":{"code":-32000,"message":errorMessage}}
    TruncatedJson,   ///< status 200, a JSON answer cut in half (Content-Length matches what is sent)
    DropConnection,  ///< the connection is closed without an answer
    Slow,            ///< the normal answer after `slowDelay`
    RefuseBatch,     ///< single calls answered normally; a batch gets one error object with id null
    WrongId,         ///< a single call is answered with an id that was never asked
    RawBody,         ///< status 200 with the body given to `setRawBody`, whatever was asked
  };

  /// Answers one call (a request object) with the JSON-RPC answer's "result" value.
  using Responder = std::function<nlohmann::json(const nlohmann::json& call)>;

  FakeNode();
  [[nodiscard]] std::string url() const { return server_.url(); }

  void setFault(Fault f) { fault_ = f; }
  void setResponder(Responder r);
  void setErrorMessage(std::string m);
  void setSlowDelay(std::chrono::milliseconds d) { slowMs_ = d.count(); }
  /// Answer batches in the order asked instead of reversed.
  void setReverseBatches(bool reverse) { reverse_ = reverse; }
  /// The body sent by Fault::RawBody.
  void setRawBody(std::string body);
  /// Batches of more than `calls` calls are refused: with the HTTP status `status` when it is not
  /// 0, otherwise with every call answered by the error "batch too large" (as geth does).
  void limitBatches(std::size_t calls, int status = 0) {
    batchLimit_ = calls;
    batchStatus_ = status;
  }
  /// The number of calls in each batch request received, in order.
  [[nodiscard]] std::vector<std::size_t> batchSizes() const;

  /// Number of HTTP requests received (each batch counts once).
  [[nodiscard]] std::size_t requestCount() const { return server_.requestCount(); }
  /// The request bodies received, in order.
  [[nodiscard]] std::vector<std::string> bodies() const;

private:
  HttpReply handle(const HttpRequest& req);
  nlohmann::json answer(const nlohmann::json& call);

  std::atomic<Fault> fault_{Fault::None};
  std::atomic<bool> reverse_{true};
  std::atomic<long long> slowMs_{5000};
  std::atomic<std::size_t> batchLimit_{static_cast<std::size_t>(-1)};
  std::atomic<int> batchStatus_{0};
  std::string rawBody_;
  mutable std::mutex mutex_;
  Responder responder_;
  std::string errorMessage_ = "fake node: execution reverted";
  std::vector<std::string> bodies_;
  HttpServer server_;
};

/// A fake IPC node on a Unix socket. Reads newline-separated requests; for each one the handler
/// returns the text to send back (a newline is added), or nothing to close the connection at once.
class FakeIpcNode {
public:
  using Handler = std::function<std::optional<std::string>(const std::string& request)>;
  explicit FakeIpcNode(Handler handler);
  ~FakeIpcNode();
  FakeIpcNode(const FakeIpcNode&) = delete;
  FakeIpcNode& operator=(const FakeIpcNode&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
  void run();
  Handler handler_;
  std::filesystem::path dir_;
  std::filesystem::path path_;
  int listenFd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

/// A fake WebSocket node on 127.0.0.1: it completes the opening handshake, then drops the TCP
/// connection (no close frame) as soon as the first message arrives, like a node that dies
/// mid-request. `url()` is "ws://127.0.0.1:<port>".
class FakeWsNode {
public:
  FakeWsNode();
  ~FakeWsNode();
  FakeWsNode(const FakeWsNode&) = delete;
  FakeWsNode& operator=(const FakeWsNode&) = delete;
  [[nodiscard]] std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_); }
  /// Handshakes completed so far.
  [[nodiscard]] std::size_t handshakes() const { return handshakes_.load(); }

private:
  void run();
  int listenFd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> handshakes_{0};
  std::thread thread_;
};

}  // namespace tallyvane::testsupport

// A JSON-RPC proxy in front of a real node, for tests that need one answer changed or every answer
// late: every call (single or inside a batch) is forwarded to the node unless the override answers
// it first; a GET (the faucet) is forwarded as it is. Each answer is held back for `delay`.
//
//   RewritingProxy proxy(anvil.httpUrl());
//   proxy.setOverride([](const json& call) -> std::optional<json> {
//     if (call["method"] == "eth_getCode") return json{{"result", "0x"}};
//     return std::nullopt;
//   });
//
// The override returns the answer's members besides "jsonrpc" and "id" ("result" or "error").
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/http_server.hpp"

namespace tallyvane::testsupport {

class RewritingProxy {
public:
  using Override = std::function<std::optional<nlohmann::json>(const nlohmann::json& call)>;

  explicit RewritingProxy(std::string upstreamUrl, std::chrono::milliseconds delay = {});
  [[nodiscard]] std::string url() const { return server_.url(); }
  /// Number of HTTP requests received (each batch counts once).
  [[nodiscard]] std::size_t requestCount() const { return server_.requestCount(); }

  void setOverride(Override o);
  /// Batches of more than `calls` calls are refused: with the HTTP status `status` when it is not
  /// 0, otherwise with every call answered by the error "batch too large" (as geth does).
  void limitBatches(std::size_t calls, int status = 0) {
    batchLimit_ = calls;
    batchStatus_ = status;
  }
  /// The methods of every call received, in order.
  [[nodiscard]] std::vector<std::string> methods() const;
  /// The methods of each request received, in order: a batch's together, a single call alone (a
  /// batch refused with an HTTP status is here too).
  [[nodiscard]] std::vector<std::vector<std::string>> requests() const;

private:
  HttpReply handle(const HttpRequest& req);
  nlohmann::json answer(const nlohmann::json& call);

  std::string upstream_;
  std::chrono::milliseconds delay_;
  mutable std::mutex mutex_;
  Override override_;
  std::atomic<std::size_t> batchLimit_{static_cast<std::size_t>(-1)};
  std::atomic<int> batchStatus_{0};
  std::vector<std::string> methods_;
  std::vector<std::vector<std::string>> requests_;
  HttpServer server_;
};

/// A plain TCP relay on 127.0.0.1 in front of a node's port, for connections that must be cut
/// (a WebSocket that drops): every byte is passed on both ways unchanged; `cutAll` closes the
/// connections open now, and new ones are taken as before.
class TcpProxy {
public:
  explicit TcpProxy(std::uint16_t upstreamPort);
  ~TcpProxy();
  TcpProxy(const TcpProxy&) = delete;
  TcpProxy& operator=(const TcpProxy&) = delete;

  [[nodiscard]] std::uint16_t port() const { return port_; }
  /// "ws://127.0.0.1:<port>"
  [[nodiscard]] std::string wsUrl() const { return "ws://127.0.0.1:" + std::to_string(port_); }
  /// Closes every connection open now (both of its sockets); returns how many there were.
  std::size_t cutAll();
  /// Connections taken so far.
  [[nodiscard]] std::size_t accepted() const { return accepted_.load(); }

private:
  void acceptLoop();
  void relay(int client, int upstream);

  std::uint16_t upstreamPort_;
  std::uint16_t port_ = 0;
  int listener_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> accepted_{0};
  std::mutex mutex_;
  std::vector<std::pair<int, int>> open_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace tallyvane::testsupport

// IPC transport: JSON-RPC over a Unix stream socket (Boost.Asio). Messages are JSON texts one
// after another (a node may end each with a newline); we send each request followed by "\n".
// Asio's scheduler trips -Wnull-dereference under optimisation (a false positive inside Boost).
#pragma GCC diagnostic ignored "-Wnull-dereference"

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <thread>

#include "eth/rpc/transport.hpp"

namespace tallyvane::eth::detail {

namespace {

namespace asio = boost::asio;
using UnixSocket = asio::local::stream_protocol::socket;

// A message is refused as soon as it grows beyond what any real answer needs.

class IpcConnection final : public StreamConnection {
public:
  IpcConnection() : socket_(io_) {}
  ~IpcConnection() override { close(); }

  // Blocks on the caller's thread, before start() creates the reader, so nothing else uses the
  // socket yet.
  Status connect(const std::string& path) {
    boost::system::error_code ec;
    socket_.connect(asio::local::stream_protocol::endpoint(path), ec);
    if (ec) return fail("dial unix " + path + ": " + ec.message());
    return {};
  }

  void start(OnMessage onMessage, OnClose onClose) override {
    onMessage_ = std::move(onMessage);
    onClose_ = std::move(onClose);
    // The first read is queued before the thread starts: io_.run() returns as soon as it has no
    // work, so the reader would end at once.
    readSome();
    thread_ = std::thread([this] { io_.run(); });
  }

  Status send(const Context& ctx, std::string message) override {
    message.push_back('\n');
    return sendQueued(ctx, std::move(message), stopped_, [this](std::shared_ptr<Outgoing> item) {
      // Posting moves the work to the reader thread, so queue_ and the socket need no lock while
      // that thread runs.
      asio::post(io_, [this, item] {
        queue_.push_back(item);
        // Size 1 means no write is in flight. If A is being written, B makes the size 2 and waits
        // for A's handler to call writeNext; overlapping async_write calls could mix their bytes.
        if (queue_.size() == 1) writeNext();
      });
    });
  }

  void close() override {
    // StreamTransport's destructor calls close() and ~IpcConnection calls it again; the second
    // call ends here.
    if (closed_.exchange(true)) return;
    stopped_ = true;
    // Closing the socket cancels the pending read, whose handler queues no new one; io_.run() then
    // runs out of work and the join below can finish.
    asio::post(io_, [this] {
      boost::system::error_code ec;
      socket_.shutdown(UnixSocket::shutdown_both, ec);
      socket_.close(ec);
    });
    if (thread_.joinable()) {
      thread_.join();
    }
    io_.stop();
    // Comes after the join, when the reader thread can no longer touch queue_.
    failQueued(queue_, Error("connection closed"));
  }

private:
  void writeNext() {
    auto item = queue_.front();
    // The handler holds item because asio::buffer only points at its data, which must outlive the
    // write.
    asio::async_write(socket_, asio::buffer(item->data),
                      [this, item](const boost::system::error_code& ec, std::size_t) {
                        if (settleWrite(queue_, item, ec ? std::optional("write: " + ec.message()) : std::nullopt))
                          writeNext();
                      });
  }

  void readSome() {
    socket_.async_read_some(asio::buffer(chunk_), [this](const boost::system::error_code& ec, std::size_t n) {
      if (ec) {
        finish(ec == asio::error::eof ? Error("connection closed by the node") : Error("read: " + ec.message()));
        return;
      }
      auto messages = splitter_.feed(std::string_view(chunk_.data(), n));
      // Messages completed before a bad byte are still delivered; the checks below come
      // afterwards.
      for (auto& m : messages) onMessage_(std::move(m));
      if (splitter_.bad()) {
        finish(Error("invalid JSON-RPC message: not JSON"));
        return;
      }
      if (splitter_.pending() > kMaxAnswerBytes) {
        finish(Error("JSON-RPC message too large"));
        return;
      }
      readSome();
    });
  }

  void finish(const Error& e) {
    stopped_ = true;
    // After close() the owner is shutting down and is not called back.
    if (!closed_.load()) onClose_(e);
    failQueued(queue_, e);
    boost::system::error_code ec;
    socket_.close(ec);
  }

  // Declared before socket_, which is built on it and must be destroyed first.
  asio::io_context io_;
  UnixSocket socket_;
  std::thread thread_;
  std::array<char, 65536> chunk_{};
  JsonSplitter splitter_;
  OutgoingQueue queue_;
  OnMessage onMessage_;
  OnClose onClose_;
  std::atomic<bool> stopped_{false};
  std::atomic<bool> closed_{false};
};

}  // namespace

Result<std::unique_ptr<StreamConnection>> dialIpc(const std::string& path) {
  auto conn = std::make_unique<IpcConnection>();
  if (auto s = conn->connect(path); !s) return fail(s.error());
  return std::unique_ptr<StreamConnection>(std::move(conn));
}

}  // namespace tallyvane::eth::detail

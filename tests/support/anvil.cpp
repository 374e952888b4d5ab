/*
 * Runs a local Anvil node as a child process for tests and talks to it over JSON-RPC. The node
 * constructor returns only after the port is known, RPC answers, a requested IPC socket exists and
 * the development accounts are loaded, so later calls need no waiting of their own. The faucet
 * shim sits in front of the node: it forwards POST bodies unchanged and raises balances on GET
 * /faucet. The suite fixture shares one node between its tests, while the process helpers run
 * other programs and write the node's keys out as encrypted files.
 */
#include "support/anvil.hpp"

#include "eth/keys/keyfile.hpp"
#include "eth/secp256k1.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/multiprecision/cpp_int.hpp>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tallyvane::testsupport {

namespace {

using nlohmann::json;

// libcurl may call this many times per response, so it appends. Returning anything but the full
// byte count would make libcurl abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

// A null body selects GET; a non-null one selects POST, even when the string is empty. HTTP error
// statuses come back in the result, and only transport failures throw.
HttpResult curlRequest(const std::string& url, const std::string* body, const std::string& contentType) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) throw std::runtime_error("curl_easy_init failed");
  HttpResult result;
  curl_slist* headers = nullptr;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Keeps libcurl from using signals for its timeouts, which matters in a process with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
  if (body != nullptr) {
    headers = curl_slist_append(headers, ("Content-Type: " + contentType).c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // libcurl does not copy these bytes, so the body must outlive the transfer. The explicit size
    // lets it contain zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
  }
  CURLcode rc = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
  // Both are freed before the result code is checked, so the throw below leaks nothing.
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) throw std::runtime_error(url + ": " + curl_easy_strerror(rc));
  return result;
}

// Turns a non-200 status or an "error" member into an exception. The returned result may still be
// JSON null, which waitReceipt relies on.
json rpcAt(const std::string& url, const std::string& method, json params) {
  json req = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", std::move(params)}};
  HttpResult r = httpPost(url, req.dump());
  if (r.status != 200) throw std::runtime_error(method + ": HTTP " + std::to_string(r.status) + ": " + r.body);
  json answer = json::parse(r.body);
  if (answer.contains("error")) throw std::runtime_error(method + ": " + answer["error"].dump());
  return answer.at("result");
}

}  // namespace

HttpResult httpPost(const std::string& url, const std::string& body, const std::string& contentType) {
  return curlRequest(url, &body, contentType);
}

HttpResult httpGet(const std::string& url) { return curlRequest(url, nullptr, ""); }

// Port 0 lets the system pick a free port, so nodes running side by side do not collide; the real
// port is then read from the log.
AnvilNode::AnvilNode(AnvilOptions options) : dir_("tv-anvil") {
  std::vector<std::string> args = {npmTool("anvil").string(),
                                   "--host",
                                   "127.0.0.1",
                                   "--port",
                                   "0",
                                   "--config-out",
                                   (dir_.path() / "config.json").string()};
  if (options.ipc) {
    ipcPath_ = dir_.path() / "anvil.ipc";
    args.push_back("--ipc");
    args.push_back(ipcPath_.string());
  }
  args.insert(args.end(), options.extraArgs.begin(), options.extraArgs.end());
  const std::string logPath = (dir_.path() / "anvil.log").string();

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  // Parent and child both call setpgid, so the group exists whichever runs first. Signals sent to
  // -pid_ then reach the node together with processes it started in that group.
  if (pid_ == 0) {
    ::setpgid(0, 0);
    int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int devnull = ::open("/dev/null", O_RDONLY);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    if (devnull >= 0) ::dup2(devnull, 0);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::setpgid(pid_, pid_);

  // The destructor does not run when a constructor throws, so the child must be killed and reaped
  // here.
  auto fail = [&](const std::string& why) {
    std::string out = log();
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    throw std::runtime_error("anvil: " + why + "\n" + out);
  };
  const std::regex listening(R"(Listening on 127\.0\.0\.1:(\d+))");
  // One 60-second budget covers all the start-up waits below, not each of them.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (port_ == 0) {
    if (std::chrono::steady_clock::now() > deadline) fail("did not start listening");
    int status = 0;
    // A match means the child has ended and is already reaped, so this path throws directly
    // instead of going through fail, which would signal and wait for it again.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("anvil exited at start:\n" + log());
    }
    std::smatch m;
    std::string out = log();
    if (std::regex_search(out, m, listening)) {
      port_ = static_cast<std::uint16_t>(std::stoul(m[1].str()));
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  while (true) {
    try {
      // The log line alone does not prove that requests are served, so this retries until one
      // succeeds. Base 16 accepts the prefix: "0x7a69" gives 31337.
      chainId_ = std::stoull(rpc("eth_chainId").get<std::string>(), nullptr, 16);
      break;
    } catch (const std::exception&) {
      // An exception thrown inside this handler is not caught by the same try, so fail does leave
      // the loop.
      if (std::chrono::steady_clock::now() > deadline) fail("does not answer");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  if (options.ipc) {
    while (!std::filesystem::exists(ipcPath_)) {
      if (std::chrono::steady_clock::now() > deadline) fail("no IPC socket");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  try {
    json config = json::parse(readFile(dir_.path() / "config.json"));
    const auto& addrs = config.at("available_accounts");
    const auto& keys = config.at("private_keys");
    // Addresses and keys are paired by index; entries beyond the shorter list are dropped.
    for (std::size_t i = 0; i < addrs.size() && i < keys.size(); ++i) {
      accounts_.push_back({addrs[i].get<std::string>(), keys[i].get<std::string>()});
    }
  } catch (const std::exception& e) {
    fail(std::string("config file: ") + e.what());
  }
}

AnvilNode::~AnvilNode() {
  // The shim forwards to this node, so it goes first.
  faucet_.reset();
  // With pid_ at 0, the negated value would signal the test's own process group.
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGTERM);
  // Allows about 3 seconds (300 waits of 10 ms) for an orderly exit before SIGKILL.
  for (int i = 0; i < 300; ++i) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(-pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

std::string AnvilNode::httpUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }
std::string AnvilNode::wsUrl() const { return "ws://127.0.0.1:" + std::to_string(port_); }
std::string AnvilNode::log() const { return readFile(dir_.path() / "anvil.log"); }

json AnvilNode::rpc(const std::string& method, json params) const {
  return rpcAt(httpUrl(), method, std::move(params));
}

void AnvilNode::mine(unsigned blocks) const {
  for (unsigned i = 0; i < blocks; ++i) rpc("evm_mine");
}

void AnvilNode::increaseTime(std::uint64_t seconds) const { rpc("evm_increaseTime", json::array({seconds})); }

void AnvilNode::setBalance(const std::string& address, const std::string& weiHex) const {
  rpc("anvil_setBalance", json::array({address, weiHex}));
}

std::string AnvilNode::balance(const std::string& address) const {
  return rpc("eth_getBalance", json::array({address, "latest"})).get<std::string>();
}

// An empty recipient is left out of the request, which makes it a contract creation. Returning
// means the transaction has a receipt; the receipt's status is not examined.
std::string AnvilNode::sendTransaction(const std::string& from, const std::string& to, const std::string& valueHex,
                                       const std::string& dataHex) const {
  json tx = {{"from", from}, {"value", valueHex}, {"data", dataHex}};
  if (!to.empty()) tx["to"] = to;
  std::string hash = rpc("eth_sendTransaction", json::array({tx})).get<std::string>();
  waitReceipt(hash);
  return hash;
}

json AnvilNode::waitReceipt(const std::string& txHash) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (true) {
    // A null result means the transaction is not mined yet, so polling goes on for up to 30
    // seconds.
    json r = rpc("eth_getTransactionReceipt", json::array({txHash}));
    if (!r.is_null()) return r;
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("no receipt for " + txHash);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

FaucetShim& AnvilNode::faucet() {
  // Concurrent first calls must build just one shim. The returned reference is valid until the
  // node is destroyed.
  std::lock_guard lock(faucetMutex_);
  if (!faucet_) faucet_ = std::make_unique<FaucetShim>(httpUrl());
  return *faucet_;
}

// ---- faucet shim ----

FaucetShim::FaucetShim(std::string nodeHttpUrl, std::string amountWeiHex)
    : node_(std::move(nodeHttpUrl)),
      amount_(std::move(amountWeiHex)),
      server_([this](const HttpRequest& r) { return handle(r); }) {}

std::vector<std::string> FaucetShim::funded() const {
  // Returns a copy made under the lock, since handle can append at the same time.
  std::lock_guard lock(mutex_);
  return funded_;
}

// POST is forwarded whatever its path, and anything other than POST or GET /faucet gets 404.
// Exceptions, such as an unreachable node, become a 502 carrying the message.
HttpReply FaucetShim::handle(const HttpRequest& req) {
  HttpReply reply;
  try {
    if (req.method == "POST") {
      std::string ct = "application/json";
      if (auto it = req.headers.find("content-type"); it != req.headers.end()) ct = it->second;
      HttpResult r = httpPost(node_, req.body, ct);
      reply.status = static_cast<int>(r.status);
      reply.body = r.body;
      // A 204 reply has no body, so it should carry no content type.
      if (r.status == 204) reply.contentType.clear();
      return reply;
    }
    if (req.method == "GET" && req.path == "/faucet") {
      reply.contentType = "text/plain";
      // A non-zero forced status answers before the address is checked, and no balance changes.
      if (int forced = forced_.load(); forced != 0) {
        reply.status = forced;
        return reply;
      }
      auto it = req.query.find("address");
      static const std::regex hexAddress("^(0[xX])?[0-9a-fA-F]{40}$");
      if (it == req.query.end() || !std::regex_match(it->second, hexAddress)) {
        reply.status = 400;
        reply.body = "invalid address";
        return reply;
      }
      std::string address = it->second;
      // The pattern allows 40 hex digits with or without a prefix, so a length of 40 means the
      // prefix is absent.
      if (address.size() == 40) address = "0x" + address;
      using boost::multiprecision::cpp_int;
      auto have = rpcAt(node_, "eth_getBalance", json::array({address, "latest"})).get<std::string>();
      // anvil_setBalance replaces the balance, so the amount is added to the current one first:
      // 0x10 plus 0x5 is sent as 0x15. cpp_int is used because wei amounts can exceed 64 bits.
      cpp_int total = cpp_int(have) + cpp_int(amount_);
      std::stringstream ss;
      ss << "0x" << std::hex << total;
      rpcAt(node_, "anvil_setBalance", json::array({address, ss.str()}));
      {
        std::lock_guard lock(mutex_);
        // Recorded only after the balance call succeeded, and in the caller's spelling, without an
        // added prefix.
        funded_.push_back(it->second);
      }
      reply.body = "ok";
      return reply;
    }
    reply.status = 404;
    reply.contentType = "text/plain";
    reply.body = "not found";
  } catch (const std::exception& e) {
    reply.status = 502;
    reply.contentType = "text/plain";
    reply.body = e.what();
  }
  return reply;
}

// ---- suite fixture ----

void AnvilSuite::SetUpTestSuite() {
  // Does nothing when a node exists, so node() can call it too.
  if (!node_) node_ = std::make_unique<AnvilNode>(AnvilOptions{.ipc = true});
}
void AnvilSuite::TearDownTestSuite() { node_.reset(); }
AnvilNode& AnvilSuite::node() {
  if (!node_) SetUpTestSuite();
  return *node_;
}

// ---- processes ----

ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& input, std::chrono::seconds timeout) {
  ::signal(SIGPIPE, SIG_IGN);  // a program that exits before reading its input must not end the test
  int inPipe[2], outPipe[2], errPipe[2];
  // dup2 clears close-on-exec on descriptors 0 to 2, so the new program keeps only those. If it
  // inherited the write end of its own input pipe, it would never see end of input.
  if (::pipe2(inPipe, O_CLOEXEC) != 0 || ::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::setpgid(0, 0);
    ::dup2(inPipe[0], 0);
    ::dup2(outPipe[1], 1);
    ::dup2(errPipe[1], 2);
    std::vector<char*> args;
    // execv does not search PATH, so the first element must be a usable path.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    // The caller sees a failed exec as exit code 127 with this text in the error output.
    const char msg[] = "exec failed\n";
    (void)!::write(2, msg, sizeof msg - 1);
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  ProcessResult result;
  std::size_t written = 0;
  int inFd = inPipe[1];
  // Closing at once gives the child end of input. Otherwise the pipe is made non-blocking, so a
  // child that is slow to read cannot stall the loop that must also drain its output.
  if (input.empty()) {
    ::close(inFd);
    inFd = -1;
  } else {
    ::fcntl(inFd, F_SETFL, O_NONBLOCK);
  }
  int outFd = outPipe[0], errFd = errPipe[0];
  auto deadline = std::chrono::steady_clock::now() + timeout;
  bool killed = false;
  // Ends when both output pipes reach end of file, not when the process exits. Serving all pipes
  // together avoids a deadlock where the child blocks on a full pipe.
  while (outFd >= 0 || errFd >= 0) {
    // After the kill the loop keeps running to collect output already written; the flag keeps the
    // signal from being repeated.
    if (!killed && std::chrono::steady_clock::now() > deadline) {
      ::kill(-pid, SIGKILL);
      killed = true;
    }
    pollfd fds[3];
    nfds_t n = 0;
    if (outFd >= 0) fds[n++] = {outFd, POLLIN, 0};
    if (errFd >= 0) fds[n++] = {errFd, POLLIN, 0};
    if (inFd >= 0) fds[n++] = {inFd, POLLOUT, 0};
    // The 100 ms limit makes sure the deadline is checked even when the child is silent.
    if (::poll(fds, n, 100) <= 0) continue;
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == inFd) {
        // Writes can be partial, so written tracks the position. If the child closed its input,
        // this fails with EPIPE, as SIGPIPE is ignored, and the rest of the input is dropped.
        ssize_t w = ::write(inFd, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        if (w < 0 || written == input.size()) {
          ::close(inFd);
          inFd = -1;
        }
        continue;
      }
      char buf[8192];
      ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
      std::string& target = fds[i].fd == outFd ? result.out : result.err;
      // Zero bytes means end of file. Setting the descriptor to -1 takes it out of the next poll
      // set.
      if (r > 0) {
        target.append(buf, static_cast<std::size_t>(r));
      } else {
        ::close(fds[i].fd);
        (fds[i].fd == outFd ? outFd : errFd) = -1;
      }
    }
  }
  // Still open when the child closed both outputs without reading all its input.
  if (inFd >= 0) ::close(inFd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Death by signal is reported as 128 plus its number, so a timeout kill (SIGKILL, 9) gives 137.
  if (WIFEXITED(status))
    result.exitCode = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    result.exitCode = 128 + WTERMSIG(status);
  return result;
}

// Writes key0.json, key1.json and so on, in account order. Asking for more keys than the node has
// accounts throws, with the earlier files already written.
void writeDevKeyFiles(const AnvilNode& node, const std::filesystem::path& dir, std::size_t count,
                      std::string_view password) {
  for (std::size_t i = 0; i < count; ++i) {
    auto key = eth::PrivateKey::fromHex(node.accounts().at(i).privateKey);
    if (!key) throw std::runtime_error("development key " + std::to_string(i) + ": " + key.error().message());
    auto text = eth::encryptKeyFile(eth::DecryptedKey(std::move(*key)), password);
    if (!text) throw std::runtime_error("key file " + std::to_string(i) + ": " + text.error().message());
    std::ofstream(dir / ("key" + std::to_string(i) + ".json")) << *text;
  }
}

}  // namespace tallyvane::testsupport

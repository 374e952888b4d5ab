// The claims of docs/SECURITY.md, each checked here: no passphrase or private key in any output
// or any file the program writes over a whole deploy, pay, build, sign and broadcast flow; the
// modes of key files, the key-store directory, the configuration and transaction files; a node
// with a certificate that does not verify is refused over HTTPS and WebSocket over TLS; the node
// URL cannot reach local files; secrets are wiped from memory.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <regex>
#include <sstream>
#include <thread>

#include "app/amounts.hpp"
#include "app/hints.hpp"
#include "app/node.hpp"
#include "app/record.hpp"
#include "app/signer.hpp"
#include "app/transaction_file.hpp"
#include "app/vocabulary.hpp"
#include "bind/bind.hpp"
#include "cmdline/command.hpp"
#include "commands/registry.hpp"
#include "eth/hex.hpp"
#include "eth/keys/keyfile.hpp"
#include "eth/keys/keystore.hpp"
#include "eth/rpc/http.hpp"
#include "eth/secp256k1.hpp"
#include "support/anvil.hpp"
#include "support/cli_fixture.hpp"
#include "support/http_server.hpp"
#include "support/paths.hpp"
#include "support/stdio.hpp"
#include "term/print.hpp"

namespace tallyvane {
namespace {

namespace fs = std::filesystem;
using testsupport::AnvilSuite;
using testsupport::FdCapture;
using testsupport::StdinFeed;
using testsupport::TempDir;

const std::string kSecret = "Secret-Passphrase-7f3a9c";
const std::string kDest = "0x1111111111111111111111111111111111111111";

using Outcome = testsupport::CliOutcome;

using testsupport::readFile;

unsigned modeOf(const fs::path& p) {
  struct stat st{};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777u;
}

/// Sets the process's file-creation mask for its lifetime.
class Umask {
public:
  explicit Umask(mode_t m) : old_(::umask(m)) {}
  ~Umask() { ::umask(old_); }
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

private:
  mode_t old_;
};

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

class SecurityTest : public AnvilSuite {
protected:
  /// Runs a command line in-process on a fresh record; `password` empty: none in memory, so
  /// every passphrase is read from `input` at the prompts.
  static Outcome run(const std::vector<std::string>& args, const std::string& input = "",
                     const std::string& password = "") {
    return testsupport::runFresh(args, password, input);
  }
};

TEST_F(SecurityTest, NoSecretInAnyOutputOrWrittenFile) {
  Umask mask(0);  // the widest: every mode below is the program's own choice
  TempDir work("tv-security");
  const fs::path keys = work.path() / "keys";
  const std::string config = (work.path() / "config.toml").string();
  auto path = [&](const std::string& name) { return (work.path() / name).string(); };
  std::vector<std::string> transcript;
  auto step = [&](const std::string& what, const std::vector<std::string>& args, const std::string& input = "",
                  const std::string& password = "") {
    std::vector<std::string> full{"-c", config, "-w", keys.string(), "-i", node().httpUrl()};
    full.insert(full.end(), args.begin(), args.end());
    Outcome o = run(full, input, password);
    EXPECT_EQ(o.status, 0) << what << "\n" << o.out << o.err;
    transcript.push_back(o.out);
    transcript.push_back(o.err);
    return o;
  };

  // A new account; its passphrase typed twice at the prompt.
  auto made = step("account new", {"account", "new"}, kSecret + "\n" + kSecret + "\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(made.out, m, std::regex("(0x[0-9a-fA-F]{40})\n$"))) << made.out;
  const std::string me = m[1];
  node().setBalance(me, "0x56bc75e2d63100000");
  fs::path keyFile;
  for (const auto& e : fs::directory_iterator(keys)) keyFile = e.path();
  auto key = eth::decryptKeyFile(readFile(keyFile), kSecret);
  ASSERT_TRUE(key.has_value());
  const std::string keyHex = eth::toHex(key->key.bytes());
  const std::string keyBytes(key->key.bytes().begin(), key->key.bytes().end());

  // Deploy (passphrase at the prompt; the configuration file is written), fund, pay (passphrase
  // held in memory through the embedding interface).
  auto deployed = step("deploy",
                       {"-f", me, "deploy", "-o", me + "," + node().accounts()[1].address, "-r", "1", "-l", "5"},
                       kSecret + "\n");
  ASSERT_TRUE(std::regex_search(deployed.out, m, std::regex("Contract deploy: (0x[0-9a-fA-F]{40})"))) << deployed.out;
  const std::string wallet = m[1];
  node().sendTransaction(node().accounts()[9].address, wallet, "0x8ac7230489e80000");
  step("pay", {"-f", me, "-a", wallet, "pay", "1", "-t", kDest}, "", kSecret);

  // Build online, then sign twice: at the prompt, and from a file that carries the passphrase.
  step("build", {"-f", me, "-a", wallet, "build", "--out", path("pay.tx")}, "\n\n1\n" + kDest + "\nWEI\n5\n\n");
  step("sign at the prompt", {"sign", path("pay.tx")}, kSecret + "\n");
  auto tx = nlohmann::ordered_json::parse(readFile(path("pay.tx")));
  tx["password"] = kSecret;
  std::ofstream(path("carry.tx")) << tx.dump(1) << "\n";
  auto carried = step("sign from the file", {"sign", path("carry.tx"), "--out", path("carry.sign")});
  EXPECT_NE(carried.out.find("Use the the password has set"), std::string::npos) << carried.out;
  // Rewriting a file that carried the passphrase drops it.
  step("rewrite", {"build", "--noguide", "--offline", "--in", path("carry.tx"), "--out", path("rewritten.tx")});
  auto sent = step("broadcast", {"broadcast", path("carry.sign")});
  EXPECT_NE(sent.out.find("\"status\": \"0x1\""), std::string::npos) << sent.out;

  // The same signing as a separate process, passphrase on standard input.
  auto proc = testsupport::runProcess({testsupport::programPath().string(), "-c", config, "-w", keys.string(), "sign",
                                       path("pay.tx"), "--out", path("proc.sign")},
                                      kSecret + "\n");
  EXPECT_EQ(proc.exitCode, 0) << proc.out << proc.err;
  transcript.push_back(proc.out);
  transcript.push_back(proc.err);

  for (const auto& text : transcript) {
    EXPECT_EQ(text.find(kSecret), std::string::npos) << text;
    EXPECT_EQ(text.find(keyHex), std::string::npos) << text;
    EXPECT_EQ(text.find(upper(keyHex)), std::string::npos) << text;
  }
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(work.path())) {
    if (!e.is_regular_file() || e.path() == path("carry.tx")) continue;  // carry.tx is the test's own
    ++files;
    const std::string content = readFile(e.path());
    EXPECT_EQ(content.find(kSecret), std::string::npos) << e.path();
    EXPECT_EQ(content.find(keyHex), std::string::npos) << e.path();
    EXPECT_EQ(content.find(upper(keyHex)), std::string::npos) << e.path();
    EXPECT_EQ(content.find(keyBytes), std::string::npos) << e.path();
  }
  EXPECT_GE(files, 7u);  // key file, config, pay.tx, pay.tx.sign, carry.sign, rewritten.tx, proc.sign

  // Modes under an empty file-creation mask: the key store's are forced, the rest requested.
  EXPECT_EQ(modeOf(keys), 0700u);
  EXPECT_EQ(modeOf(keyFile), 0600u);
  EXPECT_EQ(modeOf(config), 0644u);
  for (const char* name : {"pay.tx", "pay.tx.sign", "rewritten.tx", "carry.sign"})
    EXPECT_EQ(modeOf(path(name)), 0666u) << name;
}

TEST_F(SecurityTest, TransactionFileModeFollowsTheMask) {
  TempDir work("tv-modes");
  for (const auto& [mask, mode] : std::vector<std::pair<mode_t, unsigned>>{{022, 0644}, {077, 0600}}) {
    Umask m(mask);
    const std::string p = (work.path() / ("f" + std::to_string(mask))).string();
    ASSERT_TRUE(saveStringToFile("0x00", p).has_value());
    EXPECT_EQ(modeOf(p), mode);
  }
}

TEST_F(SecurityTest, CredentialsInTheNodeUrlAreUsedAndNeverShown) {
  TempDir work("tv-url-creds");
  const std::string none = (work.path() / "none.toml").string();
  // anvil takes the request whatever its credentials; the output never names them.
  std::string url = node().httpUrl();
  url.insert(url.find("://") + 3, "user:Pw0rdX@");
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"account", "balance", kDest}, {"account", "balance", kDest, "--json"}}) {
    std::vector<std::string> full{"-c", none, "-i", url};
    full.insert(full.end(), args.begin(), args.end());
    auto o = run(full);
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_EQ((o.out + o.err).find("Pw0rdX"), std::string::npos) << o.out << o.err;
  }
  // A wallet that is no contract: the node's refusal is shown, the URL's secrets are not.
  auto o = run({"-c", none, "-i", url + "/?apikey=Key12345", "-a", kDest, "info", "--json"});
  EXPECT_EQ(o.status, 1) << o.out;
  EXPECT_EQ((o.out + o.err).find("Pw0rdX"), std::string::npos) << o.out << o.err;
  EXPECT_EQ((o.out + o.err).find("Key12345"), std::string::npos) << o.out << o.err;
}

TEST_F(SecurityTest, NodeUrlCannotReachLocalFiles) {
  TempDir work("tv-url");
  const fs::path secret = work.path() / "secret.json";
  std::ofstream(secret) << R"({"jsonrpc":"2.0","id":1,"result":"0x1"})";
  for (const std::string& url :
       std::vector<std::string>{"file://" + secret.string(), "ftp://127.0.0.1/x", "gopher://127.0.0.1/"}) {
    auto o = run({"-c", (work.path() / "none.toml").string(), "-i", url, "account", "balance", kDest});
    EXPECT_EQ(o.status, 1) << url;
    EXPECT_TRUE(o.out.starts_with("Balance error: ")) << url << o.out;
    EXPECT_EQ(o.out.find("Address["), std::string::npos) << url << o.out;
  }
}

// ---- node URLs and outside text in messages -------------------------------------------------------

/// Whether `text` could act on a terminal: a control character other than a line end or a tab,
/// DEL, or any byte from 0x80 up (everything the program prints of its own is ASCII).
bool actsOnTerminal(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\n' && b != '\t') || b >= 0x7f;
  });
}

TEST(CommandLine, NodeUrlShownWithoutItsSecrets) {
  struct Case {
    std::string url;
    std::string shown;
  };
  const std::vector<Case> cases{
      {"http://user:Pw0rdX@127.0.0.1:1", "http://127.0.0.1:1"},
      {"http://127.0.0.1:1/v3/Key12345", "http://127.0.0.1:1"},
      {"http://127.0.0.1:1?apikey=Key12345", "http://127.0.0.1:1"},
      {"HTTP://user:Pw0rdX@127.0.0.1:1/v3/Key12345?apikey=Key12345#Key12345", "http://127.0.0.1:1"},
      {"https://user:Pw0rdX@node.invalid/Key12345", "https://node.invalid:443"},
      {"http://[::1]:1/Key12345", "http://[::1]:1"},
      {"ws://user:Pw0rdX@127.0.0.1:1/ws/Key12345", "ws://127.0.0.1:1"},
      {"ws://127.0.0.1:1?token=Key12345", "ws://127.0.0.1:1"},
      {"wss://node.invalid/Key12345", "wss://node.invalid:443"},
      {"/run/node.ipc", "/run/node.ipc"},
  };
  TempDir work("tv-url-shown");
  const std::string none = (work.path() / "none.toml").string();
  const std::string wallet = "0x000000000000000000000000000000000000dEaD";
  for (const auto& c : cases) {
    EXPECT_EQ(eth::shownEndpoint(c.url), c.shown) << c.url;
    if (c.url.starts_with("/") || c.url.find(".invalid") != std::string::npos) continue;
    // What the commands print about a node that cannot be reached, in text and in JSON.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"account", "balance", kDest},
                                               {"account", "balance", kDest, "--json"},
                                               {"info", "-a", wallet},
                                               {"info", "-a", wallet, "--json"},
                                               {"info", "0", "-a", wallet, "--json"},
                                               {"list", "-a", wallet}}) {
      std::vector<std::string> full{"-c", none, "-i", c.url};
      full.insert(full.end(), args.begin(), args.end());
      auto o = testsupport::runFresh(full);
      const std::string all = o.out + o.err;
      const std::string what = c.url + " " + args[0] + (args.back() == "--json" ? " --json" : "") + "\n" + all;
      EXPECT_EQ(o.status, 1) << what;
      for (const char* secret : {"Pw0rdX", "Key12345", "user"}) EXPECT_EQ(all.find(secret), std::string::npos) << what;
      if (c.url.starts_with("http")) {
        EXPECT_NE(all.find("\"" + c.shown + "\""), std::string::npos) << what;
      }
    }
  }
}

TEST(CommandLine, OutsideTextInMessagesIsEscaped) {
  TempDir work("tv-escape");
  const std::string none = (work.path() / "none.toml").string();
  // A node whose status line carries the 8-bit CSI, alone and in UTF-8, and other bytes from 0x80 up.
  testsupport::HttpServer node([](const testsupport::HttpRequest&) {
    testsupport::HttpReply r;
    r.status = 502;
    r.reason =
        "Bad\x9b"
        "2J\xc2\x9b[31mGate\xff";  // obs-text: any byte from 0x80 up
    r.body = "";
    return r;
  });
  // A key store holding one key in two files, one of them named with an escape sequence.
  const fs::path keys = work.path() / "keys";
  eth::KeyStore store(keys);
  auto account = store.newAccount(kSecret);
  ASSERT_TRUE(account.has_value()) << account.error().message();
  fs::copy_file(account->url.path, keys / "UTC--\x1b[2Jcopy");
  struct Case {
    std::string name;
    std::function<std::string()> text;  // what the user sees
    std::string escaped;                // found in it
  };
  const std::vector<Case> cases{
      {"status line, balance",
       [&] {
         auto o = testsupport::runFresh({"-c", none, "-i", node.url(), "account", "balance", kDest});
         return o.out + o.err;
       },
       "502 Bad\\x9b2J\\xc2\\x9b[31mGate\\xff"},
      {"status line, info once",
       [&] {
         auto o = testsupport::runFresh({"-c", none, "-i", node.url(), "-a", kDest, "info"});
         EXPECT_EQ(o.out.find("Owners List"), std::string::npos) << o.out;
         return o.out + o.err;
       },
       "Node Error:  502 Bad\\x9b"},
      {"unlock, two key files",
       [&] {
         auto o = testsupport::runFresh({"-c", none, "-i", node.url(), "-w", keys.string(), "-f",
                                         account->address.checksum(), "-a", kDest, "pay", "1", "-t", kDest},
                                        kSecret);
         return o.out + o.err;
       },
       "UTC--\\x1b[2Jcopy"},
      {"open, a file written",
       [&] {
         auto st = saveStringToFile("0x00", (work.path() / "no\x1b]0;dir" / "x.tx").string());
         return st ? std::string() : st.error().message();
       },
       "no\\x1b]0;dir"},
  };
  for (const auto& c : cases) {
    const std::string text = c.text();
    EXPECT_FALSE(actsOnTerminal(text)) << c.name << ": " << text;
    EXPECT_NE(text.find(c.escaped), std::string::npos) << c.name << ": " << text;
  }
}

// ---- TLS ----------------------------------------------------------------------------------------

/// A TLS server on a loopback port with a given certificate; counts completed handshakes and
/// answers whatever comes after one with a small JSON-RPC answer.
class TlsServer {
public:
  TlsServer(const fs::path& cert, const fs::path& key) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (ctx_ == nullptr || SSL_CTX_use_certificate_file(ctx_, cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_, key.c_str(), SSL_FILETYPE_PEM) != 1) {
      throw std::runtime_error("TLS server: cannot load the certificate");
    }
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("TLS server: cannot listen");
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~TlsServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
    SSL_CTX_free(ctx_);
  }
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] int handshakes() const { return handshakes_.load(); }
  [[nodiscard]] int connections() const { return connections_.load(); }

private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      ++connections_;
      timeval tv{5, 0};
      ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, c);
      if (SSL_accept(ssl) == 1) {
        ++handshakes_;
        char buf[4096];
        if (SSL_read(ssl, buf, sizeof buf) > 0) {
          const std::string body = R"({"jsonrpc":"2.0","id":1,"result":"0x1"})";
          const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                    std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
          SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
        }
        SSL_shutdown(ssl);
      }
      ERR_clear_error();
      SSL_free(ssl);
      ::close(c);
    }
  }

  SSL_CTX* ctx_ = nullptr;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> handshakes_{0};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

TEST_F(SecurityTest, NodeWithAnUntrustedCertificateIsRefused) {
  TempDir work("tv-tls");
  const fs::path cert = work.path() / "cert.pem";
  const fs::path key = work.path() / "key.pem";
  // Self-signed, for the name localhost only.
  auto made = testsupport::runProcess({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                       "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key.string(), "-out",
                                       cert.string(), "-days", "2", "-subj", "/CN=localhost", "-addext",
                                       "subjectAltName=DNS:localhost"});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  TlsServer server(cert, key);
  const std::string port = std::to_string(server.port());
  const std::string none = (work.path() / "none.toml").string();

  for (const std::string scheme : {"https", "wss"}) {
    for (const std::string host : {"localhost", "127.0.0.1"}) {
      const std::string url = scheme + "://" + host + ":" + port;
      const int before = server.connections();
      auto o = run({"-c", none, "-i", url, "account", "balance", kDest});
      EXPECT_EQ(o.status, 1) << url;
      EXPECT_EQ(o.out.find("Address["), std::string::npos) << url << o.out;
      EXPECT_NE(o.out.find("certificate"), std::string::npos) << url << o.out;
      EXPECT_GT(server.connections(), before) << url;  // it was reached, and refused
    }
  }
  EXPECT_EQ(server.handshakes(), 0);

  // With the certificate trusted (for the WebSocket client, through OpenSSL's SSL_CERT_FILE), the
  // handshake goes through for the certified name and still fails for another one.
  const std::string prog = testsupport::programPath().string();
  auto trusted = [&](const std::string& host) {
    return testsupport::runProcess({"/usr/bin/env", "SSL_CERT_FILE=" + cert.string(), prog, "-c", none, "-i",
                                    "wss://" + host + ":" + port, "account", "balance", kDest});
  };
  auto wrongName = trusted("127.0.0.1");
  EXPECT_EQ(wrongName.exitCode, 1);
  EXPECT_EQ(server.handshakes(), 0) << wrongName.out;
  auto rightName = trusted("localhost");
  EXPECT_EQ(rightName.exitCode, 1);  // the server is no WebSocket node
  EXPECT_EQ(server.handshakes(), 1) << rightName.out;
}

TEST(CommandLine, NoFlagTakesASecret) {
  // Command lines are visible to other users (ps, /proc): no flag of any command takes a
  // passphrase, password or key. A switch (a boolean) carries no value, and a flag named "-file"
  // takes the path of the file that holds the secret (--private-key, --password-file).
  auto cli = NewCLIRecord();
  std::size_t flags = 0;
  std::function<void(Command&)> visit = [&](Command& c) {
    for (FlagSet* set : {&c.Flags(), &c.PersistentFlags()}) {
      for (const auto& f : set->All()) {
        ++flags;
        if (f->Type() == FlagType::Bool || f->Name().ends_with("-file")) continue;
        std::string name = f->Name();
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char ch) { return std::tolower(ch); });
        for (const char* word : {"pass", "secret", "key", "mnemonic", "seed"})
          EXPECT_EQ(name.find(word), std::string::npos) << c.CommandPath() << " --" << f->Name();
      }
    }
    for (const auto& child : c.Commands()) visit(*child);
  };
  visit(*cli->rootCmd);
  EXPECT_GT(flags, 10u);
}

// ---- memory --------------------------------------------------------------------------------------

TEST(SecretsInMemory, WipedWhenReleased) {
  // A passphrase text: its characters, capacity included, are overwritten before it is emptied.
  std::string pass = kSecret + kSecret;
  const char* buffer = pass.data();
  const std::size_t size = pass.size();
  eth::wipe(pass);
  EXPECT_TRUE(pass.empty());
  ASSERT_EQ(pass.data(), buffer);  // same buffer: wiped in place
  EXPECT_TRUE(std::all_of(buffer, buffer + size, [](char c) { return c == 0; }));

  // A private key's bytes are overwritten when the key is destroyed.
  alignas(eth::PrivateKey) unsigned char storage[sizeof(eth::PrivateKey)];
  auto made = eth::PrivateKey::fromHex("0x4646464646464646464646464646464646464646464646464646464646464646");
  ASSERT_TRUE(made.has_value());
  auto* k = new (storage) eth::PrivateKey(std::move(*made));
  EXPECT_NE(std::count(std::begin(storage), std::end(storage), 0x46), 0);
  k->~PrivateKey();
  EXPECT_EQ(std::count(std::begin(storage), std::end(storage), 0x46), 0);
}

}  // namespace
}  // namespace tallyvane

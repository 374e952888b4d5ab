// Displays that cannot deceive and prompts that keep secrets: text from outside (files, nodes, call
// data) reaches the screen with its controls escaped, no error quotes a passphrase, passphrase
// prompts find the person at the terminal, end of input ends the unlocking, and the hints that
// show a stuck user the way out.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/amounts.hpp"
#include "app/faucet.hpp"
#include "app/hints.hpp"
#include "app/receipt_display.hpp"
#include "app/signer.hpp"
#include "app/vocabulary.hpp"
#include "base/text.hpp"
#include "bind/bind.hpp"
#include "eth/hex.hpp"
#include "eth/keys/keyfile.hpp"
#include "eth/rpc/client.hpp"
#include "eth/secp256k1.hpp"
#include "support/anvil.hpp"
#include "support/fake_node.hpp"
#include "support/paths.hpp"
#include "term/print.hpp"
#include "term/prompter.hpp"
#include "wallet/binding.hpp"

using namespace tallyvane;
using namespace tallyvane::testsupport;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The key files are encrypted with kPass, while kSecret is planted in broken or unsigned files and
// then searched for in the output. kDest has digits only, so its checksum spelling is the same
// text and can be compared as it stands.
const std::string kPass = "correct horse";
const std::string kSecret = "S3cret-pass-9z";
const std::string kDest = "0x1111111111111111111111111111111111111111";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

/// The first byte of `text` that could act on a terminal (anything but printable text, line ends
/// and the tabs we lay out ourselves), as its offset; npos when there is none.
std::size_t firstActiveByte(const std::string& text) {
  // Goes byte by byte, so UTF-8 lead and continuation bytes pass unless one of the two sequence
  // checks below matches. For "ab\x1b[2J" the result is 2.
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A plain char may be signed, and then bytes from 0x80 up would be negative and fall under
    // 0x20.
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) return i;
    // U+0080 to U+009F are encoded as C2 80 to C2 9F. From C2 A0 on the same lead byte starts
    // printable characters, so the second byte has to decide, and the size check keeps a C2 at the
    // very end from reading past the text.
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9F)
      return i;                                             // a C1 control
    // Near the end compare() takes only the bytes that are left, so a shorter rest cannot match
    // and nothing is read out of range.
    if (text.compare(i, 3, "\xE2\x80\xAE") == 0) return i;  // right-to-left override
  }
  return std::string::npos;
}

std::string hexOf(const std::string& text) { return eth::toHex0x(Bytes(text.begin(), text.end())); }

// The stream is a temporary that ends with this statement, so the file is flushed and closed
// before a program is started on it. Binary mode keeps the CR LF pairs some tests depend on.
void writeFile(const fs::path& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

// ---- the escaping and the error texts ------------------------------------------------------------

TEST(OutsideText, EscapesWhatActsOnATerminalAndKeepsPrintableText) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"hello world", "hello world"},
      {"na\xC3\xAFve caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80 back\\slash",
       "na\xC3\xAFve caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80 back\\slash"},
      {"\x1b[2J\x1b[1;1HTo: 0xdEaD", "\\x1b[2J\\x1b[1;1HTo: 0xdEaD"},
      {"a\nb\tc\rd\ae\bf\vg\fh", "a\\nb\\tc\\rd\\ae\\bf\\vg\\fh"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"del\x7f", "del\\x7f"},
      {"c1 \xC2\x9B"
       "2J",
       "c1 \\u009b2J"},  // CSI as one C1 control
      {"\xE2\x80\xAE"
       "daeD",
       "\\u202edaeD"},                                      // right-to-left override
      {"\xE2\x81\xA6x\xE2\x80\x8F", "\\u2066x\\u200f"},     // isolate and mark
      {"bad \xFF\xC0\xAF end", "bad \\xff\\xc0\\xaf end"},  // not UTF-8, overlong
      {"cut \xE2\x9C", "cut \\xe2\\x9c"},                   // sequence cut short
      {"\xED\xA0\x80", "\\xed\\xa0\\x80"},                  // a surrogate
  };
  // The message prints the expected text, as the raw input would act on the terminal that runs the
  // tests.
  for (const auto& c : cases) EXPECT_EQ(escapeControls(c.in), c.out) << c.out;
  // This variant lets the line ends of a laid-out document through but still escapes the rest: ESC
  // becomes \x1b and BEL becomes \a.
  EXPECT_EQ(escapeControlsKeepLines("{\n \"a\": \"\x1b]0;x\x07\"\n}"), "{\n \"a\": \"\\x1b]0;x\\a\"\n}");
}

TEST(OutsideText, JsonErrorsSayWhereAndWhatButNeverTheText) {
  // The reader quotes the token it failed in: here the secret is in that token.
  const std::vector<std::string> documents = {
      "{\"from\": \"0x1\",\n \"password\": \"" + kSecret,  // ends inside the string
      "{\"password\": \"" + kSecret + "\u0001\"}",         // raw control in a string
      "{\"password\": \"" + kSecret + "'; expected '}'",   // a forged tail in the excerpt
      "{\"password\": \"" + kSecret + "\\q\"}",            // a bad escape
  };
  for (const auto& doc : documents) {
    std::string what;
    try {
      const auto parsed = nlohmann::json::parse(doc);
      (void)parsed;
      // Without an exception there is no message to examine, so the case is recorded as failed and
      // the loop goes on to the next one.
      ADD_FAILURE() << "parsed: " << doc;
      continue;
    } catch (const nlohmann::json::exception& e) {
      what = e.what();
    }
    // Guards the checks below: if the library's message did not hold the secret, the filter would
    // have nothing to remove and the test would pass without proving anything.
    ASSERT_TRUE(contains(what, kSecret.substr(0, 6))) << "the library quotes no more? " << what;
    const std::string shown = jsonErrorWithoutExcerpt(what);
    // Four characters are enough to fail, so an excerpt that was merely shortened is caught as
    // well.
    EXPECT_FALSE(contains(shown, kSecret.substr(0, 4))) << shown;
    EXPECT_TRUE(contains(shown, "line ") && contains(shown, "column ")) << shown;
    EXPECT_TRUE(contains(shown, "syntax error")) << shown;
  }
}

// ---- the prompter ----------------------------------------------------------------------------------

/// A pipe whose read end a prompter reads; the write end gets `text` and is closed.
struct FedPipe {
  // The constructor closes fds[1] and the destructor closes fds[0], so a prompter given fds[0]
  // must not be used after this object is gone.
  int fds[2] = {-1, -1};
  explicit FedPipe(const std::string& text) {
    // The whole text is written before anybody reads, so it has to fit in the pipe's buffer; a
    // longer one would block here. Closing the write end afterwards is what lets the reader meet
    // end of input behind the last line.
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    if (::write(fds[1], text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      throw std::runtime_error("write");
    ::close(fds[1]);
  }
  ~FedPipe() { ::close(fds[0]); }
  // A copy would close the same descriptor twice.
  FedPipe(const FedPipe&) = delete;
  FedPipe& operator=(const FedPipe&) = delete;
};

TEST(Prompts, PipedLinesLoseTheCarriageReturnOfTheirLineEnd) {
  // Four lines for four prompts: "pw" with CR LF, "plain" with LF, "last" with an extra CR before
  // its CR LF, and "end" with a CR but no LF before the input ends.
  FedPipe in("pw\r\nplain\nlast\r\r\nend\r");
  std::ostringstream out;
  // One prompter serves all the prompts, and password and plain prompts take turns, so a line
  // buffered by one kind must still reach the other.
  term::Prompter p(in.fds[0], out);
  auto a = p.promptPassword("P: ");
  auto b = p.promptInput("I: ");
  auto c = p.promptPassword("P: ");
  auto d = p.promptInput("I: ");
  ASSERT_TRUE(a && b && c && d);
  EXPECT_EQ(*a, "pw");
  EXPECT_EQ(*b, "plain");
  EXPECT_EQ(*c, "last\r");  // only the line end's own CR goes
  // The last line has no LF, yet it counts as an answer and loses its CR too.
  EXPECT_EQ(*d, "end");
  // The input is now used up. The result must be an error of its own, not an empty string, because
  // an empty passphrase is a possible answer.
  auto eof = p.promptPassword("P: ");
  ASSERT_FALSE(eof);
  EXPECT_EQ(eof.error(), term::errEndOfInput);
}

TEST(Prompts, AKeyMadeFromACrlfFileUnlocksWithThePassphraseTyped) {
  TempDir dir("tvcrlf");
  // The passphrase is given twice, for the prompt and its repetition. Both lines carry the same
  // CR, so comparing them would not reveal a CR that was kept; only decrypting the file with "pw"
  // does.
  auto made = runProcess({programPath().string(), "-c", (dir.path() / "none.toml").string(), "-w",
                          (dir.path() / "keys").string(), "account", "new"},
                         "pw\r\npw\r\n", 60s);
  ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir.path() / "keys")) files.push_back(e.path());
  // The store did not exist before the run, so the single file in it is the new key.
  ASSERT_EQ(files.size(), 1u);
  const std::string keyText = readFile(files[0]);
  EXPECT_TRUE(eth::decryptKeyFile(keyText, "pw")) << "the CR became part of the passphrase";
}

// ---- the program with a key store, no node needed --------------------------------------------------

class KeyStoreCommands : public ::testing::Test {
protected:
  // One key is made for the whole suite and the tests only read it. 1024 is a low scrypt cost,
  // which keeps each unlocking in these tests short.
  static void SetUpTestSuite() {
    keys_ = std::make_unique<TempDir>("tvdispkeys");
    auto key = eth::generateKey();
    ASSERT_TRUE(key);
    auto text = eth::encryptKeyFile(*key, kPass, eth::ScryptParams{1024, 8, 1});
    ASSERT_TRUE(text) << text.error().message();
    writeFile(keys_->path() / "key0.json", *text);
    // The address is kept in checksum form because it is used as text, both for the -f flag and
    // for the "from" field of the transaction files.
    signer_ = key->address.checksum();
  }
  static void TearDownTestSuite() { keys_.reset(); }

  /// The program with the key store and the sender given as flags, no configuration file.
  ProcessResult run(std::vector<std::string> args, const std::string& input = "") {
    // The -c path names a file that the tests never write, so no settings of the machine's user
    // can slip in and the flags alone decide.
    std::vector<std::string> argv{programPath().string(),
                                  "-c",
                                  (dir_.path() / "none.toml").string(),
                                  "-w",
                                  keys_->path().string(),
                                  "-f",
                                  signer_};
    // The arguments come after the common flags, so a caller may put further flags such as "-i" in
    // front of the command name.
    argv.insert(argv.end(), args.begin(), args.end());
    return runProcess(argv, input, 60s);
  }
  std::string path(const std::string& name) const { return (dir_.path() / name).string(); }
  std::string txFile(const std::string& extra) const {
    // Returns the JSON text, not a path. `extra` goes in right before the closing brace, so it
    // must be empty or begin with a comma, as in ", \"password\": \"...\"".
    return "{\"from\": \"" + signer_ + "\", \"to\": \"" + kDest +
           "\", \"value\": \"1\", \"unit\": \"WEI\", \"nonce\": 0, "
           "\"gasPrice\": 1, \"gas\": 21000, \"networkID\": 31337" +
           extra + "}";
  }

  // Each test gets a new directory for its files, while the key store and its address are static
  // and shared by the suite.
  TempDir dir_{"tvdisp"};
  static inline std::unique_ptr<TempDir> keys_;
  static inline std::string signer_;
};

TEST_F(KeyStoreCommands, EndOfInputAtAPassphrasePromptIsOneAnswer) {
  writeFile(path("t.json"), txFile(""));
  // A sending command asks for the passphrase once its transaction is made: a node that answers
  // what making it needs (a block without a base fee: a legacy transaction).
  FakeNode fake;
  fake.setResponder([](const nlohmann::json& call) -> nlohmann::json {
    const std::string method = call.at("method").get<std::string>();
    // 0x7a69 is 31337, the same chain that net_version gives in decimal and that txFile() writes
    // as networkID, so the answers agree with one another.
    if (method == "eth_chainId") return "0x7a69";
    if (method == "net_version") return "31337";
    if (method == "eth_getTransactionCount") return "0x0";
    if (method == "eth_gasPrice") return "0x3b9aca00";
    if (method == "eth_getBlockByNumber") return {{"number", "0x1"}};
    // An answer other than "0x" means that there is code at the address, so kDest can stand in for
    // the wallet.
    if (method == "eth_getCode") return "0x6001";
    if (method == "eth_estimateGas") return "0x30d40";
    return nullptr;
  });
  // The first two commands need the node to make their transaction; sign works from the file and
  // gets no node. All three end at the same passphrase prompt.
  const std::vector<std::vector<std::string>> commands = {
      {"-i", fake.url(), "submit", "1", "-t", kDest, "-a", kDest},
      {"-i", fake.url(), "update", "dailylimit", "5", "-a", kDest},
      {"sign", path("t.json")},
  };
  for (const auto& cmd : commands) {
    // The time is taken per command, so a slow one cannot hide behind the others.
    const auto t0 = std::chrono::steady_clock::now();
    auto r = run(cmd, "");
    EXPECT_EQ(r.exitCode, 1) << cmd[0] << r.out << r.err;
    std::size_t prompts = 0;
    // Each search starts one past the previous hit, which counts every prompt. Asking again after
    // end of input would make the count exceed 1.
    for (auto p = r.out.find("Unlocking account"); p != std::string::npos; p = r.out.find("Unlocking account", p + 1))
      ++prompts;
    EXPECT_EQ(prompts, 1u) << cmd[0] << ": " << r.out;
    EXPECT_TRUE(contains(r.out, "end of input")) << r.out;
    EXPECT_FALSE(contains(r.out, "could not decrypt")) << "an empty passphrase was tried: " << r.out;
    // The bound lies well below the 60 s at which run() gives up, so a command that hangs on the
    // prompt fails here too.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);
  }
  // A failed unlocking must not leave a signed file beside its input.
  EXPECT_FALSE(fs::exists(path("t.json.sign")));
}

TEST_F(KeyStoreCommands, UpdateRefusesAMissingWalletBeforeAskingThePassphrase) {
  // No wallet is configured: the wallet is refused, for update as for submit, before any
  // passphrase is asked (it is asked once the transaction is made). The node only tells its chain.
  FakeNode fake;
  fake.setResponder([](const nlohmann::json& call) -> nlohmann::json {
    const std::string method = call.at("method").get<std::string>();
    if (method == "net_version") return "31337";
    if (method == "eth_chainId") return "0x7a69";
    return nullptr;
  });
  for (auto cmd : std::vector<std::vector<std::string>>{
           {"update", "dailylimit", "5"}, {"update", "required", "1"}, {"submit", "1", "-t", kDest}}) {
    // The flags are inserted in front, which moves the command to index 2. In the messages below
    // cmd[3] is therefore "dailylimit", "required" or "1", which tells the cases apart.
    cmd.insert(cmd.begin(), {"-i", fake.url()});
    // The right passphrase waits on the input, so a program that did ask for it would get past the
    // prompt and the refusal could not be put down to end of input.
    auto r = run(cmd, kPass + "\n");
    EXPECT_EQ(r.out.find("Unlocking account"), std::string::npos) << cmd[3] << r.out;
    EXPECT_NE(r.out.find("no wallet is configured"), std::string::npos) << cmd[3] << r.out;
    EXPECT_EQ(r.exitCode, 1);
    // The error itself is looked for on standard output, the hint on standard error.
    EXPECT_TRUE(contains(r.err, "hint: no wallet is configured")) << r.err;
  }
}

TEST_F(KeyStoreCommands, HintsShowTheWayWhereAUserWouldBeStuck) {
  // One file names no sender and the other names an address that has no key in the store; these
  // are the two ways in which sign can lack a key here.
  writeFile(path("nofrom.json"), "{\"to\": \"" + kDest + "\", \"value\": \"1\", \"unit\": \"WEI\", \"gas\": 21000}");
  const std::string stranger = "0x2222222222222222222222222222222222222222";
  writeFile(path("stranger.json"), "{\"from\": \"" + stranger + "\", \"to\": \"" + kDest +
                                       "\", \"value\": \"1\", \"unit\": \"WEI\", \"gas\": 21000}");
  struct Case {
    std::vector<std::string> argv;
    std::string hint;
  };
  const std::string bare = programPath().string();
  const std::string none = path("none.toml");
  const std::string keys = keys_->path().string();
  // These commands are spelled out instead of using run(), which would add -w and -f and so supply
  // the very thing whose absence is tested. A command stands twice when two parts of its hint are
  // checked, one for each row.
  const std::vector<Case> cases = {
      {{bare, "-c", none, "info"}, "-a <address>"},
      {{bare, "-c", none, "info"}, "tallyvane deploy"},
      {{bare, "-c", none, "-w", keys, "submit", "1", "-t", kDest, "-a", kDest}, "-f <address>"},
      {{bare, "-c", none, "-w", keys, "submit", "1", "-t", kDest, "-a", kDest}, "tallyvane init"},
      {{bare, "-c", none, "-w", keys, "-f", stranger, "submit", "1", "-t", kDest, "-a", kDest},
       "looked for in " + keys},
      {{bare, "-c", none, "-w", keys, "sign", path("stranger.json")}, "looked for in " + keys},
      {{bare, "-c", none, "-w", keys, "sign", path("nofrom.json")}, "-f <address>"},
  };
  for (const auto& c : cases) {
    auto r = runProcess(c.argv, "", 60s);
    EXPECT_EQ(r.exitCode, 1) << c.hint << r.out;
    EXPECT_TRUE(contains(r.err, "hint: ") && contains(r.err, c.hint)) << c.hint << "\n" << r.err;
  }
}

TEST_F(KeyStoreCommands, TransactionFileErrorsNeverQuoteThePassphrase) {
  // The secret lies before the error, inside an unfinished string, behind a complete document and
  // bare without quotes, so the reader stops at different distances from it.
  const std::vector<std::string> broken = {
      "{\"password\": \"" + kSecret + "\" x}",
      "{\"from\": \"" + signer_ + "\",\n \"password\": \"" + kSecret + "\",\n \"gas\": 21000 ]",
      "{\"password\": \"" + kSecret,
      "{\"password\": \"" + kSecret + "\"}\n" + kSecret,
      "{\"password\": " + kSecret + "}",
  };
  for (std::size_t i = 0; i < broken.size(); ++i) {
    const std::string file = path("broken" + std::to_string(i) + ".json");
    writeFile(file, broken[i]);
    // Both commands that read a transaction file are tried on each text, since each has to report
    // the error without the excerpt.
    for (const auto& cmd : std::vector<std::vector<std::string>>{
             {"sign", file}, {"build", "--in", file, "--offline", "--noguide", "--out", path("o.json")}}) {
      auto r = run(cmd, "");
      EXPECT_EQ(r.exitCode, 1) << cmd[0] << " " << i << r.out;
      // Both streams are searched together, and five characters of the secret are enough to fail.
      EXPECT_FALSE(contains(r.out + r.err, kSecret.substr(0, 5))) << cmd[0] << " " << i << "\n" << r.out << r.err;
      EXPECT_TRUE(contains(r.out, "line ") && contains(r.out, "column ")) << cmd[0] << " " << i << "\n" << r.out;
    }
  }
}

TEST_F(KeyStoreCommands, BroadcastNeverEchoesWhatIsNotASignedTransaction) {
  struct Case {
    std::string name, content;
    bool unsignedTx;
  };
  // `unsignedTx` tells which answer is expected: content that starts with a JSON object, even
  // after blank lines and spaces, gets the advice to sign it, and other text gets a decoding
  // error. The last case begins like a signed transaction in hex and then turns into a control
  // sequence and the secret.
  const std::vector<Case> cases = {
      {"one-line.json", txFile(", \"password\": \"" + kSecret + "\""), true},
      {"built.json", nlohmann::json::parse(txFile(", \"password\": \"" + kSecret + "\"")).dump(1) + "\n", true},
      {"crlf.json", "\r\n  {\"password\": \"" + kSecret + "\"}\r\n", true},
      {"plain.txt", "password=" + kSecret + "\n", false},
      {"mixed.sign", "0xf86b80\x1b[2J" + kSecret + "\n", false},
  };
  FakeNode fake;  // nothing may be sent to it
  for (const auto& c : cases) {
    writeFile(path(c.name), c.content);
    auto r = run({"-i", fake.url(), "broadcast", path(c.name)});
    EXPECT_EQ(r.exitCode, 1) << c.name << r.out;
    EXPECT_FALSE(contains(r.out + r.err, kSecret)) << c.name << "\n" << r.out << r.err;
    // Covers the whole output, so an escape sequence repeated from the file is caught wherever it
    // is printed.
    EXPECT_EQ(firstActiveByte(r.out + r.err), std::string::npos) << c.name << "\n" << r.out;
    if (c.unsignedTx) {
      // The advice has to name the file, so that the command can be copied as it is shown.
      EXPECT_TRUE(contains(r.out, "sign it first") && contains(r.out, "tallyvane sign " + path(c.name))) << r.out;
    } else {
      EXPECT_TRUE(contains(r.out, "DecodeBytes signTxHex error: ")) << r.out;
      EXPECT_TRUE(contains(r.err, "not shown")) << r.err;
    }
  }
  // Checked after all the cases: each file is refused before any request, even one for the chain's
  // ID.
  EXPECT_EQ(fake.requestCount(), 0u);
}

// ---- the terminal ------------------------------------------------------------------------------------

/// The program started with a new session whose controlling terminal is a pseudo-terminal on its
/// standard input, and its standard output in a pipe: a person typing while the output goes to
/// a file.
class OnTerminal {
public:
  explicit OnTerminal(const std::vector<std::string>& argv) {
    // The parent keeps the slave side open as well. On Linux a read from the master fails once
    // every slave descriptor is closed, so this lets the screen be read even when the program has
    // already ended.
    if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    // execv wants an array of non-const pointers that ends in a null pointer. It is built before
    // the fork and points into `argv`, which lives until the constructor returns.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The child calls setsid() first, because only a session leader without a terminal can take
    // one with TIOCSCTTY. Standard error is not redirected and stays that of the test. Exit status
    // 127 means that the program could not be started.
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      ::ioctl(slave_, TIOCSCTTY, 0);
      ::dup2(slave_, STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      ::close(master_);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(out[1]);
    // The parent has just closed its own copy of the write end; with that copy open, finish()
    // would never see the end of the output.
    out_ = out[0];
  }
  ~OnTerminal() {
    // Runs when a test leaves before finish(). A child that was already waited for must not be
    // signalled, since its process ID may belong to another process by then.
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(master_);
    ::close(slave_);
    ::close(out_);
  }
  OnTerminal(const OnTerminal&) = delete;
  OnTerminal& operator=(const OnTerminal&) = delete;

  /// Reads the terminal until `text` has been shown there (10 s at most); all it showed so far.
  std::string waitOnTerminal(const std::string& text) {
    // The search covers everything shown since the start, so text split over two reads is found
    // and text shown earlier returns at once. When the time runs out the text so far is returned
    // without a failure, and the caller's checks have to notice.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!contains(screen_, text) && std::chrono::steady_clock::now() < until) {
      pollfd p{master_, POLLIN, 0};
      // Waits in slices of 100 ms, so the deadline is looked at even when the terminal stays
      // silent.
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n > 0) screen_.append(buf, static_cast<std::size_t>(n));
    }
    return screen_;
  }
  void type(const std::string& text) {
    // The text arrives as if typed, so a line needs its "\n" to be delivered. Wait for the prompt
    // first: a terminal echoes by default, and input sent before the program has changed that
    // would show up on the screen.
    ASSERT_EQ(::write(master_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  /// Waits for the end; standard output and the exit status.
  std::pair<std::string, int> finish() {
    std::string out;
    char buf[4096];
    // The output is read to its end before waiting for the process. The other way round, a program
    // that fills the pipe would block while the test waits for it forever.
    for (ssize_t n; (n = ::read(out_, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    // Death by a signal is reported the way shells do it, as 128 plus its number: SIGKILL, 9,
    // gives 137.
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)};
  }
  [[nodiscard]] pid_t pid() const { return pid_; }

private:
  int master_ = -1, slave_ = -1, out_ = -1;
  pid_t pid_ = -1;
  // Set by finish() so that the destructor does not kill or wait a second time.
  bool reaped_ = false;
  std::string screen_;
};

TEST(Terminal, PassphrasePromptsGoToTheTerminalWhenOutputIsRedirected) {
  TempDir dir("tvtty");
  OnTerminal t({programPath().string(), "-c", (dir.path() / "none.toml").string(), "-w", (dir.path() / "keys").string(),
                "account", "new"});
  const std::string first = t.waitOnTerminal("Enter passphrase (empty for no passphrase): ");
  EXPECT_TRUE(contains(first, "Please give a password")) << "the heading belongs with the prompt: " << first;
  t.type("pw\n");
  // This holds the whole screen from the start up to the second prompt, so an echo of the first
  // passphrase would be in it, and the second one has not been typed yet.
  const std::string second = t.waitOnTerminal("Enter same passphrase again: ");
  t.type("pw\n");
  auto [out, status] = t.finish();
  EXPECT_EQ(status, 0) << out;
  EXPECT_FALSE(contains(out, "Enter passphrase")) << out;
  EXPECT_FALSE(contains(out, "Unsupported terminal")) << out;
  // A terminal shows a line end as CR LF, so an echoed "pw\n" would appear as "pw\r\n".
  EXPECT_FALSE(contains(second, "pw\r\n")) << "the passphrase was echoed: " << second;
  EXPECT_TRUE(out.starts_with("0x")) << out;  // the new address, alone on standard output
}

TEST(Terminal, TheProgramCannotDumpItsMemory) {
  // Run as an unprivileged user, a process that is not dumpable has its /proc files owned by
  // root; a dumpable one by its own user.
  if (::getuid() != 0) GTEST_SKIP() << "needs root to start the program as another user";
  TempDir dir("tvdump");
  // Root makes the directory, but the program runs as another user and has to create its key store
  // in it.
  fs::permissions(dir.path(), fs::perms::all);
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  // The strings are made before the fork, so the child has only system calls left to do.
  const std::string program = programPath().string();
  const std::string config = (dir.path() / "none.toml").string();
  const std::string keys = (dir.path() / "keys").string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::close(in[1]);
    ::close(out[0]);
    // The order matters: once setuid() has given up root, the process may no longer change its
    // groups or group ID. Status 126 marks a failure here, and 127 a program that did not start.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(126);
    ::execl(program.c_str(), program.c_str(), "-c", config.c_str(), "-w", keys.c_str(), "account", "new",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  // Once it asks for the passphrase it is the program itself, past its start.
  std::string shown;
  // Looking earlier would prove nothing, as changing the user ID and exec both alter whether a
  // process is dumpable. The write end in[1] stays open meanwhile, so the program waits at its
  // prompt instead of meeting end of input.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!contains(shown, "Enter passphrase") && std::chrono::steady_clock::now() < until) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[512];
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    // End of output means that the child has ended, so waiting for the prompt any longer is
    // useless.
    if (n <= 0) break;
    shown.append(buf, static_cast<std::size_t>(n));
  }
  struct stat st{};
  // The /proc entry has to be read while the process lives. The result is judged only after the
  // child is killed and reaped, so a failed assertion leaves no process behind.
  const int statted = ::stat(("/proc/" + std::to_string(pid) + "/environ").c_str(), &st);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(in[1]);
  ::close(out[0]);
  ASSERT_TRUE(contains(shown, "Enter passphrase")) << "the program did not start as another user: " << shown;
  // `st` starts out zeroed, and user 0 is the value expected below, so a failed stat() has to be
  // ruled out first.
  ASSERT_EQ(statted, 0);
  EXPECT_EQ(st.st_uid, 0u) << "the program's memory can be dumped or read by its user";
}

// ---- on a local chain: every display of outside text ------------------------------------------------

class DisplaysOnChain : public AnvilSuite {
protected:
  static void SetUpTestSuite() {
    // This function hides the one of the base class, so it must call it itself, and first, since
    // everything below needs the running node.
    AnvilSuite::SetUpTestSuite();
    keys_ = std::make_unique<TempDir>("tvdispchain");
    writeDevKeyFiles(node(), keys_->path(), 1, kPass);
    signer_ = *eth::parseAddress(node().accounts()[0].address);
    client_ = *eth::RpcClient::dial(node().httpUrl());
    auto key = eth::PrivateKey::fromHex(node().accounts()[0].privateKey);
    ASSERT_TRUE(key);
    opts_.chainId = U256(node().chainId());
    opts_.from = signer_;
    opts_.signer = eth::keySigner(*key);
    auto deployed = DeployTallyvaneWithDailyLimit(opts_, client_, {signer_}, BigInt(1), BigInt(0));
    ASSERT_TRUE(deployed) << deployed.error().message();
    // The address is known as soon as the deployment is sent, but there is code behind it only
    // once the transaction is mined.
    node().waitReceipt(eth::toHex0x(deployed->tx.hash()));
    wallet_ = deployed->address;
  }
  static void TearDownTestSuite() {
    // Taken down in the reverse order of the setup, with the client released before the base class
    // ends its suite.
    client_.reset();
    keys_.reset();
    AnvilSuite::TearDownTestSuite();
  }

  /// Submits a payment of nothing to kDest carrying `data`; its wallet transaction ID.
  static std::string submitWithData(const std::string& data) {
    auto wallet = NewTallyvaneWithDailyLimit(wallet_, client_);
    // A function that returns a value cannot use the ASSERT macros, so failures are recorded with
    // EXPECT.
    EXPECT_TRUE(wallet);
    auto tx = (*wallet)->SubmitTransaction(opts_, *eth::parseAddress(kDest), BigInt(0),
                                           Bytes(data.begin(), data.end()));
    EXPECT_TRUE(tx) << tx.error().message();
    // The count read below includes the new transaction only after it is mined.
    node().waitReceipt(eth::toHex0x(tx->hash()));
    auto count = (*wallet)->GetTransactionCount(nullptr, true, true);
    EXPECT_TRUE(count);
    // IDs start at 0, so the newest is the count less one: with 3 transactions it is 2. This holds
    // because the tests submit one at a time.
    return BigInt(*count - 1).str();
  }

  ProcessResult run(std::vector<std::string> args, const std::string& rpc = "") {
    std::vector<std::string> argv{programPath().string(),
                                  "-c",
                                  (dir_.path() / "none.toml").string(),
                                  "-w",
                                  keys_->path().string(),
                                  "-a",
                                  wallet_.checksum(),
                                  "-f",
                                  signer_.checksum(),
                                  "-i",
                                  rpc.empty() ? node().httpUrl() : rpc};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProcess(argv, "", 60s);
  }
  std::string txFile(const std::string& data) const {
    // The passphrase goes into the file because run() gives the program an empty standard input.
    // Unlike the helper of the same name above, this one writes the file and returns its path, and
    // each call overwrites the last.
    nlohmann::json j = {{"from", signer_.checksum()},    {"to", kDest},      {"value", "0"},  {"unit", "WEI"},
                        {"data", hexOf(data)},           {"nonce", 0},       {"gasPrice", 1}, {"gas", 100000},
                        {"networkID", node().chainId()}, {"password", kPass}};
    const fs::path p = dir_.path() / "t.json";
    writeFile(p, j.dump(1));
    return p.string();
  }

  TempDir dir_{"tvdispc"};
  static inline std::unique_ptr<TempDir> keys_;
  static inline eth::Address signer_;
  static inline eth::Address wallet_;
  static inline std::shared_ptr<eth::RpcClient> client_;
  // Holds the signer and chain ID for the transactions that the tests send themselves; the program
  // under test signs with the key files instead.
  static inline bind::TransactOpts opts_;
};

TEST_F(DisplaysOnChain, CraftedTextIsEscapedInEveryDisplay) {
  struct Case {
    std::string raw, shown;
  };
  // The raw texts try to clear the screen and forge an address line, overwrite a line with a CR,
  // reverse the reading direction, and start a sequence with a single C1 control.
  const std::vector<Case> cases = {
      {"\x1b[2J\x1b[1;1HDestination Address: 0x000000000000000000000000000000000000dEaD",
       "\\x1b[2J\\x1b[1;1HDestination Address: 0x000000000000000000000000000000000000dEaD"},
      {"pay!\rDestination Address: 0xdEaD\nValue: 0 WEI", "pay!\\rDestination Address: 0xdEaD\\nValue: 0 WEI"},
      {"note \xE2\x80\xAE"
       "daeD0x",
       "note \\u202edaeD0x"},
      {"note \xC2\x9B"
       "2J\x7f",
       "note \\u009b2J\\x7f"},
  };
  FakeNode fake;
  // The node's requests are answered with an error object, whose message is set anew for each case
  // below.
  fake.setFault(FakeNode::Fault::ErrorObject);
  for (const auto& c : cases) {
    // The call data of a wallet transaction, as info shows it.
    auto info = run({"info", submitWithData(c.raw)});
    EXPECT_EQ(info.exitCode, 0) << info.out << info.err;
    // The tab before and the line end after show that the text fills its line and that no piece of
    // it was cut off or broken onto another one.
    EXPECT_TRUE(contains(info.out, "\t" + c.shown + "\n")) << info.out;
    EXPECT_EQ(firstActiveByte(info.out), std::string::npos) << info.out;

    // The data of a transaction file, as sign shows it before signing.
    auto sign = run({"sign", txFile(c.raw)});
    EXPECT_EQ(sign.exitCode, 0) << sign.out << sign.err;
    EXPECT_TRUE(contains(sign.out, "The data is as follows:\n" + c.shown + "\n")) << sign.out;
    EXPECT_EQ(firstActiveByte(sign.out), std::string::npos) << sign.out;
    // The signature shows that escaping changes only the display and does not stop the signing.
    EXPECT_TRUE(contains(sign.out, "Signed Transaction: 0x")) << sign.out;

    // A node's error message.
    fake.setErrorMessage(c.raw);
    // The message is set before the program starts, since it is the program's own requests that
    // bring it back.
    auto refused = run({"info"}, fake.url());
    EXPECT_TRUE(contains(refused.out, "Owners List: GetOwners Error(" + c.shown + ")")) << refused.out;
    EXPECT_EQ(firstActiveByte(refused.out), std::string::npos) << refused.out;
  }
}

TEST_F(DisplaysOnChain, PrintableTextIsShownAsItIs) {
  // The second text holds a real backslash followed by "n". Backslashes are printable and are not
  // doubled, so it must come out exactly as it went in.
  for (const std::string text : {"hello world", "na\xC3\xAFve caf\xC3\xA9 \xE2\x9C\x93 \\n is not a line end"}) {
    auto info = run({"info", submitWithData(text)});
    // The leading line end and tab pin the text to the start of its own line.
    EXPECT_TRUE(contains(info.out, "\n\t" + text + "\n")) << info.out;
    auto sign = run({"sign", txFile(text)});
    EXPECT_TRUE(contains(sign.out, "The data is as follows:\n" + text + "\n")) << sign.out;
  }
}

}  // namespace

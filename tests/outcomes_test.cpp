// Honest outcomes: what the program says happened is what happened. The chain a transaction is
// signed for, what the wallet did with a submission, the day window of `info`, receipts without a
// status or with status 0, waits that cannot end well, receipts and events that are not ours, the
// gas price ceiling, the size of `list`, the faucet's refusal, and runs on one record that must
// not see each other. End to end on anvil; the fake node and the rewriting proxy only for answers
// a real node does not give.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "app/amounts.hpp"
#include "app/hints.hpp"
#include "app/node.hpp"
#include "app/record.hpp"
#include "app/signer.hpp"
#include "app/vocabulary.hpp"
#include "bind/bind.hpp"
#include "eth/address.hpp"
#include "eth/hex.hpp"
#include "eth/keccak.hpp"
#include "eth/transaction.hpp"
#include "support/anvil.hpp"
#include "support/binding.hpp"
#include "support/cli_fixture.hpp"
#include "support/dev_keystore.hpp"
#include "support/fake_node.hpp"
#include "support/proxy.hpp"
#include "support/stdio.hpp"
#include "term/print.hpp"
#include "wallet/calldata.hpp"
#include "wallet/receipt.hpp"

namespace tallyvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::AnvilNode;
using testsupport::CliOutcome;
using testsupport::RewritingProxy;
using testsupport::TempDir;

/// `out` without what confirm and execute show of the wallet transaction before the passphrase (a
/// heading and its indented lines).
std::string afterShown(const std::string& out) {
  return std::regex_replace(out, std::regex("^Wallet transaction ID\\(\\d+\\):\n(?:\t[^\n]*\n)*"), "");
}

constexpr const char* kPassword = "outcomes-test";

/// Short waits for the tests that need a wait to give up.
const bind::WaitLimits kShortWaits{.unreachable = 2s, .unknown = 2s};

/// Runs `args` as a new process would, with short waits.
testsupport::CliOutcome runWithShortWaits(const Args& args) {
  return testsupport::runFresh(args, "", std::nullopt, [](CLIRecord& cli) { cli.waitLimits = kShortWaits; });
}

std::string hexQuantity(const BigInt& v) {
  std::ostringstream o;
  o << "0x" << std::hex << v;
  return o.str();
}

/// A signed plain or call transaction from development account `from` of `node`, written to a
/// file as `sign` writes it. Returns the file and the transaction's hash.
struct SignedFile {
  fs::path path;
  std::string hash;
};
SignedFile signedFile(const AnvilNode& node, const fs::path& dir, std::size_t from, const eth::Address& to,
                      const U256& value, Bytes data, std::uint64_t gas, const eth::ChainId& chainId) {
  eth::LegacyTx tx;
  tx.nonce = *eth::parseQuantity64(node.rpc("eth_getTransactionCount", {node.accounts()[from].address, "pending"}));
  tx.gasPrice = *eth::parseQuantity(node.rpc("eth_gasPrice")) * 2;
  tx.gasLimit = gas;
  tx.to = to;
  tx.value = value;
  tx.data = std::move(data);
  auto signedTx = eth::signTx(tx, testsupport::devKey(node, from), chainId);
  if (!signedTx) throw std::runtime_error(signedTx.error().message());
  SignedFile f{dir / ("tx-" + std::to_string(tx.nonce) + "-" + std::to_string(from) + ".sign"),
               eth::toHex0x(signedTx->hash())};
  std::ofstream(f.path) << eth::toHex0x(signedTx->encode()) << '\n';
  return f;
}

/// A key store with anvil's first five development accounts, shared by the suite.
class OutcomesTest : public testsupport::DevKeyStoreSuite {
protected:
  static void SetUpTestSuite() { SetUpKeyStore("tv-outcomes", kPassword); }

  /// A command line on a fresh record: the key store, the node (or `url`), the wallet and a sender;
  /// no configuration file unless `config` names one.
  static CliOutcome on(const std::string& wallet, std::size_t sender, std::vector<std::string> args,
                       const std::string& url = "", const fs::path& config = "") {
    return testsupport::runFresh(withFlags(config, url.empty() ? node().httpUrl() : url, wallet, sender, args),
                                 kPassword);
  }

  /// A new wallet of owners 0..n-1; returns its address.
  static std::string deploy(std::size_t n, int required, const std::string& limit) {
    std::string owners;
    for (std::size_t i = 0; i < n; ++i) owners += (i ? "," : "") + owner(i);
    auto o = on("", 0, {"deploy", "-o", owners, "-r", std::to_string(required), "-l", limit});
    std::smatch m;
    EXPECT_TRUE(std::regex_search(o.out, m, std::regex("(?:^|\n)Contract deploy: (0x[0-9a-fA-F]{40})\n"))) << o.out;
    return m.size() > 1 ? m[1].str() : std::string();
  }
  static void fund(const std::string& wallet, const std::string& weiHex) {
    node().sendTransaction(node().accounts()[9].address, wallet, weiHex);
  }
  static std::string hashIn(const std::string& out) {
    std::smatch m;
    return std::regex_search(out, m, std::regex("Transaction hash is:  (0x[0-9a-f]{64})")) ? m[1].str() : "";
  }
};

const std::string kOneOrl = "0xde0b6b3a7640000";

// ---- the chain a transaction is signed for -----------------------------------------------------

TEST_F(OutcomesTest, SignsForTheChainIdNotTheNetworkId) {
  const std::string wallet = deploy(1, 1, "0");
  fund(wallet, kOneOrl);
  struct Case {
    const char* name;
    std::function<std::optional<json>(const json&)> answer;
    bool sent;
    std::string out;  // the whole output when nothing is sent
  };
  const Case cases[] = {
      // A node whose network ID is not its chain ID: the chain ID signs, net_version is not asked.
      {"net_version differs",
       [](const json& c) -> std::optional<json> {
         if (c.value("method", "") == "net_version") return json{{"result", "12345"}};
         return std::nullopt;
       },
       true, ""},
      // A node without eth_chainId: its network ID is the chain ID.
      {"no eth_chainId",
       [](const json& c) -> std::optional<json> {
         if (c.value("method", "") == "eth_chainId")
           return json{{"error", {{"code", -32601}, {"message", "Method not found"}}}};
         return std::nullopt;
       },
       true, ""},
      // Any other failure of eth_chainId stops the command: no guess from the network ID.
      {"eth_chainId fails",
       [](const json& c) -> std::optional<json> {
         if (c.value("method", "") == "eth_chainId") return json{{"error", {{"code", -32000}, {"message", "boom"}}}};
         if (c.value("method", "") == "net_version") return json{{"result", "31337"}};
         return std::nullopt;
       },
       false, "NetworkID Error:  boom\nSubmitTransaction error:  boom\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RewritingProxy proxy(node().httpUrl());
    proxy.setOverride(c.answer);
    auto o = on(wallet, 0, {"pay", "1", "-t", owner(5), "-u", "WEI"}, proxy.url());
    const auto methods = proxy.methods();
    const auto sends = std::count(methods.begin(), methods.end(), "eth_sendRawTransaction");
    if (!c.sent) {
      EXPECT_EQ(o.out, c.out);
      EXPECT_EQ(o.status, 1);
      EXPECT_EQ(sends, 0);
      continue;
    }
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_EQ(sends, 1);
    if (std::string(c.name) == "net_version differs") {
      EXPECT_EQ(std::count(methods.begin(), methods.end(), "net_version"), 0);
    }
    const std::string hash = hashIn(o.out);
    // Signed for chain ID 31337 (legacy: v = 2 * 31337 + 35 + parity); cast decodes the raw transaction on its own and
    // recovers its signer under chain ID 31337.
    const std::string raw = node().rpc("eth_getRawTransactionByHash", {hash});
    auto cast = testsupport::runProcess({testsupport::npmTool("cast").string(), "decode-transaction", raw});
    ASSERT_EQ(cast.exitCode, 0) << cast.err;
    json decoded = json::parse(cast.out);
    if (decoded.is_string()) decoded = json::parse(decoded.get<std::string>());
    EXPECT_EQ(decoded["chainId"], "0x7a69") << cast.out;
    // A type-2 transaction carries its chain ID; a legacy one has it in v.
    if (decoded["type"] == "0x0") {
      EXPECT_TRUE(decoded["v"] == "0xf4f5" || decoded["v"] == "0xf4f6") << cast.out;
    }
    EXPECT_EQ(decoded["signer"], node().accounts()[0].address) << cast.out;
  }
}

TEST_F(OutcomesTest, BroadcastRefusesATransactionSignedForAnotherChain) {
  TempDir dir("tv-chain");
  const auto to = testsupport::devAddress(node(), 8);
  RewritingProxy proxy(node().httpUrl());
  auto other = signedFile(node(), dir.path(), 6, to, 1, {}, 21000, U256(999));
  auto o = testsupport::runFresh({"-i", proxy.url(), "broadcast", other.path.string()});
  EXPECT_TRUE(
      o.out.ends_with("\nError: the transaction is signed for chain ID 999, but the node serves chain ID 31337; "
                      "nothing was sent.\n"))
      << o.out;
  EXPECT_EQ(o.status, 1);
  auto methods = proxy.methods();
  EXPECT_EQ(std::count(methods.begin(), methods.end(), "eth_sendRawTransaction"), 0);

  auto ours = signedFile(node(), dir.path(), 6, to, 1, {}, 21000, U256(31337));
  o = testsupport::runFresh({"-i", proxy.url(), "broadcast", ours.path.string()});
  EXPECT_EQ(o.status, 0) << o.out;
  EXPECT_NE(o.out.find("\"transactionHash\": \"" + ours.hash + "\""), std::string::npos) << o.out;
}

// ---- a pinned chain ---------------------------------------------------------------------------

/// An environment variable set for the life of the object (unset when `value` is empty).
class EnvVar {
public:
  EnvVar(std::string name, const std::string& value) : name_(std::move(name)) {
    if (value.empty())
      ::unsetenv(name_.c_str());
    else
      ::setenv(name_.c_str(), value.c_str(), 1);
  }
  ~EnvVar() { ::unsetenv(name_.c_str()); }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

private:
  std::string name_;
};

std::uint64_t nonceOf(const AnvilNode& node, std::size_t account, const char* block) {
  return *eth::parseQuantity64(node.rpc("eth_getTransactionCount", {node.accounts()[account].address, block}));
}

TEST_F(OutcomesTest, APinnedChainRefusesANodeOfAnotherBeforeThePassphrase) {
  TempDir dir("tv-pinned");
  const std::string wallet = deploy(1, 1, "0");
  fund(wallet, kOneOrl);
  const fs::path noFile = "/nonexistent/none.toml";
  auto config = [&](const std::string& name, const std::string& line) {
    const fs::path path = dir.path() / name;
    std::ofstream(path) << line << "\n";
    return path;
  };
  struct Case {
    const char* name;
    std::vector<std::string> flag;  // --chain-id and its value, or nothing
    std::string env;                // TALLYVANE_CHAIN_ID, or empty
    fs::path file;                  // the configuration file
    std::string refusal;            // empty: signed and sent
  };
  const std::string anvilChain = "31337";
  const auto refused = [](const std::string& pinned, const std::string& source) {
    return "the node is for chain ID 31337, but the chain is pinned to chain ID " + pinned + " (" + source +
           "): nothing was signed\n";
  };
  const std::string notAChain =
      " must be a chain ID: a whole number from 1 written in decimal without a sign or a "
      "leading zero, not ";
  const std::vector<Case> cases = {
      {"unset", {}, "", noFile, ""},
      {"flag matches", {"--chain-id", anvilChain}, "", noFile, ""},
      {"flag differs", {"--chain-id", "1"}, "", noFile, refused("1", "--chain-id")},
      {"env matches", {}, anvilChain, noFile, ""},
      {"env differs", {}, "5", noFile, refused("5", "TALLYVANE_CHAIN_ID")},
      {"file matches (integer)", {}, "", config("int.toml", "chainid = 31337"), ""},
      {"file matches (string)", {}, "", config("str.toml", "CHAINID = \"31337\""), ""},
      {"file differs", {}, "", config("other.toml", "chainid = 10"), refused("10", "the configuration's chainid")},
      {"empty in the file: unset", {}, "", config("empty.toml", "chainid = \"\""), ""},
      // The flag comes before the variable, the variable before the file.
      {"flag over env", {"--chain-id", anvilChain}, "1", noFile, ""},
      {"env over file", {}, "1", config("int2.toml", "chainid = 31337"), refused("1", "TALLYVANE_CHAIN_ID")},
      // Not a chain ID, from wherever it comes: refused, naming the source.
      {"leading zero", {"--chain-id", "031337"}, "", noFile, "--chain-id" + notAChain + "\"031337\"\n"},
      {"zero", {}, "0", noFile, "TALLYVANE_CHAIN_ID" + notAChain + "\"0\"\n"},
      {"hex", {"--chain-id", "0x7a69"}, "", noFile, "--chain-id" + notAChain + "\"0x7a69\"\n"},
      {"sign", {"--chain-id", "+31337"}, "", noFile, "--chain-id" + notAChain + "\"+31337\"\n"},
      {"blank in the file",
       {},
       "",
       config("blank.toml", "chainid = \" 31337\""),
       "the configuration's chainid" + notAChain + "\" 31337\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnvVar env("TALLYVANE_CHAIN_ID", c.env);
    std::vector<std::string> args = {"pay", "1", "-t", owner(5), "-u", "WEI"};
    args.insert(args.end(), c.flag.begin(), c.flag.end());
    const std::uint64_t before = nonceOf(node(), 0, "pending");
    if (c.refusal.empty()) {
      auto o = on(wallet, 0, args, "", c.file);
      EXPECT_EQ(o.status, 0) << o.out << o.err;
      EXPECT_EQ(nonceOf(node(), 0, "pending"), before + 1);
      continue;
    }
    // No passphrase held and none to read: a refusal after the prompt would show the prompt.
    auto o = testsupport::runFresh(withFlags(c.file, node().httpUrl(), wallet, 0, args), "", std::string());
    EXPECT_EQ(o.out, "GetTransactOpts:  " + c.refusal);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(nonceOf(node(), 0, "pending"), before);
  }

  // Every command that signs: a confirmation and a deployment are refused the same way.
  const std::string twoOfTwo = deploy(2, 2, "0");
  ASSERT_EQ(on(twoOfTwo, 0, {"pay", "1", "-t", owner(6), "-u", "WEI"}).status, 0);
  for (const auto& args : {std::vector<std::string>{"confirm", "0", "--chain-id", "1"},
                           std::vector<std::string>{"deploy", "-o", owner(1), "-r", "1", "--chain-id", "1"}}) {
    SCOPED_TRACE(args.front());
    auto o = testsupport::runFresh(withFlags(noFile, node().httpUrl(), twoOfTwo, 1, args), "", std::string());
    EXPECT_EQ(afterShown(o.out), "GetTransactOpts:  " + refused("1", "--chain-id"));
    EXPECT_EQ(o.status, 1);
  }

  // sign: the file's networkID against the pinned chain, before the passphrase (none is in the file).
  struct SignCase {
    const char* name;
    json networkID;
    std::string pinned;
    std::string refusal;  // empty: signed
  };
  const SignCase signCases[] = {
      {"the file's chain", 31337, "31337", ""},
      {"another chain", 5, "31337",
       "Error: the transaction file (networkID) is for chain ID 5, but the chain is pinned to chain ID 31337 "
       "(--chain-id): nothing was signed\n"},
      {"no networkID: the default chain 31337", nullptr, "1",
       "Error: the transaction file (networkID) is for chain ID 31337, but the chain is pinned to chain ID 1 "
       "(--chain-id): nothing was signed\n"},
  };
  for (const SignCase& c : signCases) {
    SCOPED_TRACE(c.name);
    json tx{{"from", owner(0)}, {"to", owner(6)},         {"value", "1"}, {"unit", "WEI"},
            {"nonce", 0},       {"gasPrice", 1000000000}, {"gas", 21000}, {"password", kPassword}};
    if (!c.networkID.is_null()) tx["networkID"] = c.networkID;
    const fs::path file = dir.path() / "pinned.tx";
    std::ofstream(file) << tx.dump() << "\n";
    fs::remove(dir.path() / "pinned.tx.sign");
    const std::vector<std::string> args = {"-c",         noFile.string(), "-w",   keys().string(),
                                           "--chain-id", c.pinned,        "sign", file.string()};
    if (c.refusal.empty()) {
      auto o = testsupport::runFresh(args);
      EXPECT_EQ(o.status, 0) << o.out;
      EXPECT_TRUE(fs::exists(dir.path() / "pinned.tx.sign"));
      continue;
    }
    auto o = testsupport::runFresh(args, "", std::string());
    EXPECT_TRUE(o.out.ends_with(c.refusal)) << o.out;
    EXPECT_EQ(o.out.find("Unlocking account"), std::string::npos) << o.out;
    EXPECT_EQ(o.status, 1);
    EXPECT_FALSE(fs::exists(dir.path() / "pinned.tx.sign"));
  }
}

// ---- a nonce the owner gives ----------------------------------------------------------------------

TEST_F(OutcomesTest, AGivenNonceMustBeTheNodesNext) {
  // Sender 3 has sent something, so that a used nonce exists.
  node().sendTransaction(node().accounts()[3].address, owner(9), "0x1");
  const std::string ownerWallet = deploy(4, 1, "0");
  fund(ownerWallet, kOneOrl);
  const std::uint64_t next = nonceOf(node(), 3, "pending");
  ASSERT_GE(next, 1U);
  struct Case {
    std::uint64_t nonce;
    std::string out;
  };
  const Case cases[] = {
      {next - 1, "GetTransactOpts:  --nonce " + std::to_string(next - 1) + " is already used: " + owner(3) + " has " +
                     std::to_string(next) +
                     " mined transactions, so this transaction could never be mined; the node's next nonce for it "
                     "is " +
                     std::to_string(next) + ". Nothing was signed.\n"},
      {next + 4, "GetTransactOpts:  --nonce " + std::to_string(next + 4) + " leaves a gap: the node's next nonce for " +
                     owner(3) + " is " + std::to_string(next) +
                     ", and this transaction would wait until the nonces between are used, then go through when "
                     "nobody expects it. Nothing was signed.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nonce);
    // Before the passphrase: none is held, none can be read.
    auto o = testsupport::runFresh(
        withFlags("/nonexistent/none.toml", node().httpUrl(), ownerWallet, 3,
                  {"pay", "1", "-t", owner(6), "-u", "WEI", "--nonce", std::to_string(c.nonce)}),
        "", std::string());
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(nonceOf(node(), 3, "pending"), next);
  }
  auto good = on(ownerWallet, 3, {"pay", "1", "-t", owner(6), "-u", "WEI", "--nonce", std::to_string(next)});
  EXPECT_EQ(good.status, 0) << good.out << good.err;
  EXPECT_TRUE(good.out.ends_with("Outcome: executed\n")) << good.out;
  EXPECT_EQ(nonceOf(node(), 3, "latest"), next + 1);
}

// ---- what the wallet did with a confirmation, a revocation, an execution ---------------------------

TEST_F(OutcomesTest, ConfirmRevokeAndExecuteSayWhatTheWalletDid) {
  // Two of three, no daily limit, 1 ORL in the wallet.
  const std::string wallet = deploy(3, 2, "0");
  fund(wallet, kOneOrl);
  const std::string waiting = "Waiting for transaction receipt to see what the wallet did...\n";
  auto sent = [&](const CliOutcome& o, const std::string& rest) {
    const std::string hash = hashIn(o.out);
    EXPECT_FALSE(hash.empty()) << o.out;
    const std::string out = afterShown(o.out);
    const std::string costLine = out.substr(0, out.find('\n') + 1);
    EXPECT_TRUE(costLine.starts_with("The most this transaction can cost in fees: ")) << o.out;
    EXPECT_EQ(out, costLine + "Transaction hash is:  " + hash + "\n" + waiting + rest);
  };
  ASSERT_EQ(on(wallet, 0, {"pay", "5", "-t", owner(6)}).status, 0);    // 0: more than the wallet holds
  ASSERT_EQ(on(wallet, 0, {"pay", "0.5", "-t", owner(6)}).status, 0);  // 1: within what it holds
  ASSERT_EQ(on(wallet, 0, {"pay", "0.2", "-t", owner(6)}).status, 0);  // 2: revoked below
  ASSERT_EQ(on(wallet, 0, {"pay", "0.3", "-t", owner(6)}).status, 0);  // 3: confirmed under --json

  // The confirmation that meets the requirement, and the wallet cannot pay: status 1.
  auto o = on(wallet, 1, {"confirm", "0"});
  EXPECT_TRUE(o.out.starts_with("Wallet transaction ID(0):\n\tDestination: " + owner(6) +
                                "\n\tValue: 5 ORL\n\tData: 0x\n\tConfirmations: 1 of 2 required (" + owner(0) + ")\n"))
      << o.out;
  sent(o,
       "Outcome: execution failed: the wallet's call to the destination failed, and the transaction stays "
       "pending\n");
  EXPECT_EQ(o.status, 1);
  // It can pay: executed.
  o = on(wallet, 1, {"confirm", "1"});
  sent(o, "Outcome: executed\n");
  EXPECT_EQ(o.status, 0);
  // revoke: the confirmation is gone.
  o = on(wallet, 0, {"revoke", "2"});
  sent(o, "Outcome: confirmation revoked\n");
  EXPECT_EQ(o.status, 0);
  EXPECT_NE(on(wallet, 10, {"info", "2"}).out.find("Confirmation status: NOT confirmed(0/2)\n"), std::string::npos);
  // A confirmation that leaves one more to give (the revoked one counts no more).
  o = on(wallet, 1, {"confirm", "2"});
  sent(o, "Outcome: waiting for 1 more confirmation\n");
  EXPECT_EQ(o.status, 0);
  // execute by an owner who confirmed it, with confirmations missing: the wallet does nothing, and
  // says so.
  o = on(wallet, 1, {"execute", "2"});
  sent(o, "Outcome: waiting for 1 more confirmation\n");
  EXPECT_EQ(o.status, 0);

  // --json: the same outcome, and a failed execution is a failure there too.
  ASSERT_EQ(on(wallet, 0, {"pay", "6", "-t", owner(6)}).status, 0);  // 4: more than the wallet holds
  o = on(wallet, 1, {"confirm", "4", "--json"});
  EXPECT_EQ(o.status, 1) << o.out << o.err;
  json doc = json::parse(o.out);
  EXPECT_EQ(doc["outcome"], "executionFailed") << o.out;
  EXPECT_EQ(doc["transferId"], "4");
  EXPECT_TRUE(doc["error"].get<std::string>().starts_with("Outcome: execution failed")) << o.out;
  o = on(wallet, 1, {"confirm", "3", "--json"});
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  doc = json::parse(o.out);
  EXPECT_EQ(doc, (json{{"destination", owner(6)},
                       {"value", "300000000000000000"},
                       {"data", "0x"},
                       {"hash", doc["hash"]},
                       {"transferId", "3"},
                       {"outcome", "executed"}}))
      << o.out;

  // Once the wallet holds enough, execute pays it.
  fund(wallet, "0x56bc75e2d63100000");  // 100 ORL
  o = on(wallet, 0, {"execute", "0"});
  sent(o, "Outcome: executed\n");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(json::parse(on(wallet, 10, {"info", "0", "--json"}).out)["executed"], true);

  // --no-wait keeps the immediate return.
  ASSERT_EQ(on(wallet, 0, {"pay", "0.1", "-t", owner(6)}).status, 0);  // 5
  o = on(wallet, 0, {"revoke", "5", "--no-wait", "--json"});
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  doc = json::parse(o.out);
  EXPECT_EQ(doc["outcome"], "sent");
  EXPECT_NE(o.err.find("Not waiting for the receipt: "), std::string::npos) << o.err;
}

// ---- what the wallet did with a submission -----------------------------------------------------

TEST_F(OutcomesTest, SubmissionsSayWhatTheWalletDid) {
  const std::string one = deploy(1, 1, "0");  // executes everything at once
  fund(one, kOneOrl);
  const std::string twoOfThree = deploy(3, 2, "0");
  const std::string threeOfThree = deploy(3, 3, "0");
  struct Case {
    std::string wallet;
    std::vector<std::string> args;
    std::string outcome;
    int status;
  };
  const std::string failed =
      "Outcome: execution failed: the wallet's call to the destination failed, and the transaction stays pending\n";
  const Case cases[] = {
      {one, {"pay", "0.5", "-t", owner(6)}, "Outcome: executed\n", 0},
      // More than the wallet holds: the wallet's call fails and the ID stays pending.
      {one, {"pay", "5", "-t", owner(6)}, failed, 1},
      {one, {"update", "dailylimit", "2"}, "Outcome: executed\n", 0},
      {twoOfThree, {"pay", "1", "-t", owner(6)}, "Outcome: waiting for 1 more confirmation\n", 0},
      {twoOfThree, {"owner", "add", owner(4)}, "Outcome: waiting for 1 more confirmation\n", 0},
      {threeOfThree, {"update", "required", "2"}, "Outcome: waiting for 2 more confirmations\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto o = on(c.wallet, 0, c.args);
    EXPECT_TRUE(std::regex_search(o.out, std::regex("\nTransferID:  [0-9]+\n" + c.outcome + "$"))) << o.out;
    EXPECT_EQ(o.status, c.status);
  }
  // The failed payment (ID 1 of the first wallet) is indeed still pending.
  auto o = on(one, 99, {"info", "1"});
  EXPECT_NE(o.out.find("Execution status: Pending\n"), std::string::npos) << o.out;
}

// ---- the day window of info --------------------------------------------------------------------

TEST_F(OutcomesTest, InfoCountsSpendingInTheWindowInForce) {
  const std::string wallet = deploy(3, 2, "1");
  fund(wallet, kOneOrl);
  auto o = on(wallet, 0, {"pay", "0.6", "-t", owner(6)});
  ASSERT_NE(o.out.find("Outcome: executed\n"), std::string::npos) << o.out;
  o = on(wallet, 99, {"info"});
  EXPECT_NE(o.out.find("Daily Limit: 1 ORL\n\tToday Remaining Limit: 400000000000000000 WEI\n"
                       "\tToday Spent Limit: 600000000000000000 WEI\n"),
            std::string::npos)
      << o.out;
  // A day later the window is over: nothing is spent in the new one, all of the limit is left,
  // although the wallet's own counter keeps the old sum until the next payment.
  node().increaseTime(86400 + 60);
  node().mine();
  o = on(wallet, 99, {"info"});
  EXPECT_NE(o.out.find("Daily Limit: 1 ORL\n\tToday Remaining Limit: 1 ORL\n\tToday Spent Limit: 0 WEI\n"),
            std::string::npos)
      << o.out;
  EXPECT_EQ(o.status, 0);
  auto cast = testsupport::runProcess(
      {testsupport::npmTool("cast").string(), "call", wallet, "spentToday()(uint256)", "--rpc-url", node().httpUrl()});
  EXPECT_TRUE(cast.out.starts_with("600000000000000000")) << cast.out << cast.err;
}

// ---- receipts as the node reports them ---------------------------------------------------------

TEST_F(OutcomesTest, BroadcastReadsTheReceiptHonestly) {
  TempDir dir("tv-receipts");
  const std::string wallet = deploy(1, 1, "0");
  const auto to = testsupport::devAddress(node(), 8);
  std::string foreignHash;
  // Each case: the signed file, how the proxy changes the receipt, the end of the output, status.
  struct Case {
    const char* name;
    SignedFile file;
    std::function<void(json&)> change;
    std::string tail;
    int status;
  };
  auto addOwner = GetMethodData("addOwner", {testsupport::devAddress(node(), 7)});
  ASSERT_TRUE(addOwner.has_value());
  auto plain = signedFile(node(), dir.path(), 5, to, 1, {}, 21000, U256(31337));
  // The wallet takes addOwner only from itself: mined, status 0.
  auto reverted = signedFile(node(), dir.path(), 6, *eth::parseAddress(wallet), 0, *addOwner, 200000, U256(31337));
  std::vector<Case> cases;
  cases.push_back({"no status field (before EIP-658)", plain, [](json& r) { r.erase("status"); }, "}\n", 0});
  cases.push_back({"status 0", reverted, nullptr,
                   "}\nTransaction " + reverted.hash +
                       " was mined but failed (status 0): it changed nothing but the fees it cost.\n",
                   1});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    RewritingProxy proxy(node().httpUrl());
    proxy.setOverride([&](const json& call) -> std::optional<json> {
      if (call.value("method", "") != "eth_getTransactionReceipt" || !c.change) return std::nullopt;
      json r = node().rpc("eth_getTransactionReceipt", call["params"]);
      if (!r.is_null()) c.change(r);
      return json{{"result", r}};
    });
    auto o = testsupport::runFresh({"-i", proxy.url(), "broadcast", c.file.path.string()});
    EXPECT_TRUE(o.out.ends_with(c.tail)) << o.out;
    EXPECT_EQ(o.out.find("was mined but failed") != std::string::npos, c.status == 1) << o.out;
    EXPECT_EQ(o.status, c.status);
  }

  // A receipt of another transaction is not taken, whatever it says: not while waiting for the
  // receipt, and not before sending, where it would pass for this one already mined.
  auto next = signedFile(node(), dir.path(), 5, to, 1, {}, 21000, U256(31337));
  RewritingProxy proxy(node().httpUrl());
  bool sent = false;
  proxy.setOverride([&](const json& call) -> std::optional<json> {
    if (call.value("method", "") == "eth_sendRawTransaction") sent = true;
    if (call.value("method", "") != "eth_getTransactionReceipt" || !sent) return std::nullopt;
    return json{{"result", node().rpc("eth_getTransactionReceipt", {plain.hash})}};
  });
  auto o = testsupport::runFresh({"-i", proxy.url(), "broadcast", next.path.string()});
  EXPECT_TRUE(o.out.ends_with("Error: wait tx mined error(the node answered with the receipt of transaction " +
                              plain.hash + " when asked for " + next.hash + "; that receipt is not taken)\n"))
      << o.out;
  EXPECT_EQ(o.status, 1);
  auto another = signedFile(node(), dir.path(), 5, to, 2, {}, 21000, U256(31337));
  RewritingProxy lying(node().httpUrl());
  lying.setOverride([&](const json& call) -> std::optional<json> {
    if (call.value("method", "") != "eth_getTransactionReceipt") return std::nullopt;
    return json{{"result", node().rpc("eth_getTransactionReceipt", {plain.hash})}};
  });
  o = testsupport::runFresh({"-i", lying.url(), "broadcast", another.path.string()});
  EXPECT_TRUE(o.out.ends_with("Error: the node answered with the receipt of transaction " + plain.hash +
                              "; it is not taken, and nothing was sent.\n"))
      << o.out;
  EXPECT_EQ(o.status, 1);
  for (const auto& m : lying.methods()) EXPECT_NE(m, "eth_sendRawTransaction");
}

TEST_F(OutcomesTest, WalletEventsCountOnlyFromTheWallet) {
  const std::string wallet = deploy(1, 1, "0");
  fund(wallet, kOneOrl);
  const std::string elsewhere = "0x000000000000000000000000000000000000bEEF";
  // The proxy moves the wallet's events to another address in the receipt it passes on.
  RewritingProxy proxy(node().httpUrl());
  proxy.setOverride([&](const json& call) -> std::optional<json> {
    if (call.value("method", "") != "eth_getTransactionReceipt") return std::nullopt;
    json r = node().rpc("eth_getTransactionReceipt", call["params"]);
    if (!r.is_null())
      for (auto& log : r["logs"]) log["address"] = elsewhere;
    return json{{"result", r}};
  });
  auto o = on(wallet, 0, {"pay", "0.1", "-t", owner(6)}, proxy.url());
  EXPECT_TRUE(
      o.out.ends_with("Waiting for transaction receipt to get your transferID...\n"
                      "No transferID get, please use transaction hash to get it later\n"))
      << o.out;
  EXPECT_EQ(o.status, 1);

  // The same receipt untouched names the ID, and showSubmitID reads it only for the wallet.
  const json receipt = node().rpc("eth_getTransactionReceipt", {hashIn(o.out)});
  auto parsed = eth::parseReceipt(receipt);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_TRUE(submittedID(*parsed, *eth::parseAddress(wallet)).has_value());
  EXPECT_FALSE(submittedID(*parsed, *eth::parseAddress(elsewhere)).has_value());

  // A submission that the wallet reverts once mined (a non-owner's, past a node that estimated
  // gas for it anyway) has no ID to look up later.
  RewritingProxy estimating(node().httpUrl());
  estimating.setOverride([](const json& call) -> std::optional<json> {
    if (call.value("method", "") == "eth_estimateGas") return json{{"result", "0x30d40"}};
    return std::nullopt;
  });
  o = on(wallet, 4, {"pay", "0.1", "-t", owner(6)}, estimating.url());
  EXPECT_TRUE(std::regex_search(
      o.out,
      std::regex(
          "\nTransaction 0x[0-9a-f]{64} was mined but failed \\(status 0\\): the wallet recorded nothing\\.\n$")))
      << o.out;
  EXPECT_EQ(o.status, 1);
}

// ---- waits that cannot end with a receipt -------------------------------------------------------

TEST(OutcomesWait, EndsWithTheReasonAndTheHash) {
  TempDir dir("tv-waits");
  AnvilNode node({.extraArgs = {"--no-mining"}});
  const auto to = testsupport::devAddress(node, 8);
  /// Runs `meanwhile(hash)` on another thread once the node holds the transaction.
  auto whenPending = [&](const std::string& hash, std::function<void()> meanwhile) {
    return std::thread([&node, hash, meanwhile] {
      for (int i = 0; i < 200 && node.rpc("eth_getTransactionByHash", {hash}).is_null(); ++i)
        std::this_thread::sleep_for(50ms);
      meanwhile();
    });
  };

  // Dropped from the node's pool.
  auto dropped = signedFile(node, dir.path(), 1, to, 1, {}, 21000, U256(31337));
  auto dropper = whenPending(dropped.hash, [&] { node.rpc("anvil_dropTransaction", {dropped.hash}); });
  auto o = runWithShortWaits({"-i", node.httpUrl(), "broadcast", dropped.path.string()});
  dropper.join();
  EXPECT_TRUE(o.out.ends_with("Error: wait tx mined error(transaction " + dropped.hash +
                              " is not known to the node (for 2 s): it was dropped and will not be mined; send it "
                              "again if it is still wanted)\n"))
      << o.out;
  EXPECT_EQ(o.status, 1);

  // Replaced by another transaction of the same sender and nonce, which is mined.
  auto replaced = signedFile(node, dir.path(), 2, to, 1, {}, 21000, U256(31337));
  const std::string sender = node.accounts()[2].address;
  auto replacer = whenPending(replaced.hash, [&] {
    const U256 price = *eth::parseQuantity(node.rpc("eth_gasPrice")) * 10;
    node.rpc("eth_sendTransaction", {{{"from", sender},
                                      {"to", sender},
                                      {"value", "0x0"},
                                      {"nonce", "0x0"},
                                      {"gasPrice", hexQuantity(BigInt(price))}}});
    node.mine();
  });
  auto start = std::chrono::steady_clock::now();
  o = runWithShortWaits({"-i", node.httpUrl(), "broadcast", replaced.path.string()});
  replacer.join();
  EXPECT_TRUE(o.out.ends_with("Error: wait tx mined error(transaction " + replaced.hash +
                              " was replaced: another transaction from " + eth::parseAddress(sender)->checksum() +
                              " with the same nonce 0 was mined instead)\n"))
      << o.out;
  EXPECT_EQ(o.status, 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

  // The facility's wait by hash alone learns sender and nonce while the node holds the
  // transaction; a pending transaction mined after the time limit for unknown ones is waited for.
  auto client = testsupport::dialNode(node);
  bind::RpcBackend backend(client);
  const std::string third = node.accounts()[3].address;
  std::string slow = node.rpc("eth_sendTransaction", {{{"from", third}, {"to", third}, {"value", "0x1"}}});
  std::thread miner([&] {
    std::this_thread::sleep_for(3s);
    node.mine();
  });
  auto mined = bind::WaitMined(eth::Context().withTimeout(20s), backend, *eth::parseHash(json(slow)), kShortWaits);
  miner.join();
  ASSERT_TRUE(mined.has_value()) << mined.error().message();
  EXPECT_EQ(eth::toHex0x(mined->txHash), slow);

  std::string first = node.rpc("eth_sendTransaction", {{{"from", third}, {"to", third}, {"value", "0x2"}}});
  auto nonce = *eth::parseQuantity64(node.rpc("eth_getTransactionByHash", {first})["nonce"]);
  std::thread other([&] {
    std::this_thread::sleep_for(1500ms);
    const U256 price = *eth::parseQuantity(node.rpc("eth_gasPrice")) * 10;
    node.rpc("eth_sendTransaction", {{{"from", third},
                                      {"to", third},
                                      {"value", "0x3"},
                                      {"nonce", hexQuantity(nonce)},
                                      {"gasPrice", hexQuantity(BigInt(price))}}});
    node.mine();
  });
  auto gone = bind::WaitMined(eth::Context().withTimeout(20s), backend, *eth::parseHash(json(first)), kShortWaits);
  other.join();
  ASSERT_FALSE(gone.has_value());
  EXPECT_NE(gone.error().message().find(first + " was replaced"), std::string::npos) << gone.error().message();
}

TEST(OutcomesWait, AnUnreachableNodeEndsTheWait) {
  TempDir dir("tv-unreachable");
  AnvilNode node;  // signs nothing; only its keys and chain are used
  auto file = signedFile(node, dir.path(), 1, testsupport::devAddress(node, 2), 1, {}, 21000, U256(31337));
  testsupport::FakeNode fake;
  fake.setResponder([&](const json& call) -> json {
    const std::string method = call.value("method", "");
    if (method == "eth_chainId") return "0x7a69";
    if (method == "eth_getTransactionCount") return "0x0";  // the file's nonce is the next
    if (method == "eth_sendRawTransaction") {
      fake.setFault(testsupport::FakeNode::Fault::Http500);  // from now on nothing answers
      return file.hash;
    }
    return nullptr;
  });
  const auto start = std::chrono::steady_clock::now();
  auto o = runWithShortWaits({"-i", fake.url(), "broadcast", file.path.string()});
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
  EXPECT_NE(o.out.find("Error: wait tx mined error(no answer from the node for 2 s while waiting for the receipt of "
                       "transaction " +
                       file.hash + " ("),
            std::string::npos)
      << o.out;
  EXPECT_TRUE(o.out.ends_with("); it may still be mined: look it up later by its hash)\n")) << o.out;
  EXPECT_EQ(o.status, 1);
}

// ---- the gas price ceiling ---------------------------------------------------------------------

TEST_F(OutcomesTest, AGasPriceAboveTheCeilingIsNotSigned) {
  TempDir dir("tv-ceiling");
  const std::string wallet = deploy(1, 1, "0");
  fund(wallet, kOneOrl);
  const std::string absurd = "1000000000000000";  // a million gwei: about 100 ORL for one submission
  RewritingProxy proxy(node().httpUrl());
  proxy.setOverride([&](const json& call) -> std::optional<json> {
    // The same absurd figure whichever form the transaction takes.
    if (call.value("method", "") == "eth_gasPrice" || call.value("method", "") == "eth_maxPriorityFeePerGas")
      return json{{"result", hexQuantity(BigInt(absurd))}};
    return std::nullopt;
  });
  const fs::path lowCeiling = dir.path() / "config.toml";
  std::ofstream(lowCeiling) << "maxGasPrice = 1\n";  // a TOML integer, as the README shows it
  const std::string refused = "the node's gas price of " + absurd +
                              " WEI is above the ceiling of 1000000000000 WEI (maxGasPrice), nothing was signed; to "
                              "pay it anyway, give --maxGasPrice " +
                              absurd +
                              " or set maxGasPrice in the "
                              "configuration file";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string url;
    fs::path config;
    std::string out;  // the whole output when refused; empty when sent
    std::optional<std::string> input;
  };
  const std::string built = (dir.path() / "b.json").string();
  const std::vector<Case> cases{
      {"node's absurd price",
       {"pay", "0.1", "-t", owner(6), "--legacy"},
       proxy.url(),
       "",
       "SubmitTransaction error:  " + refused + "\n",
       std::nullopt},
      // The guide's answers: the configured wallet and sender, confirm ID 0.
      {"build writes no such price", {"build", "--out", built}, proxy.url(), "", "", "\n\n2\n0\n"},
      {"a ceiling in the configuration", {"pay", "0.1", "-t", owner(6)}, "", lowCeiling, "", std::nullopt},
      {"the flag over the configuration",
       {"pay", "0.1", "-t", owner(6), "--maxGasPrice", "999999999999"},
       "",
       lowCeiling,
       "",
       std::nullopt},
      {"not a number",
       {"pay", "0.1", "-t", owner(6), "--maxGasPrice", "1.5"},
       "",
       "",
       "GetTransactOpts:  --maxGasPrice must be a whole number of WEI, not \"1.5\"\n",
       std::nullopt},
      // Last: anvil suggests a high price for some blocks after paying one.
      {"asked for by the flag",
       {"pay", "0.1", "-t", owner(6), "--maxGasPrice", absurd, "--legacy"},
       proxy.url(),
       "",
       "",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CliOutcome o;
    if (c.input) {
      o = testsupport::runFresh(
          {"-c", "/nonexistent/none.toml", "-i", c.url, "-a", wallet, "-f", owner(0), c.args[0], c.args[1], c.args[2]},
          kPassword, c.input);
      // The guide makes a transaction with a gas price unless asked for type 2: the ceiling bounds it.
      EXPECT_NE(o.out.find("Error:  the node's gas price of "), std::string::npos) << o.out;
      EXPECT_NE(o.out.find(" WEI is above the ceiling of 1000000000000 WEI (maxGasPrice), nothing was signed"),
                std::string::npos)
          << o.out;
      EXPECT_EQ(o.status, 1);
      continue;
    }
    o = c.config.empty() ? on(wallet, 0, c.args, c.url) : on(wallet, 0, c.args, c.url, c.config);
    if (std::string(c.name) == "a ceiling in the configuration") {
      // anvil's own price is above one WEI.
      EXPECT_NE(o.out.find("WEI is above the ceiling of 1 WEI (maxGasPrice)"), std::string::npos) << o.out;
      EXPECT_EQ(o.status, 1);
    } else if (!c.out.empty()) {
      EXPECT_EQ(o.out, c.out);
      EXPECT_EQ(o.status, 1);
    } else {
      ASSERT_EQ(o.status, 0) << o.out;
      const json tx = node().rpc("eth_getTransactionByHash", {hashIn(o.out)});
      if (c.url == proxy.url()) {
        EXPECT_EQ(tx["gasPrice"], hexQuantity(BigInt(absurd)));
      }
    }
  }
  const auto methods = proxy.methods();
  // Sent through the proxy: only the payment the flag allowed.
  EXPECT_EQ(std::count(methods.begin(), methods.end(), "eth_sendRawTransaction"), 1);
  node().mine(25);
  EXPECT_FALSE(fs::exists(dir.path() / "b.json"));
}

// ---- the size of list --------------------------------------------------------------------------

TEST(OutcomesList, ARangeTooLongToFinishNeedsExplicitBounds) {
  testsupport::FakeNode fake;
  auto selector = [](std::string_view signature) { return eth::toHex0x(eth::keccak256(signature)).substr(0, 10); };
  const std::string word0(64, '0');
  auto word = [&](const std::string& hex) { return word0.substr(hex.size()) + hex; };
  fake.setResponder([&](const json& call) -> json {
    if (call.value("method", "") != "eth_call") return nullptr;
    const std::string data = call["params"][0].value("data", call["params"][0].value("input", ""));
    if (data.starts_with(selector("transactionCount()"))) return "0x" + word("ffffffff");  // 2^32 - 1
    if (data.starts_with(selector("isConfirmed(uint256)"))) return "0x" + word("1");
    // (destination, value, data, executed): no data, not executed.
    return "0x" + word("1") + word("0") + word("80") + word("0") + word("0");
  });
  struct Case {
    std::vector<std::string> flags;
    std::string out;
    int status;
  };
  const Case cases[] = {
      {{},
       "Error: the wallet reports 4294967295 transactions; list walks at most 10000 IDs unless the range is "
       "given: use --fromindex and --toindex (for example --fromindex 0 --toindex 10000)\n",
       1},
      {{"--fromindex", "4294967293"}, "4294967293 Confirmed Pending\n4294967294 Confirmed Pending\n", 0},
      {{"--fromindex", "7", "--toindex", "9"}, "7 Confirmed Pending\n8 Confirmed Pending\n", 0},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{
        "-c", "/nonexistent/none.toml", "-i", fake.url(), "-a", "0x000000000000000000000000000000000000dEaD", "list"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const auto before = fake.requestCount();
    auto o = testsupport::runFresh(args);
    EXPECT_EQ(o.out, c.out) << ::testing::PrintToString(c.flags);
    EXPECT_EQ(o.status, c.status);
    if (c.status == 1) {
      EXPECT_EQ(fake.requestCount() - before, 1u);
    }
  }
}

// ---- one record, several runs ------------------------------------------------------------------

class OutcomesRunsTest : public testsupport::CliInDirTest {
protected:
  OutcomesRunsTest() : CliInDirTest("tvruns") {}
};

TEST_F(OutcomesRunsTest, AFailedRunLeavesNothingForTheNext) {
  const std::string from = "0x90F8bf6A479f320ead074411a4B0e7944Ea8c9C1";
  const std::string to = "0xFFcf8FDEE72ac11ab72F8eF6Dc1b5CfB9b5e7aC9";
  std::ofstream("bad.json") << R"({"from": ")" << from << R"(", "to": ")" << to << R"(", "value": "1", "unit": "XYZ"})";
  const Args build{"build", "--offline", "--noguide", "--out", "out.json"};

  // What a fresh record builds.
  auto fresh = testsupport::runFresh(build);
  ASSERT_EQ(fresh.status, 0) << fresh.out;
  const std::string clean = testsupport::readFile("out.json");
  EXPECT_EQ(clean.find("Illegal Unit"), std::string::npos);
  fs::remove("out.json");

  // A sign that fails on the file's unit, with a wallet and a sender given, then the same build on
  // the same record: the same file.
  auto failed = run({"-a", to, "-f", from, "sign", "bad.json"});
  EXPECT_EQ(failed.status, 1) << failed.out;
  auto after = run(build);
  EXPECT_EQ(after.status, 0) << after.out;
  EXPECT_EQ(testsupport::readFile("out.json"), clean);
}

// ---- the faucet's refusal ----------------------------------------------------------------------

TEST_F(OutcomesTest, AFaucetRefusalIsNamed) {
  TempDir dir("tv-faucet");
  node().faucet().forceStatus(503);
  auto o = testsupport::runFresh(
      {"-c", "", "-w", (dir.path() / "keys").string(), "-i", node().faucet().url(), "account", "new", "--faucet"},
      "pw");
  node().faucet().forceStatus(0);
  EXPECT_EQ(o.status, 1);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(o.out, m, std::regex("(0x[0-9a-fA-F]{40})\n"))) << o.out;
  EXPECT_EQ(o.err, "Faucet error: the faucet answered HTTP status 503 for " + m[1].str() + ", so it is not funded\n");
}

}  // namespace
}  // namespace tallyvane

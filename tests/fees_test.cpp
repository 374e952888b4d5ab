// Fees under the owner's control, on a local chain: the gas, fee and nonce overrides of the sending
// commands as the mined transaction shows them (read back with cast), the refused combinations,
// the most-it-can-cost line before the passphrase, the node's refusals in plain words, the offline
// guide's gas limits (each enough for its action), broadcast's nonce check, and speedup/cancel of
// a transaction held back by a chain that does not mine on its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "app/amounts.hpp"
#include "eth/hex.hpp"
#include "eth/rpc/client.hpp"
#include "eth/transaction.hpp"
#include "support/anvil.hpp"
#include "support/cli_fixture.hpp"
#include "support/dev_keystore.hpp"
#include "support/proxy.hpp"
#include "wallet/receipt.hpp"

namespace tallyvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::CliOutcome;
using testsupport::readFile;
using testsupport::runProcess;

constexpr const char* kPassword = "fees-test";
const std::string kDest = "0x1111111111111111111111111111111111111111";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::uint64_t quantity(const json& v) { return *eth::parseQuantity64(v); }

/// The first line of a file, without its line end.
std::string lineOf(const std::string& path) {
  std::string text = readFile(path);
  return text.substr(0, text.find('\n'));
}

// ---- fee amounts as typed ----------------------------------------------------------------------

TEST(FeeAmounts, WeiOrAUnitNothingGuessed) {
  struct Case {
    const char* text;
    const char* wei;  // null: refused
  };
  const Case cases[] = {
      {"30000000000", "30000000000"},
      {"0", "0"},
      {"30gwei", "30000000000"},
      {"30GWEI", "30000000000"},
      {"1.5gwei", "1500000000"},
      {"0.000000001gwei", "1"},
      {"7wei", "7"},
      {"7WEI", "7"},
      {"1ORL", "1000000000000000000"},
      {"0.0000000000000000010gwei", nullptr},  // more digits than GWEI has decimals
      {"1.5", nullptr},                        // WEI has no fraction
      {"1.5wei", nullptr},
      {"030", nullptr},
      {"-1", nullptr},
      {"+1", nullptr},
      {"", nullptr},
      {"gwei", nullptr},
      {"30 gwei", nullptr},
      {"30Gwei", nullptr},
      {"30orl", nullptr},
      {"1e9", nullptr},
      {"30gwei ", nullptr},
      {".5gwei", nullptr},
      {"115792089237316195423570985008687907853269984665640564039457584007913129639936", nullptr},  // 2^256
  };
  for (const auto& c : cases) {
    auto v = parseFeeAmount(c.text);
    if (c.wei == nullptr) {
      EXPECT_FALSE(v) << c.text << " read as " << (v ? v->str() : "");
    } else {
      ASSERT_TRUE(v) << c.text << ": " << v.error().message();
      EXPECT_EQ(v->str(), c.wei) << c.text;
    }
  }
}

// ---- on the chain --------------------------------------------------------------------------------

class FeesTest : public testsupport::DevKeyStoreSuite {
protected:
  static void SetUpTestSuite() {
    SetUpKeyStore("tv-fees", kPassword);
    wallet_ = deploy(1, 1);
    node().setBalance(wallet_, "0x8ac7230489e80000");  // 10 ORL
  }

  /// A command line on a fresh record with the passphrase in memory (`password` empty: none, and
  /// `input` answers the prompts).
  static CliOutcome on(std::size_t sender, std::vector<std::string> args, const std::string& wallet = wallet_,
                       const std::string& password = kPassword, const std::optional<std::string>& input = {}) {
    return testsupport::runFresh(withFlags("/nonexistent/none.toml", node().httpUrl(), wallet, sender, args), password,
                                 input);
  }
  static std::string deploy(std::size_t n, int required) {
    std::string owners;
    for (std::size_t i = 0; i < n; ++i) owners += (i ? "," : "") + owner(i);
    auto o = on(0, {"deploy", "-o", owners, "-r", std::to_string(required)}, "");
    std::smatch m;
    EXPECT_TRUE(std::regex_search(o.out, m, std::regex("Contract deploy: (0x[0-9a-fA-F]{40})"))) << o.out << o.err;
    return m.size() > 1 ? m[1].str() : std::string();
  }
  static std::string hashIn(const std::string& out) {
    std::smatch m;
    return std::regex_search(out, m, std::regex("(0x[0-9a-f]{64})")) ? m[1].str() : "";
  }
  /// The transaction as cast reads it from the node.
  static json castTx(const std::string& hash) {
    auto r = runProcess({testsupport::npmTool("cast").string(), "tx", hash, "--json", "--rpc-url", node().httpUrl()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return json::parse(r.out);
  }
  static std::uint64_t pendingNonce(std::size_t i) {
    return quantity(node().rpc("eth_getTransactionCount", {node().accounts()[i].address, "pending"}));
  }
  static std::uint64_t gasPrice() { return quantity(node().rpc("eth_gasPrice")); }

  static inline std::string wallet_;
};

TEST_F(FeesTest, EachOverrideShowsInTheMinedTransaction) {
  const std::uint64_t price = gasPrice() * 3;
  struct Case {
    std::vector<std::string> flags;
    std::function<void(const json&)> check;
  };
  const std::uint64_t nonce = pendingNonce(0);
  const Case cases[] = {
      // The next nonce (a later one would wait for the gap; a used one is refused, see below).
      {{"--nonce", std::to_string(nonce)}, [&](const json& tx) { EXPECT_EQ(quantity(tx["nonce"]), nonce); }},
      {{"--gas-price", std::to_string(price)},
       [&](const json& tx) {
         EXPECT_EQ(quantity(tx["type"]), 0u);
         EXPECT_EQ(quantity(tx["gasPrice"]), price);
       }},
      {{"--gas-price", "3gwei"}, [](const json& tx) { EXPECT_EQ(quantity(tx["gasPrice"]), 3'000'000'000u); }},
      {{"--gas-limit", "400000"}, [](const json& tx) { EXPECT_EQ(quantity(tx["gas"]), 400'000u); }},
      {{"--max-fee", "50gwei", "--priority-fee", "2gwei"},
       [](const json& tx) {
         EXPECT_EQ(quantity(tx["type"]), 2u);
         EXPECT_EQ(quantity(tx["maxFeePerGas"]), 50'000'000'000u);
         EXPECT_EQ(quantity(tx["maxPriorityFeePerGas"]), 2'000'000'000u);
       }},
      {{"--priority-fee", "3gwei"},
       [](const json& tx) {
         EXPECT_EQ(quantity(tx["type"]), 2u);
         EXPECT_EQ(quantity(tx["maxPriorityFeePerGas"]), 3'000'000'000u);
       }},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"submit", "1", "-u", "WEI", "-t", kDest};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto o = on(0, args);
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    c.check(castTx(hashIn(o.out)));
  }
}

TEST_F(FeesTest, ContradictionsAndBadValuesAreRefusedBeforeAnythingIsSent) {
  struct Case {
    std::vector<std::string> flags;
    std::string sentence;
  };
  const Case cases[] = {
      {{"--gas-price", "2gwei", "--max-fee", "3gwei"}, "give one kind only"},
      {{"--gas-price", "2gwei", "--priority-fee", "1gwei"}, "give one kind only"},
      {{"--max-fee", "2gwei", "--priority-fee", "3gwei"},
       "--priority-fee (3000000000 WEI) is above --max-fee (2000000000 WEI)"},
      {{"--gas-price", "02"}, "--gas-price \"02\" is not a fee"},
      {{"--gas-price", "-2"}, "--gas-price \"-2\" is not a fee"},
      {{"--max-fee", "1.5"}, "a fee in WEI is a whole number"},
      {{"--priority-fee", "3eth"}, "its unit must be one of"},
      {{"--gas-limit", "20999"}, "--gas-limit 20999 is below 21000"},
      {{"--gas-limit", "1e6"}, "--gas-limit \"1e6\" must be a whole number"},
      {{"--nonce", "07"}, "--nonce \"07\" must be a whole number"},
      {{"--nonce", "18446744073709551616"}, "below 2^64"},
  };
  const std::uint64_t before = pendingNonce(0);
  for (const auto& c : cases) {
    std::vector<std::string> args{"submit", "1", "-u", "WEI", "-t", kDest};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto o = on(0, args);
    EXPECT_EQ(o.status, 1) << c.sentence;
    EXPECT_TRUE(o.out.starts_with("GetTransactOpts:  ")) << o.out;
    EXPECT_TRUE(contains(o.out, c.sentence)) << o.out;
  }
  EXPECT_EQ(pendingNonce(0), before);
  // Every sending command takes them.
  auto update = on(0, {"update", "required", "1", "--gas-price", "1", "--max-fee", "1"});
  EXPECT_TRUE(contains(update.out, "give one kind only")) << update.out;
}

TEST_F(FeesTest, TheMostItCanCostComesBeforeThePassphrasePrompt) {
  // No passphrase in memory: the prompt is asked, after the line.
  auto o = on(0, {"submit", "1", "-u", "WEI", "-t", kDest, "--gas-price", "2gwei", "--gas-limit", "300000"}, wallet_,
              "", std::string(kPassword) + "\n");
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  const std::string line =
      "The most this transaction can cost in fees: 0.0006 ORL (gas limit 300000 x gas price 2000000000 WEI)\n";
  const auto at = o.out.find(line);
  ASSERT_NE(at, std::string::npos) << o.out;
  EXPECT_NE(o.out.find("Unlocking account " + owner(0) + " | Attempt 1/3", at), std::string::npos) << o.out;
  // A type-2 transaction: gas limit times its max fee.
  auto dynamic = on(0,
                    {"submit", "1", "-u", "WEI", "-t", kDest, "--max-fee", "50gwei", "--priority-fee", "2gwei",
                     "--gas-limit", "300000"},
                    wallet_, "", std::string(kPassword) + "\n");
  ASSERT_EQ(dynamic.status, 0) << dynamic.out << dynamic.err;
  EXPECT_TRUE(contains(dynamic.out,
                       "The most this transaction can cost in fees: 0.015 ORL (gas limit 300000 x max fee "
                       "50000000000 WEI)\nUnlocking account "))
      << dynamic.out;
  // A wrong passphrase three times: nothing is sent.
  const std::uint64_t before = pendingNonce(0);
  auto wrong = on(0, {"submit", "1", "-u", "WEI", "-t", kDest}, wallet_, "", "a\nb\nc\n");
  EXPECT_EQ(wrong.status, 1);
  EXPECT_TRUE(contains(wrong.out, "Error: Failed to unlock account " + owner(0))) << wrong.out;
  EXPECT_EQ(pendingNonce(0), before);
  // With the passphrase in memory nothing is asked and the output is as before.
  auto held = on(0, {"submit", "1", "-u", "WEI", "-t", kDest});
  ASSERT_EQ(held.status, 0) << held.out;
  EXPECT_FALSE(contains(held.out, "The most this transaction can cost")) << held.out;
}

TEST_F(FeesTest, NodeRefusalsAreExplained) {
  // A used --nonce never reaches the node: it is refused against the node's count first.
  auto low = on(0, {"submit", "1", "-u", "WEI", "-t", kDest, "--nonce", "0"});
  EXPECT_EQ(low.status, 1);
  EXPECT_TRUE(contains(low.out, "GetTransactOpts:  --nonce 0 is already used: ")) << low.out;

  // The wordings of other nodes, from a proxy in front of anvil.
  struct Case {
    std::string nodeText, hint;
  };
  const Case cases[] = {
      {"nonce too low: next nonce 5, tx nonce 1", "hint: the account has already used this nonce"},
      {"already known", "hint: the node already holds this very transaction"},
      {"ALREADY KNOWN", "hint: the node already holds this very transaction"},
      {"replacement transaction underpriced", "hint: another transaction of this account with the same nonce"},
      {"insufficient funds for gas * price + value", ""},
  };
  for (const auto& c : cases) {
    testsupport::RewritingProxy proxy(node().httpUrl());
    proxy.setOverride([&](const json& call) -> std::optional<json> {
      if (call.value("method", "") != "eth_sendRawTransaction") return std::nullopt;
      return json{{"error", {{"code", -32000}, {"message", c.nodeText}}}};
    });
    auto o = testsupport::runFresh(
        withFlags("/nonexistent/none.toml", proxy.url(), wallet_, 0, {"submit", "1", "-u", "WEI", "-t", kDest}),
        kPassword);
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(contains(o.out, "SubmitTransaction error:  " + c.nodeText + "\n")) << o.out;
    if (c.hint.empty()) {
      EXPECT_FALSE(contains(o.err, "hint: ")) << o.err;
    } else {
      EXPECT_TRUE(contains(o.err, c.hint)) << c.nodeText << "\n" << o.err;
    }
  }
}

// ---- broadcast's nonce check ---------------------------------------------------------------------

class FeesOfflineTest : public FeesTest {
protected:
  /// A signed transfer of 1 WEI from development account `i` with `nonce`, in a file.
  static std::string signedFile(std::size_t i, std::uint64_t nonce, const std::string& name) {
    eth::LegacyTx tx;
    tx.nonce = nonce;
    tx.gasPrice = gasPrice() * 2;
    tx.gasLimit = 21000;
    tx.to = *eth::parseAddress(kDest);
    tx.value = 1;
    auto signedTx = eth::signTx(tx, *eth::PrivateKey::fromHex(node().accounts()[i].privateKey),
                                eth::ChainId(U256(node().chainId())));
    const fs::path path = dir() / name;
    std::ofstream(path) << eth::toHex0x(signedTx->encode()) << "\n";
    return path.string();
  }
};

TEST_F(FeesOfflineTest, BroadcastRefusesAUsedNonceAndAGap) {
  node().sendTransaction(node().accounts()[3].address, kDest, "0x1");
  const std::uint64_t next = pendingNonce(3);
  struct Case {
    std::uint64_t nonce;
    std::string sentence;
  };
  const Case cases[] = {
      {next - 1, "Error: nonce " + std::to_string(next - 1) + " is already used: " + owner(3)},
      {next + 1, "Error: nonce " + std::to_string(next + 1) + " leaves a gap: the node expects nonce " +
                     std::to_string(next) + " next from " + owner(3)},
  };
  for (const auto& c : cases) {
    auto o = on(10, {"broadcast", signedFile(3, c.nonce, "n.sign")});
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(contains(o.out, c.sentence)) << o.out;
    EXPECT_TRUE(contains(o.out, "Nothing was sent.\n")) << o.out;
    EXPECT_FALSE(contains(o.out, "CallContext")) << o.out;
  }
  EXPECT_EQ(pendingNonce(3), next);
  auto good = on(10, {"broadcast", signedFile(3, next, "n.sign")});
  EXPECT_EQ(good.status, 0) << good.out;
  EXPECT_EQ(pendingNonce(3), next + 1);
}

// ---- the offline guide's gas limits ------------------------------------------------------------------

TEST_F(FeesOfflineTest, EveryGuideActionFitsInTheGasLimitItOffers) {
  const std::string failure = eth::toHex0x(walletEventTopic(WalletEvent::ExecutionFailure));
  const std::string execution = eth::toHex0x(walletEventTopic(WalletEvent::Execution));
  // Owners 0 and 1, two confirmations: wallet transaction 0 waits for owner 1.
  const std::string twoOfTwo = deploy(2, 2);
  node().setBalance(twoOfTwo, "0x8ac7230489e80000");
  ASSERT_EQ(on(0, {"submit", "1", "-t", kDest}, twoOfTwo).status, 0);
  ASSERT_EQ(on(0, {"submit", "1", "-t", kDest}, twoOfTwo).status, 0);
  // Its transaction 0 confirmed by both but failed (no funds then): ready to execute.
  const std::string unfunded = deploy(2, 2);
  ASSERT_EQ(on(0, {"submit", "1", "-t", kDest}, unfunded).status, 0);
  // confirm waits for its receipt: the execution it tried failed for want of funds (status 1).
  const auto confirmed = on(1, {"confirm", "0"}, unfunded);
  ASSERT_EQ(confirmed.status, 1) << confirmed.out;
  ASSERT_NE(confirmed.out.find("Outcome: execution failed"), std::string::npos) << confirmed.out;
  node().setBalance(unfunded, "0x8ac7230489e80000");

  struct Case {
    std::string name;
    std::string wallet;
    std::size_t signer;
    std::string answers;  // the action and its questions
    bool executes;        // the wallet executes a transaction within it
  };
  const std::string message(64, 'm');
  const Case cases[] = {
      {"1 payment with a message, executed at once", wallet_, 0, "1\n" + kDest + "\nWEI\n5\n" + message + "\n", true},
      {"5 add owner", wallet_, 0, "5\n" + owner(2) + "\n", true},
      {"7 replace owner", wallet_, 0, "7\n" + owner(2) + "\n" + owner(3) + "\n", true},
      {"6 remove owner", wallet_, 0, "6\n" + owner(3) + "\n", true},
      {"8 daily limit", wallet_, 0, "8\nWEI\n1000\n", true},
      {"9 required", wallet_, 0, "9\n1\n", true},
      {"3 revoke", twoOfTwo, 0, "3\n1\n", false},
      {"2 confirm that executes", twoOfTwo, 1, "2\n0\n", true},
      {"4 execute after a failure", unfunded, 0, "4\n0\n", true},
  };
  const std::string price = std::to_string(gasPrice() * 2);
  for (const auto& c : cases) {
    const fs::path file = dir() / "guide.tx";
    fs::remove(file);
    const std::string nonce = std::to_string(pendingNonce(c.signer));
    // Enter at the gas-limit prompt: the offered limit.
    auto built = on(c.signer, {"build", "--offline", "--out", file.string()}, c.wallet, kPassword,
                    "\n\n" + c.answers + nonce + "\n" + price + "\n\n\n");
    ASSERT_EQ(built.status, 0) << c.name << "\n" << built.out;
    const auto gas = json::parse(readFile(file))["gas"].get<std::uint64_t>();
    EXPECT_GT(gas, 21000u) << c.name;
    ASSERT_EQ(on(c.signer, {"sign", file.string()}, c.wallet, kPassword, std::string(kPassword) + "\n").status, 0);
    auto sent = on(10, {"broadcast", file.string() + ".sign"});
    ASSERT_EQ(sent.status, 0) << c.name << "\n" << sent.out << sent.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(sent.out, m, std::regex("\"transactionHash\": \"(0x[0-9a-f]{64})\""))) << sent.out;
    auto receipt = node().rpc("eth_getTransactionReceipt", {m[1].str()});
    EXPECT_EQ(quantity(receipt["status"]), 1u) << c.name;
    EXPECT_LT(quantity(receipt["gasUsed"]), gas) << c.name;
    bool executed = false, failed = false;
    for (const auto& log : receipt["logs"]) {
      executed = executed || log["topics"][0] == execution;
      failed = failed || log["topics"][0] == failure;
    }
    EXPECT_FALSE(failed) << c.name;
    EXPECT_EQ(executed, c.executes) << c.name;
  }
}

// ---- speedup and cancel ---------------------------------------------------------------------------

TEST_F(FeesOfflineTest, SpeedupAndCancelReplaceAHeldBackTransaction) {
  node().rpc("evm_setAutomine", {false});
  struct Restore {
    ~Restore() { node().rpc("evm_setAutomine", {true}); }
  } restore;
  const std::pair<std::string, bool> runs[] = {{"speedup", false}, {"cancel", false}, {"speedup", true}};
  for (const auto& [what, typeTwo] : runs) {
    // A transfer of account 1 (in the key store) that the chain holds back: legacy, or type 2.
    const std::uint64_t nonce = pendingNonce(1);
    std::string raw = lineOf(signedFile(1, nonce, "held.sign"));
    if (typeTwo) {
      eth::Tx t;
      t.type = eth::TxType::dynamicFee;
      t.nonce = nonce;
      t.maxPriorityFeePerGas = 1'000'000'000;
      t.maxFeePerGas = gasPrice() * 2 + 1'000'000'000;
      t.gasLimit = 21000;
      t.to = *eth::parseAddress(kDest);
      t.value = 1;
      auto signedTx = eth::signTx(t, *eth::PrivateKey::fromHex(node().accounts()[1].privateKey),
                                  eth::ChainId(U256(node().chainId())));
      ASSERT_TRUE(signedTx) << signedTx.error().message();
      raw = eth::toHex0x(signedTx->encode());
    }
    const std::string held = node().rpc("eth_sendRawTransaction", {raw});
    const json heldTx = node().rpc("eth_getTransactionByHash", {held});
    const auto offered = quantity(heldTx[typeTwo ? "maxFeePerGas" : "gasPrice"]);

    auto o = on(1, {what, held});
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(o.out, m, std::regex("Transaction hash is:  (0x[0-9a-f]{64})"))) << o.out;
    const std::string replacement = m[1].str();
    node().mine();

    // Only the replacement is mined, with the held one's nonce and at least 10% more.
    EXPECT_EQ(quantity(node().rpc("eth_getTransactionReceipt", {replacement})["status"]), 1u) << what;
    EXPECT_TRUE(node().rpc("eth_getTransactionReceipt", {held}).is_null()) << what;
    auto tx = castTx(replacement);
    EXPECT_EQ(quantity(tx["nonce"]), nonce);
    EXPECT_EQ(quantity(tx["type"]), typeTwo ? 2u : 0u) << what;
    if (typeTwo) {
      EXPECT_GE(quantity(tx["maxFeePerGas"]) * 10, offered * 11);
      EXPECT_GE(quantity(tx["maxPriorityFeePerGas"]) * 10, quantity(heldTx["maxPriorityFeePerGas"]) * 11);
    } else {
      EXPECT_GE(quantity(tx["gasPrice"]) * 10, offered * 11);
    }
    if (what == "speedup") {
      EXPECT_EQ(tx["to"].get<std::string>(), kDest);
      EXPECT_EQ(quantity(tx["value"]), 1u);
    } else {
      EXPECT_EQ(tx["to"].get<std::string>(), node().accounts()[1].address);
      EXPECT_EQ(quantity(tx["value"]), 0u);
      EXPECT_EQ(quantity(tx["gas"]), 21000u);
    }
    // Mined now: nothing left to replace.
    auto again = on(1, {what, replacement});
    EXPECT_EQ(again.status, 1);
    EXPECT_TRUE(contains(again.out, "is already mined, so it can no longer be")) << again.out;
  }
  struct Case {
    std::vector<std::string> args;
    std::string sentence;
  };
  const std::string unknown = "0x" + std::string(64, 'a');
  const Case refusals[] = {
      {{"speedup", unknown}, "Error: the node does not know transaction " + unknown},
      {{"cancel", "0x1234"}, "Error: 0x1234 is not a transaction hash"},
      {{"cancel", unknown, "--gas-price", "1.5"}, "--gas-price \"1.5\" is not a fee"},
      {{"cancel", unknown, "--gas-price", "1", "--max-fee", "2"}, "give one kind only"},
  };
  for (const auto& c : refusals) {
    auto o = on(1, c.args);
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(contains(o.out, c.sentence)) << o.out;
  }
}

}  // namespace
}  // namespace tallyvane

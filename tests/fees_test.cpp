// Fees under the owner's control, on a local chain: the gas, fee and nonce overrides of the sending
// commands as the mined transaction shows them (read back with cast), the refused combinations,
// typed fees under the same ceiling as the node's, the most-it-can-cost line before the
// passphrase, the node's refusals in plain words, figures of a lying node (a proxy in front of the
// chain) refused by name, the offline guide's gas limits (each enough for its action), broadcast's
// nonce check, and speedup/cancel of a transaction held back by a chain that does not mine on its
// own: only the transaction whose hash was typed, its call data shown in full, within the ceiling.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "app/amounts.hpp"
#include "app/command_support.hpp"
#include "app/fees.hpp"
#include "app/sending_flags.hpp"
#include "eth/hex.hpp"
#include "eth/rpc/client.hpp"
#include "eth/transaction.hpp"
#include "support/anvil.hpp"
#include "support/cli_fixture.hpp"
#include "support/dev_keystore.hpp"
#include "support/proxy.hpp"
#include "wallet/receipt.hpp"
#include "wallet/receipt_events.hpp"

namespace tallyvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::CliOutcome;
using testsupport::readFile;
using testsupport::runProcess;

// Passphrase of the key store that SetUpTestSuite creates. `on` hands it over in memory by
// default; tests of the prompt or of a password file pass an empty one and supply this through the
// input or the file.
constexpr const char* kPassword = "fees-test";
// Only digits, so the address reads the same in lower case and with checksum capitals; that lets
// tests compare it directly with what cast or the node prints.
const std::string kDest = "0x1111111111111111111111111111111111111111";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// For answers known to be hex quantities of at most 64 bits: the parse result is dereferenced
// without a check. Larger figures go through eth::parseQuantity instead.
std::uint64_t quantity(const json& v) { return *eth::parseQuantity64(v); }

/// The first line of a file, without its line end.
std::string lineOf(const std::string& path) {
  std::string text = readFile(path);
  // Without a line end, find gives npos and substr returns the whole text, so a file of one
  // unterminated line works too.
  return text.substr(0, text.find('\n'));
}

// ---- the sending flags, read once into their group ----------------------------------------------

TEST(SendingFlags, AreReadOnceIntoTheirGroup) {
  // Overwritten as a whole by the Run of each command executed below, so the checks after an
  // Execute see what that command line alone produced.
  SendingFlags seen;
  // Builds a new command at each call, so a second command line starts with no flag left over from
  // the first.
  auto sending = [&] {
    auto cmd = newCommand("send", "", "", 0, true);
    addSendingFlags(*cmd);
    cmd->Run = [&](Command& c, const Args&) { seen = readSendingFlags(c); };
    return cmd;
  };
  std::ostringstream out;
  std::ostringstream err;
  ASSERT_EQ(sending()->Execute({"--gas-limit", "90000", "--max-fee", "30gwei", "--nonce", "7", "--timeout", "1m30s",
                                "--password-file", "pass.txt"},
                               out, err),
            0)
      << err.str();
  EXPECT_EQ(seen.gasLimit, "90000");
  EXPECT_EQ(seen.maxFee, "30gwei");
  EXPECT_EQ(seen.nonce, "7");
  EXPECT_FALSE(seen.gasPrice || seen.priorityFee || seen.legacy);
  EXPECT_EQ(seen.timeout, std::chrono::seconds(90));
  EXPECT_FALSE(seen.noWait);
  EXPECT_EQ(seen.passwordFile, "pass.txt");
  // Tells a command that has the sending flags from one that does not; the plain command at the
  // end of this test reads it as false.
  EXPECT_TRUE(seen.takesFees);
  // The group holds the fee flags as typed text. Parsing happens in this second step: "30gwei"
  // becomes 30 x 10^9 = 30000000000 WEI.
  auto overrides = readSendOverrides(seen);
  ASSERT_TRUE(overrides) << overrides.error().message();
  EXPECT_EQ(overrides->gasLimit, 90000u);
  EXPECT_EQ(overrides->maxFee, U256(30'000'000'000ULL));
  EXPECT_EQ(overrides->nonce, 7u);

  // Reading the flags succeeds although --legacy and --max-fee contradict each other, so Execute
  // returns 0. The combination is refused only when readSendOverrides turns the group into values.
  ASSERT_EQ(sending()->Execute({"--legacy", "--no-wait", "--max-fee", "1"}, out, err), 0) << err.str();
  EXPECT_EQ(seen.legacy, true);
  EXPECT_TRUE(seen.noWait);
  EXPECT_FALSE(seen.gasLimit || seen.timeout || seen.passwordFile);
  EXPECT_FALSE(readSendOverrides(seen)) << "a type-2 fee with --legacy";

  // A command without them reads an empty group.
  auto plain = newCommand("plain", "", "", 0, true);
  // This command never had the flags added, and reading them must still work. `seen.legacy` was
  // true after the run before, so finding it empty below also shows that the group was replaced.
  plain->Run = [&](Command& c, const Args&) { seen = readSendingFlags(c); };
  ASSERT_EQ(plain->Execute({}, out, err), 0) << err.str();
  EXPECT_FALSE(seen.takesFees || seen.gasLimit || seen.legacy || seen.passwordFile || seen.timeout);
}

// ---- fee amounts as typed ----------------------------------------------------------------------

TEST(FeeAmounts, WeiOrAUnitNothingGuessed) {
  struct Case {
    const char* text;
    const char* wei;  // null: refused
  };
  // Units are accepted in wholly lower or wholly upper case for WEI and GWEI, but ORL only in
  // capitals. A fraction is fine as long as it comes out in whole WEI: 1.5gwei is 1500000000, and
  // 0.000000001gwei is exactly 1. Signs, leading zeros, spaces and exponents are refused, and so
  // is 2^256, the first number that a 256-bit value cannot hold.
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
      // Must stop here on failure, since the next line dereferences the result.
      ASSERT_TRUE(v) << c.text << ": " << v.error().message();
      EXPECT_EQ(v->str(), c.wei) << c.text;
    }
  }
}

// ---- on the chain --------------------------------------------------------------------------------

class FeesTest : public testsupport::DevKeyStoreSuite {
protected:
  // Runs once per test suite, and again for FeesOfflineTest, which inherits it. The key store has
  // to exist before the deployment, which account 0 signs. The wallet has account 0 as its one
  // owner and needs one confirmation, so what account 0 submits to it is executed at once. Tests
  // of a suite share this chain; they therefore compare nonces with a value read shortly before,
  // not with fixed numbers.
  static void SetUpTestSuite() {
    SetUpKeyStore("tv-fees", kPassword);
    wallet_ = deploy(1, 1);
    node().setBalance(wallet_, "0x8ac7230489e80000");  // 10 ORL
  }

  /// A command line on a fresh record with the passphrase in memory (`password` empty: none, and
  /// `input` answers the prompts).
  static CliOutcome on(std::size_t sender, std::vector<std::string> args, const std::string& wallet = wallet_,
                       const std::string& password = kPassword, const std::optional<std::string>& input = {}) {
    // The default for `wallet` is evaluated at each call, so it picks up the address that
    // SetUpTestSuite stored. `deploy` passes an empty one, as there is no wallet to name yet.
    return testsupport::runFresh(withFlags("", node().httpUrl(), wallet, sender, args), password, input);
  }
  // Deploys a wallet owned by accounts 0 to n-1, signed by account 0, and reads its address from
  // the command's output. If no address is found, the expectation fails and an empty string is
  // returned.
  static std::string deploy(std::size_t n, int required) {
    std::string owners;
    for (std::size_t i = 0; i < n; ++i) owners += (i ? "," : "") + owner(i);
    auto o = on(0, {"deploy", "-o", owners, "-r", std::to_string(required)}, "");
    std::smatch m;
    EXPECT_TRUE(std::regex_search(o.out, m, std::regex("Contract deploy: (0x[0-9a-fA-F]{40})"))) << o.out << o.err;
    return m.size() > 1 ? m[1].str() : std::string();
  }
  // Returns the first 0x followed by 64 lower-case hex digits, or an empty string. An address is
  // too short to match with its 40 digits, but longer hex data would, so the hash must come before
  // such data in the output.
  static std::string hashIn(const std::string& out) {
    std::smatch m;
    return std::regex_search(out, m, std::regex("(0x[0-9a-f]{64})")) ? m[1].str() : "";
  }
  /// The transaction as cast reads it from the node.
  static json castTx(const std::string& hash) {
    // A separate tool does the reading, so a mistake in the program's own encoding cannot hide
    // behind the same mistake in its decoding. Output that is not JSON makes the parse throw,
    // which fails the test.
    auto r = runProcess({testsupport::npmTool("cast").string(), "tx", hash, "--json", "--rpc-url", node().httpUrl()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return json::parse(r.out);
  }
  // The "pending" count includes transactions that still wait in the node's pool. It therefore
  // rises as soon as one is accepted, even while mining is held back, and an unchanged value means
  // that nothing new was sent.
  static std::uint64_t pendingNonce(std::size_t i) {
    return quantity(node().rpc("eth_getTransactionCount", {node().accounts()[i].address, "pending"}));
  }
  // Asked anew at each call, so two calls can differ when blocks were mined in between. Callers
  // use a multiple of it to stay above a moving base fee.
  static std::uint64_t gasPrice() { return quantity(node().rpc("eth_gasPrice")); }
  /// A password file (mode 0600) holding `password`.
  static std::string passwordFileOf(const std::string& password) {
    const fs::path path = dir() / "password";
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the mode changes. There is a single such file, rewritten by each call.
    std::ofstream(path) << password << "\n";
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    return path.string();
  }

  // Shared by the tests of a suite, and its state moves on as they submit to it, so a test must
  // not count on a particular number of transactions in it.
  static inline std::string wallet_;
};

// Each case sends the same submission of 1 WEI with other flags, then looks the mined transaction
// up by its hash and checks the fields that the flags should have set.
TEST_F(FeesTest, EachOverrideShowsInTheMinedTransaction) {
  const std::uint64_t price = gasPrice() * 3;
  struct Case {
    std::vector<std::string> flags;
    std::function<void(const json&)> check;
  };
  // Read once, before the loop. Every case uses up one nonce, so the --nonce case has to stay
  // first in the list; further down its value would already be used.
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
    // The hash is taken from this output next, so a failed run must end the test here.
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    c.check(castTx(hashIn(o.out)));
  }
}

TEST_F(FeesTest, ContradictionsAndBadValuesAreRefusedBeforeAnythingIsSent) {
  struct Case {
    std::vector<std::string> flags;
    std::string sentence;
  };
  // The limits sit next to their edges: 20999 is one below the 21000 gas that a plain transfer
  // costs, and 18446744073709551616 is 2^64, the first number too large for a 64-bit nonce. "1e6"
  // and "07" show that exponents and leading zeros are refused for whole numbers as they are for
  // fees.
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
  // Read once and compared after the loop: if one of the refused commands had sent something, the
  // pending count would have gone up.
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
  // 300000 gas x 2000000000 WEI = 6 x 10^14 WEI, which is 0.0006 ORL.
  const std::string line =
      "The most this transaction can cost in fees: 0.0006 ORL (gas limit 300000 x gas price 2000000000 WEI)\n";
  const auto at = o.out.find(line);
  ASSERT_NE(at, std::string::npos) << o.out;
  // The search starts at the position of the cost line, so a prompt printed before that line would
  // not be found and the check would fail.
  EXPECT_NE(o.out.find("Unlocking account " + owner(0) + " | Attempt 1/3", at), std::string::npos) << o.out;
  // A type-2 transaction: gas limit times its max fee.
  auto dynamic = on(0,
                    {"submit", "1", "-u", "WEI", "-t", kDest, "--max-fee", "50gwei", "--priority-fee", "2gwei",
                     "--gas-limit", "300000"},
                    wallet_, "", std::string(kPassword) + "\n");
  ASSERT_EQ(dynamic.status, 0) << dynamic.out << dynamic.err;
  // 300000 x 50000000000 WEI = 1.5 x 10^16 WEI, or 0.015 ORL. The priority fee of 2 GWEI is not
  // added, because it is paid out of the max fee. The expected text runs across the line break, so
  // the prompt must follow directly.
  EXPECT_TRUE(contains(dynamic.out,
                       "The most this transaction can cost in fees: 0.015 ORL (gas limit 300000 x max fee "
                       "50000000000 WEI)\nUnlocking account "))
      << dynamic.out;
  // A wrong passphrase three times: nothing is sent.
  const std::uint64_t before = pendingNonce(0);
  // Three lines of input, one for each attempt the prompt allows.
  auto wrong = on(0, {"submit", "1", "-u", "WEI", "-t", kDest}, wallet_, "", "a\nb\nc\n");
  EXPECT_EQ(wrong.status, 1);
  EXPECT_TRUE(contains(wrong.out, "Error: Failed to unlock account " + owner(0))) << wrong.out;
  EXPECT_EQ(pendingNonce(0), before);
  // With the passphrase in memory, or from a file, nothing is asked and the line is shown all the
  // same; under --json on standard error, beside the one document on standard output.
  auto held = on(0, {"submit", "1", "-u", "WEI", "-t", kDest});
  ASSERT_EQ(held.status, 0) << held.out;
  EXPECT_TRUE(contains(held.out, "The most this transaction can cost in fees: ")) << held.out;
  const std::string passwordFile = passwordFileOf(kPassword);
  // Neither a passphrase in memory nor an input is given, so success shows that the passphrase
  // came from the file.
  auto fromFile = on(0, {"submit", "1", "-u", "WEI", "-t", kDest, "--password-file", passwordFile}, wallet_, "");
  ASSERT_EQ(fromFile.status, 0) << fromFile.out << fromFile.err;
  EXPECT_TRUE(contains(fromFile.out, "The most this transaction can cost in fees: ")) << fromFile.out;
  EXPECT_FALSE(contains(fromFile.out, "Unlocking account")) << fromFile.out;
  auto asJson = on(0, {"submit", "1", "-u", "WEI", "-t", kDest, "--password-file", passwordFile, "--json"}, wallet_,
                   "");
  ASSERT_EQ(asJson.status, 0) << asJson.out << asJson.err;
  EXPECT_TRUE(contains(asJson.err, "The most this transaction can cost in fees: ")) << asJson.err;
  // The whole of standard output is parsed, so a stray line there would make the parse throw. The
  // outcome is "executed" because the wallet needs only the confirmation that the submission
  // itself brings.
  EXPECT_EQ(json::parse(asJson.out)["outcome"], "executed") << asJson.out;
}

TEST_F(FeesTest, TypedFeesAreBoundedByTheCeilingAsTheNodesAre) {
  struct Case {
    std::vector<std::string> flags;
    std::string refusal;  // empty: sent
  };
  // Common tail of the refusals. The figure that follows it is the typed fee itself, that is, the
  // lowest ceiling that would let this fee pass.
  const std::string raise = " WEI (maxGasPrice), nothing was signed; to pay it anyway, give --maxGasPrice ";
  // Without --maxGasPrice the ceiling is 10^12 WEI, or 1000 GWEI. 0.001 ORL is 10^15 WEI, far
  // above it, and 1001gwei is just above. The cases with 3999999999 and 4000000000 put the ceiling
  // one WEI below the typed 4 GWEI and exactly on it. Some refusals are cut short, since only the
  // beginning of the output is compared.
  const Case cases[] = {
      // 0.001 ORL per gas: 164 ORL of fees for a submission.
      {{"--gas-price", "0.001ORL"},
       "--gas-price of 1000000000000000 WEI is above the ceiling of 1000000000000" + raise + "1000000000000000"},
      {{"--max-fee", "1001gwei"}, "--max-fee of 1001000000000 WEI is above the ceiling of 1000000000000" + raise},
      {{"--priority-fee", "0.001ORL"}, "--priority-fee of 1000000000000000 WEI is above the ceiling of 1000000000000"},
      {{"--gas-price", "4gwei", "--maxGasPrice", "3999999999"},
       "--gas-price of 4000000000 WEI is above the ceiling of 3999999999" + raise + "4000000000"},
      {{"--max-fee", "4gwei", "--priority-fee", "1gwei", "--maxGasPrice", "3999999999"},
       "--max-fee of 4000000000 WEI is above the ceiling of 3999999999"},
      // A raised ceiling lets the same fees through; a fee at the ceiling is within it.
      {{"--gas-price", "4gwei", "--maxGasPrice", "4000000000"}, ""},
      {{"--max-fee", "4gwei", "--priority-fee", "1gwei", "--maxGasPrice", "4000000000"}, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"submit", "1", "-u", "WEI", "-t", kDest};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    // Read again for each case, because the cases that go through raise it.
    const std::uint64_t before = pendingNonce(0);
    // No passphrase in memory: a refusal comes before the prompt.
    auto o = on(0, args, wallet_, "", std::string(kPassword) + "\n");
    const std::string why = ::testing::PrintToString(c.flags) + "\n" + o.out + o.err;
    if (c.refusal.empty()) {
      ASSERT_EQ(o.status, 0) << why;
      EXPECT_EQ(pendingNonce(0), before + 1) << why;
      continue;
    }
    EXPECT_EQ(o.status, 1) << why;
    EXPECT_TRUE(o.out.starts_with("GetTransactOpts:  " + c.refusal)) << why;
    EXPECT_FALSE(contains(o.out, "Unlocking account")) << why;
    EXPECT_EQ(pendingNonce(0), before) << why;
  }
}

TEST_F(FeesTest, FiguresOfALyingNodeAreRefusedByName) {
  struct Case {
    std::string method;
    json answer;
    std::string sentence;
    bool sent;  // the transaction went out before the lie
  };
  const std::string huge = "0x" + std::string(64, 'f');
  // The answers are extremes: 0x8000000000000000 is 2^63 = 9223372036854775808, sixteen f digits
  // are 2^64-1, and `huge` with its 64 f digits is 2^256-1. The first three must be caught before
  // signing. The receipt, which carries just a block number and a status, is asked for only after
  // sending, hence `sent` is true there.
  const Case cases[] = {
      {"eth_estimateGas",
       {{"result", "0x8000000000000000"}},
       "SubmitTransaction error:  the node's gas estimate of 9223372036854775808 is above the latest block's gas limit "
       "of ",
       false},
      {"eth_getTransactionCount",
       {{"result", "0xffffffffffffffff"}},
       "SubmitTransaction error:  the node's nonce 18446744073709551615 of " + owner(0) +
           " is 2^64-1, which no transaction can use; nothing was signed",
       false},
      // A tip of 2^256-1 is named, not the base fee it would overflow with.
      {"eth_maxPriorityFeePerGas",
       {{"result", huge}},
       "SubmitTransaction error:  the node's priority fee of " + eth::parseQuantity(json(huge))->str() +
           " WEI is too large",
       false},
      {"eth_getTransactionReceipt",
       {{"result", {{"blockNumber", "0x1"}, {"status", "0x1"}}}},
       "WaitMined error:  the node answered with a receipt that cannot be read for 0x",
       true},
  };
  for (const auto& c : cases) {
    testsupport::RewritingProxy proxy(node().httpUrl());
    // Returning nullopt leaves the call to the real node, so each case falsifies a single method
    // and the rest of the command runs as usual. The lambda refers to `c`, and the proxy lives no
    // longer than the loop pass.
    proxy.setOverride([&](const json& call) -> std::optional<json> {
      if (call.value("method", "") != c.method) return std::nullopt;
      // Only the count for "pending", from which the next nonce is taken, is falsified; counts at
      // other blocks are left alone.
      if (c.method == "eth_getTransactionCount" && call["params"][1] != "pending") return std::nullopt;
      return c.answer;
    });
    const std::uint64_t before = pendingNonce(0);
    const auto started = std::chrono::steady_clock::now();
    auto o = testsupport::runFresh(withFlags("", proxy.url(), wallet_, 0, {"submit", "1", "-u", "WEI", "-t", kDest}),
                                   kPassword);
    EXPECT_EQ(o.status, 1) << c.method;
    EXPECT_TRUE(contains(o.out, c.sentence)) << c.method << "\n" << o.out;
    EXPECT_EQ(contains(o.out, "Transaction hash is"), c.sent) << o.out;
    // Asked of the node directly, not through the proxy, so the lie about the count does not reach
    // this check.
    EXPECT_EQ(pendingNonce(0), before + (c.sent ? 1 : 0)) << c.method;
    // A receipt that cannot be read is not waited on as if it were missing.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << c.method;
  }
}

TEST_F(FeesTest, ListSaysWhenItCannotReadTheNodesAnswers) {
  // Makes sure that the wallet has a transaction with ID 0 to list, also when this test runs
  // alone.
  ASSERT_EQ(on(0, {"submit", "1", "-u", "WEI", "-t", kDest}).status, 0);
  testsupport::RewritingProxy proxy(node().httpUrl());
  proxy.setOverride([](const json& call) -> std::optional<json> {
    if (call.value("method", "") != "eth_call") return std::nullopt;
    // isConfirmed(uint256) answered with one byte instead of a word.
    if (!call["params"][0].value("data", "").starts_with("0x784547a7")) return std::nullopt;
    return json{{"result", "0x01"}};
  });
  // Listing signs nothing, so no passphrase is passed.
  auto o = testsupport::runFresh(withFlags("", proxy.url(), wallet_, 10, {"list", "--toindex", "1"}));
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(o.out.starts_with("0 IsConfirmed Error(")) << o.out;
  EXPECT_TRUE(contains(o.out,
                       "Error: no transaction ID is listed: the node's answers for the IDs above could not be "
                       "read"))
      << o.out;
  // "No match" would be a false statement here: the IDs could not be judged at all, which is a
  // different result and must end with status 1.
  EXPECT_FALSE(contains(o.out, "NO matching transaction ID")) << o.out;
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
  // "ALREADY KNOWN" checks that the wording is recognised whatever its case. The last entry has no
  // hint: a refusal that is not recognised is passed on as it is, without advice.
  const Case cases[] = {
      {"nonce too low: next nonce 5, tx nonce 1", "hint: the account has already used this nonce"},
      {"already known", "hint: the node already holds this very transaction"},
      {"ALREADY KNOWN", "hint: the node already holds this very transaction"},
      {"replacement transaction underpriced", "hint: another transaction of this account with the same nonce"},
      {"insufficient funds for gas * price + value", ""},
  };
  for (const auto& c : cases) {
    testsupport::RewritingProxy proxy(node().httpUrl());
    // Only the sending call is answered with an error. Nonce, gas estimate and fees still come
    // from the real chain, so the command gets as far as a signed transaction.
    proxy.setOverride([&](const json& call) -> std::optional<json> {
      if (call.value("method", "") != "eth_sendRawTransaction") return std::nullopt;
      return json{{"error", {{"code", -32000}, {"message", c.nodeText}}}};
    });
    auto o = testsupport::runFresh(withFlags("", proxy.url(), wallet_, 0, {"submit", "1", "-u", "WEI", "-t", kDest}),
                                   kPassword);
    EXPECT_EQ(o.status, 1);
    // The node's own words go to standard output unchanged, and the hint goes to standard error,
    // so the two are looked for in different places.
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
  /// Holds mining back for its lifetime; at its end what waits is mined and blocks come at once again.
  struct HeldMining {
    // Mining stays off until the destructor runs, so a transaction sent meanwhile remains in the
    // pool, where it can be looked up and replaced.
    HeldMining() { node().rpc("evm_setAutomine", {false}); }
    ~HeldMining() {
      node().mine();
      node().rpc("evm_setAutomine", {true});
    }
    // A copy would switch mining back on when it is destroyed, while the original still relies on
    // its being off.
    HeldMining(const HeldMining&) = delete;
    HeldMining& operator=(const HeldMining&) = delete;
  };

  /// A signed transfer of 1 WEI from development account `i` with `nonce`, in a file.
  static std::string signedFile(std::size_t i, std::uint64_t nonce, const std::string& name) {
    eth::LegacyTx tx;
    tx.nonce = nonce;
    // Twice the current price keeps the transaction acceptable if the base fee moves a little.
    tx.gasPrice = gasPrice() * 2;
    tx.gasLimit = 21000;
    tx.to = *eth::parseAddress(kDest);
    tx.value = 1;
    // Signs with the node's development key directly, without the key store or the command line,
    // so the file does not depend on the code under test in `sign`.
    auto signedTx = eth::signTx(tx, *eth::PrivateKey::fromHex(node().accounts()[i].privateKey),
                                eth::ChainId(U256(node().chainId())));
    const fs::path path = dir() / name;
    std::ofstream(path) << eth::toHex0x(signedTx->encode()) << "\n";
    return path.string();
  }
};

TEST_F(FeesOfflineTest, BroadcastRefusesAUsedNonceAndAGap) {
  // Guarantees that account 3 has at least one used nonce. With a count of 0, `next - 1` below
  // would wrap around to 2^64-1.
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
  // Both refused files left the count alone, so `next` is still the right nonce for the transfer
  // that must go through.
  EXPECT_EQ(pendingNonce(3), next);
  auto good = on(10, {"broadcast", signedFile(3, next, "n.sign")});
  EXPECT_EQ(good.status, 0) << good.out;
  EXPECT_EQ(pendingNonce(3), next + 1);
}

// ---- the offline guide's gas limits ------------------------------------------------------------------

TEST_F(FeesOfflineTest, EveryGuideActionFitsInTheGasLimitItOffers) {
  // Event signatures as topics: the first topic of a log says which event it is, and the loop
  // below compares it with these two.
  const std::string failure = eth::toHex0x(walletEventTopic(WalletLogEvent::Kind::ExecutionFailure));
  const std::string execution = eth::toHex0x(walletEventTopic(WalletLogEvent::Kind::Execution));
  // Owners 0 and 1, two confirmations: wallet transaction 0 waits for owner 1.
  const std::string twoOfTwo = deploy(2, 2);
  node().setBalance(twoOfTwo, "0x8ac7230489e80000");
  ASSERT_EQ(on(0, {"submit", "1", "-t", kDest}, twoOfTwo).status, 0);
  // The second submission has ID 1 and is there for the revoke case. Revoking ID 0 instead would
  // take away the confirmation of owner 0, which "2 confirm that executes" needs in order to reach
  // two.
  ASSERT_EQ(on(0, {"submit", "1", "-t", kDest}, twoOfTwo).status, 0);
  // Its transaction 0 confirmed by both but failed (no funds then): ready to execute.
  const std::string unfunded = deploy(2, 2);
  ASSERT_EQ(on(0, {"submit", "1", "-t", kDest}, unfunded).status, 0);
  // confirm waits for its receipt: the execution it tried failed for want of funds (status 1).
  const auto confirmed = on(1, {"confirm", "0"}, unfunded);
  ASSERT_EQ(confirmed.status, 1) << confirmed.out;
  ASSERT_NE(confirmed.out.find("Outcome: execution failed"), std::string::npos) << confirmed.out;
  // Funded only now, after the failed attempt, so that the execute case can succeed with the
  // confirmations already given.
  node().setBalance(unfunded, "0x8ac7230489e80000");

  struct Case {
    std::string name;
    std::string wallet;
    std::size_t signer;
    std::string answers;  // the action and its questions
    bool executes;        // the wallet executes a transaction within it
  };
  const std::string message(64, 'm');
  // The order matters, since the cases share wallet state: owner 2 is added, then replaced by
  // owner 3, who is then removed, which leaves account 0 as the one owner again. Each of these
  // runs at once because `wallet_` needs one confirmation. Revoking is the one action here that
  // executes nothing.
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
  // Read once for the whole list and doubled, so the price stays above the base fee over the
  // blocks that the cases add.
  const std::string price = std::to_string(gasPrice() * 2);
  for (const auto& c : cases) {
    const fs::path file = dir() / "guide.tx";
    // The cases share one file name. Without the removal, a file left by the case before could be
    // taken for the result of this one.
    fs::remove(file);
    // The guide runs with --offline, so the test reads the nonce from the node and types it in
    // along with the price.
    const std::string nonce = std::to_string(pendingNonce(c.signer));
    // Enter at the gas-limit prompt: the offered limit.
    auto built = on(c.signer, {"build", "--offline", "--out", file.string()}, c.wallet, kPassword,
                    "\n\n" + c.answers + nonce + "\n" + price + "\n\n\n");
    ASSERT_EQ(built.status, 0) << c.name << "\n" << built.out;
    const auto gas = json::parse(readFile(file))["gas"].get<std::uint64_t>();
    EXPECT_GT(gas, 21000u) << c.name;
    ASSERT_EQ(on(c.signer, {"sign", file.string()}, c.wallet, kPassword, std::string(kPassword) + "\n").status, 0);
    // Sent from another account than the signer: broadcasting needs only the signed file, as the
    // signature already settles who pays and who acts.
    auto sent = on(10, {"broadcast", file.string() + ".sign"});
    ASSERT_EQ(sent.status, 0) << c.name << "\n" << sent.out << sent.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(sent.out, m, std::regex("\"transactionHash\": \"(0x[0-9a-f]{64})\""))) << sent.out;
    auto receipt = node().rpc("eth_getTransactionReceipt", {m[1].str()});
    EXPECT_EQ(quantity(receipt["status"]), 1u) << c.name;
    EXPECT_LT(quantity(receipt["gasUsed"]), gas) << c.name;
    // Status 1 in the receipt is not enough. The wallet reports a failed inner call with an
    // ExecutionFailure event, and logs survive only in a transaction that itself succeeded, so too
    // little gas for the inner call could go unnoticed without looking at the logs.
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
  // A destructor, so mining is switched on again even when an ASSERT leaves the test early; later
  // tests on this chain need it. Unlike HeldMining it does not mine, because the loop mines for
  // itself.
  struct Restore {
    ~Restore() { node().rpc("evm_setAutomine", {true}); }
  } restore;
  struct Run {
    std::string what;
    bool typeTwo;
    std::vector<std::string> flags;  // the first waits for its receipt while the chain mines
  };
  const std::string passwordFile = passwordFileOf(kPassword);
  // The position of the flags counts: --no-wait is looked for at the front of the list and --json
  // at the back.
  const Run runs[] = {
      {"speedup", false, {"--password-file", passwordFile}},
      {"cancel", false, {"--no-wait", "--json"}},
      {"speedup", true, {"--no-wait"}},
  };
  for (const auto& [what, typeTwo, flags] : runs) {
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
    // The fee as the node reports it for the held transaction, which is the base for the 10%
    // comparison further down.
    const auto offered = quantity(heldTx[typeTwo ? "maxFeePerGas" : "gasPrice"]);

    std::vector<std::string> args{what, held};
    args.insert(args.end(), flags.begin(), flags.end());
    const bool waits = flags.front() != "--no-wait";
    std::atomic<bool> done{false};
    // The chain mines once the replacement is in (the node then forgets the held one).
    std::thread miner([&] {
      while (waits && !done) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (node().rpc("eth_getTransactionByHash", {held}).is_null()) node().mine();
      }
    });
    auto o = on(1, args, wallet_, waits ? "" : kPassword);
    // Stop and join before the ASSERT below: leaving the function with a thread still joinable
    // would end the whole test program through std::terminate.
    done = true;
    miner.join();
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    std::string replacement;
    if (contains(flags.back(), "--json")) {
      const json doc = json::parse(o.out);
      EXPECT_EQ(doc["replaces"], held);
      EXPECT_EQ(doc["outcome"], "sent");
      replacement = doc["hash"].get<std::string>();
      EXPECT_TRUE(contains(o.err, "The most this transaction can cost in fees: ")) << o.err;
    } else {
      std::smatch m;
      ASSERT_TRUE(std::regex_search(o.out, m, std::regex("Transaction hash is:  (0x[0-9a-f]{64})"))) << o.out;
      replacement = m[1].str();
      // What is signed was shown; the most it can cost too, though no passphrase was asked.
      EXPECT_TRUE(contains(o.out, "\nFrom: " + owner(1) + "\n")) << o.out;
      EXPECT_TRUE(contains(o.out, "\nTo: " + eth::parseAddress(kDest)->checksum() +
                                      "\nValue: 0.000000000000000001 ORL (1 WEI)\nData: none\n"))
          << o.out;
      EXPECT_TRUE(contains(o.out, "The most this transaction can cost in fees: ")) << o.out;
      if (waits) {
        EXPECT_TRUE(contains(o.out, "Transaction " + replacement + " was mined in block ")) << o.out;
      }
    }
    // With --no-wait the replacement is still in the pool, so it has to be mined before its
    // receipt can be read.
    node().mine();

    // Only the replacement is mined, with the held one's nonce and at least 10% more.
    EXPECT_EQ(quantity(node().rpc("eth_getTransactionReceipt", {replacement})["status"]), 1u) << what;
    EXPECT_TRUE(node().rpc("eth_getTransactionReceipt", {held}).is_null()) << what;
    auto tx = castTx(replacement);
    EXPECT_EQ(quantity(tx["nonce"]), nonce);
    EXPECT_EQ(quantity(tx["type"]), typeTwo ? 2u : 0u) << what;
    if (typeTwo) {
      // Ten times the new fee against eleven times the old one checks for at least 10% more
      // without fractions: from 2000000000 WEI the least that passes is 2200000000. For type 2
      // both the max fee and the priority fee have to rise.
      EXPECT_GE(quantity(tx["maxFeePerGas"]) * 10, offered * 11);
      EXPECT_GE(quantity(tx["maxPriorityFeePerGas"]) * 10, quantity(heldTx["maxPriorityFeePerGas"]) * 11);
    } else {
      EXPECT_GE(quantity(tx["gasPrice"]) * 10, offered * 11);
    }
    if (what == "speedup") {
      EXPECT_EQ(tx["to"].get<std::string>(), kDest);
      EXPECT_EQ(quantity(tx["value"]), 1u);
    } else {
      // A cancellation is a transfer of nothing to the sender itself under the same nonce. It uses
      // up the nonce, so the held transaction can no longer be mined.
      EXPECT_EQ(tx["to"].get<std::string>(), node().accounts()[1].address);
      EXPECT_EQ(quantity(tx["value"]), 0u);
      EXPECT_EQ(quantity(tx["gas"]), 21000u);
    }
    // Mined now: nothing left to replace. (The node has forgotten the replaced one.)
    auto again = on(1, {what, replacement});
    EXPECT_EQ(again.status, 1);
    EXPECT_TRUE(contains(again.out, "is already mined, so it can no longer be")) << again.out;
  }
  struct Case {
    std::vector<std::string> args;
    std::string sentence;
  };
  const std::string unknown = "0x" + std::string(64, 'a');
  // The last two combine a hash that the node does not know with faulty fee flags and expect the
  // complaint about the flags, so these must be checked before the transaction is looked up.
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

TEST_F(FeesOfflineTest, SpeedupTakesOnlyTheTransactionWhoseHashWasTyped) {
  // Declared first, so it is destroyed last: the held transaction stays in the pool throughout and
  // is mined when the test ends.
  const HeldMining heldBack;
  const std::uint64_t nonce = pendingNonce(1);
  const std::string held = node().rpc("eth_sendRawTransaction", {lineOf(signedFile(1, nonce, "held.sign"))});
  const json heldTx = node().rpc("eth_getTransactionByHash", {held});
  struct Lie {
    std::string name;
    std::function<void(json&)> change;
    std::string sentence;
  };
  // Expected wherever a signed field or the signature was changed, because the hash worked out
  // from the described fields then differs from the typed one. The sender is not among the hashed
  // fields, so that lie shows only when the signer is recovered from the signature. An unreadable
  // nonce or another type is refused with its own sentence.
  const std::string otherHash = "Error: the node describes transaction " + held + " as a transaction whose hash is ";
  const Lie lies[] = {
      {"another destination", [](json& t) { t["to"] = node().accounts()[4].address; }, otherHash},
      {"another value", [](json& t) { t["value"] = "0x8ac7230489e80000"; }, otherHash},
      {"other call data", [](json& t) { t["input"] = "0xc6427474"; }, otherHash},
      {"a gas price 1,100 times higher", [&](json& t) { t["gasPrice"] = eth::toQuantity(U256(gasPrice() * 2200)); },
       otherHash},
      {"another gas limit", [](json& t) { t["gas"] = "0x1000000"; }, otherHash},
      {"another signature", [](json& t) { t["v"] = t["v"] == "0x1" ? "0x0" : "0x1"; }, otherHash},
      {"another sender", [](json& t) { t["from"] = node().accounts()[0].address; },
       "Error: the node names " + owner(0) + " as the sender of transaction " + held + ", but it was signed by " +
           owner(1)},
      {"an unreadable nonce", [](json& t) { t["nonce"] = "0xzz"; },
       "Error: the node's description of transaction " + held + " cannot be read (its nonce: "},
      {"another type", [](json& t) { t["type"] = "0x1"; }, "it is a transaction of type 1"},
  };
  for (const auto& lie : lies) {
    // Each lie starts from a fresh copy of the true answer, so exactly one thing is wrong at a
    // time.
    json told = heldTx;
    lie.change(told);
    testsupport::RewritingProxy proxy(node().httpUrl());
    proxy.setOverride([&](const json& call) -> std::optional<json> {
      if (call.value("method", "") != "eth_getTransactionByHash") return std::nullopt;
      return json{{"result", told}};
    });
    for (const char* what : {"speedup", "cancel"}) {
      // Uses --no-wait so that, should a lie be believed, the command returns and the checks fail,
      // instead of waiting for a receipt on a chain that does not mine.
      auto o = testsupport::runFresh(withFlags("", proxy.url(), "", 1, {what, held, "--no-wait"}), kPassword);
      const std::string why = lie.name + " / " + what + "\n" + o.out + o.err;
      EXPECT_EQ(o.status, 1) << why;
      EXPECT_TRUE(contains(o.out, lie.sentence)) << why;
      EXPECT_FALSE(contains(o.out, "Transaction hash is")) << why;
      EXPECT_FALSE(contains(o.out, "The most this transaction can cost")) << why;
    }
  }
  // Nothing replaced the held transaction: the node still holds it, as it was.
  EXPECT_EQ(node().rpc("eth_getTransactionByHash", {held}), heldTx);
  EXPECT_EQ(pendingNonce(1), nonce + 1);

  // The ceiling holds for a replacement: 10% above what the held one offered is above it.
  const std::string offered = std::to_string(quantity(heldTx["gasPrice"]));
  auto capped = on(1, {"speedup", held, "--no-wait", "--maxGasPrice", offered});
  EXPECT_EQ(capped.status, 1);
  EXPECT_TRUE(contains(
      capped.out, "Error:  the least gas price that replaces it (10% above the " + offered + " WEI it offered) of "))
      << capped.out;
  EXPECT_TRUE(contains(capped.out, "WEI is above the ceiling of " + offered + " WEI (maxGasPrice), nothing was signed"))
      << capped.out;
  auto typed = on(1, {"speedup", held, "--no-wait", "--gas-price", "0.001ORL"});
  EXPECT_EQ(typed.status, 1);
  EXPECT_TRUE(contains(typed.out, "--gas-price of 1000000000000000 WEI is above the ceiling")) << typed.out;
  EXPECT_EQ(node().rpc("eth_getTransactionByHash", {held}), heldTx);
}

TEST_F(FeesOfflineTest, SpeedupShowsTheCallDataInFullOrRefuses) {
  const HeldMining heldBack;
  // Held calls of account 1 (not an owner: mined, each would fail harmlessly).
  auto hold = [&](const std::optional<std::string>& to, const std::string& dataHex) {
    eth::LegacyTx tx;
    tx.nonce = pendingNonce(1);
    tx.gasPrice = gasPrice() * 2;
    tx.gasLimit = 300000;
    if (to) tx.to = *eth::parseAddress(*to);
    tx.data = *eth::fromHex(dataHex);
    auto signedTx = eth::signTx(tx, *eth::PrivateKey::fromHex(node().accounts()[1].privateKey),
                                eth::ChainId(U256(node().chainId())));
    return node().rpc("eth_sendRawTransaction", {eth::toHex0x(signedTx->encode())}).get<std::string>();
  };
  // An address as an ABI word: 24 zero digits and the 40 digits of the address make 64, or 32
  // bytes.
  const std::string word = std::string(24, '0') + kDest.substr(2);
  // Pads a number on the left to a 64-digit word; 5 becomes 63 zeros and a 5.
  auto uint = [](unsigned v) {
    std::ostringstream hex;
    hex << std::hex << v;
    return std::string(64 - hex.str().size(), '0') + hex.str();
  };
  // submitTransaction(kDest, 5, "hi"), in the one standard encoding.
  const std::string call = "c6427474" + word + uint(5) + uint(0x60) + uint(2) + "6869" + std::string(60, '0');
  const std::string good = hold(wallet_, call);
  // Four surplus bytes after a valid call. The arguments can still be read, but encoding them
  // again does not give the same data, so showing the arguments alone would hide part of what is
  // signed.
  const std::string trailing = hold(wallet_, call + "deadbeef");
  const std::string text = hold(kDest, "68656c6c6f");  // "hello": not a call of the wallet

  auto shown = on(1, {"speedup", good, "--no-wait"});
  ASSERT_EQ(shown.status, 0) << shown.out << shown.err;
  // What cast decodes from the same call data is what was shown.
  auto decoded = runProcess({testsupport::npmTool("cast").string(), "calldata-decode",
                             "submitTransaction(address,uint256,bytes)", "0x" + call});
  ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
  // cast prints one argument to a line, in the order of the signature, so three reads give the
  // destination, the value and the data.
  std::istringstream lines(decoded.out);
  std::string destination, value, data;
  std::getline(lines, destination);
  std::getline(lines, value);
  std::getline(lines, data);
  EXPECT_TRUE(contains(shown.out, "Data:\n  function submitTransaction(")) << shown.out;
  // The bytes appear twice, once in the form cast gives them and once as the readable text "hi" on
  // a line of its own.
  EXPECT_TRUE(contains(shown.out, "\n  \tdestination: " + destination + "\n  \tvalue: " + value +
                                      "\n  \tdata: " + data + "\n  \t\thi\n"))
      << shown.out << "\ncast: " << decoded.out;

  const std::vector<std::pair<std::string, std::string>> refused{
      {trailing, "is not in the standard encoding"},
      {text, "its 5 bytes of call data are not a call of a wallet function, so they cannot be shown"},
  };
  // Speeding up signs the same call data once more, so data that cannot be shown completely has to
  // stop the command before anything goes out.
  for (const auto& [hash, sentence] : refused) {
    auto o = on(1, {"speedup", hash, "--no-wait"});
    EXPECT_EQ(o.status, 1) << o.out;
    EXPECT_TRUE(contains(o.out, "Error: transaction " + hash + " is not sped up: ")) << o.out;
    EXPECT_TRUE(contains(o.out, sentence)) << o.out;
    EXPECT_FALSE(contains(o.out, "Transaction hash is")) << o.out;
  }
  // Cancelling signs none of that data: it goes ahead.
  auto cancelled = on(1, {"cancel", text, "--no-wait"});
  EXPECT_EQ(cancelled.status, 0) << cancelled.out;
  EXPECT_TRUE(contains(cancelled.out, "\nTo: " + owner(1) + " (the sender itself)\nValue: 0 ORL (0 WEI)\nData: none\n"))
      << cancelled.out;
}

}  // namespace
}  // namespace tallyvane

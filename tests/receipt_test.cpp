// The receipt command (a transaction's receipt by hash, with what the wallet did in it) and the
// waits the command line bounds (--timeout, --no-wait). End to end on anvil, figures checked
// against cast; a node that never mines for what is still pending; the fake node only for a node
// that fails.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "app/waiting.hpp"
#include "eth/address.hpp"
#include "support/anvil.hpp"
#include "support/cli_fixture.hpp"
#include "support/dev_keystore.hpp"
#include "support/fake_node.hpp"

namespace tallyvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::AnvilNode;
using testsupport::CliOutcome;

constexpr const char* kPassword = "receipt-test";
const std::string kOneOrl = "0xde0b6b3a7640000";

std::string firstMatch(const std::string& text, const char* pattern) {
  std::smatch m;
  return std::regex_search(text, m, std::regex(pattern)) ? m[1].str() : std::string();
}
std::string hashIn(const std::string& out) { return firstMatch(out, "Transaction hash is:  (0x[0-9a-f]{64})"); }
std::string walletIn(const std::string& out) { return firstMatch(out, "Contract deploy: (0x[0-9a-fA-F]{40})\n"); }
std::string creationHashIn(const std::string& out) {
  return firstMatch(out, "Transaction waiting to be mined: (0x[0-9a-f]{64})");
}

/// The lines the program prints when it gives up on (or does not wait for) `hash`.
std::string lookupHint(const std::string& hash) { return "look it up later with `tallyvane receipt " + hash + "`"; }

/// cast's reading of a receipt: block number, gas used and status, as numbers.
struct CastReceipt {
  std::uint64_t block = 0, gasUsed = 0, status = 0;
};
CastReceipt castReceipt(const AnvilNode& node, const std::string& hash) {
  auto r = testsupport::runProcess(
      {testsupport::npmTool("cast").string(), "receipt", hash, "--json", "--rpc-url", node.httpUrl()});
  if (r.exitCode != 0) throw std::runtime_error("cast receipt: " + r.err);
  auto j = json::parse(r.out);
  auto number = [&](const char* key) { return std::stoull(j.at(key).get<std::string>(), nullptr, 16); };
  return {number("blockNumber"), number("gasUsed"), number("status")};
}

class ReceiptCommand : public testsupport::DevKeyStoreSuite {
protected:
  static void SetUpTestSuite() { SetUpKeyStore("tv-receipt", kPassword); }

  /// A command line on a fresh record against `url` (the suite's node when empty), with the wallet
  /// and sender when given (a sender of 10 or more: none).
  static CliOutcome on(const std::string& wallet, std::size_t sender, std::vector<std::string> args,
                       const std::string& url = "", const fs::path& config = "/nonexistent/none.toml") {
    return testsupport::runFresh(withFlags(config, url.empty() ? node().httpUrl() : url, wallet, sender, args),
                                 kPassword);
  }
};

// ---- receipts of mined transactions ------------------------------------------------------------

TEST_F(ReceiptCommand, ShowsWhatTheWalletDidWithTheFiguresCastReads) {
  auto deployed = on("", 0, {"deploy", "-o", owner(0), "-r", "1", "-l", "0"});
  const std::string wallet = walletIn(deployed.out);
  ASSERT_FALSE(wallet.empty()) << deployed.out << deployed.err;
  const std::string deposit = node().sendTransaction(node().accounts()[9].address, wallet, kOneOrl);

  // Paid at once (one confirmation required); then more than the wallet holds: the wallet's call
  // fails and it says so with its execution-failure event.
  auto paid = on(wallet, 0, {"pay", "0.5", "-t", owner(1)});
  ASSERT_EQ(paid.status, 0) << paid.out << paid.err;
  auto failed = on(wallet, 0, {"pay", "5", "-t", owner(1)});
  ASSERT_NE(failed.out.find("Outcome: execution failed"), std::string::npos) << failed.out;

  // A call the wallet refuses (executeTransaction from someone who is not an owner), mined with
  // status 0: a receipt all the same, without events.
  auto calldata = testsupport::runProcess(
      {testsupport::npmTool("cast").string(), "calldata", "executeTransaction(uint256)", "0"});
  ASSERT_EQ(calldata.exitCode, 0) << calldata.err;
  const std::string reverted = node()
                                   .rpc("eth_sendTransaction", {{{"from", node().accounts()[9].address},
                                                                 {"to", wallet},
                                                                 {"gas", "0x30000"},
                                                                 {"data", calldata.out.substr(0, 74)}}})
                                   .get<std::string>();
  node().waitReceipt(reverted);

  struct Case {
    std::string hash;
    std::string status;
    std::string events;  // the lines after the receipt's own
    json jsonEvents;
  };
  const Case cases[] = {
      {hashIn(paid.out), "success",
       "TransferID 0: submitted\nTransferID 0: confirmed by " + owner(0) + "\nTransferID 0: executed\n",
       json::array({{{"event", "Submission"}, {"transferId", "0"}},
                    {{"event", "Confirmation"}, {"owner", owner(0)}, {"transferId", "0"}},
                    {{"event", "Execution"}, {"transferId", "0"}}})},
      {hashIn(failed.out), "success",
       "TransferID 1: submitted\nTransferID 1: confirmed by " + owner(0) + "\nTransferID 1: execution failed\n",
       json::array({{{"event", "Submission"}, {"transferId", "1"}},
                    {{"event", "Confirmation"}, {"owner", owner(0)}, {"transferId", "1"}},
                    {{"event", "ExecutionFailure"}, {"transferId", "1"}}})},
      {deposit, "success", "Deposit: 1000000000000000000 WEI from " + owner(9) + "\n",
       json::array({{{"event", "Deposit"}, {"sender", owner(9)}, {"value", "1000000000000000000"}}})},
      {reverted, "failed", "", json::array()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hash);
    const CastReceipt cast = castReceipt(node(), c.hash);
    EXPECT_EQ(cast.status, c.status == "success" ? 1u : 0u);
    const std::string head = "Status: " + c.status + "\nBlock number: " + std::to_string(cast.block) +
                             "\nGas used: " + std::to_string(cast.gasUsed) + "\n";

    auto text = on(wallet, 10, {"receipt", c.hash});
    EXPECT_EQ(text.out, head + c.events);
    EXPECT_EQ(text.status, 0) << text.err;

    auto doc = on(wallet, 10, {"receipt", c.hash, "--json"});
    ASSERT_EQ(doc.status, 0) << doc.out << doc.err;
    const json j = json::parse(doc.out);
    EXPECT_EQ(j.at("hash"), c.hash);
    EXPECT_EQ(j.at("status"), c.status);
    EXPECT_EQ(j.at("blockNumber"), cast.block);
    EXPECT_EQ(j.at("gasUsed"), cast.gasUsed);
    EXPECT_EQ(j.at("wallet"), wallet);
    EXPECT_EQ(j.at("events"), c.jsonEvents);

    // Without a configured wallet there is nobody's events to read: the receipt alone.
    auto bare = on("", 10, {"receipt", c.hash});
    EXPECT_EQ(bare.out, head);
  }

  // In JSON mode a receipt that is found prints its document alone: its text is not repeated on
  // standard error (which a failure would get).
  testsupport::TempDir quiet("tv-receipt-quiet");
  std::ofstream(quiet.path() / "empty.toml") << "";
  auto silent = on(wallet, 10, {"receipt", cases[0].hash, "--json"}, "", quiet.path() / "empty.toml");
  EXPECT_EQ(silent.status, 0) << silent.out;
  EXPECT_EQ(silent.err, "");
  EXPECT_EQ(json::parse(silent.out).at("hash"), cases[0].hash);

  // The wallet's own creation: the new contract, and no events of the wallet configured.
  auto creation = on("", 10, {"receipt", creationHashIn(deployed.out)});
  EXPECT_NE(creation.out.find("\nContract created: " + wallet + "\n"), std::string::npos) << creation.out;
}

TEST_F(ReceiptCommand, UnknownAndMalformedHashesAreRefused) {
  const std::string unknown = "0x" + std::string(64, 'a');
  auto o = on("", 10, {"receipt", unknown});
  EXPECT_EQ(o.out, "Status: unknown to the node\n");
  EXPECT_EQ(o.status, 1);
  auto doc = on("", 10, {"receipt", unknown, "--json"});
  EXPECT_EQ(doc.status, 1);
  const json j = json::parse(doc.out);
  EXPECT_EQ(j.at("status"), "unknown");
  EXPECT_EQ(j.at("hash"), unknown);

  const std::string digits(64, 'b');
  for (const std::string& bad :
       {std::string("0x12"), digits, "0X" + digits, "0x" + digits.substr(1), "0x" + digits + "b",
        "0x" + digits.substr(1) + "g", "0x" + digits.substr(1) + "\x1b", " 0x" + digits, std::string()}) {
    SCOPED_TRACE(bad);
    auto r = on("", 10, {"receipt", bad});
    EXPECT_TRUE(r.out.starts_with("Error: a transaction hash is 0x and 64 hexadecimal digits, not \"")) << r.out;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(r.status, 1);
  }
}

TEST(ReceiptFailingNode, NodeErrorsFailWithTheirTextEscaped) {
  testsupport::FakeNode fake;
  fake.setFault(testsupport::FakeNode::Fault::ErrorObject);
  fake.setErrorMessage("database\x1b[2J gone");
  auto o = testsupport::runFresh({"-i", fake.url(), "receipt", "0x" + std::string(64, 'c')});
  EXPECT_TRUE(o.out.starts_with("Error: receipt query failed: ")) << o.out;
  EXPECT_NE(o.out.find("database"), std::string::npos) << o.out;
  EXPECT_EQ(o.out.find('\x1b'), std::string::npos) << o.out;
  EXPECT_EQ(o.status, 1);
}

// ---- waits on a node that never mines -----------------------------------------------------------

TEST_F(ReceiptCommand, WaitsEndInTheirTimeOrAreSkippedOnANodeThatNeverMines) {
  AnvilNode quiet({.extraArgs = {"--no-mining"}});
  auto onQuiet = [&](const std::string& wallet, std::size_t sender, std::vector<std::string> args,
                     const fs::path& config = "/nonexistent/none.toml") {
    return on(wallet, sender, std::move(args), quiet.httpUrl(), config);
  };
  using Clock = std::chrono::steady_clock;

  // deploy -s --timeout: the hash and the lookup, status 1, and the configuration is not written;
  // a hint says how to use the wallet once it is mined.
  const fs::path config = dir() / "quiet.toml";
  auto start = Clock::now();
  auto timedOut = onQuiet("", 0, {"deploy", "-o", owner(0), "-r", "1", "-s", "--timeout", "2s"}, config);
  auto took = Clock::now() - start;
  const std::string firstCreation = creationHashIn(timedOut.out);
  ASSERT_FALSE(firstCreation.empty()) << timedOut.out << timedOut.err;
  EXPECT_TRUE(timedOut.out.ends_with("No receipt for transaction " + firstCreation +
                                     " after 2s: it may still be mined; " + lookupHint(firstCreation) + "\n"))
      << timedOut.out;
  EXPECT_EQ(timedOut.status, 1);
  EXPECT_NE(timedOut.err.find("the new wallet is not saved as the configured one; once it is mined, use it with -a " +
                              walletIn(timedOut.out) + "\n"),
            std::string::npos)
      << timedOut.err;
  EXPECT_GE(took, 2s);
  EXPECT_LT(took, 12s);
  EXPECT_FALSE(fs::exists(config));

  // Known to the node, not mined: an answer at once, status 0.
  auto pending = onQuiet("", 10, {"receipt", firstCreation});
  EXPECT_EQ(pending.out, "Status: not mined yet\n");
  EXPECT_EQ(pending.status, 0);
  auto pendingDoc = onQuiet("", 10, {"receipt", firstCreation, "--json"});
  EXPECT_EQ(json::parse(pendingDoc.out), (json{{"hash", firstCreation}, {"status", "pending"}}));

  // deploy --no-wait: sent, the lookup printed, status 0; the new wallet is not configured.
  auto sent = onQuiet("", 0, {"deploy", "-o", owner(0), "-r", "1", "--no-wait"}, config);
  const std::string creation = creationHashIn(sent.out);
  const std::string wallet = walletIn(sent.out);
  EXPECT_TRUE(sent.out.ends_with("Not waiting for the receipt: " + lookupHint(creation) + "\n")) << sent.out;
  EXPECT_EQ(sent.status, 0) << sent.err;
  EXPECT_FALSE(fs::exists(config));
  quiet.mine();
  EXPECT_NE(onQuiet("", 10, {"receipt", creation}).out.find("Contract created: " + wallet), std::string::npos);
  quiet.rpc("eth_sendTransaction", {{{"from", quiet.accounts()[9].address}, {"to", wallet}, {"value", kOneOrl}}});
  quiet.mine();

  // submit --timeout: ends after its time with the hash and the lookup.
  start = Clock::now();
  auto slow = onQuiet(wallet, 0, {"pay", "0.1", "-t", owner(1), "--timeout", "3s"});
  took = Clock::now() - start;
  const std::string slowHash = hashIn(slow.out);
  ASSERT_FALSE(slowHash.empty()) << slow.out << slow.err;
  EXPECT_TRUE(slow.out.ends_with("No receipt for transaction " + slowHash + " after 3s: it may still be mined; " +
                                 lookupHint(slowHash) + "\n"))
      << slow.out;
  EXPECT_EQ(slow.status, 1);
  EXPECT_GE(took, 3s);
  EXPECT_LT(took, 13s);

  // submit --no-wait: back with the hash and the lookup, status 0; mined later, its receipt shows
  // the TransferID.
  auto quick = onQuiet(wallet, 0, {"pay", "0.1", "-t", owner(1), "--no-wait"});
  const std::string quickHash = hashIn(quick.out);
  EXPECT_TRUE(quick.out.ends_with("Transaction hash is:  " + quickHash +
                                  "\nNot waiting for the receipt: " + lookupHint(quickHash) + "\n"))
      << quick.out;
  EXPECT_EQ(quick.status, 0) << quick.err;
  quiet.mine();
  auto mined = onQuiet(wallet, 10, {"receipt", quickHash});
  EXPECT_NE(mined.out.find("TransferID 1: submitted\n"), std::string::npos) << mined.out;
  EXPECT_NE(mined.out.find("TransferID 1: executed\n"), std::string::npos) << mined.out;

  // broadcast takes the same flags: a transaction signed by cast, then another with the next nonce.
  const std::string to = quiet.accounts()[8].address;
  auto signedFile = [&](int nonce) {
    auto r = testsupport::runProcess({testsupport::npmTool("cast").string(), "mktx", "--legacy", "--private-key",
                                      quiet.accounts()[5].privateKey, "--rpc-url", quiet.httpUrl(), "--nonce",
                                      std::to_string(nonce), "--gas-limit", "21000", to, "--value", "1"});
    if (r.exitCode != 0) throw std::runtime_error("cast mktx: " + r.err);
    fs::path path = dir() / ("quiet-" + std::to_string(nonce) + ".sign");
    std::ofstream(path) << r.out;
    return path;
  };
  auto hashOf = [](const std::string& out) { return firstMatch(out, "(0x[0-9a-f]{64})`\n$"); };
  start = Clock::now();
  auto cast0 = onQuiet("", 10, {"broadcast", signedFile(0).string(), "--timeout", "2s"});
  took = Clock::now() - start;
  EXPECT_NE(cast0.out.find(" after 2s: it may still be mined; " + lookupHint(hashOf(cast0.out))), std::string::npos)
      << cast0.out;
  EXPECT_EQ(cast0.status, 1);
  EXPECT_LT(took, 12s);
  auto cast1 = onQuiet("", 10, {"broadcast", signedFile(1).string(), "--no-wait"});
  EXPECT_TRUE(cast1.out.ends_with("Not waiting for the receipt: " + lookupHint(hashOf(cast1.out)) + "\n")) << cast1.out;
  EXPECT_EQ(cast1.status, 0) << cast1.err;
  EXPECT_EQ(onQuiet("", 10, {"receipt", hashOf(cast1.out)}).out, "Status: not mined yet\n");
}

// ---- the flags themselves -----------------------------------------------------------------------

TEST(WaitFlags, DurationsNeedTheirUnits) {
  const std::pair<const char*, std::int64_t> good[] = {{"90s", 90},    {"5m", 300},         {"1h", 3600},
                                                       {"1m30s", 90},  {"2h0m5s", 7205},    {"0h1s", 1},
                                                       {"120m", 7200}, {"10000h", 36000000}};
  for (const auto& [text, seconds] : good) {
    SCOPED_TRACE(text);
    auto d = parseWaitDuration(text);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->count(), seconds);
  }
  for (const char* bad : {"5", "90", "", "s", "1.5m", "1s1m", "1h1h", "0s", "0h0m0s", "-5s", "+5s", "5 s", " 5s", "5s ",
                          "90S", "1d", "5ms", "10001h", "99999999999999999999s"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parseWaitDuration(bad).has_value());
  }
}

TEST(WaitFlags, ABadDurationOrBothFlagsAreRefusedBeforeAnythingRuns) {
  const std::string noNode = "http://127.0.0.1:1";
  const std::vector<std::vector<std::string>> lines = {
      {"pay", "1", "-t", "0x" + std::string(40, '1'), "--timeout", "5"},
      {"deploy", "-o", "0x" + std::string(40, '1'), "-r", "1", "--timeout=1.5m"},
      {"broadcast", "nosuchfile", "--timeout", "90"},
  };
  for (const auto& line : lines) {
    SCOPED_TRACE(line[0]);
    std::vector<std::string> args{"-i", noNode};
    args.insert(args.end(), line.begin(), line.end());
    auto o = testsupport::runFresh(args);
    EXPECT_NE(o.err.find("flag: not a duration: give hours, minutes and seconds with their units, such as 90s, 5m, "
                         "1h or 1m30s (a number without a unit is ambiguous)"),
              std::string::npos)
        << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.status, 1);
  }
  for (const auto& both : {std::vector<std::string>{"--timeout", "5s", "--no-wait"},
                           std::vector<std::string>{"--no-wait", "--timeout", "5s"}}) {
    std::vector<std::string> args{"-i", noNode, "broadcast", "nosuchfile"};
    args.insert(args.end(), both.begin(), both.end());
    auto o = testsupport::runFresh(args);
    EXPECT_NE(o.err.find("give one of the two"), std::string::npos) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.status, 1);
  }
}

}  // namespace
}  // namespace tallyvane

// The online wallet commands end to end on a local anvil node: deploy, submit (pay), confirm,
// revoke, execute, owner, update, info and list, run in-process through `Run`.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "app/amounts.hpp"
#include "app/hints.hpp"
#include "app/node.hpp"
#include "app/record.hpp"
#include "app/signer.hpp"
#include "app/vocabulary.hpp"
#include "bind/bind.hpp"
#include "commands/registry.hpp"
#include "eth/address.hpp"
#include "support/anvil.hpp"
#include "support/cli_fixture.hpp"
#include "support/dev_keystore.hpp"
#include "support/fake_node.hpp"
#include "support/proxy.hpp"
#include "support/stdio.hpp"
#include "term/print.hpp"

namespace tallyvane {
namespace {

namespace fs = std::filesystem;
using testsupport::FdCapture;
using testsupport::TempDir;

constexpr const char* kPassword = "wallet-test";

using Outcome = testsupport::CliOutcome;

/// Shared by the suite: a key store holding anvil's first five development accounts.
class WalletTest : public testsupport::DevKeyStoreSuite {
protected:
  static void SetUpTestSuite() { SetUpKeyStore("tv-wallet", kPassword); }

  static fs::path configFile() { return dir() / "config.toml"; }

  /// Runs a command line with a fresh record and configuration store.
  static Outcome run(const std::vector<std::string>& args) { return testsupport::runFresh(args, kPassword); }
  /// `run` with the node, the key store, a configuration file path (none read when empty), the
  /// wallet and a sender.
  static Outcome on(const std::string& wallet, std::size_t sender, std::vector<std::string> args,
                    const fs::path& config = "") {
    return run(withFlags(config, nodeUrl_.empty() ? node().httpUrl() : nodeUrl_, wallet, sender, args));
  }
  static constexpr std::size_t kNoSender = 99;

  /// Deploys a wallet of owners 0..n-1 with `required` and a daily limit in ORL; returns its address.
  static std::string deploy(std::size_t n, int required, const std::string& limit) {
    std::string owners;
    for (std::size_t i = 0; i < n; ++i) owners += (i ? "," : "") + owner(i);
    fs::remove(configFile());
    auto o = on("", 0, {"deploy", "-o", owners, "-r", std::to_string(required), "-l", limit}, configFile());
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    std::smatch m;
    EXPECT_TRUE(std::regex_search(o.out, m, std::regex("(?:^|\n)Contract deploy: (0x[0-9a-fA-F]{40})\n"))) << o.out;
    return m.size() > 1 ? m[1].str() : std::string();
  }
  /// Funds `wallet` with `orl` whole ORL from development account 9.
  static void fund(const std::string& wallet, unsigned orl) {
    std::ostringstream hex;
    hex << "0x" << std::hex << (BigInt(orl) * big1ORLInWEI);
    node().sendTransaction(node().accounts()[9].address, wallet, hex.str());
  }
  /// Submits and returns the new wallet transaction ID printed by the command.
  static std::string submit(const std::string& wallet, std::size_t sender, std::vector<std::string> args) {
    args.insert(args.begin(), "submit");
    auto o = on(wallet, sender, args);
    EXPECT_EQ(o.status, 0) << o.out;
    std::smatch m;
    EXPECT_TRUE(std::regex_search(o.out, m, std::regex("\nTransferID:  ([0-9]+)\n"))) << o.out;
    return m.size() > 1 ? m[1].str() : std::string();
  }

  /// Waits until the transaction whose hash the command printed is mined.
  static void mined(const Outcome& o) {
    std::smatch m;
    if (std::regex_search(o.out, m, std::regex("Transaction hash is:  (0x[0-9a-f]{64})"))) node().waitReceipt(m[1]);
  }

  /// When set, commands reach the node through this URL instead of anvil's own.
  static inline std::string nodeUrl_;
  /// Sends the suite's commands through `proxy` for the lifetime of this object.
  struct ThroughProxy {
    explicit ThroughProxy(const testsupport::RewritingProxy& proxy) { nodeUrl_ = proxy.url(); }
    ~ThroughProxy() { nodeUrl_.clear(); }
    ThroughProxy(const ThroughProxy&) = delete;
    ThroughProxy& operator=(const ThroughProxy&) = delete;
  };
};

/// The line a sending command prints before it signs, however the key was unlocked.
#define TV_COST_LINE "The most this transaction can cost in fees: [0-9.]+ ORL \\([^\n]*\\)\n"

/// What confirm, revoke and execute print: the cost line, the hash, the wait for the receipt, and
/// what the wallet did.
/// What confirm and execute show of the wallet transaction before the passphrase: a heading and
/// its indented lines.
#define TV_PENDING_SHOWN "(?:Wallet transaction ID\\(\\d+\\):\n(?:\t[^\n]*\n)*)?"

/// `out` without the wallet transaction shown before the passphrase.
std::string afterShown(const std::string& out) { return std::regex_replace(out, std::regex("^" TV_PENDING_SHOWN), ""); }

std::regex sentThen(const std::string& outcome) {
  return std::regex("^" TV_PENDING_SHOWN TV_COST_LINE
                    "Transaction hash is:  0x[0-9a-f]{64}\nWaiting for transaction receipt to see what the wallet "
                    "did\\.\\.\\.\n" +
                    outcome + "\n$");
}

// ---- checks before anything is sent ------------------------------------------------------------

TEST_F(WalletTest, RefusalsBeforeTheNodeIsAsked) {
  // A wallet address that has no contract: no case below may get as far as a node call that matters.
  const std::string nowhere = "0x000000000000000000000000000000000000dEaD";
  struct Case {
    std::size_t sender;
    std::vector<std::string> args;
    std::string out;     // standard output, exactly
    bool usageOnStderr;  // else standard error is empty
  };
  const std::string usageDeploy =
      "Usage:\n  Tallyvane deploy <-o addr0,addr1,addr3> <-r number> [-l dailyLimitAmountInUnit] [-u ORL|WEI]";
  const std::string two = owner(0) + "," + owner(1);
  const std::vector<Case> cases{
      {0,
       {"deploy", "-o", two, "-r", "1", "-u", "orl"},
       "Unit(orl) for amount error. Available unit: ORL, WEI.\n",
       true},
      {kNoSender,
       {"deploy", "-o", two, "-r", "1", "-u", "orl"},
       "Unit(orl) for amount error. Available unit: ORL, WEI.\n",
       true},
      {0, {"deploy", "-o", two, "-r", "1", "-l", "1.5"}, "DailyLimitStr(1.5) illegal\n", false},
      {0, {"deploy", "-o", two, "-r", "1", "-l", "007"}, "DailyLimitStr(007) illegal\n", false},
      {0,
       {"deploy", "-o", owner(0) + ", " + owner(1), "-r", "1"},
       "Error: address of owner( " + owner(1) + ") illegal\n",
       false},
      {0, {"deploy", "-o", two + ",", "-r", "1"}, "Error: address of owner() illegal\n", false},
      {0, {"deploy", "-o", two + "," + owner(0), "-r", "1"}, "Error: repeated owner(" + owner(0) + ")\n", false},
      // The same account in other letter case is the same owner.
      {0,
       {"deploy", "-o", two + "," + node().accounts()[0].address, "-r", "1"},
       "Error: repeated owner(" + node().accounts()[0].address + ")\n",
       false},
      {0, {"deploy", "-o", two, "-r", "3"}, "Required(3) is greater than the number (2) of owners\n", false},
      {0,
       {"submit", "1", "-t", owner(5), "-u", "wei"},
       "Unit(wei) for amount error. Available unit: ORL, WEI.\n",
       true},
      {0, {"submit", "1.5", "-t", owner(5), "-u", "WEI"}, "Get amount error: Big SetString Error\n", true},
      {kNoSender, {"submit", "1", "-t", owner(5)}, "Error: not set from address of owner\n", true},
      // A target that is not a whole address is refused instead of paying another account.
      {0, {"submit", "1", "-t", "0x1234"}, "Error: target address(0x1234) illegal\n", true},
      {0,
       {"submit", "1", "-t", "zz" + owner(5).substr(2)},
       "Error: target address(zz" + owner(5).substr(2) + ") illegal\n",
       true},
      {kNoSender, {"confirm", "1"}, "Error: not set from address of owner\n", true},
      {kNoSender, {"revoke", "1"}, "Error: not set from address of owner\n", true},
      {kNoSender, {"execute", "1"}, "Error: not set from address of owner\n", true},
      {kNoSender, {"owner", "add", owner(5)}, "Error: not set from address of owner\n", true},
      {kNoSender, {"update", "required", "2"}, "Error: not set from address of owner\n", true},
      {kNoSender, {"update", "dailylimit", "1", "-u", "x"}, "Error: not set from address of owner\n", true},
      {0, {"update", "dailylimit", "1.5", "-u", "WEI"}, "Get amount error: Big SetString Error\n", true},
      {0, {"update", "dailylimit", "1", "-u", "x"}, "Unit(x) for amount error. Available unit: ORL, WEI.\n", true},
      {0, {"update", "required", "2.0"}, "Error: daily limit invalid\n", false},
      {0, {"update", "required", "two"}, "Error: daily limit invalid\n", false},
      {0, {"info", "-u", "XYZ"}, "Unit(XYZ) for invalid. Available unit: ORL, WEI.\n", true},
      {0, {"info", "1", "-u", "XYZ"}, "Unit(XYZ) for amount error. Available unit: ORL, WEI.\n", true},
  };
  for (const auto& c : cases) {
    auto o = on(nowhere, c.sender, c.args);
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    EXPECT_EQ(o.out, c.out) << line;
    EXPECT_EQ(o.status, 1) << line;
    if (c.usageOnStderr) {
      EXPECT_TRUE(o.err.starts_with("Usage:\n")) << line << o.err;
    } else {
      // Nothing but the hint that says what was expected.
      EXPECT_TRUE(o.err.empty() || (o.err.starts_with("hint: ") && std::count(o.err.begin(), o.err.end(), '\n') == 1))
          << line << o.err;
    }
  }
  // A requirement that is no number says what one looks like.
  EXPECT_EQ(on(nowhere, 0, {"update", "required", "2.0"}).err,
            "hint: give the number of confirmations the wallet will require, a whole number from 1 to the number of "
            "owners, such as `tallyvane update required 2`\n");
  // Usage joined on standard output after the checks of the sender, the owners and the number.
  for (const auto& [sender, args, message] :
       std::vector<std::tuple<std::size_t, std::vector<std::string>, std::string>>{
           {kNoSender, {"deploy", "-o", two, "-r", "1"}, "Error: not set from address of owner\n"},
           {0, {"deploy", "-o", "", "-r", "1"}, "Error: not set owners\n"},
           {0, {"deploy", "-o", two, "-r", "0"}, "Error: not set required\n"},
           {0, {"deploy", "-o", two, "-r", "-1"}, "Error: not set required\n"},
           {0, {"deploy", "-o", two, "-r", "51"}, "Error: not set required\n"}}) {
    auto o = on(nowhere, sender, args);
    EXPECT_TRUE(o.out.starts_with(message + usageDeploy)) << o.out;
    EXPECT_TRUE(o.out.ends_with("\n\n")) << o.out;
    EXPECT_EQ(o.status, 1);
  }
  for (const auto& [args, message] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"owner", "add", "0x123"}, "Error: not set owners or invalid\nUsage:\n  Tallyvane owner add <owner>\n"},
           {{"owner", "add", ""}, "Error: not set owners or invalid\nUsage:\n  Tallyvane owner add <owner>\n"},
           {{"owner", "check", "0x123"},
            "Error: not set owners or invalid\nUsage:\n  Tallyvane owner check <owner> [flags]\n"},
           {{"owner", "replace", "0x1", "0x2"}, "Error: not set owner or owner invalid\n"},
           {{"owner", "replace", owner(1), "0x2"}, "Error: not set new owner or new owner invalid\n"},
           {{"update", "required", ""},
            "Error: not set daily limit \nUsage:\n  Tallyvane update required <number>\n"}}) {
    auto o = on(nowhere, 0, args);
    EXPECT_TRUE(o.out.starts_with(message)) << o.out;
    EXPECT_EQ(o.status, 1);
  }
  // An ID must be decimal digits: a sign is refused like any other text, before the sender.
  for (const char* cmd : {"confirm", "revoke", "execute", "info"}) {
    for (const char* id : {"abc", "-1", "+1", "1.0", ""}) {
      auto o = on(nowhere, kNoSender, {cmd, "--", id});
      EXPECT_EQ(o.out, "transactionId Error\n") << cmd << " " << id;
      EXPECT_EQ(o.err, "");
      EXPECT_EQ(o.status, 1);
    }
  }
}

// ---- a 2-of-3 wallet from deployment to executed payments ---------------------------------------

TEST_F(WalletTest, PaymentsFromSubmissionToExecution) {
  fs::remove(configFile());
  auto o = on("", 0, {"deploy", "-o", owner(0) + "," + owner(1) + "," + owner(2), "-r", "2", "-l", "1"}, configFile());
  ASSERT_EQ(o.status, 0) << o.out;
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      o.out, m,
      std::regex(TV_COST_LINE
                 "Contract deploy: (0x[0-9a-fA-F]{40})\nTransaction waiting to be mined: 0x[0-9a-f]{64}\n")))
      << o.out;
  const std::string wallet = m[1];
  EXPECT_EQ(wallet, eth::parseAddress(wallet)->checksum());
  // No wallet was configured: the configuration file now names the new one.
  const std::string cfgText = testsupport::readFile(configFile());
  EXPECT_NE(cfgText.find("contractaddress = \"" + wallet + "\""), std::string::npos) << cfgText;

  fund(wallet, 10);
  o = on(wallet, 0, {"info"});
  EXPECT_EQ(o.out, "The contract address(" + wallet +
                       ") basic information is as follows:\n"
                       "Balance:  10 ORL\n"
                       "Owners List: \n\t " +
                       owner(0) + "\n\t " + owner(1) + "\n\t " + owner(2) +
                       "\n"
                       "The number of required confirmations:  2\n"
                       "Daily Limit: 1 ORL\n"
                       "\tToday Remaining Limit: 1 ORL\n"
                       "\tToday Spent Limit: 0 WEI\n");
  EXPECT_EQ(o.status, 0);

  // 0: 5 ORL, above the daily limit: pending until a second owner confirms.
  o = on(wallet, 0, {"pay", "5", "-t", owner(5)});
  EXPECT_TRUE(
      std::regex_match(o.out, std::regex(TV_COST_LINE "Transaction hash is:  0x[0-9a-f]{64}\n"
                                                      "Waiting for transaction receipt to get your transferID...\n"
                                                      "TransferID:  0\n"
                                                      "Outcome: waiting for 1 more confirmation\n")))
      << o.out;
  o = on(wallet, 0, {"info", "0"});
  EXPECT_EQ(o.out,
            "Transaction ID 0 basic information is as follows:\n"
            "Destination Address:  " +
                owner(5) +
                "\n"
                "Value:  5 ORL\n"
                "Confirmation status: NOT confirmed(1/2)\n"
                "Confirmed owner list (1):\n\t" +
                owner(0) +
                "\n"
                "Execution status: Pending\n"
                "Data: 0x\n");
  o = on(wallet, 0, {"confirm", "0"});
  EXPECT_EQ(o.out, "Address[" + owner(0) + "] has confirmated transaction ID(0)\n");
  EXPECT_EQ(o.status, 1);
  o = on(wallet, 1, {"confirm", "000"});
  EXPECT_TRUE(std::regex_match(o.out, sentThen("Outcome: executed"))) << o.out;
  mined(o);
  EXPECT_EQ(o.status, 0);
  o = on(wallet, 2, {"info", "0", "-u", "WEI"});
  EXPECT_EQ(o.out,
            "Transaction ID 0 basic information is as follows:\n"
            "Destination Address:  " +
                owner(5) +
                "\n"
                "Value:  5000000000000000000 WEI\n"
                "Confirmation status: Confirmed(2/2)\n"
                "Confirmed owner list (2):\n\t" +
                owner(0) + "\n\t" + owner(1) +
                "\n"
                "Execution status: Executed\n"
                "Data: 0x\n");
  for (const char* cmd : {"confirm", "revoke", "execute"}) {
    o = on(wallet, 2, {cmd, "0"});
    EXPECT_EQ(o.out, "Transaction ID(0) has been Executed\n") << cmd;
    o = on(wallet, 2, {cmd, "1"});
    EXPECT_EQ(o.out, "TxID[1] exceeds total number[1] of transactions\n") << cmd;
    EXPECT_EQ(o.status, 1);
  }
  o = on(wallet, 2, {"info", "1"});
  EXPECT_EQ(o.out, "TxID[1] exceeds total number[1] of transactions\n");

  // 1: 0.6 ORL with a data message: never executed on one confirmation (it carries data).
  EXPECT_EQ(submit(wallet, 0, {"0.6", "-t", owner(6), "--data", "hello"}), "1");
  o = on(wallet, 1, {"revoke", "1"});
  EXPECT_EQ(o.out, "Address[" + owner(1) + "] NOT confirmate transaction ID(1)\n");
  o = on(wallet, 0, {"revoke", "1"});
  EXPECT_TRUE(std::regex_match(o.out, sentThen("Outcome: confirmation revoked"))) << o.out;
  mined(o);
  o = on(wallet, 0, {"info", "1"});
  EXPECT_NE(o.out.find("Confirmation status: NOT confirmed(0/2)\nExecution status: Pending\nData: 0x68656c6c6f\n"),
            std::string::npos)
      << o.out;
  EXPECT_EQ(o.out.find("Confirmed owner list"), std::string::npos);
  // Executing needs the sender's own confirmation: the node's estimate refuses, nothing is sent.
  o = on(wallet, 0, {"execute", "1"});
  EXPECT_TRUE(afterShown(o.out).starts_with("SubmitTransaction error:  failed to estimate gas needed: ")) << o.out;
  EXPECT_EQ(o.status, 1);

  // 2: 0.6 ORL plain, under the limit: executed at once on the submitter's confirmation.
  EXPECT_EQ(submit(wallet, 0, {"0.6", "-t", owner(6)}), "2");
  // 3: another 0.6 ORL is above what is left today: pending. A day later it fits, and the
  // submitter alone executes it.
  EXPECT_EQ(submit(wallet, 0, {"0.6", "-t", owner(7)}), "3");
  o = on(wallet, 0, {"info"});
  EXPECT_NE(
      o.out.find("\tToday Remaining Limit: 400000000000000000 WEI\n\tToday Spent Limit: 600000000000000000 WEI\n"),
      std::string::npos)
      << o.out;
  node().increaseTime(86400 + 60);
  node().mine();
  std::string before = node().balance(node().accounts()[7].address);
  o = on(wallet, 0, {"execute", "3"});
  EXPECT_TRUE(std::regex_match(o.out, sentThen("Outcome: executed"))) << o.out;
  mined(o);
  EXPECT_NE(node().balance(node().accounts()[7].address), before);

  // 4: more than the wallet holds: confirmed by two owners, its call fails, so it stays pending.
  EXPECT_EQ(submit(wallet, 0, {"1000", "-t", owner(8)}), "4");
  o = on(wallet, 1, {"confirm", "4"});
  EXPECT_TRUE(std::regex_match(
      o.out, sentThen("Outcome: execution failed: the wallet's call to the destination failed, and the transaction "
                      "stays pending")))
      << o.out;
  EXPECT_EQ(o.status, 1);
  o = on(wallet, 2, {"confirm", "4"});
  EXPECT_EQ(o.out, "Transaction ID(4) has been Confirmed\n");

  // The list: all, filtered and in ranges; batched and one call at a time print the same.
  const std::string all =
      "0 Confirmed Executed\n1 Unconfirmed Pending\n2 Unconfirmed Executed\n"
      "3 Unconfirmed Executed\n4 Confirmed Pending\n";
  struct ListCase {
    std::vector<std::string> flags;
    std::string out;
  };
  const std::vector<ListCase> lists{
      {{}, all},
      {{"--pending", "--executed"}, all},
      {{"--pending"}, "1 Unconfirmed Pending\n4 Confirmed Pending\n"},
      {{"--executed"}, "0 Confirmed Executed\n2 Unconfirmed Executed\n3 Unconfirmed Executed\n"},
      {{"--toindex", "3"}, "0 Confirmed Executed\n1 Unconfirmed Pending\n2 Unconfirmed Executed\n"},
      {{"--toindex", "9"}, all},
      {{"--fromindex", "-4", "--toindex", "1"}, "0 Confirmed Executed\n"},
      {{"--fromindex", "5"}, "NO matching transaction ID\n"},
      {{"--toindex", "-1"}, "NO matching transaction ID\n"},
      {{"--fromindex", "2", "--toindex", "4", "--pending"}, "NO matching transaction ID\n"},
  };
  for (bool oneByOne : {false, true}) {
    if (oneByOne) ::setenv("TALLYVANE_NO_BATCH", "1", 1);
    for (const auto& c : lists) {
      std::vector<std::string> args{"list"};
      args.insert(args.end(), c.flags.begin(), c.flags.end());
      o = on(wallet, kNoSender, args);
      EXPECT_EQ(o.out, c.out) << (oneByOne ? "one by one " : "batched ") << ::testing::PrintToString(c.flags);
      EXPECT_EQ(o.status, 0);
    }
    o = on(wallet, kNoSender, {"info", "0"});
    EXPECT_NE(o.out.find("Confirmation status: Confirmed(2/2)\n"), std::string::npos);
    ::unsetenv("TALLYVANE_NO_BATCH");
  }
  // A node that limits batches (a status, or geth's "batch too large" for each call) or refuses
  // them: smaller batches, then one call at a time, and the same output.
  const std::string info = on(wallet, kNoSender, {"info"}).out;
  struct Limit {
    std::size_t calls;
    int status;
  };
  for (const auto limit : {Limit{3, 413}, Limit{3, 0}, Limit{0, 400}, Limit{1, 413}}) {
    testsupport::RewritingProxy proxy(node().httpUrl());
    proxy.limitBatches(limit.calls, limit.status);
    ThroughProxy through(proxy);
    const std::string label = std::to_string(limit.calls) + " calls, status " + std::to_string(limit.status);
    for (const auto& c : lists) {
      std::vector<std::string> args{"list"};
      args.insert(args.end(), c.flags.begin(), c.flags.end());
      o = on(wallet, kNoSender, args);
      EXPECT_EQ(o.out, c.out) << label << " " << ::testing::PrintToString(c.flags);
      EXPECT_EQ(o.status, 0) << label;
    }
    o = on(wallet, kNoSender, {"info"});
    EXPECT_EQ(o.out, info) << label;
    EXPECT_EQ(o.status, 0) << label;
  }
  // A long list costs requests by the batch, not by the ID: the proxy claims more transactions
  // than the wallet holds and answers the calls about the IDs beyond them itself (a record never
  // submitted reads as unconfirmed and pending), ID 777 with an error; the first five come from the
  // node. One request for the count, then batches of up to 250 calls spread over the eight in
  // flight: 1,000 IDs go out in one batch per connection, 10,000 in 80 batches.
  const std::string zeroWord(64, '0');
  struct Long {
    int ids;
    std::size_t requests;
  };
  for (const auto [ids, requests] : {Long{5, 2}, Long{1000, 9}, Long{10000, 81}}) {
    testsupport::RewritingProxy proxy(node().httpUrl());
    proxy.setOverride([&, ids](const nlohmann::json& call) -> std::optional<nlohmann::json> {
      if (call.value("method", "") != "eth_call") return std::nullopt;
      const std::string data = call["params"][0].value("data", "");
      if (data == "0xb77bf600") {  // transactionCount()
        std::ostringstream hex;
        hex << std::hex << ids;
        return nlohmann::json{{"result", "0x" + std::string(64 - hex.str().size(), '0') + hex.str()}};
      }
      const long id = std::stol(data.substr(10), nullptr, 16);
      if (id < 5) return std::nullopt;
      if (data.starts_with("0x784547a7")) {  // isConfirmed(uint256)
        if (id == 777) return nlohmann::json{{"error", {{"code", 3}, {"message", "execution reverted"}}}};
        return nlohmann::json{{"result", "0x" + zeroWord}};
      }
      // transactions(uint256): no destination, no value, empty data (at offset 0x80), not executed.
      return nlohmann::json{{"result", "0x" + zeroWord + zeroWord + std::string(62, '0') + "80" + zeroWord + zeroWord}};
    });
    ThroughProxy through(proxy);
    std::string expected = all;
    for (int id = 5; id < ids; ++id)
      expected += std::to_string(id) +
                  (id == 777 ? " IsConfirmed Error(execution reverted)\n" : " Unconfirmed Pending\n");
    o = on(wallet, kNoSender, {"list"});
    EXPECT_EQ(o.out, expected) << ids << " IDs";
    EXPECT_EQ(o.status, ids > 777 ? 1 : 0) << ids << " IDs";
    EXPECT_EQ(proxy.requestCount(), requests) << ids << " IDs";
  }
}

// ---- changes of the wallet itself, each carried out by a second owner --------------------------

TEST_F(WalletTest, OwnerAndRuleChanges) {
  const std::string wallet = deploy(3, 2, "0");
  auto o = on("", 0, {"-a", wallet, "list"});
  EXPECT_EQ(o.out, "NO transaction ID\n");
  EXPECT_EQ(o.status, 0);
  o = on(wallet, kNoSender, {"owner", "check", owner(2)});
  EXPECT_EQ(o.out, "true\n");
  o = on(wallet, kNoSender, {"owner", "check", owner(3)});
  EXPECT_EQ(o.out, "false\n");
  const std::string lower1 = node().accounts()[1].address;
  o = on(wallet, 0, {"owner", "add", lower1});
  EXPECT_EQ(o.out, "Address[" + lower1 + "] is one of the owners\n");
  EXPECT_EQ(o.status, 1);
  o = on(wallet, 0, {"owner", "remove", owner(4)});
  EXPECT_EQ(o.out, "Address[" + owner(4) + "] is NOT owner\n");
  o = on(wallet, 0, {"owner", "replace", owner(4), owner(1)});
  EXPECT_EQ(o.out, "Address[" + owner(4) + "] is NOT owner\n");

  // Each change: submitted by owner 0, shown as a change of the wallet, confirmed by owner 1.
  struct Change {
    std::vector<std::string> args;
    std::string decodedStart;  // first decoded line of its call data
    std::string ownersAfter;
    std::string rulesAfter;
  };
  const std::vector<Change> changes{
      {{"owner", "add", owner(3)},
       "function addOwner(owner address)",
       owner(0) + "\n" + owner(1) + "\n" + owner(2) + "\n" + owner(3) + "\n",
       "required confirmations:  2\nDaily Limit: 0 WEI"},
      {{"owner", "remove", owner(2)},
       "function removeOwner(owner address)",
       owner(0) + "\n" + owner(1) + "\n" + owner(3) + "\n",
       "required confirmations:  2\nDaily Limit: 0 WEI"},
      {{"owner", "replace", owner(3), owner(4)},
       "function replaceOwner(owner address, newOwner address)",
       owner(0) + "\n" + owner(1) + "\n" + owner(4) + "\n",
       "required confirmations:  2\nDaily Limit: 0 WEI"},
      {{"update", "dailylimit", "1.5"},
       "function changeDailyLimit(_dailyLimit uint256)",
       owner(0) + "\n" + owner(1) + "\n" + owner(4) + "\n",
       "required confirmations:  2\nDaily Limit: 1.5 ORL"},
      // 5 is more than the three owners: 3 is submitted.
      {{"update", "required", "5"},
       "function changeRequirement(_required uint256)",
       owner(0) + "\n" + owner(1) + "\n" + owner(4) + "\n",
       "required confirmations:  3\nDaily Limit: 1.5 ORL"},
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const auto& c = changes[i];
    const std::string id = std::to_string(i);
    o = on(wallet, 0, c.args);
    EXPECT_TRUE(o.out.ends_with("TransferID:  " + id + "\nOutcome: waiting for 1 more confirmation\n")) << o.out;
    // A requirement above the owners is not taken silently.
    if (c.args.back() == "5") {
      EXPECT_EQ(o.err, "5 is more than the 3 owners: the wallet will be asked for 3\n");
    }
    o = on(wallet, 0, {"info", id});
    EXPECT_NE(o.out.find("Destination Address: " + wallet + " (contract itself)\n"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("Execution status: Pending\nData: 0x"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find(c.decodedStart), std::string::npos) << o.out;
    o = on(wallet, 1, {"confirm", id});
    EXPECT_TRUE(std::regex_match(o.out, sentThen("Outcome: executed"))) << o.out;
    mined(o);
    o = on(wallet, kNoSender, {"owner", "list"});
    EXPECT_EQ(o.out, c.ownersAfter) << ::testing::PrintToString(c.args);
    o = on(wallet, kNoSender, {"info"});
    EXPECT_NE(o.out.find(c.rulesAfter), std::string::npos) << o.out;
  }
  // The same address in another letter case is not the configured text: no "(contract itself)".
  std::string lowerWallet = eth::parseAddress(wallet)->lowerHex();
  o = on(lowerWallet, kNoSender, {"info", "0"});
  EXPECT_NE(o.out.find("Destination Address:  " + wallet + "\n"), std::string::npos) << o.out;

  // A requirement of 0 or less is submitted as 1 without asking the wallet; with three owners
  // now required, owners 1 and 4 confirm it.
  o = on(wallet, 0, {"update", "required", "--", "-7"});
  EXPECT_TRUE(o.out.ends_with("TransferID:  5\nOutcome: waiting for 2 more confirmations\n")) << o.out;
  EXPECT_EQ(o.err,
            "-7 is less than 1, the fewest confirmations a wallet can require: the wallet will be asked for 1\n");
  o = on(wallet, 0, {"info", "5"});
  EXPECT_NE(o.out.find("_required: 1\n"), std::string::npos) << o.out;
  mined(on(wallet, 1, {"confirm", "5"}));
  o = on(wallet, 4, {"confirm", "5"});
  EXPECT_TRUE(std::regex_match(o.out, sentThen("Outcome: executed"))) << o.out;
  mined(o);
  o = on(wallet, kNoSender, {"info"});
  EXPECT_NE(o.out.find("required confirmations:  1\n"), std::string::npos) << o.out;
}

// ---- messages that name what went wrong ---------------------------------------------------------

TEST_F(WalletTest, WrongPassphraseIsReportedAsTheUnlockFailure) {
  const std::string wallet = deploy(2, 2, "0");
  fund(wallet, 1);
  ASSERT_EQ(submit(wallet, 0, {"1", "-t", owner(5)}), "0");  // waits for owner 1
  const fs::path wrongFile = dir() / "wrong.pass";
  {
    std::ofstream(wrongFile) << "not-the-passphrase\n";
  }
  fs::permissions(wrongFile, fs::perms::owner_read | fs::perms::owner_write);
  auto unlock = [](std::size_t sender) {
    return "GetTransactOpts:  Error: Failed to unlock account " + owner(sender) +
           " (could not decrypt key with given passphrase";
  };
  struct Case {
    std::string name;
    std::size_t sender;
    std::vector<std::string> args;
    std::optional<std::string> input;  // piped standard input; none: --password-file
    std::string reason;                // what follows the unlock error's opening
  };
  const std::string owners = owner(0) + "," + owner(1);
  const std::vector<Case> cases{
      {"pay, password file",
       0,
       {"pay", "1", "-t", owner(5), "--password-file", wrongFile.string()},
       std::nullopt,
       ")\n"},
      {"deploy, password file",
       0,
       {"deploy", "-o", owners, "-r", "1", "--password-file", wrongFile.string()},
       std::nullopt,
       ")\n"},
      // Piped: the wrong answer is said before the end of input that stopped the attempts.
      {"pay, piped",
       0,
       {"pay", "1", "-t", owner(5)},
       "not-the-passphrase\n",
       "; then no passphrase: end of input at the prompt)\n"},
      {"deploy, piped",
       0,
       {"deploy", "-o", owners, "-r", "1"},
       "not-the-passphrase\n",
       "; then no passphrase: end of input at the prompt)\n"},
      {"confirm, piped", 1, {"confirm", "0"}, "wrong\nwrong\n", "; then no passphrase: end of input at the prompt)\n"},
      // The key is derived from a password file while the node is asked; its failure is still
      // the one reported, after what confirm shows and before anything else.
      {"confirm, password file", 1, {"confirm", "0", "--password-file", wrongFile.string()}, std::nullopt, ")\n"},
      {"owner add, password file",
       0,
       {"owner", "add", owner(6), "--password-file", wrongFile.string()},
       std::nullopt,
       ")\n"},
      {"update dailylimit, password file",
       0,
       {"update", "dailylimit", "2", "--password-file", wrongFile.string()},
       std::nullopt,
       ")\n"},
      // Said before its deposit line, as before: the key is waited for first.
      {"deposit, password file", 0, {"deposit", "1", "--password-file", wrongFile.string()}, std::nullopt, ")\n"},
  };
  auto nonces = [] {
    return node().rpc("eth_getTransactionCount", {node().accounts()[0].address, "latest"}).get<std::string>() +
           node().rpc("eth_getTransactionCount", {node().accounts()[1].address, "latest"}).get<std::string>();
  };
  const std::string before = nonces();
  for (const auto& c : cases) {
    auto o = testsupport::runFresh(withFlags(dir() / "none.toml", node().httpUrl(), wallet, c.sender, c.args), "",
                                   c.input ? c.input : std::optional<std::string>(std::string()));
    EXPECT_EQ(o.status, 1) << c.name;
    EXPECT_TRUE(o.out.ends_with(unlock(c.sender) + c.reason)) << c.name << "\n" << o.out;
    EXPECT_EQ(o.out.find("SubmitTransaction error"), std::string::npos) << c.name;
    EXPECT_EQ(o.out.find("DeployContract error"), std::string::npos) << c.name;
    // A password file asks nothing, and a failed unlock shows no cost: nothing was made to sign.
    if (!c.input) {
      EXPECT_EQ(o.out.find("Enter passphrase"), std::string::npos) << c.name << "\n" << o.out;
      EXPECT_EQ(o.out.find("The most this transaction can cost"), std::string::npos) << c.name << "\n" << o.out;
      EXPECT_EQ(o.out.find("Deposit of"), std::string::npos) << c.name << "\n" << o.out;
    }
    // confirm shows the wallet transaction before anything else: before the prompts, and before
    // the unlock failure of a password file.
    if (c.args[0] == "confirm") {
      const auto shownAt = o.out.find("Wallet transaction ID(0):");
      ASSERT_NE(shownAt, std::string::npos) << c.name << "\n" << o.out;
      EXPECT_LT(shownAt, o.out.find(c.input ? "Enter passphrase" : "GetTransactOpts:")) << c.name << "\n" << o.out;
    }
  }
  // A command's own check still comes first: owner 1 never confirmed ID 0, and a wrong password
  // file is not even tried.
  auto refused = testsupport::runFresh(withFlags(dir() / "none.toml", node().httpUrl(), wallet, 1,
                                                 {"revoke", "0", "--password-file", wrongFile.string()}),
                                       "", std::string());
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(refused.out.ends_with("Address[" + owner(1) + "] NOT confirmate transaction ID(0)\n")) << refused.out;
  EXPECT_EQ(refused.out.find("GetTransactOpts"), std::string::npos) << refused.out;
  EXPECT_EQ(nonces(), before) << "a transaction was sent";
}

TEST_F(WalletTest, ChecksumTypoInTheSenderOrTheWalletIsNamed) {
  const std::string wallet = deploy(2, 1, "0");
  // One letter of a checksum address in the other case.
  auto typo = [](std::string a) {
    for (std::size_t i = 2; i < a.size(); ++i)
      if (std::isalpha(static_cast<unsigned char>(a[i]))) {
        a[i] = static_cast<char>(std::islower(static_cast<unsigned char>(a[i])) ? std::toupper(a[i])
                                                                                : std::tolower(a[i]));
        break;
      }
    return a;
  };
  const std::string badFrom = typo(owner(0));
  const std::string badWallet = typo(wallet);
  ASSERT_TRUE(eth::hasWrongChecksum(badFrom));
  ASSERT_TRUE(eth::hasWrongChecksum(badWallet));
  const fs::path cfg = dir() / "typo.toml";
  {
    std::ofstream(cfg) << "from = \"" << badFrom << "\"\n";
  }
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string env;    // TALLYVANE_FROM when not empty
    std::string where;  // where the typo was set
  };
  const std::vector<std::string> base{"-c", "", "-w", keys().string(), "-i", node().httpUrl(), "-a", wallet};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> all = base;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  std::vector<std::string> fromFile = with({"pay", "1", "-t", owner(5)});
  fromFile[1] = cfg.string();
  const std::vector<Case> cases{
      {"pay -f", with({"-f", badFrom, "pay", "1", "-t", owner(5)}), "", "--from"},
      {"confirm -f", with({"-f", badFrom, "confirm", "0"}), "", "--from"},
      {"update required -f", with({"-f", badFrom, "update", "required", "1"}), "", "--from"},
      {"owner add -f", with({"-f", badFrom, "owner", "add", owner(4)}), "", "--from"},
      {"deploy -f", with({"-f", badFrom, "deploy", "-o", owner(0), "-r", "1"}), "", "--from"},
      {"pay, environment", with({"pay", "1", "-t", owner(5)}), badFrom, "TALLYVANE_FROM"},
      {"pay, file", fromFile, "", "the configuration file"},
  };
  for (const auto& c : cases) {
    if (!c.env.empty()) ::setenv("TALLYVANE_FROM", c.env.c_str(), 1);
    auto o = run(c.args);
    if (!c.env.empty()) ::unsetenv("TALLYVANE_FROM");
    EXPECT_EQ(o.status, 1) << c.name;
    EXPECT_EQ(o.out, "Error: the from address " + badFrom + " (set by " + c.where + ") fails its EIP-55 checksum\n")
        << c.name;
    EXPECT_TRUE(o.err.starts_with("Hint: " + badFrom + " mixes upper and lower case")) << c.name << o.err;
    EXPECT_EQ(o.err.find("no sender is configured"), std::string::npos) << c.name << o.err;
  }
  // The wallet address, typed with -a.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"info"}, {"pay", "1", "-t", owner(5)}, {"list"}}) {
    auto o = on(badWallet, 0, args);
    EXPECT_EQ(o.status, 1) << args[0];
    EXPECT_TRUE(o.out.find("the wallet address " + badWallet +
                           " (set by --contractAddress) fails its EIP-55 checksum\n") != std::string::npos)
        << o.out;
    EXPECT_TRUE(o.err.find("Hint: " + badWallet + " mixes upper and lower case") != std::string::npos) << o.err;
  }
  // No wallet at all is said as such.
  auto none = on("", 0, {"info"});
  EXPECT_EQ(none.status, 1);
  EXPECT_TRUE(none.out.starts_with("GetSimpleRegistry Error:  no wallet is configured\n")) << none.out;
  EXPECT_TRUE(none.err.find("hint: no wallet is configured: name it with -a") != std::string::npos) << none.err;
}

// ---- answers of the node that anvil does not give ----------------------------------------------

TEST_F(WalletTest, GasEstimateRefusedWithTheExactText) {
  const std::string wallet = deploy(3, 2, "0");
  fund(wallet, 10);
  const std::string id = submit(wallet, 0, {"1", "-t", owner(6)});
  ASSERT_FALSE(id.empty());

  testsupport::RewritingProxy proxy(node().httpUrl());
  std::string estimateError = "gas required exceeds allowance or always failing transaction";
  proxy.setOverride([&](const nlohmann::json& call) -> std::optional<nlohmann::json> {
    if (call.value("method", "") != "eth_estimateGas") return std::nullopt;
    return nlohmann::json{{"error", {{"code", -32000}, {"message", estimateError}}}};
  });
  ThroughProxy through(proxy);
  const std::string gasFail = std::string("failed to estimate gas needed: ") + estimateError;
  ASSERT_EQ(gasFail, GasFail);

  struct Case {
    std::size_t sender;
    std::string command;
    std::string out;
    int status;
  };
  const Case cases[] = {
      // The exact text is a refusal like any other: nothing was sent, nothing happened.
      {1, "confirm", "SubmitTransaction error:  " + gasFail + "\n", 1},
      {1, "execute", "SubmitTransaction error:  " + gasFail + "\n", 1},
      {0, "revoke", "SubmitTransaction error:  " + gasFail + "\n", 1},
  };
  for (const auto& c : cases) {
    auto o = on(wallet, c.sender, {c.command, id});
    EXPECT_EQ(afterShown(o.out), c.out) << c.command;
    EXPECT_EQ(o.status, c.status) << c.command;
  }
  // The same refusal worded otherwise is an error for every command.
  estimateError = "execution reverted";
  for (const auto* command : {"confirm", "execute"}) {
    auto o = on(wallet, 1, {command, id});
    EXPECT_EQ(afterShown(o.out), "SubmitTransaction error:  failed to estimate gas needed: execution reverted\n")
        << command;
    EXPECT_EQ(o.status, 1) << command;
  }
  const auto methods = proxy.methods();
  EXPECT_EQ(std::count(methods.begin(), methods.end(), "eth_sendRawTransaction"), 0);
  EXPECT_EQ(std::count(methods.begin(), methods.end(), "eth_estimateGas"), 5);
}

TEST_F(WalletTest, DeployWithoutCodeAtTheNewAddress) {
  testsupport::RewritingProxy proxy(node().httpUrl());
  proxy.setOverride([](const nlohmann::json& call) -> std::optional<nlohmann::json> {
    if (call.value("method", "") != "eth_getCode") return std::nullopt;
    return nlohmann::json{{"result", "0x"}};
  });
  ThroughProxy through(proxy);
  fs::remove(configFile());
  auto o = on("", 0, {"deploy", "-o", owner(0), "-r", "1"}, configFile());
  std::smatch m;
  ASSERT_TRUE(std::regex_match(o.out, m,
                               std::regex(TV_COST_LINE "Contract deploy: (0x[0-9a-fA-F]{40})\n"
                                                       "Transaction waiting to be mined: 0x[0-9a-f]{64}\n"
                                                       "WaitDeployed error:  no contract code after deployment\n")))
      << o.out;
  EXPECT_EQ(o.status, 1);
  // The address was printed before the wait, but no wallet is there: nothing is saved.
  EXPECT_FALSE(fs::exists(configFile())) << testsupport::readFile(configFile());
}

// ---- a node that fails ------------------------------------------------------------------------

TEST(WalletFailingNode, EveryQueryFails) {
  testsupport::FakeNode fake;
  fake.setFault(testsupport::FakeNode::Fault::ErrorObject);
  fake.setErrorMessage("boom");
  const std::string wallet = "0x000000000000000000000000000000000000dEaD";
  auto run = [&](std::vector<std::string> args) {
    auto cli = NewCLIRecord();
    FdCapture err(STDERR_FILENO);
    std::vector<std::string> full{"-c", "", "-i", fake.url(), "-a", wallet};
    full.insert(full.end(), args.begin(), args.end());
    Outcome o;
    o.out = cli->Run(full);
    o.err = err.text();
    o.status = cli->LastStatus();
    return o;
  };
  auto o = run({"info"});
  EXPECT_EQ(o.out, "The contract address(" + wallet +
                       ") basic information is as follows:\n"
                       "Balance: BalanceAt Error(boom)\n"
                       "Owners List: GetOwners Error(boom)\n"
                       "The number of required confirmations: Required Error (boom)\n"
                       "Daily Limit: DailyLimit Error(boom)\n"
                       "\tToday Remaining Limit: CalcMaxWithdraw Error(boom)\n"
                       "\tToday Spent Limit: SpentToday Error(boom)\n");
  EXPECT_EQ(o.status, 1);
  o = run({"list"});
  EXPECT_EQ(o.out, "TransactionCount err:  boom\n");
  EXPECT_EQ(o.status, 1);
  o = run({"confirm", "0", "-f", "0x000000000000000000000000000000000000bEEF"});
  EXPECT_EQ(o.out, "Failed to call GetTransactionCount: boom[" + wallet + "]\n");
  o = run({"owner", "check", wallet});
  EXPECT_EQ(o.out, "Failed to call GetOwners: boom[" + wallet + "]\n");
  // `update required` asks the wallet for its owners before the passphrase, to say what it will ask
  // for when the number typed is more than the owners.
  o = run({"update", "required", "2", "-f", "0x000000000000000000000000000000000000bEEF"});
  EXPECT_EQ(o.out, "");
  EXPECT_TRUE(o.err.ends_with(" Failed to call GetOwners: boom[" + wallet + "]\n")) << o.err;
  EXPECT_EQ(o.status, 1);
  // The owner query of `owner list` is fatal: a dated log line, status 1, and the host process
  // goes on.
  for (std::vector<std::string> args : {std::vector<std::string>{"owner", "list"}}) {
    o = run(args);
    EXPECT_EQ(o.out, "");
    EXPECT_TRUE(std::regex_match(o.err, std::regex("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "
                                                   "Failed to call GetOwners: boom\\[" +
                                                   wallet + "\\]\n")))
        << o.err;
    EXPECT_EQ(o.status, 1);
  }
  // A process: the same line and exit status 1.
  auto p = testsupport::runProcess({testsupport::programPath().string(), "-c", "/nonexistent/config.toml", "-i",
                                    fake.url(), "-a", wallet, "owner", "list"});
  EXPECT_EQ(p.exitCode, 1);
  EXPECT_NE(p.err.find("Failed to call GetOwners: boom[" + wallet + "]\n"), std::string::npos) << p.err;
  p = testsupport::runProcess({testsupport::programPath().string(), "confirm", "abc"});
  EXPECT_EQ(p.exitCode, 1);
  EXPECT_EQ(p.out, "transactionId Error\n");
}

}  // namespace
}  // namespace tallyvane

// --json: each reading command's document holds the values its text shows on the same wallet; the
// sending commands and broadcast report the hash the node mined, the wallet transaction and what
// the wallet did; standard output holds exactly one document, failures included; text from
// outside cannot break the document. End to end on anvil, broadcast's file made by cast.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "eth/address.hpp"
#include "support/anvil.hpp"
#include "support/cli_fixture.hpp"
#include "support/dev_keystore.hpp"
#include "support/fake_node.hpp"
#include "support/paths.hpp"

namespace tallyvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::CliOutcome;

constexpr const char* kPassword = "json-output-test";

/// Every match of `pattern`'s first group in `text`, line by line.
std::vector<std::string> allMatches(const std::string& text, const std::string& pattern) {
  std::vector<std::string> found;
  const std::regex re(pattern);
  for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) found.push_back((*it)[1].str());
  return found;
}
/// The first group of the one match of `pattern` in `text`; empty when there is none.
std::string match(const std::string& text, const std::string& pattern) {
  auto found = allMatches(text, pattern);
  EXPECT_EQ(found.size(), 1u) << pattern << " in:\n" << text;
  return found.empty() ? std::string() : found.front();
}

/// Standard output as exactly one JSON document and a newline (the parse fails on anything
/// before or after it).
json document(const CliOutcome& o) {
  EXPECT_TRUE(!o.out.empty() && o.out.back() == '\n') << o.out;
  try {
    return json::parse(o.out);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "not one JSON document: " << e.what() << "\n" << o.out;
    return json();
  }
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

class JsonOutputTest : public testsupport::DevKeyStoreSuite {
protected:
  static void SetUpTestSuite() {
    SetUpKeyStore("tv-json", kPassword);
    // A wallet of owners 0 and 1, both needed, 1 ORL a day without confirmations, holding 5 ORL:
    // wallet transaction 0 (2 ORL) waits for a confirmation, 1 (0.5 ORL) was paid at once.
    auto d = on("", 0, {"deploy", "-o", owner(0) + "," + owner(1), "-r", "2", "-l", "1", "--json"},
                dir() / "deploy.toml");
    ASSERT_EQ(d.status, 0) << d.out << d.err;
    wallet_ = document(d)["contractAddress"].get<std::string>();
    node().sendTransaction(node().accounts()[9].address, wallet_, "0x4563918244f40000");
    ASSERT_EQ(on(wallet_, 0, {"submit", "2", "-t", owner(2)}).status, 0);
    ASSERT_EQ(on(wallet_, 0, {"submit", "0.5", "-t", owner(3)}).status, 0);
  }

  /// `args` on the wallet (none: the configuration file's) from owner `sender` (10: none); an empty
  /// `config` (-c "") reads no configuration file.
  static CliOutcome on(const std::string& wallet, std::size_t sender, const std::vector<std::string>& args,
                       const fs::path& config = "") {
    return testsupport::runFresh(withFlags(config, node().httpUrl(), wallet, sender, args), kPassword);
  }
  static CliOutcome on(const std::vector<std::string>& args) { return on(wallet_, 10, args); }

  static inline std::string wallet_;
};

// ---- the reading commands ----------------------------------------------------------------------

TEST_F(JsonOutputTest, ReadingCommandsGiveTheValuesOfTheirText) {
  const std::string addr = "(0x[0-9a-fA-F]{40})";
  struct Case {
    std::vector<std::string> args;
    /// The document the command's text stands for.
    std::function<json(const std::string& text)> expected;
  };
  const std::vector<Case> cases = {
      {{"info", "-u", "WEI"},
       [&](const std::string& t) {
         json owners = json::array();
         for (const auto& o : allMatches(t, "\t " + addr + "\n")) owners.push_back(o);
         return json{{"contractAddress", match(t, "The contract address\\(" + addr + "\\)")},
                     {"balance", match(t, "\nBalance:  ([0-9]+) WEI\n")},
                     {"owners", owners},
                     {"required", match(t, "required confirmations:  ([0-9]+)\n")},
                     {"dailyLimit", match(t, "\nDaily Limit: ([0-9]+) WEI\n")},
                     {"remainingToday", match(t, "Today Remaining Limit: ([0-9]+) WEI\n")},
                     {"spentToday", match(t, "Today Spent Limit: ([0-9]+) WEI\n")}};
       }},
      // A pending transaction with one confirmation, and an executed one.
      {{"info", "0", "-u", "WEI"},
       [&](const std::string& t) {
         json by = json::array();
         for (const auto& o : allMatches(t, "\t" + addr + "\n")) by.push_back(o);
         return json{{"id", "0"},
                     {"destination", match(t, "Destination Address:  " + addr)},
                     {"value", match(t, "Value:  ([0-9]+) WEI")},
                     {"data", match(t, "Data: (0x[0-9a-f]*)")},
                     {"executed", match(t, "Execution status: (\\w+)") == "Executed"},
                     {"confirmed", match(t, "Confirmation status: (\\w+)") == "Confirmed"},
                     {"confirmations", match(t, "confirmed\\(([0-9]+)/")},
                     {"required", match(t, "confirmed\\([0-9]+/([0-9]+)\\)")},
                     {"confirmedBy", by}};
       }},
      {{"info", "1", "-u", "WEI"},
       [&](const std::string& t) {
         json by = json::array();
         for (const auto& o : allMatches(t, "\t" + addr + "\n")) by.push_back(o);
         return json{{"id", "1"},
                     {"destination", match(t, "Destination Address:  " + addr)},
                     {"value", match(t, "Value:  ([0-9]+) WEI")},
                     {"data", match(t, "Data: (0x[0-9a-f]*)")},
                     {"executed", match(t, "Execution status: (\\w+)") == "Executed"},
                     {"confirmed", match(t, "Confirmation status: (\\w+)") == "Confirmed"},
                     {"confirmations", match(t, "confirmed\\(([0-9]+)/")},
                     {"required", match(t, "confirmed\\([0-9]+/([0-9]+)\\)")},
                     {"confirmedBy", by}};
       }},
      {{"list"},
       [](const std::string& t) {
         json list = json::array();
         const std::regex line("([0-9]+) (Confirmed|Unconfirmed) (Executed|Pending)\n");
         for (std::sregex_iterator it(t.begin(), t.end(), line), end; it != end; ++it)
           list.push_back(
               {{"id", (*it)[1].str()}, {"confirmed", (*it)[2] == "Confirmed"}, {"executed", (*it)[3] == "Executed"}});
         return json{{"transactions", list}};
       }},
      {{"list", "--pending"},
       [](const std::string& t) {
         EXPECT_EQ(t, "0 Unconfirmed Pending\n");
         return json{{"transactions", {{{"id", "0"}, {"confirmed", false}, {"executed", false}}}}};
       }},
      {{"owner", "list"},
       [&](const std::string& t) {
         json owners = json::array();
         for (const auto& o : allMatches(t, addr + "\n")) owners.push_back(o);
         return json{{"owners", owners}};
       }},
      // The address as typed in lower case comes back in checksum form.
      {{"owner", "check", lower(owner(1))},
       [&](const std::string& t) { return json{{"address", owner(1)}, {"isOwner", t == "true\n"}}; }},
      {{"owner", "check", owner(4)},
       [&](const std::string& t) { return json{{"address", owner(4)}, {"isOwner", t == "true\n"}}; }},
      {{"account", "balance", "-u", "WEI", owner(2), owner(3)},
       [&](const std::string& t) {
         json list = json::array();
         const std::regex line("Address\\[" + addr + "\\] Balance\\[([0-9]+) WEI\\]\n");
         for (std::sregex_iterator it(t.begin(), t.end(), line), end; it != end; ++it)
           list.push_back({{"address", (*it)[1].str()}, {"balance", (*it)[2].str()}});
         return json{{"balances", list}};
       }},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const auto& a : c.args) name += a + " ";
    SCOPED_TRACE(name);
    const CliOutcome text = on(c.args);
    ASSERT_EQ(text.status, 0) << text.out << text.err;
    std::vector<std::string> withJson = c.args;
    withJson.push_back("--json");
    const CliOutcome j = on(withJson);
    EXPECT_EQ(j.status, 0) << j.err;
    EXPECT_EQ(document(j), c.expected(text.out));
    // The text report is held back: nothing else on either stream.
    EXPECT_EQ(j.err, "");
  }
  // What the table's wallet holds, so that the comparisons above compare something.
  const json info = document(on({"info", "--json"}));
  EXPECT_EQ(info["balance"], "4500000000000000000");
  EXPECT_EQ(info["spentToday"], "500000000000000000");
  EXPECT_EQ(document(on({"list", "--json"}))["transactions"].size(), 2u);
}

TEST_F(JsonOutputTest, AccountListNamesEachKeyFile) {
  const CliOutcome text = on({"account", "list"});
  const json doc = document(on({"account", "list", "--json"}));
  ASSERT_EQ(text.status, 0);
  std::vector<std::string> addresses;
  for (const auto& a : doc["accounts"]) {
    addresses.push_back(a["address"].get<std::string>() + "\n");
    const fs::path file = a["keyFile"].get<std::string>();
    EXPECT_EQ(file.parent_path(), fs::path(keys()));
    EXPECT_TRUE(fs::is_regular_file(file)) << file;
    // The key file holds the account it is listed for.
    std::ifstream in(file);
    EXPECT_EQ("0x" + json::parse(in)["address"].get<std::string>(), lower(a["address"].get<std::string>()));
  }
  std::string joined;
  for (const auto& a : addresses) joined += a;
  EXPECT_EQ(joined, text.out);
  EXPECT_EQ(addresses.size(), 5u);
}

/// One JSON document on one line, without a raw control character.
void expectOneCleanLine(const std::string& out) {
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  EXPECT_TRUE(std::none_of(out.begin(), out.end() - 1, [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
      << out;
}

// Text from outside (a key store's directory name, a node's error) goes into the document
// escaped; bytes that are not UTF-8 are replaced instead of ending the run without a document.
TEST_F(JsonOutputTest, TextFromOutsideCannotBreakTheDocument) {
  testsupport::FakeNode fake;
  fake.setFault(testsupport::FakeNode::Fault::ErrorObject);
  fake.setErrorMessage("boom\x1b[2J\n\"end");
  const CliOutcome failed = testsupport::runFresh(
      {"-c", "", "-i", fake.url(), "-a", owner(1), "owner", "list", "--json"});
  EXPECT_EQ(failed.status, 1);
  expectOneCleanLine(failed.out);
  const std::string error = document(failed)["error"];
  EXPECT_NE(error.find("boom"), std::string::npos) << error;

  // A key file named with a control character and bytes that are not UTF-8.
  testsupport::TempDir dir("tv-json-names");
  const fs::path odd = dir.path() / std::string("key-\x1b[31m\xff\xfe\"q.json");
  fs::copy_file(fs::directory_iterator(keys())->path(), odd);
  const CliOutcome o = testsupport::runFresh({"-c", "", "-w", dir.path().string(), "account", "list", "--json"});
  ASSERT_EQ(o.status, 0) << o.err;
  expectOneCleanLine(o.out);
  const json doc = document(o);
  ASSERT_EQ(doc["accounts"].size(), 1u);
  // Each byte that is not UTF-8 stands as U+FFFD; the rest of the name is as it was.
  EXPECT_EQ(doc["accounts"][0]["keyFile"], (dir.path() / "key-\x1b[31m\xef\xbf\xbd\xef\xbf\xbd\"q.json").string());
}

// ---- failures ----------------------------------------------------------------------------------

TEST_F(JsonOutputTest, AFailureIsAnErrorDocumentAndTheMessageOnStandardError) {
  struct Case {
    std::vector<std::string> args;
    std::string message;  // the error member; empty: the parser's refusal
  };
  const std::string count = std::to_string(document(on({"list", "--json"}))["transactions"].size());
  const std::vector<Case> cases = {
      {{"info", "99", "--json"}, "TxID[99] exceeds total number[" + count + "] of transactions"},
      {{"owner", "check", "0x12", "--json"}, "Error: not set owners or invalid"},
      {{"info", "--json", "-u", "GWEI"}, "Unit(GWEI) for invalid. Available unit: ORL, WEI."},
      {{"list", "--json", "--frobnicate"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args[1]);
    const CliOutcome o = on(c.args);
    EXPECT_EQ(o.status, 1);
    const json doc = document(o);
    ASSERT_TRUE(doc.is_object() && doc.size() == 1 && doc["error"].is_string()) << o.out;
    if (c.message.empty()) {
      EXPECT_EQ(doc["error"], "the command line was refused (the reason is on standard error)");
      EXPECT_NE(o.err.find("Error: unknown flag: --frobnicate"), std::string::npos) << o.err;
    } else {
      EXPECT_EQ(doc["error"], c.message);
      EXPECT_NE(o.err.find(c.message + "\n"), std::string::npos) << o.err;
    }
  }
}

// ---- the sending commands ----------------------------------------------------------------------

TEST_F(JsonOutputTest, SendingCommandsReportWhatTheNodeMined) {
  // A submission that waits for a confirmation: its hash is the node's, the ID is in its receipt.
  const CliOutcome sent = on(wallet_, 0, {"submit", "1.5", "-t", owner(4), "--json"});
  ASSERT_EQ(sent.status, 0) << sent.out << sent.err;
  const json doc = document(sent);
  const std::string hash = doc["hash"];
  const json receipt = node().rpc("eth_getTransactionReceipt", {hash});
  ASSERT_TRUE(receipt.is_object()) << hash;
  EXPECT_EQ(receipt["status"], "0x1");
  EXPECT_EQ(receipt["logs"][0]["topics"][1], "0x" + std::string(63, '0') + "2");
  EXPECT_EQ(doc, (json{{"hash", hash}, {"outcome", "pending"}, {"transferId", "2"}, {"confirmationsNeeded", "1"}}));
  // The text the command prints goes to standard error.
  EXPECT_NE(sent.err.find("Transaction hash is:  " + hash + "\n"), std::string::npos) << sent.err;
  EXPECT_NE(sent.err.find("Outcome: waiting for 1 more confirmation\n"), std::string::npos) << sent.err;

  // The second owner's confirmation: mined by the node under that hash, and it executed the payment.
  const CliOutcome confirmed = on(wallet_, 1, {"confirm", "2", "--json"});
  ASSERT_EQ(confirmed.status, 0) << confirmed.out << confirmed.err;
  const json c = document(confirmed);
  EXPECT_EQ(c["transferId"], "2");
  EXPECT_EQ(c["outcome"], "executed");
  EXPECT_EQ(node().waitReceipt(c["hash"])["status"], "0x1");
  EXPECT_EQ(document(on({"info", "2", "--json"}))["executed"], true);

  // Under the daily limit the wallet pays at once.
  const json paid = document(on(wallet_, 0, {"submit", "1", "-u", "WEI", "-t", owner(4), "--json"}));
  EXPECT_EQ(paid["outcome"], "executed");
  EXPECT_EQ(paid["transferId"], "3");
}

TEST_F(JsonOutputTest, DeployAndBroadcastReportTheirReceipts) {
  const CliOutcome d = on("", 0, {"deploy", "-o", owner(3), "-r", "1", "--json"}, dir() / "deploy2.toml");
  ASSERT_EQ(d.status, 0) << d.out << d.err;
  const json deployed = document(d);
  EXPECT_EQ(deployed["outcome"], "deployed");
  const json receipt = node().rpc("eth_getTransactionReceipt", {deployed["hash"]});
  EXPECT_EQ(receipt["contractAddress"], lower(deployed["contractAddress"]));
  EXPECT_EQ(deployed["contractAddress"], eth::parseAddress(deployed["contractAddress"].get<std::string>())->checksum());

  // A transfer signed by cast, broadcast: the hash is the Keccak-256 of the signed bytes.
  testsupport::TempDir dir("tv-json-broadcast");
  const auto mktx = testsupport::runProcess({testsupport::npmTool("cast").string(), "mktx", "--legacy", "--private-key",
                                             node().accounts()[5].privateKey, "--rpc-url", node().httpUrl(), owner(6),
                                             "--value", "12345"});
  ASSERT_EQ(mktx.exitCode, 0) << mktx.err;
  const std::string raw = mktx.out.substr(0, mktx.out.find_last_not_of("\n") + 1);
  const auto keccak = testsupport::runProcess({testsupport::npmTool("cast").string(), "keccak", raw});
  const fs::path file = dir.path() / "transfer.sign";
  std::ofstream(file) << raw << '\n';
  const CliOutcome b = on("", 10, {"broadcast", file.string(), "--json"});
  ASSERT_EQ(b.status, 0) << b.out << b.err;
  const json doc = document(b);
  const std::string hash = keccak.out.substr(0, 66);
  const json mined = node().rpc("eth_getTransactionReceipt", {hash});
  EXPECT_EQ(doc, (json{{"hash", hash},
                       {"outcome", "mined"},
                       {"status", "success"},
                       {"blockNumber", std::stoull(mined["blockNumber"].get<std::string>(), nullptr, 16)},
                       {"gasUsed", std::stoull(mined["gasUsed"].get<std::string>(), nullptr, 16)}}));
}

}  // namespace
}  // namespace tallyvane

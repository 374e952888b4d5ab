// Tokens through the wallet, against real contracts: an ERC-20 and an ERC-721 from the OpenZeppelin
// contracts, compiled with the pinned solc and deployed on anvil. Owners pay them through the
// wallet, a second owner sees the decoded call before confirming, and the balances and call data
// are checked with cast; deposits, and the token balances info lists.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "support/anvil.hpp"
#include "support/cli_fixture.hpp"
#include "support/dev_keystore.hpp"

namespace tallyvane {
namespace {

namespace fs = std::filesystem;
namespace ts = testsupport;
using nlohmann::json;
using ts::CliOutcome;

// Used both to set up the suite's key store and for each command run against it.
constexpr const char* kPassword = "tokens-test";

/// The platform binary behind the npm wrapper when present (it starts much faster).
std::string castPath() {
  // The path names one platform; where that file does not exist, the npm wrapper is used, and
  // npmTool throws under the unit label.
  const auto direct = ts::sourceDir() / "node_modules" / "@foundry-rs" / "cast-linux-amd64" / "bin" / "cast";
  return fs::exists(direct) ? direct.string() : ts::npmTool("cast").string();
}

/// cast's answer, trimmed; throws when it fails.
std::string cast(std::vector<std::string> args) {
  // The arguments are taken by value so that the program's path can be put in front of them.
  args.insert(args.begin(), castPath());
  auto r = ts::runProcess(args);
  if (r.exitCode != 0) throw std::runtime_error("cast failed: " + r.err);
  while (!r.out.empty() && (r.out.back() == '\n' || r.out.back() == ' ')) r.out.pop_back();
  return r.out;
}

// The helpers are static and work on the suite's node and directory. Each test deploys its own
// wallet and tokens, so token balances and wallet transaction IDs, which start at 0, do not depend
// on the tests run before it.
class TokensTest : public ts::DevKeyStoreSuite {
protected:
  static void SetUpTestSuite() {
    SetUpKeyStore("tv-tokens", kPassword);
    // The contracts are compiled once for the suite. The script prints one JSON object on standard
    // output, in which create looks up a contract by name and takes its bytecode.
    auto r = ts::runProcess(
        {"/usr/bin/env", "node", (ts::sourceDir() / "tests" / "support" / "compile-tokens.mjs").string()});
    if (r.exitCode != 0) throw std::runtime_error("compile-tokens: " + r.err);
    compiled_ = json::parse(r.out);
  }

  /// A command line on a fresh record, with the configuration file `config` (the suite's own by
  /// default).
  static CliOutcome on(const std::string& wallet, std::size_t sender, const std::vector<std::string>& args,
                       const fs::path& config = {}) {
    // An empty config selects the suite's own file; deploy passes an empty wallet because none
    // exists yet.
    return ts::runFresh(
        withFlags(config.empty() ? dir() / "config.toml" : config, node().httpUrl(), wallet, sender, args), kPassword);
  }

  /// A new wallet of owners 0..n-1 deployed by owner 0.
  static std::string deploy(std::size_t n, int required) {
    // deploy(2, 2) passes owner(0) and owner(1) joined by a comma and requires both. The address
    // is read from the command's output; without a match the test is marked failed and an empty
    // string is returned.
    std::string owners;
    for (std::size_t i = 0; i < n; ++i) owners += (i ? "," : "") + owner(i);
    auto o = on("", 0, {"deploy", "-o", owners, "-r", std::to_string(required)});
    std::smatch m;
    // EXPECT and not ASSERT, because a fatal gtest assertion returns from a void function and this
    // one returns a string.
    EXPECT_TRUE(std::regex_search(o.out, m, std::regex("(?:^|\n)Contract deploy: (0x[0-9a-fA-F]{40})\n"))) << o.out;
    return m.size() > 1 ? m[1].str() : std::string();
  }

  /// Deploys `contract` with constructor `signature` and `args` (encoded by cast) from development
  /// account 9; returns its address in checksum form.
  static std::string create(const std::string& contract, const std::string& signature, std::vector<std::string> args) {
    args.insert(args.begin(), {"abi-encode", signature});
    const std::string encoded = cast(args);
    // Constructor arguments follow directly after the creation code, so the encoding's own "0x" is
    // cut off before the two are joined.
    const std::string code = compiled_.at(contract).at("bytecode").get<std::string>() + encoded.substr(2);
    // The empty destination makes this a contract creation.
    const std::string hash = node().sendTransaction(node().accounts()[9].address, "", "0x0", code);
    // The receipt's address is put in checksum form so that it can be compared as text with what
    // the commands print.
    return cast({"to-check-sum-address", node().waitReceipt(hash).at("contractAddress").get<std::string>()});
  }

  /// An ERC-20 with `decimals` places, `amount` raw units of it held by `holder`.
  static std::string erc20(const std::string& symbol, int decimals, const std::string& holder,
                           const std::string& amount) {
    // The amount is in raw units: 1234500000 with 6 decimals is 1234.5 tokens.
    return create("TestToken", "constructor(string,uint8,address,uint256)",
                  {symbol, std::to_string(decimals), holder, amount});
  }

  /// A uint256 read by cast call, in decimal.
  static std::string read(const std::string& contract, const std::string& signature, const std::string& arg) {
    // The second pair of parentheses in the signature gives the return type, which lets cast print
    // a decoded number and not a raw word.
    std::string out = cast({"call", contract, signature, arg, "--rpc-url", node().httpUrl()});
    return out.substr(0, out.find(' '));  // cast adds " [1.5e6]" to large numbers
  }

  /// Submits to `wallet`, straight from owner 0's unlocked development account, the wallet
  /// transaction (destination, value, data): for calls the commands here do not make.
  static void submitRaw(const std::string& wallet, const std::string& destination, const std::string& value,
                        const std::string& data) {
    // The value belongs to the inner transaction, which the wallet pays when it executes; the
    // outer one that carries the submission sends 0.
    const std::string call = cast({"calldata", "submitTransaction(address,uint256,bytes)", destination, value, data});
    node().sendTransaction(node().accounts()[0].address, wallet, "0x0", call);
  }

  /// The data of wallet transaction `id`, as info --json reports it.
  static std::string dataOf(const std::string& wallet, const std::string& id) {
    // Reads through the command line and not the node, so comparing it with cast's encoding checks
    // info as well.
    auto o = on(wallet, 0, {"info", id, "--json"});
    return json::parse(o.out).at("data").get<std::string>();
  }

  // Filled once in SetUpTestSuite and only read afterwards.
  static inline json compiled_;
};

TEST_F(TokensTest, PaysAnErc20InItsOwnUnitsAndTheSecondOwnerSeesItBeforeConfirming) {
  // Both owners are required. Owner 0's payment already counts as the first confirmation, so it
  // waits until owner 1 confirms.
  const std::string wallet = deploy(2, 2);
  const std::string token = erc20("TST", 6, wallet, "1000000000");  // 1000 TST

  // With 6 decimals, 1.5 TST is 1.5 x 10^6 = 1500000 raw units, the figure expected in the output,
  // the call data and the balance.
  auto paid = on(wallet, 0, {"pay", "1.5", "--token", token, "-t", owner(5)});
  ASSERT_EQ(paid.status, 0) << paid.out << paid.err;
  EXPECT_NE(paid.out.find("Token payment (ERC-20) from the wallet:\n\tToken: TST " + token +
                          "\n\tAmount: 1.5 TST (1500000 raw, 6 decimals)\n\tTo: " + owner(5) + "\n"),
            std::string::npos)
      << paid.out;
  EXPECT_NE(paid.out.find("Outcome: waiting for 1 more confirmation"), std::string::npos) << paid.out;
  // cast encodes the same transfer independently, so the wallet's encoding is not checked against
  // itself.
  EXPECT_EQ(dataOf(wallet, "0"), cast({"calldata", "transfer(address,uint256)", owner(5), "1500000"}));

  // The second owner sees destination, value, the decoded call and the confirmations so far, all
  // before the passphrase is asked for.
  auto confirmed = on(wallet, 1, {"confirm", "0"});
  ASSERT_EQ(confirmed.status, 0) << confirmed.out << confirmed.err;
  // The expected text runs on into the line about fees, which pins the order: what is being
  // confirmed comes first, then its cost.
  const std::string shown = "Wallet transaction ID(0):\n\tDestination: " + token +
                            "\n\tValue: 0 WEI\n\tData: " + dataOf(wallet, "0") +
                            "\n\t\ttoken call transfer(address,uint256) on TST (6 decimals)\n\t\t\tto: " + owner(5) +
                            "\n\t\t\tamount: 1.5 TST (1500000 raw)\n\tConfirmations: 1 of 2 required (" + owner(0) +
                            ")\nThe most this transaction can cost in fees:";
  // Position 0 requires the description to open the output, with nothing printed ahead of it.
  EXPECT_EQ(confirmed.out.find(shown), 0U) << confirmed.out;
  EXPECT_NE(confirmed.out.find("Outcome: executed"), std::string::npos) << confirmed.out;
  // An ordinary transfer gives no warning; standard error has to stay empty.
  EXPECT_EQ(confirmed.err, "");
  EXPECT_EQ(read(token, "balanceOf(address)(uint256)", owner(5)), "1500000");
  // 1000000000 - 1500000 = 998500000 raw units are left in the wallet.
  EXPECT_EQ(read(token, "balanceOf(address)(uint256)", wallet), "998500000");
}

TEST_F(TokensTest, AmountsAreExactAndTokensThatDoNotAnswerAreRefusedUnlessRawUnits) {
  // With a single owner and one confirmation required, an accepted payment executes at once, so
  // each case ends either paid or refused.
  const std::string wallet = deploy(1, 1);
  const std::string token = erc20("SIX", 6, wallet, "1000000000");
  const std::string noCode = owner(7);
  // One pay command without its recipient, which the loop adds. An empty refusal expects success;
  // any other text expects exit status 1 and that text in the output.
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string refusal;  ///< in the output; empty: paid
  };
  // The cases at the edge are "0.0000001", whose seven digits are one more than the token has, and
  // "0.000001", which is exactly one raw unit. Raw units to an address without code go through
  // because decimals() is not needed to scale them and a plain EVM call to such an address
  // succeeds.
  const std::vector<Case> cases{
      {"one digit too many",
       {"pay", "0.0000001", "--token", token},
       "has 7 digits after the point, and the token has 6 decimals"},
      {"no digits after the point", {"pay", "1.", "--token", token}, "is not an amount"},
      {"a sign", {"pay", "+1", "--token", token}, "is not an amount"},
      {"a leading zero", {"pay", "01.5", "--token", token}, "without a leading zero"},
      {"a leading zero in raw units", {"pay", "015", "--token", token, "--raw-units"}, "without a leading zero"},
      {"an address without code", {"pay", "1", "--token", noCode}, "there is no contract at " + noCode + " (no code)"},
      {"a contract without decimals", {"pay", "1", "--token", wallet}, "it does not answer decimals()"},
      {"a unit with a token", {"pay", "1", "--token", token, "-u", "WEI"}, "--unit and --data are for ORL payments"},
      {"raw units are whole", {"pay", "1.5", "--token", token, "--raw-units"}, "with --raw-units it is a whole number"},
      {"a mistyped checksum",
       {"pay", "1", "--token", "0x" + token.substr(2, 39) + (std::islower(token[41]) ? "X" : "x")},
       "token address("},
      {"--nft without --token", {"pay", "--nft", "3"}, "--nft and --raw-units go with --token <address>"},
      {"six decimals exactly", {"pay", "0.000001", "--token", token}, ""},
      {"raw units to an address without code", {"pay", "5", "--token", noCode, "--raw-units"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto args = c.args;
    // The same recipient closes each command line, so the balance check after the loop covers the
    // whole table.
    args.insert(args.end(), {"-t", owner(5)});
    auto o = on(wallet, 0, args);
    if (c.refusal.empty()) {
      EXPECT_EQ(o.status, 0) << o.out << o.err;
      EXPECT_NE(o.out.find("Outcome: executed"), std::string::npos) << o.out;
    } else {
      EXPECT_EQ(o.status, 1) << o.out << o.err;
      // The message may be on either stream, so both are searched together.
      EXPECT_NE((o.out + o.err).find(c.refusal), std::string::npos) << o.out << o.err;
      // No transaction hash in the output shows that the refusal came before anything was sent.
      EXPECT_EQ(o.out.find("Transaction hash"), std::string::npos) << o.out;
    }
  }
  // Only the "0.000001" case moves this token, so owner 5 holds exactly 1 raw unit; a refused case
  // that had paid after all would show here.
  EXPECT_EQ(read(token, "balanceOf(address)(uint256)", owner(5)), "1");

  // --json: what was paid, in raw units, beside what the wallet did.
  auto o = on(wallet, 0, {"pay", "2.25", "--token", token, "-t", owner(5), "--json"});
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  const json doc = json::parse(o.out);
  EXPECT_EQ(doc.at("token"), token);
  EXPECT_EQ(doc.at("symbol"), "SIX");
  EXPECT_EQ(doc.at("decimals"), 6);
  // The amount is compared as a string and the decimals as a number: a uint256 can exceed what a
  // JSON number holds exactly in many readers.
  EXPECT_EQ(doc.at("amount"), "2250000");
  EXPECT_EQ(doc.at("to"), owner(5));
  EXPECT_EQ(doc.at("outcome"), "executed");
  // 2.25 SIX is 2250000 raw units, added to the 1 from the table above.
  EXPECT_EQ(read(token, "balanceOf(address)(uint256)", owner(5)), "2250001");
}

TEST_F(TokensTest, TransfersAnNftFromTheWallet) {
  const std::string wallet = deploy(1, 1);
  const std::string collection = create("TestCollection", "constructor(address,uint256,uint256)", {wallet, "7", "3"});
  // The token ID takes the place of the amount, so no number follows pay.
  auto o = on(wallet, 0, {"pay", "--token", collection, "--nft", "8", "-t", owner(5)});
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_NE(o.out.find("\tToken: TNFT " + collection + "\n\tToken ID: 8\n"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("Outcome: executed"), std::string::npos) << o.out;
  // The sender encoded in the call is the wallet, since it holds the token, and not owner 0, who
  // runs the command.
  EXPECT_EQ(dataOf(wallet, "0"),
            cast({"calldata", "safeTransferFrom(address,address,uint256)", wallet, owner(5), "8"}));
  // ownerOf asks the contract itself, so this holds only if the transfer really took place.
  EXPECT_EQ(cast({"call", collection, "ownerOf(uint256)(address)", "8", "--rpc-url", node().httpUrl()}), owner(5));

  // An amount with --nft is a mistake, and so is an ID that is no number.
  EXPECT_EQ(on(wallet, 0, {"pay", "1", "--token", collection, "--nft", "9", "-t", owner(5)}).status, 1);
  // The ID has to be written in decimal; the hex form "0x9" is refused.
  EXPECT_EQ(on(wallet, 0, {"pay", "--token", collection, "--nft", "0x9", "-t", owner(5)}).status, 1);
}

TEST_F(TokensTest, ConfirmersAreWarnedOfWhatDeservesASecondLook) {
  // Two confirmations are required and owner 0 alone submits, so the transactions below stay
  // pending. They get the IDs 0 to 7 in the order they are sent, and the table relies on that
  // order.
  const std::string wallet = deploy(2, 2);
  const std::string token = erc20("APR", 18, wallet, "5000000000000000000");
  const std::string spender = owner(6);
  // The largest uint256, 2^256-1, the usual way to write an approval without limit.
  const std::string max = "115792089237316195423570985008687907853269984665640564039457584007913129639935";
  submitRaw(wallet, token, "0", cast({"calldata", "approve(address,uint256)", spender, max}));
  submitRaw(wallet, token, "0",
            cast({"calldata", "approve(address,uint256)", spender, "1000000000000000000000000000000000000000"}));
  // 2500000000000000000 raw units with 18 decimals are 2.5 APR, an amount that is shown without a
  // warning.
  submitRaw(wallet, token, "0", cast({"calldata", "approve(address,uint256)", spender, "2500000000000000000"}));
  // This one is never confirmed, so only its decoding matters and not whether the token has such a
  // function.
  submitRaw(wallet, token, "0", cast({"calldata", "setApprovalForAll(address,bool)", spender, "true"}));
  // The selector of transfer(address,uint256) with a single byte after it: too short to decode as
  // a transfer, so the selector and the leftover byte are shown as they are.
  submitRaw(wallet, owner(7), "1", "0xa9059cbb01");
  // These five bytes are the ASCII text "hello". They go to the same account with the same value
  // as the call above, but as readable text they give no warning.
  submitRaw(wallet, owner(7), "1", "0x68656c6c6f");
  // The wallet is its own destination here, as it is for a change to its own settings.
  submitRaw(wallet, wallet, "0", cast({"calldata", "changeRequirement(uint256)", "1"}));
  // After the 4-byte selector come 33 bytes: one full word ending in 1, then a lone 0xff that is
  // shown as an incomplete word.
  submitRaw(wallet, token, "0", "0xdeadbeef0000000000000000000000000000000000000000000000000000000000000001ff");
  struct Case {
    std::string id;
    std::string shown;    ///< in standard output
    std::string warning;  ///< standard error; empty: none
  };
  // For the very large approval, 18 decimals take eighteen zeros off the raw figure to give the
  // amount in APR, while the warning repeats the raw units.
  const std::vector<Case> cases{
      {"0", "\tamount: unlimited (2^256-1, " + max + ")\n", "Warning: an unlimited approval: " + spender},
      {"1", "amount: 1000000000000000000000 APR (1000000000000000000000000000000000000000 raw)\n",
       "Warning: a very large approval (1000000000000000000000000000000000000000 raw units): " + spender},
      {"2",
       "\ttoken call approve(address,uint256) on APR (18 decimals)\n\t\tspender: " + spender +
           "\n\t\tamount: 2.5 APR (2500000000000000000 raw)\n",
       ""},
      {"3",
       "\ttoken call setApprovalForAll(address,bool) on APR (18 decimals)\n\t\toperator: " + spender +
           "\n\t\tapproved: true\n",
       "Warning: setApprovalForAll(true): " + spender},
      {"4",
       "\tcall of selector 0xa9059cbb (that of transfer(address,uint256), but not in its encoding), 1 bytes of "
       "arguments\n\t\tword 0: 0x01 (1 bytes only)\n",
       "Warning: ORL are sent together with call data to " + owner(7) + ", which has no code"},
      {"5", "\thello\n", ""},  // a text message to a person
      {"6", "\tfunction changeRequirement(_required uint256) returns()\n",
       "Warning: the destination is the wallet itself"},
      {"7",
       "\tcall of selector 0xdeadbeef (unknown function), 33 bytes of arguments\n\t\tword 0: 0x" +
           std::string(63, '0') + "1\n\t\tword 1: 0xff (1 bytes only)\n",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("wallet transaction " + c.id);
    // Owner 1 asks, who has confirmed nothing yet and is the one these warnings are for.
    auto info = on(wallet, 1, {"info", c.id});
    EXPECT_EQ(info.status, 0) << info.out << info.err;
    EXPECT_NE(info.out.find(c.shown), std::string::npos) << info.out;
    if (c.warning.empty()) {
      EXPECT_EQ(info.err, "");
    } else {
      // rfind with position 0 matches only at the start, so the warning must be the first thing on
      // standard error.
      EXPECT_EQ(info.err.rfind(c.warning, 0), 0U) << info.err;
    }
  }
  // list -v shows every one of them the same way, the warnings on standard error by ID.
  auto listed = on(wallet, 1, {"list", "-v"});
  EXPECT_EQ(listed.status, 0) << listed.out << listed.err;
  // Only the start of the data is compared: 0x095ea7b3 is the selector of
  // approve(address,uint256).
  EXPECT_NE(listed.out.find("0 Unconfirmed Pending\n\tDestination: " + token + "\n\tValue: 0 WEI\n\tData: 0x095ea7b3"),
            std::string::npos)
      << listed.out;
  // The listing indents the decoded call one tab deeper than info does, so the text from the table
  // cannot be reused here.
  EXPECT_NE(listed.out.find("\t\ttoken call approve(address,uint256) on APR (18 decimals)\n\t\t\tspender: " + spender +
                            "\n\t\t\tamount: unlimited"),
            std::string::npos)
      << listed.out;
  EXPECT_NE(listed.out.find("6 Unconfirmed Pending\n\tDestination: " + wallet + " (the wallet itself)\n"),
            std::string::npos)
      << listed.out;
  // One listing covers several transactions, so each warning carries its ID to say which one it
  // means.
  EXPECT_EQ(listed.err.rfind("Warning: ID 0: an unlimited approval: " + spender, 0), 0U) << listed.err;
  EXPECT_NE(listed.err.find("Warning: ID 6: the destination is the wallet itself"), std::string::npos) << listed.err;

  // confirm shows the same before the passphrase, with its warning.
  auto confirmed = on(wallet, 1, {"confirm", "0"});
  ASSERT_EQ(confirmed.status, 0) << confirmed.out << confirmed.err;
  // Comparing positions proves the order: the amount must appear before the transaction hash. If
  // it were missing, find would return npos, the largest value, and the check would fail.
  EXPECT_LT(confirmed.out.find("amount: unlimited"), confirmed.out.find("Transaction hash is:")) << confirmed.out;
  EXPECT_EQ(confirmed.err.rfind("Warning: an unlimited approval: " + spender, 0), 0U) << confirmed.err;
  // A wallet call whose arguments are not in their encoding cannot be shown in full: nothing is
  // signed for it.
  submitRaw(wallet, wallet, "0", "0x7065cb48" + std::string(62, '0'));
  // The 62 zeros are 31 bytes, one short of a full 32-byte argument. It is the ninth submission,
  // hence ID 8.
  auto refused = on(wallet, 1, {"confirm", "8"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.out.find("Error: wallet transaction ID(8) carries call data that cannot be shown in full: "),
            std::string::npos)
      << refused.out;
  // No hash in the output means that the refusal came before a transaction was sent.
  EXPECT_EQ(refused.out.find("Transaction hash"), std::string::npos) << refused.out;
  // Only ID 0 was confirmed by both owners, so the allowance is the unlimited one; the smaller
  // approvals are still pending and have not replaced it. The result is cut to the length of max
  // because cast adds a short form after large numbers.
  EXPECT_EQ(cast({"call", token, "allowance(address,address)(uint256)", wallet, spender, "--rpc-url", node().httpUrl()})
                .substr(0, max.size()),
            max);
}

TEST_F(TokensTest, DepositsAndInfoListsTheConfiguredTokens) {
  const std::string wallet = deploy(1, 1);
  const std::string six = erc20("SIX", 6, wallet, "1234500000");
  // With 0 decimals the raw balance and the displayed one are the same, so 42 must appear without
  // a decimal point.
  const std::string zero = erc20("WHL", 0, wallet, "42");

  // Account 3 is not an owner of this wallet: paying in needs no ownership.
  auto deposited = on(wallet, 3, {"deposit", "2.5"});
  ASSERT_EQ(deposited.status, 0) << deposited.out << deposited.err;
  EXPECT_NE(deposited.out.find("Outcome: deposited"), std::string::npos) << deposited.out;
  // 2.5 of the main unit is 2500000000000000000 WEI, read from the node and not from the command.
  EXPECT_EQ(cast({"balance", wallet, "--rpc-url", node().httpUrl()}), "2500000000000000000");
  // WEI cannot be divided, so a fraction of it is refused; so is a deposit of nothing.
  EXPECT_EQ(on(wallet, 3, {"deposit", "1.5", "-u", "WEI"}).status, 1);
  EXPECT_EQ(on(wallet, 3, {"deposit", "0"}).status, 1);
  const json deposit = json::parse(on(wallet, 3, {"deposit", "1", "-u", "WEI", "--json"}).out);
  EXPECT_EQ(deposit.at("value"), "1");
  EXPECT_EQ(deposit.at("outcome"), "deposited");

  const fs::path config = dir() / "tokens.toml";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the next command reads it. Later writes through the same path replace its content.
  std::ofstream(config) << "tokens = [\"" << six << "\", \"" << zero << "\"]\n";
  auto info = on(wallet, 0, {"info"}, config);
  ASSERT_EQ(info.status, 0) << info.out << info.err;
  // The tokens are listed in the order of the configuration, each scaled by its own decimals:
  // 1234500000 / 10^6 = 1234.5.
  EXPECT_NE(info.out.find("Tokens:\n\t" + six + ": 1234.5 SIX\n\t" + zero + ": 42 WHL\n"), std::string::npos)
      << info.out;
  auto document = json::parse(on(wallet, 0, {"info", "--json"}, config).out);
  // The JSON form gives the balance in raw units, unlike the text above.
  EXPECT_EQ(document.at("tokens").at(0).at("balance"), "1234500000");
  EXPECT_EQ(document.at("tokens").at(1).at("symbol"), "WHL");

  // A list entry that is no address, or a token that does not answer, is said.
  std::ofstream(config) << "tokens = [\"" << six.substr(0, 41) << "\"]\n";
  // The first 41 characters are "0x" and 39 hex digits, one short of an address.
  auto bad = on(wallet, 0, {"info"}, config);
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.out.find("which is not an address"), std::string::npos) << bad.out;
  std::ofstream(config) << "tokens = [\"" << owner(7) << "\"]\n";
  // This entry is a well-formed address, so the list itself is accepted and the error comes only
  // from asking the address for its token data.
  auto noCode = on(wallet, 0, {"info"}, config);
  EXPECT_EQ(noCode.status, 1);
  EXPECT_NE((noCode.out + noCode.err).find(owner(7) + ": Token Error(there is no contract at"), std::string::npos)
      << noCode.out << noCode.err;
}

}  // namespace
}  // namespace tallyvane

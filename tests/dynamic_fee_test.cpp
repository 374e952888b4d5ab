// Type-2 (EIP-1559) transactions through the program: the transaction file's type-2 keys (written
// and read, refusals), and on a local chain with a base fee a payment sent as type 2 (read back by
// cast), --legacy, the gas price ceiling on the max fee, and a type-2 file through sign and
// broadcast.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "app/transaction_file.hpp"
#include "eth/hex.hpp"
#include "eth/rpc/client.hpp"
#include "eth/transaction.hpp"
#include "support/anvil.hpp"
#include "support/cli_fixture.hpp"
#include "support/dev_keystore.hpp"
#include "support/proxy.hpp"

namespace tallyvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::CliOutcome;
using testsupport::readFile;
using testsupport::runProcess;

// The key store is set up with this password, the test runs are handed it, and the hand-written
// file in Type2FileThroughSignAndBroadcast carries it under "password", so the three have to stay
// the same.
constexpr const char* kPassword = "type2-test";
const std::string kDest = "0x1111111111111111111111111111111111111111";
// Lower case matters here: the round-trip test compares the written JSON with this text character
// for character.
const std::string kFrom = "0xf39fd6e51aad88f6f4ce6ab8827279cfffb92266";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// ---- the transaction file ------------------------------------------------------------------------

TEST(Type2File, WrittenAndReadBackExactly) {
  // Key order, the one-space indent and the line breaks are part of the expectation, since
  // MarshalJSON(true) has to give this string back. The type-2 keys stand where the legacy form
  // has "gasPrice", between "nonce" and "gas".
  const std::string type2 = "{\n \"from\": \"" + kFrom + "\",\n \"to\": \"" + kDest +
                            "\",\n \"value\": \"0.5\",\n \"unit\": \"ORL\",\n \"data\": \"0x\",\n \"nonce\": 4,\n"
                            " \"type\": 2,\n \"maxFeePerGas\": 30000000000,\n \"maxPriorityFeePerGas\": 1000000000,\n"
                            " \"gas\": 21000,\n \"networkID\": 31337\n}";
  const std::string legacy = "{\n \"from\": \"" + kFrom + "\",\n \"to\": \"" + kDest +
                             "\",\n \"value\": \"0.5\",\n \"unit\": \"ORL\",\n \"data\": \"0x\",\n \"nonce\": 4,\n"
                             " \"gasPrice\": 7,\n \"gas\": 21000,\n \"networkID\": 31337\n}";
  // Looping over pointers lets the body tell the two forms apart by address (textOf == &type2)
  // without a separate flag.
  for (const std::string* textOf : {&type2, &legacy}) {
    const std::string& text = *textOf;
    Transaction t;
    ASSERT_TRUE(t.UnmarshalJSON(text)) << text;
    EXPECT_EQ(t.MarshalJSON(true).value(), text);
    ASSERT_TRUE(checkBeforeSigning(t));
    const eth::Tx tx = unsignedTxOf(t).value();
    EXPECT_EQ(tx.isDynamicFee(), textOf == &type2);
    // feeCap() answers for both forms: the max fee of a type-2 transaction (30000000000 here) and
    // the gas price of a legacy one (7 here).
    EXPECT_EQ(tx.feeCap(), textOf == &type2 ? U256(30000000000ULL) : U256(7));
  }
  // A type-2 record read over a legacy one (or the reverse) keeps nothing of the other form.
  Transaction t;
  // One object takes the three reads in turn, so a fee field that a read failed to clear would
  // show up in the next MarshalJSON.
  ASSERT_TRUE(t.UnmarshalJSON(type2));
  ASSERT_TRUE(t.UnmarshalJSON(legacy));
  EXPECT_EQ(t.MarshalJSON(true).value(), legacy);
  ASSERT_TRUE(t.UnmarshalJSON(type2));
  EXPECT_EQ(t.MarshalJSON(true).value(), type2);
}

TEST(Type2File, AmbiguousOrIncompleteFilesAreRefused) {
  // The object is left open after a comma; a case's body adds the remaining keys and the closing
  // brace.
  const std::string head = "{\"from\": \"" + kFrom + "\", \"to\": \"" + kDest +
                           "\", \"value\": \"0\", \"unit\": \"ORL\", \"gas\": 21000, ";
  struct Case {
    const char* what;
    std::string body;
    const char* reason;  // in the error of reading, or else of checkBeforeSigning
  };
  // A body should be wrong in one way, or another refusal may come first and hide the expected
  // reason. So "no fees", "no tip" and "tip above the max fee" carry a networkID, while "no chain"
  // has a valid pair of fees (2 and 1) and lacks just that key. The long number is 2^256, one more
  // than a U256 can hold.
  const Case cases[] = {
      {"type 1", "\"type\": 1}", "\"type\" out of range"},
      {"type 3", "\"type\": 3}", "\"type\" out of range"},
      {"type as text", "\"type\": \"2\"}", "\"type\" into an integer"},
      {"type 2 with a gas price", "\"type\": 2, \"gasPrice\": 1, \"maxFeePerGas\": 2, \"maxPriorityFeePerGas\": 1}",
       "not by \"gasPrice\""},
      {"fees without type 2", "\"maxFeePerGas\": 2, \"maxPriorityFeePerGas\": 1}", "add \"type\": 2"},
      {"a tip with type 0", "\"type\": 0, \"maxPriorityFeePerGas\": 1}", "add \"type\": 2"},
      {"max fee above 256 bits",
       "\"type\": 2, \"maxFeePerGas\": "
       "115792089237316195423570985008687907853269984665640564039457584007913129639936}",
       "out of range"},
      {"no fees", "\"type\": 2, \"networkID\": 1}", "needs \"maxFeePerGas\" and \"maxPriorityFeePerGas\""},
      {"no tip", "\"type\": 2, \"networkID\": 1, \"maxFeePerGas\": 2}", "needs \"maxFeePerGas\""},
      {"tip above the max fee", "\"type\": 2, \"networkID\": 1, \"maxFeePerGas\": 2, \"maxPriorityFeePerGas\": 3}",
       "below the priority fee"},
      {"no chain", "\"type\": 2, \"maxFeePerGas\": 2, \"maxPriorityFeePerGas\": 1}", "networkID"},
  };
  for (const auto& c : cases) {
    Transaction t;
    auto read = t.UnmarshalJSON(head + c.body);
    std::string error = read ? std::string() : read.error().message();
    // A file that reads without error has to be stopped by checkBeforeSigning instead. The
    // assertion ends the test if it is not, because there would be no error to take the message
    // from.
    if (read) {
      auto checked = checkBeforeSigning(t);
      ASSERT_FALSE(checked) << c.what;
      error = checked.error().message();
    }
    EXPECT_TRUE(contains(error, c.reason)) << c.what << ": " << error;
  }
}

// ---- on a chain with a base fee ----------------------------------------------------------------

class Type2Chain : public testsupport::DevKeyStoreSuite {
protected:
  // The order counts: deploy() signs with the key store, and the balance can be set once the
  // deployment has printed the wallet's address. The amount is 10 * 10^18 in hex. The tests share
  // this wallet and the sender's account, so they ask for the current nonce instead of assuming
  // one.
  static void SetUpTestSuite() {
    SetUpKeyStore("tv-type2", kPassword);
    wallet_ = deploy();
    node().setBalance(wallet_, "0x8ac7230489e80000");  // 10 ORL
  }

  // Runs the program against the suite's node, or against a proxy when a test passes its URL.
  // During deploy() wallet_ is still empty, so that run gets an empty wallet argument.
  static CliOutcome on(std::vector<std::string> args, const std::string& url = node().httpUrl()) {
    return testsupport::runFresh(withFlags("", url, wallet_, 0, args), kPassword);
  }
  static std::string deploy() {
    auto o = on({"deploy", "-o", owner(0), "-r", "1"});
    std::smatch m;
    // EXPECT and not ASSERT, because GoogleTest's ASSERT macros need a function that returns void.
    // The size check below then keeps a failed match from being read as an address.
    EXPECT_TRUE(std::regex_search(o.out, m, std::regex("Contract deploy: (0x[0-9a-fA-F]{40})"))) << o.out << o.err;
    return m.size() > 1 ? m[1].str() : std::string();
  }
  // Finds the first 0x followed by 64 lower-case hex digits, which passes over a 40-digit address
  // printed earlier. Without a match the result is empty, and the lookup in checkMined fails on
  // it.
  static std::string hashIn(const std::string& out) {
    std::smatch m;
    return std::regex_search(out, m, std::regex("(0x[0-9a-f]{64})")) ? m[1].str() : "";
  }
  static json cast(const std::vector<std::string>& args) {
    std::vector<std::string> argv{testsupport::npmTool("cast").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = runProcess(argv);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Output that is not JSON makes parse throw, which ends the test; the exit code expectation
    // above has by then recorded cast's own error text.
    json j = json::parse(r.out);
    return j.is_string() ? json::parse(j.get<std::string>()) : j;  // decode-transaction quotes its JSON
  }
  /// The sender: development account 0, in lower case.
  static std::string from() { return eth::parseAddress(node().accounts()[0].address)->lowerHex(); }
  // Counts the sender's transactions including those still waiting in the pool. An equal value
  // before and after a run therefore shows that the run sent nothing from this account, not merely
  // that nothing was mined.
  static std::uint64_t pendingNonce() {
    return *eth::parseQuantity64(node().rpc("eth_getTransactionCount", {from(), "pending"}));
  }

  /// The mined transaction as the node has it (read by cast) agrees field by field with cast's
  /// and our decoding of its raw bytes; returns the node's view.
  static json checkMined(const std::string& hash) {
    // This asks the node directly, even when the payment went through a proxy, so rewritten
    // answers cannot colour the comparison.
    const json mined = cast({"tx", hash, "--json", "--rpc-url", node().httpUrl()});
    const std::string raw = node().rpc("eth_getRawTransactionByHash", {hash}).get<std::string>();
    const json decoded = cast({"decode-transaction", raw});
    auto ours = eth::decodeSignedTx(eth::fromHex(raw).value());
    EXPECT_TRUE(ours) << ours.error().message();
    // The expectation above does not stop the function, so this return keeps a failed decoding
    // from being dereferenced.
    if (!ours) return mined;
    EXPECT_EQ(eth::toHex0x(ours->hash()), hash);
    // The sender is not part of the encoded fields; it is recovered from the signature, so this
    // also shows that the signature covers the decoded content.
    EXPECT_EQ(eth::recoverSender(*ours).value().lowerHex(), from());
    EXPECT_EQ(decoded["signer"], from());
    const bool type2 = mined["type"] == "0x2";
    // These keys exist in both forms. The objects are const, and nlohmann's const operator[]
    // requires the key to be present, so a key that belongs to one form goes into its branch
    // below.
    const char* keys[] = {"type", "nonce", "gas", "to", "value", "input", "hash", "r", "s"};
    for (const char* k : keys) EXPECT_EQ(decoded[k], mined[k]) << k;
    if (type2) {
      for (const char* k : {"chainId", "maxFeePerGas", "maxPriorityFeePerGas", "yParity"})
        EXPECT_EQ(decoded[k], mined[k]) << k;
      // Quantities are compared as the node writes them, in hex without leading zeros: a nonce of
      // 4 is "0x4".
      EXPECT_EQ(eth::toQuantity(ours->maxFeePerGas), mined["maxFeePerGas"]);
      EXPECT_EQ(eth::toQuantity(ours->maxPriorityFeePerGas), mined["maxPriorityFeePerGas"]);
      EXPECT_EQ(eth::toQuantity(ours->chainId), mined["chainId"]);
    } else {
      // gasPrice is compared for legacy transactions alone. For a mined type-2 transaction nodes
      // report the effective price under that key, which is not in the signed bytes.
      EXPECT_EQ(decoded["gasPrice"], mined["gasPrice"]);
      EXPECT_EQ(eth::toQuantity(ours->gasPrice), mined["gasPrice"]);
    }
    EXPECT_EQ(eth::toQuantity(ours->nonce), mined["nonce"]);
    EXPECT_EQ(eth::toQuantity(ours->gasLimit), mined["gas"]);
    EXPECT_EQ(eth::toHex0x(ours->data), mined["input"]);
    return mined;
  }

  // Filled once by SetUpTestSuite and read by the tests through on() and withFlags().
  static inline std::string wallet_;
};

TEST_F(Type2Chain, PaymentIsType2AndLegacyOnRequest) {
  auto paid = on({"pay", "0.1", "-t", kDest});
  ASSERT_EQ(paid.status, 0) << paid.out << paid.err;
  json mined = checkMined(hashIn(paid.out));
  EXPECT_EQ(mined["type"], "0x2");
  // A payment is a call to the wallet contract, so the transaction goes to the wallet and not to
  // kDest.
  EXPECT_EQ(mined["to"], eth::parseAddress(wallet_)->lowerHex());
  // The max fee leaves room above the block's base fee for the tip.
  const json block = node().rpc("eth_getBlockByHash", {mined["blockHash"], false});
  // The block is looked up by the hash in the mined transaction, so this is the base fee that
  // applied to the payment, not that of a later block.
  const U256 base = eth::parseQuantity(block["baseFeePerGas"]).value();
  const U256 maxFee = eth::parseQuantity(mined["maxFeePerGas"]).value();
  const U256 tip = eth::parseQuantity(mined["maxPriorityFeePerGas"]).value();
  // With a base fee of 7 and a tip of 2, a max fee under 9 would cut into the tip.
  EXPECT_GE(maxFee, base + tip);

  auto legacy = on({"pay", "0.1", "-t", kDest, "--legacy"});
  ASSERT_EQ(legacy.status, 0) << legacy.out << legacy.err;
  EXPECT_EQ(checkMined(hashIn(legacy.out))["type"], "0x0");
}

TEST_F(Type2Chain, TheCeilingBoundsTheMaxFeeAsItBoundsTheGasPrice) {
  // One reading serves both refusals: if either the type-2 or the legacy run sent something, the
  // comparison at the end would differ.
  const std::uint64_t before = pendingNonce();
  auto type2 = on({"pay", "0.1", "-t", kDest, "--maxGasPrice", "1"});
  EXPECT_EQ(type2.status, 1);
  // The amount between the two checked pieces of text depends on the node's current fees, so it is
  // left out of the expectation.
  EXPECT_TRUE(contains(type2.out, "that max fee of ")) << type2.out;
  EXPECT_TRUE(contains(type2.out, "WEI is above the ceiling of 1 WEI (maxGasPrice), nothing was signed")) << type2.out;
  auto legacy = on({"pay", "0.1", "-t", kDest, "--maxGasPrice", "1", "--legacy"});
  EXPECT_EQ(legacy.status, 1);
  EXPECT_TRUE(contains(legacy.out, "the node's gas price of ")) << legacy.out;
  EXPECT_EQ(pendingNonce(), before);
}

// What the node says decides the form: without eth_maxPriorityFeePerGas the tip is the median of
// eth_feeHistory's rewards; a latest block without a base fee gives a legacy transaction.
TEST_F(Type2Chain, TheNodeDecidesTheFormAndTheTip) {
  // Calls for which the override returns nullopt reach the real node, so the payment is still
  // mined there while the two fee methods get made-up answers.
  testsupport::RewritingProxy noTipMethod(node().httpUrl());
  noTipMethod.setOverride([](const json& call) -> std::optional<json> {
    const std::string method = call.value("method", "");
    if (method == "eth_maxPriorityFeePerGas")
      return json{{"error", {{"code", -32601}, {"message", "the method eth_maxPriorityFeePerGas does not exist"}}}};
    // Three blocks with one reward apiece: 1000000001, 7 and 3. Their median is 7 while their mean
    // is 333333337, so the 0x7 expected below tells the two apart. baseFeePerGas has four entries
    // because the method also gives the fee of the block after the range.
    if (method == "eth_feeHistory")
      return json{{"result",
                   {{"oldestBlock", "0x1"},
                    {"baseFeePerGas", {"0x1", "0x1", "0x1", "0x1"}},
                    {"gasUsedRatio", {0.5, 0.5, 0.5}},
                    {"reward", {{"0x3b9aca01"}, {"0x7"}, {"0x3"}}}}}};
    return std::nullopt;
  });
  auto fromHistory = on({"pay", "0.1", "-t", kDest}, noTipMethod.url());
  ASSERT_EQ(fromHistory.status, 0) << fromHistory.out << fromHistory.err;
  const json tipped = checkMined(hashIn(fromHistory.out));
  EXPECT_EQ(tipped["type"], "0x2");
  EXPECT_EQ(tipped["maxPriorityFeePerGas"], "0x7");

  testsupport::RewritingProxy noBaseFee(node().httpUrl());
  noBaseFee.setOverride([](const json& call) -> std::optional<json> {
    if (call.value("method", "") != "eth_getBlockByNumber") return std::nullopt;
    // The real block is fetched with the caller's own parameters and loses one key, so the rest of
    // the answer stays true to the chain. The chain itself still has a base fee and accepts legacy
    // transactions, which is why the payment below can be mined.
    json block = node().rpc("eth_getBlockByNumber", call["params"]);
    block.erase("baseFeePerGas");
    return json{{"result", block}};
  });
  auto legacy = on({"pay", "0.1", "-t", kDest}, noBaseFee.url());
  ASSERT_EQ(legacy.status, 0) << legacy.out << legacy.err;
  EXPECT_EQ(checkMined(hashIn(legacy.out))["type"], "0x0");
  // Type-2 fees asked for where the node has no base fee are refused, nothing sent.
  const std::uint64_t before = pendingNonce();
  // The nonce was read after the legacy payment above, so that payment does not count against this
  // refusal.
  auto refused = on({"pay", "0.1", "-t", kDest, "--max-fee", "30gwei"}, noBaseFee.url());
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(contains(refused.out, "the node reports no base fee")) << refused.out;
  EXPECT_EQ(pendingNonce(), before);
}

TEST_F(Type2Chain, Type2FileThroughSignAndBroadcast) {
  testsupport::TempDir dir("tv-type2-file");
  const std::string file = (dir.path() / "pay.tx").string();
  const std::string signedFile = file + ".sign";
  const U256 base = eth::parseQuantity(node().rpc("eth_getBlockByNumber", {"latest", false})["baseFeePerGas"]).value();
  const U256 tip(1000000000);
  // The base fee can rise by at most an eighth per block, so twice its present value still covers
  // five full blocks in a row (1.125^5 is about 1.80), with the tip on top.
  const U256 maxFee = base * 2 + tip;
  // The stream is a temporary: it closes at the end of this statement, so the content is on disk
  // before the program opens the file. The nonce is fixed here, so nothing else may be sent from
  // this account before the broadcast.
  std::ofstream(file) << "{\"from\": \"" << from() << "\", \"to\": \"" << kDest
                      << "\", \"value\": \"0.25\", \"unit\": \"ORL\", \"data\": \"0x\", \"nonce\": " << pendingNonce()
                      << ", \"type\": 2, \"maxFeePerGas\": " << maxFee.str()
                      << ", \"maxPriorityFeePerGas\": " << tip.str()
                      << ", \"gas\": 21000, \"networkID\": " << node().chainId() << ", \"password\": \"" << kPassword
                      << "\"}\n";
  // runFresh is called directly because on() has no parameter for the typed input, here the
  // password line.
  auto sign = testsupport::runFresh(withFlags("", node().httpUrl(), wallet_, 0, {"sign", file, "--out", signedFile}),
                                    kPassword, std::string(kPassword) + "\n");
  ASSERT_EQ(sign.status, 0) << sign.out << sign.err;
  EXPECT_TRUE(contains(sign.out, " \"type\": 2,\n \"maxFeePerGas\": " + maxFee.str() + ",\n")) << sign.out;
  std::string raw = readFile(signedFile);
  raw = raw.substr(0, raw.find('\n'));
  // A type-2 transaction is its type byte 0x02 followed by the RLP list; a legacy one starts with
  // the list itself, whose first byte is 0xc0 or higher.
  ASSERT_TRUE(raw.starts_with("0x02")) << raw;

  auto sent = on({"broadcast", signedFile});
  ASSERT_EQ(sent.status, 0) << sent.out << sent.err;
  // The transaction hash is the Keccak-256 of the raw bytes, type byte included, so it is known
  // without searching the output of broadcast.
  const std::string hash = eth::toHex0x(eth::keccak256(eth::fromHex(raw).value()));
  const json mined = checkMined(hash);
  EXPECT_EQ(mined["type"], "0x2");
  // Unlike a payment from the wallet, this file is a plain transfer from the account, so the
  // recipient is kDest itself and 21000 gas is enough.
  EXPECT_EQ(mined["to"], kDest);
  // 0.25 ORL at 18 decimals.
  EXPECT_EQ(mined["value"], eth::toQuantity(U256(250000000000000000ULL)));
  EXPECT_EQ(mined["maxFeePerGas"], eth::toQuantity(maxFee));
  EXPECT_EQ(mined["maxPriorityFeePerGas"], eth::toQuantity(tip));
}

TEST_F(Type2Chain, OfflineGuideBuildsType2WhenAsked) {
  testsupport::TempDir dir("tv-type2-guide");
  const std::string file = (dir.path() / "guide.tx").string();
  const std::string signedFile = file + ".sign";
  const U256 base = eth::parseQuantity(node().rpc("eth_getBlockByNumber", {"latest", false})["baseFeePerGas"]).value();
  const U256 tip(1000000000);
  const U256 maxFee = base * 2 + tip;
  auto build = [&](std::vector<std::string> args, const std::string& fees) {
    // Removing the previous result means that a file found after a run was written by that run.
    std::filesystem::remove(file);
    // Wallet and signer: the defaults; a payment of 0.25 ORL without a message; the nonce; the
    // fees; the offered gas limit; the chain ID.
    const std::string answers = "\n\n1\n" + std::string(kDest) + "\nORL\n0.25\n\n" + std::to_string(pendingNonce()) +
                                "\n" + fees + "\n" + std::to_string(node().chainId()) + "\n";
    args.insert(args.begin(), "build");
    for (const char* a : {"--out", file.c_str()}) args.emplace_back(a);
    return testsupport::runFresh(withFlags("", node().httpUrl(), wallet_, 0, args), kPassword, answers);
  };

  // Online the node's fees make the type-2 file; without --dynamic-fee it has a gas price.
  auto online = build({"--dynamic-fee"}, "");
  ASSERT_EQ(online.status, 0) << online.out << online.err;
  const json fromNode = json::parse(readFile(file));
  EXPECT_EQ(fromNode["type"], 2);
  EXPECT_FALSE(fromNode.contains("gasPrice"));
  // dump() gives the number's digits, which BigInt takes at full width. A value saved as text
  // would keep its quotes, so the dump() comparisons further down also check that the fees are
  // JSON numbers.
  const U256 nodeTip(BigInt(fromNode["maxPriorityFeePerGas"].dump()));
  const U256 nodeMaxFee(BigInt(fromNode["maxFeePerGas"].dump()));
  EXPECT_GE(nodeMaxFee, base + nodeTip);
  auto legacy = build({}, "");
  ASSERT_EQ(legacy.status, 0) << legacy.out << legacy.err;
  const json withPrice = json::parse(readFile(file));
  EXPECT_FALSE(withPrice.contains("type"));
  EXPECT_TRUE(withPrice["gasPrice"].is_number());
  std::filesystem::remove(file);

  // Offline a tip above the max fee, or no max fee, is refused.
  auto over = build({"--offline", "--dynamic-fee"}, "10\n11\n");
  // The answers give a max fee of 10 and then a tip of 11.
  EXPECT_EQ(over.status, 1);
  EXPECT_TRUE(contains(over.out, "maxPriorityFeePerGas above maxFeePerGas")) << over.out;
  auto none = build({"--offline", "--dynamic-fee"}, "\n");
  EXPECT_EQ(none.status, 1);
  EXPECT_TRUE(contains(none.out, "no maxFeePerGas entered")) << none.out;
  // Each build starts by removing the file, so its absence here shows that the last refused run
  // wrote none.
  EXPECT_FALSE(std::filesystem::exists(file));

  auto built = build({"--offline", "--dynamic-fee"}, maxFee.str() + "\n" + tip.str() + "\n");
  ASSERT_EQ(built.status, 0) << built.out;
  const json saved = json::parse(readFile(file));
  EXPECT_EQ(saved["type"], 2);
  EXPECT_EQ(saved["maxFeePerGas"].dump(), maxFee.str());
  EXPECT_EQ(saved["maxPriorityFeePerGas"].dump(), tip.str());
  EXPECT_FALSE(saved.contains("gasPrice"));

  auto sign = testsupport::runFresh(withFlags("", node().httpUrl(), wallet_, 0, {"sign", file, "--out", signedFile}),
                                    kPassword, std::string(kPassword) + "\n");
  // The built file is added to the message, since a refusal to sign would most likely concern its
  // content.
  ASSERT_EQ(sign.status, 0) << sign.out << sign.err << readFile(file);
  std::string raw = readFile(signedFile);
  raw = raw.substr(0, raw.find('\n'));
  ASSERT_TRUE(raw.starts_with("0x02")) << raw;
  // The builds sent nothing, so the nonce that the guide was given is still the account's next
  // one.
  auto sent = on({"broadcast", signedFile});
  ASSERT_EQ(sent.status, 0) << sent.out << sent.err;
  const json mined = checkMined(eth::toHex0x(eth::keccak256(eth::fromHex(raw).value())));
  EXPECT_EQ(mined["type"], "0x2");
  // The fees typed into the guide reach the chain unchanged through build, sign and broadcast.
  EXPECT_EQ(mined["maxFeePerGas"], eth::toQuantity(maxFee));
  EXPECT_EQ(mined["maxPriorityFeePerGas"], eth::toQuantity(tip));
}

}  // namespace
}  // namespace tallyvane

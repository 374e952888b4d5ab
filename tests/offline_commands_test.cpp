// The offline workflow as a user runs it: build with its guide, sign without a node, broadcast,
// on a local chain, with answers piped to standard input.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "bind/bind.hpp"
#include "eth/hex.hpp"
#include "eth/keccak.hpp"
#include "eth/keys/keystore.hpp"
#include "eth/rpc/client.hpp"
#include "support/anvil.hpp"
#include "support/fake_node.hpp"
#include "support/paths.hpp"
#include "support/proxy.hpp"
#include "wallet/binding.hpp"
#include "wallet/calldata.hpp"

using namespace tallyvane;
using namespace tallyvane::testsupport;
namespace fs = std::filesystem;

namespace {

// Encrypts the one key-store account made in SetUpTestSuite. Tests hand it to sign either piped
// with a newline or as the "password" field of the transaction file, and the two ways print
// different text.
const std::string kPass = "correct horse";
const std::string kDest = "0x1111111111111111111111111111111111111111";
const std::string kOther = "0x2222222222222222222222222222222222222222";

using testsupport::readFile;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Packs a wallet call the way the program is expected to and gives it as 0x hex. A packing error
// is recorded as a non-fatal failure and yields an empty string, so the caller goes on and
// compares against that.
std::string dataHex(std::string_view method, const eth::AbiList& args) {
  auto d = GetMethodData(method, args);
  EXPECT_TRUE(d) << d.error().message();
  return d ? eth::toHex0x(*d) : "";
}

// The chain, the key store and the wallet are shared by the whole suite, while dir_ is new for
// each test. Files therefore cannot leak between tests, but the signer's nonce, the balances and
// the wallet's transaction count do carry over. A test that broadcasts has to ask the node for the
// nonce and compare balances as differences, or it would depend on the order in which tests run.
class OfflineWorkflow : public AnvilSuite {
protected:
  static void SetUpTestSuite() {
    // Must come first: the steps below need the node that the base class starts.
    AnvilSuite::SetUpTestSuite();
    keys_ = std::make_unique<TempDir>("tvoffkeys");
    eth::KeyStore store(keys_->path());
    auto acct = store.newAccount(kPass);
    ASSERT_TRUE(acct);
    signer_ = acct->address.checksum();
    node().setBalance(signer_, "0x56bc75e2d63100000");  // 100 ORL

    // A 1-of-1 wallet owned by the key-store account, funded with 10 ORL.
    auto client = eth::RpcClient::dial(node().httpUrl());
    ASSERT_TRUE(client);
    // The node's first account deploys the wallet, so the signer's own nonce is not used up here
    // and its 100 ORL stay whole.
    auto key = eth::PrivateKey::fromHex(node().accounts()[0].privateKey);
    ASSERT_TRUE(key);
    bind::TransactOpts opts;
    opts.chainId = U256(node().chainId());
    opts.from = *eth::parseAddress(node().accounts()[0].address);
    opts.signer = eth::keySigner(*key);
    // One owner and one required confirmation mean that a transaction submitted by the signer
    // executes in the same call. The payment tests rely on this when they look at the destination
    // balance after a single broadcast.
    auto deployed = DeployTallyvaneWithDailyLimit(opts, *client, {acct->address}, BigInt(1), BigInt(0));
    ASSERT_TRUE(deployed) << deployed.error().message();
    // The wallet is funded and used only after its deployment is mined; without the wait a test
    // could call an address that has no code yet.
    node().waitReceipt(eth::toHex0x(deployed->tx.hash()));
    wallet_ = deployed->address.checksum();
    node().setBalance(wallet_, "0x8ac7230489e80000");
  }
  static void TearDownTestSuite() {
    // The pointer is static, so the key directory would otherwise stay until the process ends.
    keys_.reset();
    AnvilSuite::TearDownTestSuite();
  }

  /// Runs the program with the wallet, the signer, the key store and the node given as flags.
  ProcessResult run(std::vector<std::string> args, const std::string& input = "", const std::string& rpc = "") {
    // The flags that belong to the program go before the subcommand. The file given with -c is one
    // that no test creates, and an empty rpc stands for the suite's own node, so a test that wants
    // no node has to pass kNoNode.
    std::vector<std::string> argv{programPath().string(),
                                  "-c",
                                  (dir_.path() / "none.toml").string(),
                                  "-w",
                                  keys_->path().string(),
                                  "-a",
                                  wallet_,
                                  "-f",
                                  signer_,
                                  "-i",
                                  rpc.empty() ? node().httpUrl() : rpc};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProcess(argv, input, std::chrono::seconds(60));
  }
  std::string path(const std::string& name) const { return (dir_.path() / name).string(); }
  // Writes the fields with one space of indent, in the key order of nlohmann::json, which is
  // alphabetical and not that of the program's own files. The stream is a temporary, so the file
  // is flushed and closed before the program is started on it.
  void writeTx(const std::string& name, const nlohmann::json& j) const {
    std::ofstream(path(name)) << j.dump(1) << '\n';
  }

  // Static because SetUpTestSuite, which has no fixture object, fills them and each later test
  // object reads them.
  static inline std::unique_ptr<TempDir> keys_;
  static inline std::string signer_, wallet_;
  TempDir dir_{"tvoffline"};
};

// An address where no node is expected to answer. A command that succeeds with it has shown that
// it does not need one.
constexpr const char* kNoNode = "http://127.0.0.1:1";

// Goes through the nine menu actions, plus a blank answer for the default one, and compares the
// saved call data with data packed separately by GetMethodData.
TEST_F(OfflineWorkflow, OfflineGuideEncodesEveryActionAndTakesTheNodeAnswers) {
  struct Case {
    std::string answers;  // after the wallet and signer defaults
    std::string data;     // expected call data
  };
  const BigInt oneOrl = boost::multiprecision::pow(BigInt(10), 18);
  const auto w = *eth::parseAddress(wallet_);
  const auto d = *eth::parseAddress(kDest);
  const auto o = *eth::parseAddress(kOther);
  // Call data of a submitTransaction that carries an inner call. Actions 5 to 9 change the wallet
  // itself, so their expected data has the wallet as destination, value 0 and the packed owner or
  // limit call as the inner bytes; actions 2 to 4 call the wallet directly and are not wrapped.
  auto submitOf = [&](const eth::AbiValue& dest, const BigInt& value, const std::string& callHex) {
    return dataHex("submitTransaction", {dest, value, *eth::fromHex(callHex)});
  };
  // In the first row 1.5 ORL becomes 10^18 * 3 / 2 = 1500000000000000000 wei and the message
  // "hello" becomes the inner bytes. In the second row the blank line picks action 1 and the blank
  // message gives empty bytes, "0x".
  const std::vector<Case> cases{
      {"1\n" + kDest + "\nORL\n1.5\nhello\n",
       submitOf(d, oneOrl * 3 / 2, eth::toHex0x(Bytes{'h', 'e', 'l', 'l', 'o'}))},
      {"\n" + kDest + "\nWEI\n7\n\n", submitOf(d, BigInt(7), "0x")},
      {"2\n5\n", dataHex("confirmTransaction", {BigInt(5)})},
      {"3\n6\n", dataHex("revokeConfirmation", {BigInt(6)})},
      {"4\n7\n", dataHex("executeTransaction", {BigInt(7)})},
      {"5\n" + kDest + "\n", submitOf(w, 0, dataHex("addOwner", {d}))},
      {"6\n" + kDest + "\n", submitOf(w, 0, dataHex("removeOwner", {d}))},
      {"7\n" + kDest + "\n" + kOther + "\n", submitOf(w, 0, dataHex("replaceOwner", {d, o}))},
      {"8\nWEI\n1000\n", submitOf(w, 0, dataHex("changeDailyLimit", {BigInt(1000)}))},
      {"9\n2\n", submitOf(w, 0, dataHex("changeRequirement", {BigInt(2)}))},
  };
  for (const auto& c : cases) {
    const std::string out = path("g.tx");
    // The rounds share one file name, so the old file is removed first; otherwise a build that
    // wrote nothing could pass on the file of the round before.
    fs::remove(out);
    // The two leading blank lines accept the wallet and signer defaults. After the action's
    // answers come nonce 7, gas price 2000000000, gas limit 30000 and a blank line that accepts
    // chain ID 31337, which are the numbers checked in the file below.
    auto r = run({"build", "--offline", "--out", out}, "\n\n" + c.answers + "7\n2000000000\n30000\n\n", kNoNode);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // Piped answers are not echoed, so the output holds no line break where a user would press
    // Enter. That is why later checks look for several prompts directly behind one another.
    EXPECT_TRUE(contains(r.out, "Enter contract address (default: " + wallet_ + "): ")) << r.out;
    EXPECT_TRUE(contains(r.out, "Enter from address who sign tx (default: " + signer_ + "): ")) << r.out;
    EXPECT_TRUE(
        contains(r.out, "Which action to use? (default = submit)\n 1. Submit - Submit transaction, pay to address\n"));
    EXPECT_TRUE(
        contains(r.out, " 9. Required - Update the number of required\nEnter the number of action (default: 1): "));
    // No gas price is offered offline, and the gas limit offered is the action's own.
    EXPECT_TRUE(contains(r.out,
                         "Enter nonce of from address (default: 0): Enter gasPrice in WEI (the chain's current gas "
                         "price): Enter gasLimit (default: "))
        << r.out;
    // 21000 is the gas of a plain transfer and too little for a contract call, so it must not be
    // the default offered for a wallet action.
    EXPECT_FALSE(contains(r.out, "Enter gasLimit (default: 21000)")) << r.out;
    EXPECT_TRUE(contains(r.out, "): Enter ChainID (default: 31337): ")) << r.out;
    EXPECT_TRUE(contains(r.out, "Successfully save transaction to file " + out + "\n")) << r.out;
    auto j = nlohmann::json::parse(readFile(out));
    // The prompts show checksummed addresses, but the file holds them in lower case.
    EXPECT_EQ(j["to"], eth::parseAddress(wallet_)->lowerHex());
    EXPECT_EQ(j["from"], eth::parseAddress(signer_)->lowerHex());
    EXPECT_EQ(j["data"], c.data) << c.answers;
    // The outer transaction carries no coins, even for the 1.5 ORL row: the amount paid by the
    // wallet sits inside the call data.
    EXPECT_EQ(j["value"], "0");
    EXPECT_EQ(j["nonce"], 7);
    EXPECT_EQ(j["gasPrice"], 2000000000);
    EXPECT_EQ(j["gas"], 30000);
    EXPECT_EQ(j["networkID"], 31337);
  }
}

// Each wrong answer stops the guide with its own message, exit status 1 and no output file.
TEST_F(OfflineWorkflow, GuideRefusals) {
  // Here input is the whole of standard input, with the answers for wallet and signer included,
  // unlike the answers in the test above.
  struct Case {
    std::string input, error;
  };
  // The rows move the wrong answer further along the guide. For example "\n\n2\n1\n\n5\n\n0\n"
  // takes both defaults, confirms ID 1, takes the default nonce, gives gas price 5, takes the
  // default gas limit and fails on chain ID 0. The amount 1.0000000000000000001 has 19 decimals,
  // one more than a wei can express. " 2" fails because the menu answer is not trimmed, and the
  // last row is end of input, which is not the same as a blank line.
  const std::vector<Case> cases{
      {"\n\n\n\n", "Error: not set to address\n"},
      {"\n\n0\n", "Error: Illegal Amount\n"},
      {"\n\n10\n", "Error: Illegal Amount\n"},
      {"\n\n 2\n", "Error: Illegal Amount\n"},
      {"xyz\n", "Error: contract address illegal\n"},
      {"\nxyz\n", "Error: from address illegal\n"},
      {"\n\n1\nxyz\n", "Error: to address illegal\n"},
      {"\n\n1\n" + kDest + "\nEUR\n", "Error: Illegal Unit\n"},
      {"\n\n1\n" + kDest + "\nWEI\n0.5\n", "Error: Big SetString Error\n"},
      {"\n\n1\n" + kDest + "\nORL\n1.0000000000000000001\n", "Error: Illegal Amount\n"},
      {"\n\n1\n" + kDest + "\nORL\n-1\n", "Error: Illegal Amount\n"},
      {"\n\n2\n\n", "Error: nothing is entered\n"},
      {"\n\n2\nabc\n", "Error: convert string to number error\n"},
      {"\n\n5\nxyz\n", "Error: illegal address\n"},
      {"\n\n9\n\n", "Error: nothing is entered\n"},
      {"\n\n2\n1\nx\n", "Error: parsing \"x\": invalid syntax\n"},
      {"\n\n2\n1\n\nabc\n", "Error: gasPrice invalid\n"},
      {"\n\n2\n1\n\n1.5\n", "Error: convert gasPrice to bigInt error\n"},
      {"\n\n2\n1\n\n\n",
       "Error: no gasPrice entered: offline the guide cannot ask the node, so type the chain's gas price in WEI (a "
       "node tells it with eth_gasPrice, e.g. `cast gas-price`)\n"},
      {"\n\n2\n1\n\n5\n20x\n", "Error: conver gasLimit error\n"},
      {"\n\n2\n1\n\n5\n\nabc\n", "Error: chainID conver error\n"},
      {"\n\n2\n1\n\n5\n\n0\n", "Error: chainID conver error\n"},
      {"", "Error: get contract address error\n"},
  };
  for (const auto& c : cases) {
    const std::string out = path("r.tx");
    auto r = run({"build", "--offline", "--out", out}, c.input, kNoNode);
    EXPECT_EQ(r.exitCode, 1) << c.input;
    // The message is expected on standard output and as the last thing there, so no further prompt
    // may follow a refusal.
    EXPECT_TRUE(r.out.ends_with(c.error)) << "input: " << c.input << "\noutput: " << r.out;
    EXPECT_FALSE(fs::exists(out)) << c.input;
  }
}

// Without the guide, build reads a file, fills in what is absent and writes it back in a fixed
// form; this works only together with --offline.
TEST_F(OfflineWorkflow, NoGuide) {
  // "FROM" shows that keys match regardless of case, "2.50" that the value is normalised to 2.5,
  // and "extra" that unknown keys are dropped. The fields to, data, gasPrice and networkID are
  // left out so that their defaults appear in the result.
  writeTx("a.tx", {{"FROM", signer_}, {"value", "2.50"}, {"unit", "ORL"}, {"nonce", 3}, {"gas", 21000}, {"extra", 1}});
  auto r = run({"build", "--noguide", "--offline", "--in", path("a.tx"), "--out", path("b.tx")}, "", kNoNode);
  ASSERT_EQ(r.exitCode, 0) << r.out;
  // Compared as text and not as parsed JSON, because the key order, the indent and the final
  // newline are part of what is checked.
  EXPECT_EQ(readFile(path("b.tx")),
            "{\n \"from\": \"" + eth::parseAddress(signer_)->lowerHex() + "\",\n \"to\": \"" +
                eth::parseAddress(wallet_)->lowerHex() +
                "\",\n \"value\": \"2.5\",\n \"unit\": \"ORL\",\n \"data\": \"0x\",\n \"nonce\": 3,\n"
                " \"gasPrice\": 1,\n \"gas\": 21000,\n \"networkID\": 31337\n}\n");

  // The three refusals below share the output name c.tx, so the one check at the end of the test
  // covers them all.
  auto online = run({"build", "--noguide", "--out", path("c.tx")});
  EXPECT_EQ(online.exitCode, 1);
  EXPECT_EQ(online.out, "Error:  unsupported function\n");
  auto falseFlag = run({"build", "--noguide=false", "--out", path("c.tx")});
  EXPECT_EQ(falseFlag.out, "Error: flag noguide changed but is false\n");
  auto badIn = run({"build", "--noguide", "--offline", "--in", path("missing.tx"), "--out", path("c.tx")});
  // Only the start is compared, since the rest of the message is the reason why the file could not
  // be read.
  EXPECT_TRUE(badIn.out.starts_with("Error: apply infile(" + path("missing.tx") + "): ")) << badIn.out;
  EXPECT_FALSE(fs::exists(path("c.tx")));
}

// Covers where sign gets the passphrase, how its three attempts are counted and where the signed
// line goes.
TEST_F(OfflineWorkflow, SignUnlockingAndOutputs) {
  // Has no data, gasPrice or networkID, so sign must fill these by itself with no node to ask.
  nlohmann::json base{{"from", signer_}, {"to", kDest}, {"value", "0"}, {"unit", "ORL"}, {"nonce", 0}, {"gas", 21000}};
  // Passphrase in the file: no prompt, output beside the input.
  auto withPass = base;
  withPass["password"] = kPass;
  writeTx("p.tx", withPass);
  auto r = run({"sign", path("p.tx")}, "", kNoNode);
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "Transaction details are as follows:\n{\n \"from\": ")) << r.out;
  // The details shown come from a file that contains the passphrase, so this guards against
  // printing that field.
  EXPECT_FALSE(contains(r.out, kPass));
  // With a passphrase from the file the attempt line ends in a space before the newline; with a
  // typed one it does not. The two checks differ on purpose.
  EXPECT_TRUE(contains(r.out, "The data is as follows:\nUnlocking account " + signer_ +
                                  " | Attempt 1/3 \nUse the the password has set\nSigned Transaction Hash:  0x"))
      << r.out;
  EXPECT_FALSE(contains(r.out, "Enter passphrase"));
  const std::string signedText = readFile(path("p.tx.sign"));
  ASSERT_TRUE(signedText.starts_with("0x"));
  // The signed file is exactly one line. Other tests count on this when they take off one
  // character to get the bare hex.
  EXPECT_EQ(std::count(signedText.begin(), signedText.end(), '\n'), 1);
  EXPECT_TRUE(contains(r.out, "Signed Transaction: " + signedText));
  EXPECT_TRUE(r.out.ends_with("Successfully save signed transacion hex to file " + path("p.tx.sign") + "\n"));

  // The passphrase typed, and --out.
  writeTx("q.tx", base);
  // q.tx differs from p.tx only by the missing password, which is not part of the signed
  // transaction, so both runs must give the same bytes.
  auto typed = run({"sign", path("q.tx"), "--out", path("q.signed")}, kPass + "\n", kNoNode);
  ASSERT_EQ(typed.exitCode, 0) << typed.out;
  EXPECT_TRUE(contains(typed.out, "Unlocking account " + signer_ + " | Attempt 1/3\n")) << typed.out;
  EXPECT_EQ(readFile(path("q.signed")), signedText);  // same transaction, same deterministic signature
  EXPECT_FALSE(fs::exists(path("q.tx.sign")));

  // A wrong passphrase in the file uses attempt 1; two wrong typed ones end it.
  auto wrong = base;
  wrong["password"] = "wrong";
  writeTx("w.tx", wrong);
  // Attempt 1 is "wrong" from the file, attempts 2 and 3 are the two piped lines. A third piped
  // line would not be read as a further attempt.
  auto failed = run({"sign", path("w.tx")}, "bad\nbad\n", kNoNode);
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_TRUE(contains(failed.out, "Attempt 1/3 \nUse the the password has set\n")) << failed.out;
  EXPECT_TRUE(contains(failed.out, "Attempt 3/3\n")) << failed.out;
  EXPECT_TRUE(failed.out.ends_with("could not decrypt key with given passphrase\n")) << failed.out;
  EXPECT_FALSE(fs::exists(path("w.tx.sign")));
  // ... while a right one on the third attempt signs.
  auto third = run({"sign", path("w.tx")}, "bad\n" + kPass + "\n", kNoNode);
  EXPECT_EQ(third.exitCode, 0) << third.out;

  // The run helper passes the signer with -f, and sign still refuses: the sender has to be in the
  // file itself.
  auto noFrom = base;
  noFrom.erase("from");
  writeTx("n.tx", noFrom);
  auto missing = run({"sign", path("n.tx")}, "", kNoNode);
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_TRUE(missing.out.ends_with("The data is as follows:\nrequired flag(s) \"from\" not set\n")) << missing.out;

  // A well-formed address that has no key in the store; the message gives it in checksummed form.
  auto unknown = base;
  unknown["from"] = kOther;
  writeTx("u.tx", unknown);
  auto notFound = run({"sign", path("u.tx")}, "", kNoNode);
  EXPECT_TRUE(
      notFound.out.ends_with("no key for given address or file (" + eth::parseAddress(kOther)->checksum() + ")\n"))
      << notFound.out;

  auto badFile = run({"sign", path("nosuch.tx")}, "", kNoNode);
  EXPECT_TRUE(badFile.out.starts_with("Error apply infile(" + path("nosuch.tx") + "): ")) << badFile.out;
  // Without a file argument the status is 1 and standard output stays empty.
  auto noArg = run({"sign"}, "", kNoNode);
  EXPECT_EQ(noArg.exitCode, 1);
  EXPECT_EQ(noArg.out, "");
}

// Checks the signed encoding with a separate tool, so an error shared by the program's own encoder
// and decoder would still show.
TEST_F(OfflineWorkflow, CastDecodesTheSignedLine) {
  // The numeric fields all have different values, so two of them swapped in the encoding could not
  // go unnoticed.
  nlohmann::json tx{{"from", signer_},    {"to", kDest},      {"value", "1.25"},        {"unit", "ORL"},
                    {"data", "0xc0ffee"}, {"nonce", 42},      {"gasPrice", 1000000007}, {"gas", 90000},
                    {"networkID", 31337}, {"password", kPass}};
  writeTx("c.tx", tx);
  ASSERT_EQ(run({"sign", path("c.tx")}, "", kNoNode).exitCode, 0);
  std::string line = readFile(path("c.tx.sign"));
  // Takes off the final newline, which is not part of the hex that cast expects.
  line.pop_back();
  auto cast = runProcess({npmTool("cast").string(), "decode-transaction", line});
  ASSERT_EQ(cast.exitCode, 0) << cast.err;
  auto j = nlohmann::json::parse(cast.out);
  if (j.is_string()) j = nlohmann::json::parse(j.get<std::string>());  // cast prints the JSON as a string
  // cast gives the numbers as strings; BigInt reads them both as decimal and as hex with 0x.
  auto num = [](const nlohmann::json& v) { return BigInt(v.get<std::string>()); };
  EXPECT_EQ(num(j["nonce"]), 42);
  EXPECT_EQ(num(j["gasPrice"]), 1000000007);
  EXPECT_EQ(num(j["gas"]), 90000);
  EXPECT_EQ(num(j["value"]), BigInt("1250000000000000000"));
  EXPECT_EQ(num(j["chainId"]), 31337);
  EXPECT_EQ(j["input"], "0xc0ffee");
  EXPECT_EQ(eth::parseAddress(j["to"].get<std::string>())->checksum(), eth::parseAddress(kDest)->checksum());
  // The signer is recovered from the signature, so this also proves that the right key signed
  // exactly these fields.
  EXPECT_EQ(eth::parseAddress(j["signer"].get<std::string>())->checksum(), signer_);
}

// Covers input that is no signed transaction, a line the node rejects, and the exact calls made
// before and during a send.
TEST_F(OfflineWorkflow, BroadcastRefusals) {
  std::ofstream(path("empty.sign")) << "";
  auto empty = run({"broadcast", path("empty.sign")});
  EXPECT_EQ(empty.exitCode, 1);
  EXPECT_TRUE(empty.out.starts_with("\nDecodeBytes signTxHex error:  ")) << empty.out;

  writeTx("t.tx", {{"from", signer_}, {"value", "0"}, {"unit", "ORL"}});
  auto notSigned = run({"broadcast", path("t.tx")});
  EXPECT_EQ(notSigned.exitCode, 1);
  EXPECT_TRUE(contains(notSigned.out, "sign it first with `tallyvane sign " + path("t.tx") + "`")) << notSigned.out;

  // Without 0x the line decodes here but the node refuses it as sent.
  const auto nextNonce = *eth::parseQuantity64(node().rpc("eth_getTransactionCount", {signer_, "pending"}));
  writeTx("s.tx", {{"from", signer_},
                   {"to", kDest},
                   {"value", "0"},
                   {"unit", "ORL"},
                   {"gas", 21000},
                   {"nonce", nextNonce},
                   {"networkID", 31337},
                   {"password", kPass}});
  ASSERT_EQ(run({"sign", path("s.tx")}, "", kNoNode).exitCode, 0);
  std::string line = readFile(path("s.tx.sign"));
  line.pop_back();
  // Two blank lines come first and the 0x is cut off. The output starting with the hex shows that
  // leading blank lines are skipped and that the line is passed on without a prefix being added.
  std::ofstream(path("bare.sign")) << "\n\n" << line.substr(2) << "\n";
  auto bare = run({"broadcast", path("bare.sign")});
  EXPECT_EQ(bare.exitCode, 1);
  EXPECT_TRUE(bare.out.starts_with(line.substr(2) + "\nCallContext Error:  ")) << bare.out;

  // The line goes out unchanged as the one parameter of eth_sendRawTransaction, after the node's
  // chain ID was found to be the one the transaction is signed for and the nonce to be the next.
  RewritingProxy proxy(node().httpUrl());
  nlohmann::json sent;
  // Returning nullopt lets a call through to the real node. Only the send is answered here, with
  // an error, so the transaction is captured but does not reach the chain and its nonce stays
  // free.
  proxy.setOverride([&](const nlohmann::json& call) -> std::optional<nlohmann::json> {
    if (call.value("method", "") != "eth_sendRawTransaction") return std::nullopt;
    sent = call;
    return nlohmann::json{{"error", {{"code", -32000}, {"message", "nonce too low"}}}};
  });
  auto refused = run({"broadcast", path("s.tx.sign")}, "", proxy.url());
  EXPECT_EQ(refused.out, line + "\nCallContext Error:  nonce too low\n");
  // The order matters: the program first looks whether the transaction is already known, then
  // checks nonces and chain ID, and sends last. A new check in broadcast changes this list.
  EXPECT_EQ(proxy.methods(), (std::vector<std::string>{"eth_getTransactionReceipt", "eth_getTransactionByHash",
                                                       "eth_getTransactionCount", "eth_getTransactionCount",
                                                       "eth_chainId", "eth_sendRawTransaction"}));
  EXPECT_TRUE(contains(refused.err, "hint: the account has already used this nonce")) << refused.err;
  EXPECT_EQ(sent["params"], nlohmann::json::array({line}));
}

// broadcast shows the receipt over every transport the node is reached by, through the same
// client that sent the transaction: WebSocket, IPC (the socket path), and host:port without a
// scheme (HTTP, as cast takes it).
TEST_F(OfflineWorkflow, BroadcastShowsTheReceiptOverEveryTransport) {
  // An empty path would make the run helper fall back to the HTTP address, and the IPC round would
  // pass without testing IPC.
  ASSERT_FALSE(node().ipcPath().empty());
  const std::string hostPort = node().httpUrl().substr(std::string("http://").size());
  for (const std::string& rpc : {node().wsUrl(), node().ipcPath().string(), hostPort}) {
    SCOPED_TRACE(rpc);
    // Read again in each round, because the transaction of the round before has been mined and has
    // used up its nonce.
    const auto nonce = *eth::parseQuantity64(node().rpc("eth_getTransactionCount", {signer_, "pending"}));
    writeTx("t.tx", {{"from", signer_},
                     {"to", kDest},
                     {"value", "1"},
                     {"unit", "WEI"},
                     {"gas", 21000},
                     {"gasPrice", 2000000000},
                     {"nonce", nonce},
                     {"networkID", 31337},
                     {"password", kPass}});
    ASSERT_EQ(run({"sign", path("t.tx")}, "", kNoNode).exitCode, 0);
    std::string line = readFile(path("t.tx.sign"));
    line.pop_back();
    // A transaction's hash is the Keccak-256 of its signed bytes, so the expected value comes from
    // the file and not from what the program prints.
    const std::string hash = eth::toHex0x(eth::keccak256(*eth::fromHex(eth::strip0x(line))));
    auto sent = run({"broadcast", path("t.tx.sign")}, "", rpc);
    EXPECT_EQ(sent.exitCode, 0) << sent.out << sent.err;
    EXPECT_TRUE(contains(sent.out, line + "\nWaiting for transaction receipt...\n{\n")) << sent.out;
    EXPECT_TRUE(contains(sent.out, "\n    \"transactionHash\": \"" + hash + "\",\n")) << sent.out;
    EXPECT_TRUE(contains(sent.out, "\n    \"status\": \"0x1\",\n")) << sent.out;
    EXPECT_FALSE(contains(sent.out, "protocol")) << sent.out;
  }
}

// Follows one payment from typed answers to a changed balance, first with the fields typed
// offline, then with the node supplying them.
TEST_F(OfflineWorkflow, BuildSignBroadcastExecutesAPayment) {
  // Offline: the nonce typed from what the chain says; online: the node fills it.
  const std::string before = node().balance(kDest);
  auto nonce = node().rpc("eth_getTransactionCount", {signer_, "pending"}).get<std::string>();
  // The node answers in hex and the guide takes decimal: "0x1a" becomes "26".
  const std::string nonceText = std::to_string(std::stoull(nonce, nullptr, 16));
  auto built = run({"build", "--offline", "--out", path("pay.tx")},
                   "\n\n1\n" + kDest + "\nORL\n1\nrent\n" + nonceText + "\n1000000000\n500000\n\n", kNoNode);
  ASSERT_EQ(built.exitCode, 0) << built.out;
  ASSERT_EQ(run({"sign", path("pay.tx")}, kPass + "\n", kNoNode).exitCode, 0);
  auto sent = run({"broadcast", path("pay.tx.sign")});
  ASSERT_EQ(sent.exitCode, 0) << sent.out << sent.err;
  EXPECT_TRUE(contains(sent.out, "\nWaiting for transaction receipt...\n")) << sent.out;
  EXPECT_TRUE(contains(sent.out, "\"status\": \"0x1\"")) << sent.out;
  // The ID comes from the wallet's handling of the submission, so this line shows that the receipt
  // was read as a wallet transaction and not as a plain transfer.
  EXPECT_TRUE(contains(sent.out, "TransferID:  ")) << sent.out;
  const BigInt oneOrl = boost::multiprecision::pow(BigInt(10), 18);
  // Measured as a difference, since other tests in the suite pay the same destination. It is
  // already paid after one broadcast because the wallet needs one confirmation.
  EXPECT_EQ(BigInt(node().balance(kDest)) - BigInt(before), oneOrl);

  // Online: confirmTransaction of an already executed ID fails at the estimate, no file.
  auto refusedOnline = run({"build", "--out", path("bad.tx")}, "\n\n2\n0\n");
  EXPECT_EQ(refusedOnline.exitCode, 1);
  EXPECT_TRUE(contains(refusedOnline.out, "Error:  failed to estimate gas needed: ")) << refusedOnline.out;
  EXPECT_FALSE(fs::exists(path("bad.tx")));

  // The answers end after the message: online the guide does not need nonce, gas price, gas limit
  // or chain ID typed in.
  auto online = run({"build", "--out", path("on.tx")}, "\n\n1\n" + kDest + "\nWEI\n5\n\n");
  ASSERT_EQ(online.exitCode, 0) << online.out;
  // Online as offline the file has its eleven lines with a gas price, which every signer reads,
  // though the node has a base fee.
  const std::string onlineText = readFile(path("on.tx"));
  EXPECT_EQ(std::count(onlineText.begin(), onlineText.end(), '\n'), 11) << onlineText;
  auto j = nlohmann::json::parse(onlineText);
  EXPECT_FALSE(j.contains("type")) << onlineText;
  EXPECT_FALSE(j.contains("maxFeePerGas")) << onlineText;
  EXPECT_TRUE(j["gasPrice"].is_number_unsigned()) << onlineText;
  EXPECT_EQ(j["unit"], "WEI");
  // The 5 wei are in the call data; the value of the outer transaction stays 0.
  EXPECT_EQ(j["value"], "0");
  EXPECT_EQ(j["networkID"], 31337);
  EXPECT_GE(j["gas"].get<std::uint64_t>(), 21000u);
  ASSERT_EQ(run({"sign", path("on.tx")}, kPass + "\n", kNoNode).exitCode, 0);
  auto sent2 = run({"broadcast", path("on.tx.sign")});
  ASSERT_EQ(sent2.exitCode, 0) << sent2.out;
  // The first payment of 10^18 wei plus the 5 wei of this one, both counted from the balance at
  // the start.
  EXPECT_EQ(BigInt(node().balance(kDest)) - BigInt(before), oneOrl + 5);
  // Broadcast returned after the receipt was there, so the newest block holds this transaction.
  // Type 0x0 is the legacy form that goes with a single gas price.
  const std::string minedHash = node().rpc("eth_getBlockByNumber", {"latest", false})["transactions"][0];
  EXPECT_EQ(node().rpc("eth_getTransactionByHash", {minedHash})["type"], "0x0");
}

// Separates two cases that both involve a used nonce: the same transaction sent again, which
// counts as success, and a different one, which is refused.
TEST_F(OfflineWorkflow, BroadcastOfAMinedTransactionReportsItAndSendsNothing) {
  // Read once and shared by both calls of pay. The second transaction must get the nonce the first
  // has used up.
  const auto nonce = *eth::parseQuantity64(node().rpc("eth_getTransactionCount", {signer_, "pending"}));
  auto pay = [&](const std::string& name, const std::string& amountWei) {
    auto data = GetMethodData("submitTransaction", {*eth::parseAddress(kDest), BigInt(amountWei), Bytes{}});
    writeTx(name, {{"from", signer_},
                   {"to", wallet_},
                   {"value", "0"},
                   {"unit", "WEI"},
                   {"data", eth::toHex0x(*data)},
                   {"nonce", nonce},
                   {"gasPrice", 2000000000},
                   {"gas", 500000},
                   {"networkID", 31337},
                   {"password", kPass}});
    EXPECT_EQ(run({"sign", path(name)}, "", kNoNode).exitCode, 0);
  };
  pay("once.tx", "1000");
  auto first = run({"broadcast", path("once.tx.sign")});
  ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
  std::smatch id;
  // Keeps the transfer ID of the first run, because the repeated broadcast and the JSON output
  // must report the same one.
  ASSERT_TRUE(std::regex_search(first.out, id, std::regex("TransferID:  ([0-9]+)\n"))) << first.out;
  const std::string before = node().balance(kDest);

  // Again: the receipt's summary, nothing sent, status 0, and no advice to sign it again.
  RewritingProxy proxy(node().httpUrl());
  auto again = run({"broadcast", path("once.tx.sign")}, "", proxy.url());
  EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
  std::string line = readFile(path("once.tx.sign"));
  line.pop_back();
  const std::string hash = eth::toHex0x(eth::keccak256(*eth::fromHex(line)));
  // The node gives the block number in hex, while the summary prints it in decimal.
  const std::string block = std::to_string(
      *eth::parseQuantity64(node().rpc("eth_getTransactionReceipt", {hash})["blockNumber"]));
  EXPECT_EQ(again.out, line + "\nTransaction " + hash + " is already mined: nothing was sent.\nStatus: success\n" +
                           "Block number: " + block + "\nTransferID:  " + id[1].str() + "\n");
  EXPECT_FALSE(contains(again.out + again.err, "sign it again")) << again.out << again.err;
  // The proxy lists the calls that were made, which proves that nothing was sent; the unchanged
  // balance alone would not, as a node would reject the duplicate anyway.
  for (const auto& m : proxy.methods()) EXPECT_NE(m, "eth_sendRawTransaction");
  EXPECT_EQ(node().balance(kDest), before);

  auto json = run({"broadcast", path("once.tx.sign"), "--json"});
  EXPECT_EQ(json.exitCode, 0) << json.out << json.err;
  auto doc = nlohmann::json::parse(json.out);
  EXPECT_EQ(doc["hash"], hash);
  EXPECT_EQ(doc["sent"], false);
  EXPECT_EQ(doc["outcome"], "mined");
  EXPECT_EQ(doc["transferId"], id[1].str());

  // Another transaction with that nonce can never be mined: that one is refused as a used nonce.
  pay("other.tx", "2000");
  auto other = run({"broadcast", path("other.tx.sign")});
  EXPECT_EQ(other.exitCode, 1);
  EXPECT_TRUE(contains(other.out, "Error: nonce " + std::to_string(nonce) + " is already used: ")) << other.out;
  EXPECT_EQ(node().balance(kDest), before);
}

TEST_F(OfflineWorkflow, UnpaddedCallDataThatCastReadsAsAPaymentIsNotSigned) {
  // The wallet (and cast) read this as paying 5,000 ORL; its message is not padded, so the
  // display cannot show its arguments, and sign refuses it before the passphrase.
  const BigInt amount = boost::multiprecision::pow(BigInt(10), 18) * 5000;
  auto data = GetMethodData("submitTransaction", {*eth::parseAddress(kDest), amount, Bytes{'h', 'i'}});
  ASSERT_TRUE(data);
  // The two bytes "hi" are padded with 30 zeros to a 32-byte word. Cutting those off shortens the
  // data from 164 to 134 bytes but leaves the selector, the arguments and the message intact.
  data->resize(data->size() - 30);
  // First shows that a lenient decoder accepts the shortened data and sees the full amount, 5000 *
  // 10^18. Without this the refusal below might concern data that nobody could read as a payment.
  auto cast = runProcess(
      {npmTool("cast").string(), "calldata-decode", "submitTransaction(address,uint256,bytes)", eth::toHex0x(*data)});
  ASSERT_EQ(cast.exitCode, 0) << cast.err;
  EXPECT_TRUE(contains(cast.out, "5000000000000000000000")) << cast.out;

  writeTx("unpadded.tx", {{"from", signer_},
                          {"to", wallet_},
                          {"value", "0"},
                          {"unit", "WEI"},
                          {"data", eth::toHex0x(*data)},
                          {"nonce", 0},
                          {"gasPrice", 1},
                          {"gas", 500000},
                          {"networkID", 31337}});
  // The right passphrase is piped in, so the refusal cannot come from a failed unlock. The
  // expected ending has no "Unlocking account" line, which shows that the call data is checked
  // before the key is touched.
  auto r = run({"sign", path("unpadded.tx")}, kPass + "\n", kNoNode);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.out.ends_with(
      "The data is as follows:\nfunction submitTransaction(destination address, value uint256, data bytes) "
      "returns(transactionId uint256)\nError: the call data of submitTransaction does not decode exactly: argument 3 "
      "\"data\" (bytes) is 2 bytes long but not padded to a whole 32-byte word: 30 bytes of zero padding are "
      "missing; call data that cannot be shown in full is not signed\n"))
      << r.out;
  EXPECT_FALSE(fs::exists(path("unpadded.tx.sign")));
}

}  // namespace

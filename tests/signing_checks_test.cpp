// What is refused before anything is signed: call data whose arguments cannot all be shown, a
// transaction file with a gas limit below 21000 or a key that sign does not read, and files that
// are too large or not files at all; file names that reach the screen are escaped.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/transaction_file.hpp"
#include "eth/hex.hpp"
#include "eth/keys/keyfile.hpp"
#include "eth/secp256k1.hpp"
#include "support/anvil.hpp"
#include "support/paths.hpp"
#include "wallet/calldata.hpp"
#include "wallet/calldata_display.hpp"

using namespace tallyvane;
using namespace tallyvane::testsupport;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kPass = "correct horse";
const std::string kDest = "0x1111111111111111111111111111111111111111";
const std::string kWallet = "0x2222222222222222222222222222222222222222";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

void writeFile(const fs::path& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

Bytes callOf(std::string_view method, const eth::AbiList& args) {
  auto d = GetMethodData(method, args);
  EXPECT_TRUE(d) << d.error().message();
  return d ? *d : Bytes{};
}

/// 5,000 ORL to kDest with the two-byte message "hi": the payment an owner must see before signing.
Bytes bigPayment() {
  const BigInt orl = boost::multiprecision::pow(BigInt(10), 18);
  return callOf("submitTransaction", {*eth::parseAddress(kDest), BigInt(orl * 5000), Bytes{'h', 'i'}});
}

/// The payment's call data with its 32-byte padding of the message cut off: what the wallet
/// contract still accepts (and cast still decodes as the 5,000 ORL payment).
Bytes unpaddedPayment() {
  Bytes d = bigPayment();
  d.resize(d.size() - 30);
  return d;
}

// ---- the decoding for display ------------------------------------------------------------------

TEST(CallDataShown, WalletCallsThatDoNotDecodeExactlyAreRefusedWithTheirReason) {
  const Bytes good = bigPayment();
  // Byte offsets in `good`: selector 0..3, destination word 4..35, value 36..67, offset 68..99,
  // length 100..131, content 132..133, padding 134..163.
  auto with = [&](std::size_t at, std::uint8_t byte) {
    Bytes d = good;
    d[at] = byte;
    return d;
  };
  auto movedTail = [&] {
    // The message's offset says 128 and one zero word sits before it: the same values, another layout.
    Bytes d = good;
    d[99] = 0x80;
    d.insert(d.begin() + 100, 32, 0);
    return d;
  };
  const Bytes requirement = callOf("changeRequirement", {BigInt(2)});
  Bytes innerLong = requirement;
  innerLong.push_back(0);
  struct Case {
    const char* what;
    Bytes data;
    const char* reason;
  };
  const std::vector<Case> cases{
      {"bytes not padded", unpaddedPayment(),
       "argument 3 \"data\" (bytes) is 2 bytes long but not padded to a whole 32-byte word: 30 bytes of zero padding "
       "are missing"},
      {"bytes cut short", Bytes(good.begin(), good.begin() + 133),
       "argument 3 \"data\" (bytes) is cut short: its length says 2 bytes, and 1 follow"},
      {"length word missing", Bytes(good.begin(), good.begin() + 110),
       "argument 3 \"data\" (bytes) is cut short: the data ends before its length"},
      {"head cut short", Bytes(good.begin(), good.begin() + 60), "the arguments are cut short: 56 bytes"},
      {"a byte after the arguments",
       [&] {
         Bytes d = good;
         d.push_back(0);
         return d;
       }(),
       "1 byte follows the arguments"},
      {"a word after the arguments",
       [&] {
         Bytes d = good;
         d.insert(d.end(), 32, 0);
         return d;
       }(),
       "32 bytes follow the arguments"},
      {"offset out of place", movedTail(),
       "argument 3 \"data\" (bytes) has the offset 128, but its value belongs at 96"},
      {"offset outside the data", with(70, 1),
       "argument 3 \"data\" (bytes) has an offset that points outside the data"},
      {"dirty address padding", with(4, 1),
       "argument 1 \"destination\" (address) has non-zero bytes in the padding before the address"},
      {"dirty bytes padding", with(good.size() - 1, 1),
       "argument 3 \"data\" (bytes) has non-zero bytes in the padding after its 2"},
      {"length beyond the data", with(131, 0x64), "its length says 100 bytes"},
      {"short owner call", Bytes(requirement.begin(), requirement.begin() + 24), "the arguments are cut short"},
      {"an inner wallet call with a byte after it",
       callOf("submitTransaction", {*eth::parseAddress(kWallet), BigInt(0), innerLong}),
       "the call data of submitTransaction carries in its argument \"data\" a call of changeRequirement that does "
       "not decode exactly: 1 byte follows the arguments"},
  };
  for (const Case& c : cases) {
    auto shown = decodeCallForDisplay(c.data);
    ASSERT_FALSE(shown) << c.what;
    EXPECT_TRUE(contains(shown.error().message(), c.reason)) << c.what << ": " << shown.error().message();
    EXPECT_TRUE(shown.error().message().starts_with("the call data of ")) << shown.error().message();

    // sign's check before the passphrase refuses the same data with the same reason.
    Transaction tran;
    ASSERT_TRUE(tran.UnmarshalJSON(R"({"to":")" + kWallet + R"(","value":"0","unit":"WEI","gas":500000,"data":")" +
                                   eth::toHex0x(c.data) + R"(","networkID":31337,"gasPrice":1})"));
    auto checked = checkBeforeSigning(tran);
    ASSERT_FALSE(checked) << c.what;
    EXPECT_TRUE(contains(checked.error().message(), c.reason)) << c.what << ": " << checked.error().message();
  }
}

TEST(CallDataShown, WhatDecodesExactlyOrIsNoWalletCallPasses) {
  const Bytes payment = bigPayment();
  auto shown = decodeCallForDisplay(payment);
  ASSERT_TRUE(shown) << shown.error().message();
  ASSERT_TRUE(shown->has_value());
  EXPECT_EQ((*shown)->method->name, "submitTransaction");
  ASSERT_EQ((*shown)->args.size(), 3u);
  EXPECT_EQ(*(*shown)->args[2].bytes(), (Bytes{'h', 'i'}));

  const Bytes owner = callOf("replaceOwner", {*eth::parseAddress(kDest), *eth::parseAddress(kWallet)});
  const std::vector<Bytes> walletCalls{
      owner,
      callOf("submitTransaction", {*eth::parseAddress(kWallet), BigInt(0), owner}),
      callOf("submitTransaction", {*eth::parseAddress(kDest), BigInt(1), Bytes{}}),
      callOf("submitTransaction", {*eth::parseAddress(kDest), BigInt(1), Bytes(64, 'x')}),
      callOf("confirmTransaction", {BigInt(7)}),
  };
  for (const Bytes& d : walletCalls) {
    auto s = decodeCallForDisplay(d);
    ASSERT_TRUE(s) << eth::toHex0x(d) << ": " << s.error().message();
    EXPECT_TRUE(s->has_value()) << eth::toHex0x(d);
  }
  // Not wallet calls: shown as text or as their digits, never refused for their form.
  for (const Bytes& d :
       {Bytes{}, Bytes{'h', 'i', '!'}, Bytes{'h', 'e', 'l', 'l', 'o'}, Bytes{0xde, 0xad, 0xbe, 0xef, 1}}) {
    auto s = decodeCallForDisplay(d);
    ASSERT_TRUE(s) << eth::toHex0x(d);
    EXPECT_FALSE(s->has_value()) << eth::toHex0x(d);
  }
}

// ---- the programs ------------------------------------------------------------------------------

class SignRefusals : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    keys_ = std::make_unique<TempDir>("tvsignchecks");
    auto key = eth::generateKey();
    ASSERT_TRUE(key);
    auto text = eth::encryptKeyFile(*key, kPass, eth::ScryptParams{1024, 8, 1});
    ASSERT_TRUE(text) << text.error().message();
    writeFile(keys_->path() / "key0.json", *text);
    signer_ = key->address.checksum();
  }
  static void TearDownTestSuite() { keys_.reset(); }

  /// The program with the key store, the wallet and the sender given as flags, and no node.
  ProcessResult run(std::vector<std::string> args, const std::string& input = "") {
    std::vector<std::string> argv{programPath().string(),
                                  "-c",
                                  (dir_.path() / "none.toml").string(),
                                  "-w",
                                  keys_->path().string(),
                                  "-f",
                                  signer_,
                                  "-a",
                                  kWallet,
                                  "-i",
                                  "http://127.0.0.1:1"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProcess(argv, input, 60s);
  }
  std::string path(const std::string& name) const { return (dir_.path() / name).string(); }
  nlohmann::json txOf(const Bytes& data) const {
    return {{"from", signer_}, {"to", kWallet}, {"value", "0"},  {"unit", "ORL"},     {"data", eth::toHex0x(data)},
            {"nonce", 0},      {"gasPrice", 1}, {"gas", 500000}, {"networkID", 31337}};
  }

  TempDir dir_{"tvsignchk"};
  static inline std::unique_ptr<TempDir> keys_;
  static inline std::string signer_;
};

TEST_F(SignRefusals, NothingIsSignedThatTheFileDoesNotSayInFull) {
  struct Case {
    const char* what;
    nlohmann::json tx;
    std::string reason;
  };
  auto with = [&](const nlohmann::json& base, const std::string& key, const nlohmann::json& v) {
    auto j = base;
    j[key] = v;
    return j;
  };
  const nlohmann::json good = txOf(bigPayment());
  const std::vector<Case> cases{
      {"the unpadded payment", txOf(unpaddedPayment()),
       "Error: the call data of submitTransaction does not decode exactly: argument 3 \"data\" (bytes) is 2 bytes "
       "long but not padded to a whole 32-byte word: 30 bytes of zero padding are missing; call data that cannot "
       "be shown in full is not signed\n"},
      {"gas 20999", with(good, "gas", 20999),
       "Error: the gas limit (\"gas\") is 20999, below 21000, the least any transaction takes: no node would take "
       "it\n"},
      {"gas 1", with(good, "gas", 1), "the gas limit (\"gas\") is 1, below 21000"},
      {"no gas",
       [&] {
         auto j = good;
         j.erase("gas");
         return j;
       }(),
       "Error: the transaction file gives no gas limit (\"gas\", at least 21000)\n"},
      {"an access list", with(good, "accessList", nlohmann::json::array({{{"address", kDest}, {"storageKeys", {}}}})),
       "Error: the transaction file has a key that sign does not know: \"accessList\"; what sign cannot read it "
       "cannot sign, so remove it or sign with a tool that takes it\n"},
      {"keys in odd case, one with a control character", with(with(good, "Chain\x1b[2J", 1), "maxFeePerBlobGas", 1),
       "keys that sign does not know: \"Chain\\x1b[2J\", \"maxFeePerBlobGas\";"},
  };
  for (const Case& c : cases) {
    const std::string file = path("t.tx");
    fs::remove(file + ".sign");
    writeFile(file, c.tx.dump(1));
    // The passphrase is there to be typed: nothing may ask for it.
    auto r = run({"sign", file}, kPass + "\n");
    EXPECT_EQ(r.exitCode, 1) << c.what << "\n" << r.out << r.err;
    EXPECT_TRUE(contains(r.out, c.reason)) << c.what << "\n" << r.out;
    EXPECT_TRUE(contains(r.out, "The data is as follows:\n")) << c.what << "\n" << r.out;
    EXPECT_FALSE(contains(r.out + r.err, "Unlocking account")) << c.what << "\n" << r.out << r.err;
    EXPECT_FALSE(fs::exists(file + ".sign")) << c.what;
  }

  // The same payment padded, and a passphrase in the file ("password" is a key sign reads), signs.
  writeFile(path("ok.tx"), with(good, "password", kPass).dump(1));
  auto signedOk = run({"sign", path("ok.tx")});
  EXPECT_EQ(signedOk.exitCode, 0) << signedOk.out << signedOk.err;
  EXPECT_TRUE(contains(signedOk.out, "\tvalue: 5000000000000000000000\n")) << signedOk.out;
  EXPECT_TRUE(fs::exists(path("ok.tx.sign")));
}

TEST_F(SignRefusals, SubmitRefusesDataItCannotShowBeforeThePassphrase) {
  // --data that reads as a wallet call is a call the wallet makes in turn. A command line holds no
  // zero byte, so the requirement is a number of 32 bytes 0x01.
  std::string ones = "0x";
  for (int i = 0; i < 32; ++i) ones += "01";
  Bytes inner = callOf("changeRequirement", {BigInt(ones)});
  inner.push_back(1);
  const std::string data(inner.begin(), inner.end());
  auto r = run({"submit", "1", "-t", kWallet, "--data", data}, kPass + "\n");
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_TRUE(contains(r.out,
                       "Error: --data holds a wallet call that cannot be shown in full: the call data of "
                       "changeRequirement does not decode exactly: 1 byte follows the arguments; nothing was sent\n"))
      << r.out;
  EXPECT_FALSE(contains(r.out + r.err, "Unlocking account")) << r.out << r.err;
}

TEST_F(SignRefusals, FileNamesAreShownWithTheirControlsEscaped) {
  const std::string name = path("pay\x1b[2J\x1b[H.tx");
  const std::string shown = path("pay\\x1b[2J\\x1b[H.tx");
  writeFile(name, txOf(bigPayment()).dump(1));
  auto signedFile = run({"sign", name}, kPass + "\n");
  ASSERT_EQ(signedFile.exitCode, 0) << signedFile.out << signedFile.err;
  EXPECT_TRUE(contains(signedFile.out, "Successfully save signed transacion hex to file " + shown + ".sign\n"))
      << signedFile.out;

  auto missing = run({"sign", name + "x"});
  EXPECT_TRUE(missing.out.starts_with("Error apply infile(" + shown + "x): open " + shown + "x: ")) << missing.out;

  auto built = run({"build", "--offline", "--noguide", "--in", name, "--out", name + ".b"});
  ASSERT_EQ(built.exitCode, 0) << built.out << built.err;
  EXPECT_TRUE(contains(built.out, "Successfully save transaction to file " + shown + ".b\n")) << built.out;

  auto unsignedTx = run({"broadcast", name});
  EXPECT_EQ(unsignedTx.exitCode, 1);
  EXPECT_TRUE(contains(unsignedTx.out, shown +
                                           " holds a transaction that is not signed yet: sign it first with "
                                           "`tallyvane sign " +
                                           shown + "`"))
      << unsignedTx.out;
  for (const auto* r : {&signedFile, &missing, &built, &unsignedTx})
    EXPECT_FALSE(contains(r->out + r->err, "\x1b")) << r->out << r->err;
}

TEST_F(SignRefusals, TooLargeOrSpecialFilesAreRefusedUnread) {
  const std::string big = path("big.tx");
  {
    std::ofstream out(big, std::ios::binary);
    out << txOf(Bytes{}).dump(1);
  }
  fs::resize_file(big, (std::size_t{1} << 20) + 1);  // a sparse tail of zero bytes
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<Case> cases{
      {{"sign", "/dev/zero"}, "Error apply infile(/dev/zero): /dev/zero: not a regular file or a pipe"},
      {{"sign", big}, "Error apply infile(" + big + "): " + big + ": larger than 1048576 bytes\n"},
      {{"sign", dir_.path().string()}, ": is a directory\n"},
      {{"build", "--offline", "--noguide", "--in", "/dev/zero", "--out", path("o.tx")}, "not a regular file or a pipe"},
      {{"broadcast", "/dev/zero"}, "/dev/zero: not a regular file or a pipe"},
  };
  for (const Case& c : cases) {
    auto r = run(c.args);
    EXPECT_EQ(r.exitCode, 1) << c.args[0] << " " << c.args[1];
    EXPECT_TRUE(contains(r.out, c.error)) << r.out;
  }
  EXPECT_FALSE(fs::exists(path("o.tx")));

  // A pipe is read as it comes: the file given on standard input signs.
  auto tx = txOf(bigPayment());
  tx["password"] = kPass;
  auto piped = run({"sign", "/dev/stdin", "--out", path("piped.sign")}, tx.dump());
  EXPECT_EQ(piped.exitCode, 0) << piped.out << piped.err;
  EXPECT_TRUE(fs::exists(path("piped.sign")));
  // A signed transaction after a megabyte of empty lines is past what broadcast reads.
  writeFile(path("late.sign"), std::string((std::size_t{1} << 20) + 1, '\n') + "0x00\n");
  auto late = run({"broadcast", path("late.sign")});
  EXPECT_EQ(late.exitCode, 1);
  EXPECT_TRUE(contains(late.out, "larger than 1048576 bytes")) << late.out;
}

}  // namespace

// The transaction file: its written form, reading and merging, and the file routines.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/amounts.hpp"
#include "app/faucet.hpp"
#include "app/hints.hpp"
#include "app/node.hpp"
#include "app/receipt_display.hpp"
#include "app/record.hpp"
#include "app/signer.hpp"
#include "app/transaction_file.hpp"
#include "app/vocabulary.hpp"
#include "commands/registry.hpp"
#include "eth/hex.hpp"
#include "support/paths.hpp"
#include "term/print.hpp"

using namespace tallyvane;
using tallyvane::testsupport::TempDir;

namespace {

// Must stay in checksummed mixed case: MergeRules compares it with the output of checksum(), while
// the written file is expected to hold the same address in lower case.
const std::string kFrom = "0x90F8bf6A479f320ead074411a4B0e7944Ea8c9C1";
const std::string kWallet = "0xfFCF8fdEE72aC11Ab72f8ef6dC1b5cFb9B5e7AC9";

using testsupport::readFile;

// Binary mode keeps "\r\n" and missing final newlines exactly as the cases spell them. The
// temporary stream is closed at the end of the statement, so the text is on disk before the caller
// reads it.
void writeFile(const std::filesystem::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Builds the starting transaction through the record, which turns address into From and
// contractAddress into To, and returns a copy that outlives the record. EXPECT is used because
// ASSERT returns without a value and so cannot stand in a function that returns one.
Transaction defaults() {
  auto cli = NewCLIRecord();
  cli->contractAddress = kWallet;
  cli->address = kFrom;
  EXPECT_TRUE(cli->applyTranDefault());
  return *cli->tran;
}

}  // namespace

TEST(TransactionFile, DefaultsAreWrittenAsElevenLinesInKeyOrder) {
  TempDir dir("tvfile");
  auto cli = NewCLIRecord();
  cli->contractAddress = kWallet;
  cli->address = kFrom;
  ASSERT_TRUE(cli->applyTranDefault());
  // Set so that the exact comparison below also proves that a password held in memory is not
  // written to the file.
  cli->tran->Password = "secret passphrase";
  const auto path = (dir.path() / "a.tx").string();
  ASSERT_TRUE(cli->saveTranToFile(path));
  // Nine keys plus the two braces make the eleven lines. The two numbers that may be absent,
  // gasPrice and networkID, are written bare, without quotes, and the file ends with a newline.
  EXPECT_EQ(readFile(path),
            "{\n"
            " \"from\": \"0x90f8bf6a479f320ead074411a4b0e7944ea8c9c1\",\n"
            " \"to\": \"0xffcf8fdee72ac11ab72f8ef6dc1b5cfb9b5e7ac9\",\n"
            " \"value\": \"0\",\n"
            " \"unit\": \"ORL\",\n"
            " \"data\": \"0x\",\n"
            " \"nonce\": 0,\n"
            " \"gasPrice\": 1,\n"
            " \"gas\": 0,\n"
            " \"networkID\": 31337\n"
            "}\n");
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // umask can only be read by setting it, so it is set to 0 and put back at once. With a mask of
  // 022 the file must have mode 0666 & ~022 = 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
  // Only the target is left in the directory: no temporary file stays behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);

  // The compact form has no spaces or line breaks. Unset gasPrice and networkID appear as null
  // instead of being left out, and the byte 0x01 keeps its leading zero.
  Transaction compact = *cli->tran;
  compact.GasPrice.reset();
  compact.NetworkID.reset();
  compact.Data = {0xAB, 0x01};
  EXPECT_EQ(
      *compact.MarshalJSON(false),
      "{\"from\":\"0x90f8bf6a479f320ead074411a4b0e7944ea8c9c1\",\"to\":\"0xffcf8fdee72ac11ab72f8ef6dc1b5cfb9b5e7ac9\","
      "\"value\":\"0\",\"unit\":\"ORL\",\"data\":\"0xab01\",\"nonce\":0,\"gasPrice\":null,\"gas\":0,\"networkID\":"
      "null}");
}

TEST(TransactionFile, UnitRoundTripsAndBigNumbersStayExact) {
  struct Case {
    std::string unit, text;
  };
  // 15 * 10^17 is 1.5 * 10^18 WEI, computed in integers so that nothing is rounded. It must read
  // "1.5" in ORL and the full integer in WEI.
  const BigInt onePointFive = BigInt(15) * boost::multiprecision::pow(BigInt(10), 17);
  for (const Case& c : {Case{"ORL", "1.5"}, Case{"WEI", "1500000000000000000"}}) {
    Transaction t = defaults();
    t.Value = onePointFive;
    t.Unit = c.unit;
    // Thirty digits fit neither 64 bits nor a double, so passing through either would change them.
    // The networkID below is likewise above 2^64 - 1.
    t.GasPrice = BigInt("123456789012345678901234567890");
    t.NetworkID = BigInt("99999999999999999999");
    auto json = t.MarshalJSON(true);
    ASSERT_TRUE(json);
    EXPECT_NE(json->find("\"value\": \"" + c.text + "\""), std::string::npos) << *json;
    EXPECT_NE(json->find("\"gasPrice\": 123456789012345678901234567890,"), std::string::npos) << *json;
    // Starts without the defaults, so the values compared below have to come from the text.
    Transaction back;
    ASSERT_TRUE(back.UnmarshalJSON(*json));
    EXPECT_EQ(back.Value, onePointFive);
    EXPECT_EQ(back.Unit, c.unit);
    EXPECT_EQ(back.GasPrice, t.GasPrice);
    EXPECT_EQ(back.NetworkID, t.NetworkID);
    EXPECT_EQ(back.From, t.From);
    EXPECT_EQ(back.To, t.To);
  }
}

// One transaction takes three texts in turn, each merged onto what the one before left, so the
// order of the blocks matters.
TEST(TransactionFile, MergeRules) {
  Transaction t = defaults();
  t.GasLimit = 50000;
  t.Data = {1, 2, 3};
  t.Nonce = 9;
  // Missing from clears From; missing data, to, gasPrice and networkID keep what was there; gas
  // below 21000 keeps the gas limit; keys in any letter case; unknown keys ignored.
  ASSERT_TRUE(t.UnmarshalJSON(R"({"VALUE":"2","Unit":"WEI","gas":20999,"networkID":null,"gasPrice":null,"x":[1,{}]})"));
  EXPECT_TRUE(t.From.isZero());
  EXPECT_EQ(eth::toHex0x(t.To.bytes), "0xffcf8fdee72ac11ab72f8ef6dc1b5cfb9b5e7ac9");
  EXPECT_EQ(t.Data, (Bytes{1, 2, 3}));
  EXPECT_EQ(t.Value, BigInt(2));
  // Unlike data and gas, a missing nonce is not kept: the 9 set above becomes 0.
  EXPECT_EQ(t.Nonce, 0u);
  EXPECT_EQ(t.GasLimit, 50000u);
  EXPECT_EQ(t.GasPrice, BigInt(1));
  EXPECT_EQ(t.NetworkID, BigInt(31337));

  ASSERT_TRUE(t.UnmarshalJSON(R"({"from":")" + kFrom +
                              R"(","value":"1","unit":"ORL","data":"0x","gas":21000,"nonce":7,"password":"pw"})"));
  EXPECT_EQ(t.From.checksum(), kFrom);
  // Data given as "0x" empties the field, whereas leaving the key out kept the three bytes above.
  EXPECT_TRUE(t.Data.empty());
  // 21000 is the lowest gas taken from a file; 20999 in the first text left 50000 in place.
  EXPECT_EQ(t.GasLimit, 21000u);
  EXPECT_EQ(t.Nonce, 7u);
  EXPECT_EQ(t.Password, "pw");
  EXPECT_EQ(t.MarshalJSON(true)->find("password"), std::string::npos);
  // An empty password keeps the one held.
  ASSERT_TRUE(t.UnmarshalJSON(R"({"value":"1","unit":"ORL","password":""})"));
  EXPECT_EQ(t.Password, "pw");
}

TEST(TransactionFile, RefusedFiles) {
  struct Case {
    std::string json, error;  // error empty: any decoding error
  };
  // The first five are well-formed JSON whose unit or amount is refused with a fixed message:
  // 1.0000000000000000001, for one, has more decimals than the 18 of ORL. The others fail in
  // decoding, among them a nonce of 2^64, one above the largest 64-bit value.
  const std::vector<Case> cases{
      {R"({"value":"1"})", "Illegal Unit"},
      {R"({"value":"1","unit":""})", "Illegal Unit"},
      {R"({"unit":"ORL"})", "Big SetString Error"},
      {R"({"value":"1.0000000000000000001","unit":"ORL"})", "Illegal Amount"},
      {R"({"value":"0.5","unit":"WEI"})", "Big SetString Error"},
      {R"({"value":"1","unit":"ORL","from":"0x12"})", ""},
      {R"({"value":"1","unit":"ORL","from":"90f8bf6a479f320ead074411a4b0e7944ea8c9c1"})", ""},
      {R"({"value":"1","unit":"ORL","data":"0x123"})", ""},
      {R"({"value":"1","unit":"ORL","data":"12"})", ""},
      {R"({"value":1,"unit":"ORL"})", ""},
      {R"({"value":"1","unit":"ORL","nonce":"1"})", ""},
      {R"({"value":"1","unit":"ORL","nonce":-1})", ""},
      {R"({"value":"1","unit":"ORL","gas":1.5})", ""},
      {R"({"value":"1","unit":"ORL","gasPrice":1e9})", ""},
      {R"({"value":"1","unit":"ORL","nonce":18446744073709551616})", ""},
      {R"([1,2])", ""},
      {R"({"value":"1","unit":"ORL"} x)", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    Transaction t = defaults();
    const Transaction before = t;
    auto st = t.UnmarshalJSON(c.json);
    ASSERT_FALSE(st) << c.json;
    // Only decoding errors are checked for leaving the transaction as it was. After a named error
    // the test makes no claim about its fields.
    if (!c.error.empty()) {
      EXPECT_EQ(st.error().message(), c.error) << c.json;
    } else {
      EXPECT_EQ(t.From, before.From) << c.json;  // a decoding error changes nothing
      EXPECT_EQ(t.Unit, before.Unit) << c.json;
    }
  }
}

TEST(TransactionFile, ApplyTxFileNeedsARecordAndReportsReadErrors) {
  TempDir dir("tvfile");
  auto cli = NewCLIRecord();
  // No transaction has been set and a.tx does not exist either; the expected error shows that the
  // record is checked before the file.
  auto none = cli->applyTxFile((dir.path() / "a.tx").string());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), errCliTranNil);
  ASSERT_TRUE(cli->applyTranDefault());
  EXPECT_FALSE(cli->applyTxFile((dir.path() / "missing.tx").string()));
}

TEST(TransactionFile, SaveReplacesContentAndReadLineFindsTheFirstNonEmptyLine) {
  TempDir dir("tvfile");
  const auto path = (dir.path() / "s.txt").string();
  // Longer than the text saved next, so any old bytes left behind would show in the comparison.
  writeFile(path, std::string(5000, 'x'));
  ASSERT_TRUE(saveStringToFile("0xabc", path));
  EXPECT_EQ(readFile(path), "0xabc\n");
  // The parent directory "no" does not exist, and saving fails instead of creating it.
  EXPECT_FALSE(saveStringToFile("x", (dir.path() / "no" / "such.txt").string()));

  struct Case {
    std::string content, line;
  };
  // Lines holding only a line ending are skipped and the "\r" is dropped, but blanks are kept. A
  // file with no such line gives an empty string, not an error.
  for (const Case& c :
       {Case{"\n\r\n0xdead\r\nnext\n", "0xdead"}, Case{"", ""}, Case{"\n\n", ""},
        Case{"  blank kept ", "  blank kept "}, Case{std::string(65535, 'a'), std::string(65535, 'a')}}) {
    writeFile(path, c.content);
    auto line = readLineFromFile(path);
    ASSERT_TRUE(line) << line.error().message();
    EXPECT_EQ(*line, c.line);
  }
  // One character more than the 65535 accepted above, and the read fails instead of returning a
  // shortened line.
  std::string tooLong(65536, 'a');
  tooLong.push_back('\n');
  writeFile(path, tooLong);
  EXPECT_FALSE(readLineFromFile(path));
  EXPECT_FALSE(readLineFromFile((dir.path() / "missing").string()));
}

// Strict input: every number read in base 10 by one reader, typed addresses held to their
// checksum, words a command would not read refused, URL schemes in any case, transaction files
// that cannot be read two ways. Unit tables first, then the commands on a local anvil chain.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <regex>

#include "app/amounts.hpp"
#include "app/command_support.hpp"
#include "app/hints.hpp"
#include "app/node.hpp"
#include "app/record.hpp"
#include "app/signer.hpp"
#include "app/transaction_file.hpp"
#include "app/vocabulary.hpp"
#include "app/wallet_actions.hpp"
#include "base/decimal.hpp"
#include "bind/bind.hpp"
#include "eth/abi/abi.hpp"
#include "eth/address.hpp"
#include "eth/hex.hpp"
#include "eth/rpc/client.hpp"
#include "eth/rpc/http.hpp"
#include "support/anvil.hpp"
#include "support/cli_fixture.hpp"
#include "support/fake_node.hpp"
#include "support/paths.hpp"
#include "term/print.hpp"
#include "wallet/calldata.hpp"

namespace tallyvane {
namespace {

namespace fs = std::filesystem;
using testsupport::CliOutcome;
using testsupport::TempDir;

const BigInt kMax256 = (BigInt(1) << 256) - 1;
const std::string kOverMax256 = BigInt(kMax256 + 1).str();
const BigInt kOneOrl = boost::multiprecision::pow(BigInt(10), 18);

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// ---- the reader ----------------------------------------------------------------------------------

TEST(DecimalReader, BaseTenOnlyDigitsAndCapped) {
  struct Case {
    std::string text;
    std::optional<BigInt> unsignedValue;  // ParseDecimal
    std::optional<BigInt> signedValue;    // ParseSignedDecimal
  };
  const std::vector<Case> cases{
      {"0", 0, 0},
      {"010", 10, 10},  // never octal
      {"009", 9, 9},
      {"0x10", {}, {}},
      {"+3", {}, 3},
      {"-1", {}, -1},
      {"-0", {}, 0},
      {"", {}, {}},
      {"-", {}, {}},
      {"+-1", {}, {}},
      {" 1", {}, {}},
      {"1 ", {}, {}},
      {"1.5", {}, {}},
      {"1e3", {}, {}},
      {"١", {}, {}},  // a digit of another script
      {kMax256.str(), kMax256, kMax256},
      {"0" + kMax256.str(), {}, {}},  // 79 characters: over the cap, leading zero or not
      {std::string(78, '9'), BigInt(std::string(78, '9')), BigInt(std::string(78, '9'))},
  };
  for (const auto& c : cases) {
    auto u = ParseDecimal(c.text);
    EXPECT_EQ(u.has_value(), c.unsignedValue.has_value()) << c.text;
    if (u && c.unsignedValue) {
      EXPECT_EQ(*u, *c.unsignedValue) << c.text;
    }
    auto s = ParseSignedDecimal(c.text);
    EXPECT_EQ(s.has_value(), c.signedValue.has_value()) << c.text;
    if (s && c.signedValue) {
      EXPECT_EQ(*s, *c.signedValue) << c.text;
    }
  }
  // A million digits are refused by their length, unread, with a message that says so.
  auto huge = ParseDecimal(std::string(1'000'000, '7'));
  ASSERT_FALSE(huge);
  EXPECT_TRUE(contains(huge.error().message(), "more than 78 digits")) << huge.error().message();

  // The 64-bit readers at their bounds.
  EXPECT_EQ(ParseDecimalU64("018446744073709551615").value_or(0), 0u);  // 21 characters
  EXPECT_EQ(ParseDecimalU64("18446744073709551615").value_or(0), 18446744073709551615u);
  EXPECT_FALSE(ParseDecimalU64("18446744073709551616"));
  EXPECT_EQ(ParseDecimalI64("-9223372036854775808").value_or(0), std::numeric_limits<std::int64_t>::min());
  EXPECT_FALSE(ParseDecimalI64("9223372036854775808"));
  EXPECT_EQ(ParseDecimalI64("+010").value_or(0), 10);
}

// Every reader of a number in the program, on the same texts: leading zeros mean nothing, a
// number longer than its field can hold is refused.
TEST(DecimalReader, EveryPlaceThatReadsANumber) {
  // Amounts.
  EXPECT_EQ(getAmountWei("010", "WEI").value_or(0), 10);
  EXPECT_EQ(getAmountWei("010", "ORL").value_or(0), 10 * kOneOrl);
  EXPECT_EQ(getAmountWei("010.5", "ORL").value_or(0), 105 * kOneOrl / 10);
  EXPECT_EQ(getAmountWei(kMax256.str(), "WEI").value_or(0), kMax256);
  EXPECT_EQ(getAmountWei(std::string(60, '9'), "ORL").value_or(0), BigInt(std::string(60, '9')) * kOneOrl);
  for (const auto& [text, unit] :
       std::vector<std::pair<std::string, std::string>>{{std::string(79, '1'), "WEI"},
                                                        {std::string(61, '1'), "ORL"},
                                                        {std::string(61, '1') + ".5", "ORL"},
                                                        {std::string(1'000'000, '1'), "WEI"},
                                                        {std::string(1'000'000, '1') + ".5", "ORL"},
                                                        {"+1", "WEI"},
                                                        {"-1", "ORL"}}) {
    auto v = getAmountWei(text, unit);
    ASSERT_FALSE(v) << text.substr(0, 80) << " " << unit;
    EXPECT_EQ(v.error(), errBigSetString) << text.substr(0, 80);
  }

  // Wallet transaction IDs (info, confirm, revoke, execute).
  EXPECT_EQ(parseTransactionID("010").value_or(0), 10);
  EXPECT_EQ(parseTransactionID("009").value_or(0), 9);
  EXPECT_EQ(parseTransactionID(kMax256.str()).value_or(0), kMax256);
  for (const std::string& bad :
       std::vector<std::string>{"", "+1", "-1", "0x1", "1.0", kOverMax256, std::string(1'000'000, '1')})
    EXPECT_FALSE(parseTransactionID(bad)) << bad.substr(0, 80);

  // Values typed for a wallet method's integer argument.
  auto uint256 = eth::AbiType::parse("uint256");
  ASSERT_TRUE(uint256);
  for (const auto& [text, want] : std::vector<std::pair<std::string, std::optional<BigInt>>>{
           {"010", BigInt(10)}, {"0x10", BigInt(16)}, {"009", BigInt(9)}, {"1.0", {}}, {std::string(81, '1'), {}}}) {
    auto v = eth::parseAbiValue(*uint256, text);
    EXPECT_EQ(v.has_value(), want.has_value()) << text;
    if (v && want) {
      EXPECT_EQ(std::get<BigInt>(v->value), *want) << text;
    }
  }

  // Integer flags (deploy -r, account new -n, list --fromindex...).
  struct FlagCase {
    std::string text;
    std::optional<std::int64_t> value;
  };
  for (const auto& fc : std::vector<FlagCase>{{"010", 10},
                                              {"+7", 7},
                                              {"-010", -10},
                                              {"0x10", {}},
                                              {"1.0", {}},
                                              {"9223372036854775808", {}},
                                              {std::string(1'000'000, '1'), {}}}) {
    Command root;
    root.Use = "t";
    root.Flags().Int("n", 'n', 0, "a number");
    std::int64_t seen = -1;
    root.Run = [&seen](Command& c, const Args&) { seen = c.GetInt("n"); };
    testsupport::FdCapture err(STDERR_FILENO);
    const int status = root.Execute({"-n", fc.text}, std::cout, std::cerr);
    if (fc.value) {
      EXPECT_EQ(status, 0) << fc.text;
      EXPECT_EQ(seen, *fc.value) << fc.text;
    } else {
      EXPECT_EQ(status, 1) << fc.text.substr(0, 80);
    }
  }

  // A node's network ID: decimal whatever its leading zeros, a quantity when it says 0x.
  for (const auto& [answer, want] :
       std::vector<std::pair<std::string, std::optional<U256>>>{{"010", U256(10)},
                                                                {"31337", U256(31337)},
                                                                {"0x10", U256(16)},
                                                                {"+1", {}},
                                                                {"1 ", {}},
                                                                {"", {}},
                                                                {std::string(100, '1'), {}}}) {
    testsupport::FakeNode fake;
    fake.setResponder([answer](const nlohmann::json&) { return nlohmann::json(answer); });
    auto client = eth::RpcClient::dial(fake.url());
    ASSERT_TRUE(client);
    auto id = (*client)->networkId(eth::Context());
    EXPECT_EQ(id.has_value(), want.has_value()) << answer;
    if (id && want) {
      EXPECT_EQ(*id, *want) << answer;
    }
  }
}

// ---- addresses -----------------------------------------------------------------------------------

TEST(TypedAddress, MixedCaseMustBeItsChecksum) {
  const std::string checksummed = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";  // the EIP-55 example
  std::string typo = checksummed;
  typo[3] = 'A';  // one letter in the other case
  const std::string lower = "0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed";
  const std::string upper = "0x5AAEB6053F3E94C9B9A09F33669435E7EF1BEAED";
  for (const auto& [text, valid] :
       std::vector<std::pair<std::string, bool>>{{checksummed, true},
                                                 {lower, true},
                                                 {upper, true},
                                                 {"0X" + upper.substr(2), true},
                                                 {lower.substr(2), true},
                                                 {typo, false},
                                                 {typo.substr(2), false},
                                                 {"0x52908400098527886E0F7030069857D2E4169EE7", true},
                                                 {"0x52908400098527886e0F7030069857D2E4169EE7", false}}) {
    EXPECT_EQ(eth::isHexAddress(text), valid) << text;
    EXPECT_EQ(eth::hasWrongChecksum(text), !valid) << text;
    EXPECT_EQ(eth::parseAddress(text).has_value(), valid) << text;
  }
  EXPECT_EQ(eth::parseAddress(upper)->checksum(), checksummed);
}

TEST(UrlScheme, AnyLetterCase) {
  EXPECT_EQ(eth::lowerScheme("HTTP://Host:1/Path"), "http://Host:1/Path");
  EXPECT_EQ(eth::lowerScheme("Ws://h"), "ws://h");
  EXPECT_EQ(eth::lowerScheme("/tmp/Node.ipc"), "/tmp/Node.ipc");
  testsupport::FakeNode fake;
  fake.setResponder([](const nlohmann::json&) { return nlohmann::json("7"); });
  std::string url = fake.url();
  ASSERT_TRUE(url.starts_with("http://"));
  for (const std::string scheme : {"HTTP", "Http", "hTtP"}) {
    auto client = eth::RpcClient::dial(scheme + url.substr(4));
    ASSERT_TRUE(client) << scheme << ": " << client.error().message();
    auto id = (*client)->networkId(eth::Context());
    ASSERT_TRUE(id) << scheme << ": " << id.error().message();
    EXPECT_EQ(*id, 7);
  }
  EXPECT_TRUE(eth::httpGet("HTTPS://127.0.0.1:1/").error().message().find("unsupported protocol") == std::string::npos);
}

// ---- transaction files ---------------------------------------------------------------------------

TEST(TransactionFileStrict, RefusedBeforeAnyPassphrase) {
  const std::string from = "0x1111111111111111111111111111111111111111";
  const std::string to = "0x2222222222222222222222222222222222222222";
  const nlohmann::json base{{"from", from}, {"to", to},     {"value", "1"},  {"unit", "WEI"},
                            {"nonce", 0},   {"gas", 21000}, {"gasPrice", 1}, {"networkID", 31337}};
  auto with = [&](const std::string& key, const nlohmann::json& v) {
    auto j = base;
    if (v.is_discarded())
      j.erase(key);
    else
      j[key] = v;
    return j.dump();
  };
  const nlohmann::json drop = nlohmann::json(nlohmann::json::value_t::discarded);
  struct Case {
    std::string text;
    std::string error;  // part of the error: of reading the file, or else of checking it before signing
  };
  const std::string& big = kOverMax256;
  const std::vector<Case> cases{
      {with("to", drop), "names no destination"},
      {with("to", nullptr), "names no destination"},
      {with("to", "0x0000000000000000000000000000000000000000"), "zero address"},
      {R"({"from":")" + from + R"(","to":")" + to + R"(","TO":")" + from + R"(","value":"1","unit":"WEI"})",
       "duplicate key \"to\""},
      {R"({"to":")" + to + R"(","to":")" + to + R"(","value":"1","unit":"WEI"})", "duplicate key \"to\""},
      {R"({"to":")" + to + R"(","Value":"1","value":"2","unit":"WEI"})", "duplicate key \"value\""},
      {base.dump(), ""},  // the base reads and passes
      {R"({"to":")" + to + R"(","value":"1","unit":"WEI","gasPrice":)" + big + "}", "\"gasprice\" out of range"},
      {R"({"to":")" + to + R"(","value":"1","unit":"WEI","gasPrice":-1})", "\"gasprice\" out of range"},
      {R"({"to":")" + to + R"(","value":"1","unit":"WEI","networkID":0})", "\"networkid\" out of range"},
      {R"({"to":")" + to + R"(","value":"1","unit":"WEI","networkID":)" + big + "}", "\"networkid\" out of range"},
      {R"({"to":")" + to + R"(","value":"1","unit":"WEI","nonce":18446744073709551616})", "\"nonce\" out of range"},
      {R"({"to":")" + to + R"(","value":"1","unit":"WEI","gas":-1})", "\"gas\" out of range"},
      {R"({"to":")" + to + R"(","value":"1","unit":"WEI","gas":)" + std::string(300, '9') + "}",
       "\"gas\" out of range"},
      {R"({"to":")" + to + R"(","value":"1","unit":"WEI","gas":1)" + std::string(400, '0') + "}",
       "json: number out of range at byte"},
      {with("value", big), "\"value\" out of range"},
      {with("value", std::string(1'000'000, '9')), "Big SetString Error"},
      {with("to", "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAeD"), "EIP-55 checksum"},
      {with("to", "0x5AAEB6053F3E94C9B9A09F33669435E7EF1BEAED"), ""},
  };
  for (const auto& c : cases) {
    Transaction tran;
    tran.NetworkID = 31337;
    auto st = tran.UnmarshalJSON(c.text);
    if (st) st = checkBeforeSigning(tran);
    if (c.error.empty()) {
      EXPECT_TRUE(st) << c.text.substr(0, 200) << ": " << st.error().message();
    } else {
      ASSERT_FALSE(st) << c.text.substr(0, 200);
      EXPECT_TRUE(contains(st.error().message(), c.error)) << c.text.substr(0, 200) << ": " << st.error().message();
      EXPECT_LT(st.error().message().size(), 200u) << "the message quotes the input";
    }
  }
}

TEST(TransactionFileStrict, DataBeyondWhatBroadcastReads) {
  // The largest data that still signs into a line broadcast reads, and one byte more.
  Transaction tran;
  tran.To = *eth::parseAddress("0x2222222222222222222222222222222222222222");
  tran.ToGiven = true;
  tran.Value = BigInt(1);
  tran.GasPrice = kMax256;
  tran.GasLimit = std::numeric_limits<std::uint64_t>::max();
  tran.Nonce = std::numeric_limits<std::uint64_t>::max();
  tran.NetworkID = BigInt(31337);
  std::size_t fits = 0;
  for (std::size_t n = kMaxSignedTxBytes; n > kMaxSignedTxBytes - 400; --n) {
    tran.Data.assign(n, 0xff);
    if (checkBeforeSigning(tran)) {
      fits = n;
      break;
    }
  }
  ASSERT_GT(fits, 0u);
  tran.Data.assign(fits + 1, 0xff);
  auto refused = checkBeforeSigning(tran);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(contains(refused.error().message(), "that broadcast reads")) << refused.error().message();

  // What passes signs into a line that broadcast's reader takes.
  tran.Data.assign(fits, 0xff);
  auto key = eth::PrivateKey::fromHex("0x" + std::string(63, '0') + "1");
  ASSERT_TRUE(key);
  auto tx = unsignedTxOf(tran);
  ASSERT_TRUE(tx);
  auto signedTx = eth::signTx(*tx, *key, eth::ChainId(U256(31337)));
  ASSERT_TRUE(signedTx);
  TempDir dir("tvstrictline");
  const std::string path = (dir.path() / "t.sign").string();
  ASSERT_TRUE(saveStringToFile(eth::toHex0x(signedTx->encode()), path));
  auto line = readLineFromFile(path);
  ASSERT_TRUE(line) << line.error().message();
  EXPECT_EQ(*line, eth::toHex0x(signedTx->encode()));
}

// ---- the command line, no node needed -------------------------------------------------------------

TEST(CommandWords, UnknownSubcommandsNamed) {
  for (const char* group : {"account", "owner", "update"}) {
    auto o = testsupport::runFresh({group, "foo"});
    EXPECT_EQ(o.status, 1) << group;
    EXPECT_EQ(o.out, "") << group;
    EXPECT_TRUE(o.err.starts_with("Error: unknown command \"foo\" for \"Tallyvane " + std::string(group) + "\"\n"))
        << group << ": " << o.err;
  }
}

TEST(CommandWords, ExtraWordsRefusedWhereTheCommandActs) {
  TempDir dir("tvstrictwords");
  const std::string cfg = (dir.path() / "none.toml").string();
  const std::string a = "0x1111111111111111111111111111111111111111";
  // Nothing in these lines may reach a node, a key store or a file: the parser stops them.
  const std::vector<std::pair<std::vector<std::string>, std::string>> lines{
      {{"pay", "1", "WEI", "-t", a}, "WEI"},
      {{"submit", "1", "-t", a, "ORL"}, "ORL"},
      {{"confirm", "1", "2"}, "2"},
      {{"revoke", "1", "x"}, "x"},
      {{"execute", "1", "x"}, "x"},
      {{"owner", "add", a, a}, a},
      {{"owner", "remove", a, "x"}, "x"},
      {{"owner", "replace", a, a, a}, a},
      {{"update", "dailylimit", "1", "WEI"}, "WEI"},
      {{"update", "required", "2", "x"}, "x"},
      {{"deploy", "-o", a, "-r", "1", "x"}, "x"},
      {{"build", "x", "--out", (dir.path() / "b.tx").string()}, "x"},
      {{"sign", (dir.path() / "t.tx").string(), "x"}, "x"},
      {{"broadcast", (dir.path() / "t.sign").string(), "x"}, "x"},
      {{"account", "new", "x"}, "x"},
      {{"init", "x"}, "x"},
  };
  for (const auto& [line, extra] : lines) {
    std::vector<std::string> args{"-c", cfg, "-w", (dir.path() / "keys").string(), "-i", "http://127.0.0.1:1", "-f", a};
    args.insert(args.end(), line.begin(), line.end());
    auto o = testsupport::runFresh(args, "pw", std::string());
    std::string text;
    for (const auto& w : line) text += w + " ";
    EXPECT_EQ(o.status, 1) << text;
    EXPECT_EQ(o.out, "") << text;
    EXPECT_TRUE(o.err.starts_with("Error: accepts at most ")) << text << ": " << o.err;
    EXPECT_TRUE(contains(o.err, "extra: \"" + extra + "\"")) << text << ": " << o.err;
  }
  EXPECT_TRUE(fs::is_empty(dir.path())) << "a refused command line wrote a file";
  // The unit hint where the word was probably meant for -u.
  auto pay = testsupport::runFresh({"-c", cfg, "pay", "1", "WEI", "-t", a});
  EXPECT_TRUE(contains(pay.err, "extra: \"WEI\"")) << pay.err;
  EXPECT_TRUE(contains(pay.err, "Hint: a unit is given with -u")) << pay.err;
}

TEST(CommandWords, FlagGivenTwiceWithDifferentValuesRefusedWhereTheCommandActs) {
  TempDir dir("tvstrictrepeat");
  const std::string cfg = (dir.path() / "none.toml").string();
  const std::string a = "0x1111111111111111111111111111111111111111";
  const std::string b = "0x2222222222222222222222222222222222222222";
  const std::string out1 = (dir.path() / "1.tx").string();
  const std::string out2 = (dir.path() / "2.tx").string();
  struct Case {
    std::vector<std::string> line;
    std::string flag;  // named in the refusal
  };
  // Nothing in these lines may reach a node, a key store or a file: the parser stops them.
  const std::vector<Case> cases{
      {{"pay", "1", "-t", a, "-t", b}, "-t, --to"},
      {{"pay", "1", "-u", "ORL", "-t", a, "-u", "WEI"}, "-u, --unit"},
      {{"pay", "1", "-t", a, "--data", "x", "--data", "y"}, "--data"},
      {{"pay", "1", "-t", a, "-f", b}, "-f, --from"},
      {{"pay", "1", "-t", a, "--gas-price", "1gwei", "--gas-price", "2gwei"}, "--gas-price"},
      {{"-a", a, "confirm", "1", "-a", b}, "-a, --contractAddress"},
      {{"update", "dailylimit", "1", "-u", "ORL", "-u", "WEI"}, "-u, --unit"},
      {{"update", "required", "2", "--password-file", "p", "--password-file", "q"}, "--password-file"},
      {{"owner", "add", a, "--timeout", "10s", "--timeout", "20s"}, "--timeout"},
      {{"deploy", "-o", a, "-r", "1", "-r", "2"}, "-r, --required"},
      {{"build", "--out", out1, "--out", out2}, "--out"},
      {{"sign", out1, "--out", out1, "--out", out2}, "--out"},
      {{"broadcast", out1, "-i", "http://127.0.0.1:2"}, "-i, --rpcURL"},
      {{"account", "new", "-n", "1", "-n", "2"}, "-n, --numOfNew"},
      {{"speedup", "0x" + std::string(64, '1'), "--gas-price", "1", "--gas-price", "2"}, "--gas-price"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"-c", cfg, "-w", (dir.path() / "keys").string(), "-i", "http://127.0.0.1:1", "-f", a};
    args.insert(args.end(), c.line.begin(), c.line.end());
    auto o = testsupport::runFresh(args, "pw", std::string());
    std::string text;
    for (const auto& w : c.line) text += w + " ";
    EXPECT_EQ(o.status, 1) << text;
    EXPECT_EQ(o.out, "") << text;
    EXPECT_TRUE(o.err.starts_with("Error: flag \"" + c.flag + "\" given twice with different values")) << text << o.err;
  }
  EXPECT_TRUE(fs::is_empty(dir.path())) << "a refused command line wrote a file";
  // The same value twice is one value; a command that only reads takes the later one.
  auto same = testsupport::runFresh(
      {"-c", cfg, "-i", "http://127.0.0.1:1", "-f", a, "pay", "1", "-t", a, "-t", a, "-u", "orl", "-u", "orl"});
  EXPECT_EQ(same.out, "Unit(orl) for amount error. Available unit: ORL, WEI.\n") << same.err;
  auto reading = testsupport::runFresh({"-c", cfg, "-i", "http://127.0.0.1:1", "info", "-u", "ORL", "-u", "XYZ"});
  EXPECT_EQ(reading.out, "Unit(XYZ) for invalid. Available unit: ORL, WEI.\n") << reading.err;
}

TEST(CommandWords, UnknownFlagBeforeTheCommandIsNamed) {
  auto o = testsupport::runFresh({"--password-file", "p", "pay", "1"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_TRUE(o.err.starts_with("Error: unknown flag: --password-file\n")) << o.err;
  EXPECT_TRUE(
      contains(o.err, "Hint: --password-file is a flag of 'Tallyvane submit': give it after the command's name"))
      << o.err;
  EXPECT_FALSE(contains(o.err, "unknown command")) << o.err;
}

// ---- amounts ------------------------------------------------------------------------------------

TEST(AmountTypos, ExplainedOnStandardError) {
  TempDir dir("tvstrictamount");
  const std::string cfg = (dir.path() / "none.toml").string();
  const std::string a = "0x1111111111111111111111111111111111111111";
  struct Case {
    std::vector<std::string> line;
    std::string out;   // standard output, exactly
    std::string hint;  // found on standard error
  };
  const std::string bad = "Get amount error: Big SetString Error\n";
  const std::string orl = "hint: an amount in ORL is digits with at most one decimal point";
  const std::string wei = "hint: an amount in WEI is a whole number of digits";
  const std::string units = "hint: the unit is ORL or WEI, in capital letters: -u ORL or -u WEI";
  const std::vector<Case> cases{
      {{"pay", "1orl", "-t", a}, bad, orl},
      {{"pay", "1,5", "-t", a}, bad, orl},
      {{"pay", "1e18", "-t", a}, bad, orl},
      {{"pay", "1e18", "-t", a, "-u", "WEI"}, bad, wei},
      {{"pay", "1.5", "-t", a, "-u", "WEI"}, bad, wei},
      {{"pay", "-t", a, "--", "-1"}, bad, orl},
      {{"pay", "1.0000000000000000001", "-t", a}, "Get amount error: Illegal Amount\n", orl},
      {{"update", "dailylimit", "1 000"}, bad, orl},
      {{"update", "dailylimit", "5wei", "-u", "WEI"}, bad, wei},
      {{"pay", "1", "-t", a, "-u", "orl"}, "Unit(orl) for amount error. Available unit: ORL, WEI.\n", units},
      {{"update", "dailylimit", "1", "-u", "Wei"}, "Unit(Wei) for amount error. Available unit: ORL, WEI.\n", units},
      {{"deploy", "-o", a, "-r", "1", "-u", "orl"}, "Unit(orl) for amount error. Available unit: ORL, WEI.\n", units},
      {{"deploy", "-o", a, "-r", "1", "-l", "1.5"},
       "DailyLimitStr(1.5) illegal\n",
       "hint: a daily limit in ORL is a whole number"},
      {{"info", "-u", "wei"}, "Unit(wei) for invalid. Available unit: ORL, WEI.\n", units},
      {{"account", "balance", a, "-u", "orl"}, "Unit(orl) for invalid. Available unit: ORL, WEI.\n", units},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"-c", cfg, "-w", (dir.path() / "keys").string(), "-i", "http://127.0.0.1:1", "-f", a};
    args.insert(args.end(), c.line.begin(), c.line.end());
    auto o = testsupport::runFresh(args, "pw", std::string());
    std::string text;
    for (const auto& w : c.line) text += w + " ";
    EXPECT_EQ(o.status, 1) << text;
    EXPECT_EQ(o.out, c.out) << text;
    EXPECT_TRUE(contains(o.err, c.hint)) << text << ": " << o.err;
  }
}

// ---- the build guide -----------------------------------------------------------------------------

TEST(BuildGuideNumbers, UnsignedIdsAndRequirementsAndAGasFloor) {
  TempDir dir("tvstrictguide");
  const std::string wallet = "0x1111111111111111111111111111111111111111";
  const std::string signer = "0x2222222222222222222222222222222222222222";
  const std::string out = (dir.path() / "g.tx").string();
  auto build = [&](const std::string& answers) {
    fs::remove(out);
    return testsupport::runFresh({"-c", (dir.path() / "none.toml").string(), "-a", wallet, "-f", signer, "-i",
                                  "http://127.0.0.1:1", "build", "--offline", "--out", out},
                                 "", "\n\n" + answers);
  };
  struct Case {
    std::string answers;  // after the wallet and signer defaults
    std::string error;    // the last line; empty when the file is written
    std::string data;     // the call data written, when it is
  };
  // Nonce, gas limit and chain ID: the defaults; the gas price has none offline and is typed.
  const std::string node = "\n7\n\n\n";
  const std::vector<Case> cases{
      {"2\n010\n" + node, "", eth::toHex0x(*GetMethodData("confirmTransaction", {BigInt(10)}))},
      {"4\n009\n" + node, "", eth::toHex0x(*GetMethodData("executeTransaction", {BigInt(9)}))},
      {"2\n+3\n", "Error: convert string to number error\n", ""},
      {"3\n-1\n", "Error: convert string to number error\n", ""},
      {"2\n" + kOverMax256 + "\n", "Error: a transaction ID out of range\n", ""},
      {"9\n+3\n", "Error: convert string to number error\n", ""},
      {"9\n-1\n", "Error: convert string to number error\n", ""},
      {"2\n1\n\n7\n20999\n", "Error: gasLimit below 21000\n", ""},
      {"2\n1\n\n7\n0\n", "Error: gasLimit below 21000\n", ""},
      {"2\n1\n\n\n",
       "Error: no gasPrice entered: offline the guide cannot ask the node, so type the chain's gas price in WEI (a "
       "node tells it with eth_gasPrice, e.g. `cast gas-price`)\n",
       ""},
      {"2\n1\n\n" + kOverMax256 + "\n", "Error: gasPrice out of range\n", ""},
      {"2\n1\n\n7\n21000\n\n", "", eth::toHex0x(*GetMethodData("confirmTransaction", {BigInt(1)}))},
  };
  for (const auto& c : cases) {
    auto o = build(c.answers);
    if (c.error.empty()) {
      EXPECT_EQ(o.status, 0) << c.answers << o.out;
      ASSERT_TRUE(fs::exists(out)) << c.answers;
      auto j = nlohmann::json::parse(testsupport::readFile(out));
      EXPECT_EQ(j["data"], c.data) << c.answers;
      EXPECT_GE(j["gas"].get<std::uint64_t>(), 21000u);
    } else {
      EXPECT_EQ(o.status, 1) << c.answers;
      EXPECT_TRUE(o.out.ends_with(c.error)) << c.answers << "\n" << o.out;
      EXPECT_FALSE(fs::exists(out)) << c.answers;
    }
  }
  // A sign at the ID prompt gets a hint on standard error.
  auto signedId = build("2\n+3\n");
  EXPECT_TRUE(contains(signedId.err, "without a sign")) << signedId.err;
}

// ---- on a local chain ----------------------------------------------------------------------------

constexpr const char* kPassword = "strict-test";

class StrictOnChain : public testsupport::AnvilSuite {
protected:
  static void SetUpTestSuite() {
    AnvilSuite::SetUpTestSuite();
    dir_ = std::make_unique<TempDir>("tvstrict");
    fs::create_directories(keys());
    testsupport::writeDevKeyFiles(node(), keys(), 2, kPassword);
  }
  static void TearDownTestSuite() {
    dir_.reset();
    AnvilSuite::TearDownTestSuite();
  }
  static fs::path keys() { return dir_->path() / "keys"; }
  static std::string dev(std::size_t i) { return eth::parseAddress(node().accounts()[i].address)->checksum(); }
  /// A command line with the node (at `url`, anvil's own by default), the key store, a wallet
  /// and development account `sender`.
  static CliOutcome on(const std::string& wallet, std::size_t sender, std::vector<std::string> args,
                       const std::string& url = "") {
    std::vector<std::string> full{"-c", (dir_->path() / "none.toml").string(), "-w", keys().string(),
                                  "-i", url.empty() ? node().httpUrl() : url,  "-f", dev(sender)};
    if (!wallet.empty()) full.insert(full.end(), {"-a", wallet});
    full.insert(full.end(), args.begin(), args.end());
    return testsupport::runFresh(full, kPassword);
  }
  static std::string deploy(const std::vector<std::string>& owners, int required) {
    std::string list;
    for (const auto& o : owners) list += (list.empty() ? "" : ",") + o;
    auto o = on("", 0, {"deploy", "-o", list, "-r", std::to_string(required), "-l", "0"});
    std::smatch m;
    EXPECT_TRUE(std::regex_search(o.out, m, std::regex("(?:^|\n)Contract deploy: (0x[0-9a-fA-F]{40})\n")))
        << o.out << o.err;
    return m.size() > 1 ? m[1].str() : std::string();
  }
  static std::string nonceOf(std::size_t i) {
    return node().rpc("eth_getTransactionCount", {node().accounts()[i].address, "latest"}).get<std::string>();
  }
  static inline std::unique_ptr<TempDir> dir_;
};

TEST_F(StrictOnChain, IdsAndRequirementsAreDecimal) {
  // Twelve owners (only the first holds a key here), so that a requirement of 10 stands as typed.
  std::vector<std::string> owners{dev(0)};
  for (int i = 1; i < 12; ++i) {
    std::string a = "0x" + std::string(38, 'a') + (i < 10 ? "0" : "") + std::to_string(i);
    owners.push_back(a);
  }
  const std::string wallet = deploy(owners, 1);
  ASSERT_FALSE(wallet.empty());
  auto o = on(wallet, 0, {"update", "required", "010"});
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  o = on(wallet, 0, {"info"});
  EXPECT_TRUE(contains(o.out, "The number of required confirmations:  10\n")) << o.out;

  // Eleven pending payments, ID k of k WEI (ID 0 was the change of the requirement); the wallet
  // holds nothing, so none can be executed.
  for (int k = 1; k <= 11; ++k)
    ASSERT_EQ(on(wallet, 0, {"pay", std::to_string(k), "-u", "WEI", "-t", dev(1)}).status, 0);
  o = on(wallet, 0, {"info", "010", "-u", "WEI"});
  EXPECT_TRUE(o.out.starts_with("Transaction ID 010 basic information is as follows:\n")) << o.out;  // as typed
  EXPECT_TRUE(contains(o.out, "\nValue:  10 WEI\n")) << o.out;
  o = on(wallet, 0, {"confirm", "009"});
  EXPECT_EQ(o.out, "Address[" + dev(0) + "] has confirmated transaction ID(9)\n");
}

TEST_F(StrictOnChain, ExtraWordsAndBadChecksumsSendNothing) {
  const std::string wallet = deploy({dev(0)}, 1);
  ASSERT_FALSE(wallet.empty());
  node().setBalance(wallet, "0x8ac7230489e80000");  // 10 ORL
  const std::string payee = "0x3333333333333333333333333333333333abcdef";
  const std::string payeeChecksum = eth::parseAddress(payee)->checksum();
  ASSERT_NE(payeeChecksum, payee);

  // "pay 1 WEI" would have paid 1 ORL; a checksum typo would have paid another account.
  std::string typo = payeeChecksum;
  for (std::size_t i = 2; i < typo.size(); ++i) {
    if (typo[i] >= 'a' && typo[i] <= 'f') {
      typo[i] = static_cast<char>(typo[i] - 'a' + 'A');
      break;
    }
  }
  ASSERT_TRUE(eth::hasWrongChecksum(typo)) << typo;
  const std::string nonce = nonceOf(0);
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"pay", "1", "WEI", "-t", payee},
           {"pay", "1", "-t", typo},
           {"pay", "1", "-u", "WEI", "-t", typo},
           {"owner", "add", typo},
           {"owner", "add", payee, "now"},
       }) {
    auto o = on(wallet, 0, args);
    EXPECT_EQ(o.status, 1) << args[1] << " " << args.back() << o.out;
    if (args[0] == "pay" && args.back() == typo) {
      EXPECT_EQ(o.out, "Error: target address(" + typo + ") illegal\n");
      EXPECT_TRUE(contains(o.err, "not the EIP-55 checksum")) << o.err;
    }
    if (args[0] == "owner" && args.back() == typo) {
      EXPECT_TRUE(contains(o.err, "not the EIP-55 checksum")) << o.err;
    }
  }
  // A wallet address typed with a checksum typo is refused as well.
  std::string walletTypo = wallet;
  for (std::size_t i = 2; i < walletTypo.size(); ++i) {
    if (walletTypo[i] >= 'A' && walletTypo[i] <= 'F') {
      walletTypo[i] = static_cast<char>(walletTypo[i] - 'A' + 'a');
      break;
    }
  }
  if (eth::hasWrongChecksum(walletTypo)) {
    auto o = on(walletTypo, 0, {"pay", "1", "-t", payee});
    EXPECT_EQ(o.status, 1) << o.out;
    EXPECT_TRUE(contains(o.err, "not the EIP-55 checksum")) << o.err;
  }
  EXPECT_EQ(node().balance(payee), "0x0");
  EXPECT_EQ(nonceOf(0), nonce);

  // All lower and all upper case carry no checksum and are taken as typed.
  std::string upper = payee;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  upper[1] = 'x';
  for (const std::string& target : {payee, upper}) {
    auto o = on(wallet, 0, {"pay", "1", "-u", "WEI", "-t", target});
    EXPECT_EQ(o.status, 0) << o.out << o.err;
  }
  EXPECT_EQ(node().balance(payee), "0x2");

  // Read-only commands name what they ignore and go on.
  auto info = on(wallet, 0, {"info", "0", "extra"});
  EXPECT_EQ(info.status, 0) << info.out;
  EXPECT_TRUE(info.out.starts_with("Transaction ID 0 basic information")) << info.out;
  EXPECT_TRUE(contains(info.err, "Warning: accepts at most 1 arg(s), received 2; extra: \"extra\" (ignored)"))
      << info.err;
}

TEST_F(StrictOnChain, UrlSchemeInAnyCase) {
  const std::string url = node().httpUrl();
  for (const std::string& shown : {"HTTP" + url.substr(4), "Ws" + node().wsUrl().substr(2)}) {
    auto o = on("", 0, {"account", "balance", dev(0)}, shown);
    EXPECT_EQ(o.status, 0) << shown << ": " << o.out << o.err;
    EXPECT_TRUE(o.out.starts_with("Address[" + dev(0) + "] Balance[")) << o.out;
  }
}

}  // namespace
}  // namespace tallyvane

// The ABI codec: public vectors, agreement with cast, the wallet's interface, strict decoding,
// events and topics, and the encoder's messages.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <sstream>

#include "eth/abi/abi.hpp"
#include "eth/hex.hpp"
#include "support/vectors.hpp"
#include "wallet/code.hpp"

using namespace tallyvane;
using namespace tallyvane::eth;
using nlohmann::json;

namespace {

// Uses EXPECT, since ASSERT needs a function returning void. Bad digits therefore mark the test as
// failed and the caller goes on with empty bytes.
Bytes hexBytes(std::string_view text) {
  auto b = fromHex(text);
  EXPECT_TRUE(b.has_value()) << text;
  return b.value_or(Bytes{});
}

Address addr(std::string_view text) { return parseAddress(text).value(); }

// Like hexBytes, records a failure and carries on, here with a default type, so the message names
// the type text that did not parse.
AbiType type(std::string_view name) {
  auto t = AbiType::parse(name);
  EXPECT_TRUE(t.has_value()) << name << ": " << (t ? "" : t.error().message());
  return t.value_or(AbiType{});
}

// "name(t1,t2)" -> the input types (top-level commas only).
std::vector<AbiType> typesOfSignature(std::string_view sig) {
  // Takes what lies between the first '(' and the last ')', so parentheses nested inside stay part
  // of the parameter text.
  auto open = sig.find('(');
  std::string_view inner = sig.substr(open + 1, sig.rfind(')') - open - 1);
  std::vector<AbiType> out;
  int depth = 0;
  std::size_t start = 0;
  // Runs one step past the end so that the last type, which no comma follows, is cut off by the
  // same branch. For "a(bool,int8)" the cuts fall at the comma and at the end. An empty list "f()"
  // has i == start at its single step and adds nothing.
  for (std::size_t i = 0; i <= inner.size(); ++i) {
    if (i == inner.size() || (inner[i] == ',' && depth == 0)) {
      if (i > start) out.push_back(type(inner.substr(start, i - start)));
      start = i + 1;
    } else if (inner[i] == '(' || inner[i] == '[') {
      // Brackets count as depth too; a comma splits only at depth 0, so one inside a tuple stays
      // with its type.
      ++depth;
    } else if (inner[i] == ')' || inner[i] == ']') {
      --depth;
    }
  }
  return out;
}

// Decoded value in the form of the vector file: addresses in EIP-55 form, integers as decimal
// strings, bytes as 0x hex, bools as JSON bools, lists nested.
json toVectorJson(const AbiValue& v) {
  // Each accessor gives null unless the value holds that kind, so the chain picks the one that
  // applies. Integers become strings because a JSON number cannot carry 256 bits exactly.
  if (auto* a = v.address()) return a->checksum();
  if (auto* b = v.boolean()) return *b;
  if (auto* i = v.integer()) return i->str();
  if (auto* b = v.bytes()) return toHex0x(*b);
  if (auto* s = v.string()) return *s;
  // Reached for lists only among the kinds handled here; an empty list has to come out as [] and
  // not as null, which the explicit array() ensures.
  json arr = json::array();
  if (const AbiList* l = v.list())
    for (const auto& e : *l) arr.push_back(toVectorJson(e));
  return arr;
}

// Runs a command line and returns its standard output (trailing newline removed).
std::string run(const std::string& command) {
  // Only standard output is captured. A non-zero exit status is recorded as a test failure with
  // the command, while the text read so far is still returned for the comparison that follows.
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  std::array<char, 4096> buf{};
  std::size_t n = 0;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  EXPECT_EQ(pclose(p), 0) << command;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Signatures and list arguments contain parentheses, brackets and spaces that the shell would
// interpret. Inside single quotes only the quote itself is special, so it is written by closing,
// escaping and reopening: it's becomes 'it'\''s'.
std::string shellQuote(std::string_view s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

std::string cast() { return testsupport::npmTool("cast").string(); }

// A value as cast prints it in decode-calldata / abi-decode.
std::string castForm(const AbiValue& v) {
  // Strings are printed in double quotes, lists in brackets with ", " between elements, and the
  // function calls itself for the elements, so nested lists such as [[1, 2], [], [3]] come out
  // right.
  if (auto* s = v.string()) return "\"" + *s + "\"";
  if (auto* l = v.list()) {
    std::string out = "[";
    for (std::size_t i = 0; i < l->size(); ++i) out += (i ? ", " : "") + castForm((*l)[i]);
    return out + "]";
  }
  return v.toString();
}

// cast output lines without the scientific-notation annotation of large integers.
std::vector<std::string> castLines(const std::string& text) {
  // Turns "1500000000000000000 [1.5e18]" into the bare integer. The pattern demands a leading
  // blank and an exponent, so the brackets of a printed list such as "[1, 2]" stay.
  static const std::regex annotated(R"( \[-?[0-9.]+e[0-9]+\])");
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(std::regex_replace(line, annotated, ""));
  return lines;
}

// The wallet's interface as the contract's ABI text lays it out: 26 functions, the constructor, the
// payable fallback and 10 events, compact JSON.
std::string walletAbiText() {
  struct Fn {
    const char* name;
    std::vector<std::pair<const char*, const char*>> in;
    std::vector<std::pair<const char*, const char*>> out;
    bool view;
  };
  // The order of this table counts: EmbeddedInterfaceTextMatchesTheTable compares it with the
  // embedded interface by position, so a new function goes where the embedded text has it.
  const std::vector<Fn> fns = {
      {"owners", {{"", "uint256"}}, {{"", "address"}}, true},
      {"removeOwner", {{"owner", "address"}}, {}, false},
      {"revokeConfirmation", {{"transactionId", "uint256"}}, {}, false},
      {"isOwner", {{"", "address"}}, {{"", "bool"}}, true},
      {"confirmations", {{"", "uint256"}, {"", "address"}}, {{"", "bool"}}, true},
      {"calcMaxWithdraw", {}, {{"", "uint256"}}, true},
      {"getTransactionCount", {{"pending", "bool"}, {"executed", "bool"}}, {{"count", "uint256"}}, true},
      {"dailyLimit", {}, {{"", "uint256"}}, true},
      {"lastDay", {}, {{"", "uint256"}}, true},
      {"addOwner", {{"owner", "address"}}, {}, false},
      {"isConfirmed", {{"transactionId", "uint256"}}, {{"", "bool"}}, true},
      {"getConfirmationCount", {{"transactionId", "uint256"}}, {{"count", "uint256"}}, true},
      {"transactions",
       {{"", "uint256"}},
       {{"destination", "address"}, {"value", "uint256"}, {"data", "bytes"}, {"executed", "bool"}},
       true},
      {"getOwners", {}, {{"", "address[]"}}, true},
      {"getTransactionIds",
       {{"from", "uint256"}, {"to", "uint256"}, {"pending", "bool"}, {"executed", "bool"}},
       {{"_transactionIds", "uint256[]"}},
       true},
      {"getConfirmations", {{"transactionId", "uint256"}}, {{"_confirmations", "address[]"}}, true},
      {"transactionCount", {}, {{"", "uint256"}}, true},
      {"changeRequirement", {{"_required", "uint256"}}, {}, false},
      {"confirmTransaction", {{"transactionId", "uint256"}}, {}, false},
      {"submitTransaction",
       {{"destination", "address"}, {"value", "uint256"}, {"data", "bytes"}},
       {{"transactionId", "uint256"}},
       false},
      {"changeDailyLimit", {{"_dailyLimit", "uint256"}}, {}, false},
      {"MAX_OWNER_COUNT", {}, {{"", "uint256"}}, true},
      {"required", {}, {{"", "uint256"}}, true},
      {"replaceOwner", {{"owner", "address"}, {"newOwner", "address"}}, {}, false},
      {"executeTransaction", {{"transactionId", "uint256"}}, {}, false},
      {"spentToday", {}, {{"", "uint256"}}, true},
  };
  // Shared by function inputs, function outputs and the constructor. An empty list gives [], the
  // form that a function without parameters needs.
  auto params = [](const std::vector<std::pair<const char*, const char*>>& ps) {
    json arr = json::array();
    for (const auto& [n, t] : ps) arr.push_back(json{{"name", n}, {"type", t}});
    return arr;
  };
  json abi = json::array();
  for (const auto& f : fns)
    abi.push_back(json{{"constant", f.view},
                       {"inputs", params(f.in)},
                       {"name", f.name},
                       {"outputs", params(f.out)},
                       {"payable", false},
                       {"stateMutability", f.view ? "view" : "nonpayable"},
                       {"type", "function"}});
  // Constructor and fallback carry no name, and the parser has to keep both apart from the 26
  // named functions.
  abi.push_back(
      json{{"inputs", params({{"_owners", "address[]"}, {"_required", "uint256"}, {"_dailyLimit", "uint256"}})},
           {"payable", false},
           {"stateMutability", "nonpayable"},
           {"type", "constructor"}});
  abi.push_back(json{{"payable", true}, {"stateMutability", "payable"}, {"type", "fallback"}});
  // The bool tells whether a parameter is indexed, that is, whether a log carries it as a topic or
  // in its data.
  struct Ev {
    const char* name;
    std::vector<std::tuple<const char*, const char*, bool>> in;
  };
  const std::vector<Ev> evs = {
      {"DailyLimitChange", {{"dailyLimit", "uint256", false}}},
      {"Confirmation", {{"sender", "address", true}, {"transactionId", "uint256", true}}},
      {"Revocation", {{"sender", "address", true}, {"transactionId", "uint256", true}}},
      {"Submission", {{"transactionId", "uint256", true}}},
      {"Execution", {{"transactionId", "uint256", true}}},
      {"ExecutionFailure", {{"transactionId", "uint256", true}}},
      {"Deposit", {{"sender", "address", true}, {"value", "uint256", false}}},
      {"OwnerAddition", {{"owner", "address", true}}},
      {"OwnerRemoval", {{"owner", "address", true}}},
      {"RequirementChange", {{"required", "uint256", false}}},
  };
  for (const auto& e : evs) {
    json in = json::array();
    for (const auto& [n, t, ix] : e.in) in.push_back(json{{"indexed", ix}, {"name", n}, {"type", t}});
    abi.push_back(json{{"anonymous", false}, {"inputs", in}, {"name", e.name}, {"type", "event"}});
  }
  return abi.dump();
}

// Parsed once and shared by the tests. They compare pointers to its methods and events, which
// works only because they all see the same object.
const Abi& walletAbi() {
  static const Abi abi = Abi::parse(walletAbiText()).value();
  return abi;
}

const Address kA = addr("0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed");
const Address kB = addr("0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359");

// The largest uint256, 2^256 - 1. BigInt does not wrap here, so maxU256() + 1 is a real
// out-of-range value for the overflow tests.
BigInt maxU256() { return (BigInt(1) << 256) - 1; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Public vectors

TEST(AbiVectors, EncodeCallMatchesAndRoundTrips) {
  // For each vector the argument texts are parsed and encoded, the result is compared with the
  // published bytes, and those bytes are decoded again. The first half checks agreement with
  // others, the second that the decoder undoes the encoder.
  json doc = testsupport::loadVectors("abi.json");
  int seen = 0;
  for (const auto& v : doc["vectors"]) {
    if (v["kind"] != "encode_call") continue;
    ++seen;
    SCOPED_TRACE(v["name"].get<std::string>());
    std::string sig = v["input"]["signature"];
    auto types = typesOfSignature(sig);
    AbiList args;
    for (std::size_t i = 0; i < types.size(); ++i) {
      auto a = parseAbiValue(types[i], v["input"]["args"][i].get<std::string>());
      ASSERT_TRUE(a.has_value()) << a.error().message();
      args.push_back(*a);
    }
    // The method is put together by hand from the signature, with unnamed inputs, since names play
    // no part in the selector or the encoding.
    AbiMethod m;
    m.name = sig.substr(0, sig.find('('));
    for (auto& t : types) m.inputs.push_back({"", t, false});
    // Rebuilding the signature from the parsed types checks that the splitting lost nothing; a
    // wrong signature would also give a wrong selector.
    EXPECT_EQ(m.signature(), sig);
    EXPECT_EQ(toHex0x(m.selector()), v["expected"]["selector"]);
    auto data = m.encodeCall(args);
    ASSERT_TRUE(data.has_value()) << data.error().message();
    EXPECT_EQ(toHex0x(*data), v["expected"]["calldata"]);
    // Drops the four selector bytes, because decodeInputs takes the arguments alone.
    auto back = m.decodeInputs(ByteView(*data).subspan(4));
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(*back, args);
  }
  // Without the count, a renamed kind or an empty file would let the loop skip everything and the
  // test would pass having checked nothing.
  EXPECT_EQ(seen, 6);
}

TEST(AbiVectors, DecodeReturnMatchesAndRoundTrips) {
  json doc = testsupport::loadVectors("abi.json");
  int seen = 0;
  for (const auto& v : doc["vectors"]) {
    if (v["kind"] != "decode_return") continue;
    ++seen;
    SCOPED_TRACE(v["name"].get<std::string>());
    std::vector<AbiType> types;
    for (const auto& t : v["input"]["returnTypes"]) types.push_back(type(t.get<std::string>()));
    Bytes data = hexBytes(v["input"]["returnData"].get<std::string>());
    // Return data has no selector, so it is decoded from its first byte.
    auto values = abiDecode(types, data);
    ASSERT_TRUE(values.has_value()) << values.error().message();
    json got = json::array();
    for (const auto& x : *values) got.push_back(toVectorJson(x));
    EXPECT_EQ(got, v["expected"]["decoded"]);
    // Encoding the decoded values has to give the same bytes back, which also catches a decoder
    // that reads the right values from the wrong places when the JSON comparison happens to agree.
    auto again = abiEncode(types, *values);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, data);
  }
  // Guards against a loop that matched no vectors, as in the test above.
  EXPECT_EQ(seen, 4);
}

// ---------------------------------------------------------------------------------------------
// Agreement with cast

struct CastCase {
  // A function signature and its arguments as text. The same text goes to parseAbiValue and to
  // cast, so both sides start from equal input.
  const char* signature;
  std::vector<std::string> args;
};

// The values sit on edges. Integers include 0, 2^64, 2^128 and 2^256 - 1, the places where a
// narrower type would wrap, and int8 at its lowest value, -128. The bytes arguments are empty, 36
// bytes (needing 28 of padding) and exactly 32 (needing none). Lists appear empty, nested and with
// a fixed length, and one string contains a comma, which must not split it.
const std::vector<CastCase> kCastCases = {
    {"addOwner(address)", {"0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed"}},
    {"removeOwner(address)", {"0x0000000000000000000000000000000000000001"}},
    {"replaceOwner(address,address)",
     {"0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed", "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359"}},
    {"changeRequirement(uint256)", {"0"}},
    {"changeDailyLimit(uint256)", {"115792089237316195423570985008687907853269984665640564039457584007913129639935"}},
    {"confirmations(uint256,address)", {"18446744073709551616", "0xdbF03B407c01E7cD3CBea99509d93f8DDDC8C6FB"}},
    {"getTransactionIds(uint256,uint256,bool,bool)", {"3", "7", "false", "true"}},
    {"submitTransaction(address,uint256,bytes)", {"0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359", "1", "0x"}},
    {"submitTransaction(address,uint256,bytes)",
     {"0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359", "1500000000000000000",
      "0x7065cb480000000000000000000000005aaeb6053f3e94c9b9a09f33669435e7ef1beaed"}},
    {"submitTransaction(address,uint256,bytes)",
     {"0x00000000000000000000000000000000000000aa", "5", "0x" + std::string(64, 'a')}},
    {"setOwners(address[],uint256,uint256)",
     {"[0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed,0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359]", "2", "1000"}},
    {"setOwners(address[],uint256,uint256)", {"[]", "1", "0"}},
    {"ids(uint256[])", {"[0,1,340282366920938463463374607431768211456]"}},
    {"mixed(string,bytes32,int8,bool,uint8,bytes[])",
     {"hello, world", "0x" + std::string(62, '0') + "01", "-128", "true", "255", "[0x01,0x,0x0203]"}},
    {"nested(uint256[][],address[2])",
     {"[[1,2],[],[3]]", "[0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed,0x0000000000000000000000000000000000000000]"}},
};

// Compares in both directions: our encoding against the call data cast makes, then cast's decoding
// of our bytes against the values we started from. It needs the cast tool, which is run as a
// separate process.
TEST(AbiCast, CallDataEqualsCastCalldata) {
  for (const auto& c : kCastCases) {
    SCOPED_TRACE(c.signature);
    auto types = typesOfSignature(c.signature);
    // Fatal on a mismatch, because the loop below uses one index for both lists.
    ASSERT_EQ(types.size(), c.args.size());
    AbiList values;
    // The command grows by one quoted argument per round, in the order of the signature.
    std::string cmd = cast() + " calldata " + shellQuote(c.signature);
    for (std::size_t i = 0; i < types.size(); ++i) {
      auto v = parseAbiValue(types[i], c.args[i]);
      ASSERT_TRUE(v.has_value()) << c.args[i] << ": " << v.error().message();
      values.push_back(*v);
      cmd += " " + shellQuote(c.args[i]);
    }
    std::string name = c.signature;
    AbiMethod m;
    m.name = name.substr(0, name.find('('));
    for (auto& t : types) m.inputs.push_back({"", t, false});
    auto ours = m.encodeCall(values);
    ASSERT_TRUE(ours.has_value()) << ours.error().message();
    EXPECT_EQ(toHex0x(*ours), run(cmd));

    // cast decodes what we encode to the same values.
    auto lines = castLines(run(cast() + " decode-calldata " + shellQuote(c.signature) + " " + toHex0x(*ours)));
    // There is one output line per argument; a different count would make the indexing below run
    // past the end.
    ASSERT_EQ(lines.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(lines[i], castForm(values[i])) << i;
  }
}

// The opposite direction to the test above: cast encodes, our decoder reads. An error that our
// encoder and decoder share would cancel out in a round trip of our own, but not here.
TEST(AbiCast, WeDecodeWhatCastEncodes) {
  // Return data of the wallet's multi-output and list functions, encoded by cast.
  struct Case {
    const char* types;  // cast's "f()(...)" output list
    std::vector<std::string> args;
  };
  // The first row has the four output types of transactions, with a dynamic value between static
  // ones, so the bytes sit behind the head and are found through an offset.
  const std::vector<Case> cases = {
      {"address,uint256,bytes,bool", {"0xdbF03B407c01E7cD3CBea99509d93f8DDDC8C6FB", "42", "0x68656c6c6f", "true"}},
      {"address[]", {"[0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed,0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359]"}},
      {"uint256[]", {"[5,0,115792089237316195423570985008687907853269984665640564039457584007913129639935]"}},
      {"bool", {"false"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.types);
    // The output types are dressed as the inputs of a function f, since abi-encode encodes inputs.
    // It leaves the selector out, so the result has the form of return data.
    std::string sig = std::string("f(") + c.types + ")";
    std::string cmd = cast() + " abi-encode " + shellQuote(sig);
    for (const auto& a : c.args) cmd += " " + shellQuote(a);
    Bytes data = hexBytes(run(cmd));
    auto types = typesOfSignature(sig);
    auto got = abiDecode(types, data);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    ASSERT_EQ(got->size(), c.args.size());
    // The expected value comes from the same argument text through parseAbiValue, so this compares
    // values and not their printed forms.
    for (std::size_t i = 0; i < types.size(); ++i) EXPECT_EQ(*parseAbiValue(types[i], c.args[i]), (*got)[i]);
  }
}

// ---------------------------------------------------------------------------------------------
// The wallet's interface

TEST(AbiWallet, ParsesAllEntries) {
  const Abi& abi = walletAbi();
  // The constructor and the fallback are not counted among the methods, hence 26 although 28
  // callable entries were written.
  EXPECT_EQ(abi.methods().size(), 26u);
  EXPECT_EQ(abi.events().size(), 10u);
  const AbiMethod* ctor = abi.constructor();
  ASSERT_NE(ctor, nullptr);
  EXPECT_EQ(ctor->inputs.size(), 3u);
  const AbiMethod* fallback = abi.fallback();
  ASSERT_NE(fallback, nullptr);
  EXPECT_TRUE(fallback->payable);
  for (const auto& e : abi.events()) EXPECT_FALSE(e.anonymous) << e.name;

  // A set drops duplicates, so a size of 26 at the end proves that no two functions share their
  // four selector bytes. Otherwise methodBySelector could not tell them apart.
  std::set<Selector> selectors;
  for (const auto& m : abi.methods()) {
    selectors.insert(m.selector());
    // Compares addresses: the lookup has to return the stored entry itself, not an equal one.
    EXPECT_EQ(abi.methodBySelector(m.selector()), &m) << m.name;
  }
  EXPECT_EQ(selectors.size(), 26u);

  EXPECT_EQ(abi.method("submitTransaction")->signature(), "submitTransaction(address,uint256,bytes)");
  // Fixed values, so a mistake in hashing that is consistent with itself still shows up here.
  EXPECT_EQ(toHex(abi.method("submitTransaction")->selector()), "c6427474");
  EXPECT_EQ(toHex(abi.method("addOwner")->selector()), "7065cb48");
  EXPECT_EQ(abi.method("MAX_OWNER_COUNT")->signature(), "MAX_OWNER_COUNT()");
  EXPECT_EQ(toHex0x(abi.event("Submission")->topic()),
            "0xc0ba8fe4b176c1714197d43b9cc6bcf797a4a7461c5fe8d0ef6e184ae7601e51");
  EXPECT_TRUE(abi.method("isOwner")->constant);
  EXPECT_FALSE(abi.method("addOwner")->constant);
  EXPECT_EQ(abi.method("AddOwner"), nullptr);  // names are case-sensitive
  // Finding the event by its own topic has to lead back to the same entry.
  EXPECT_EQ(abi.eventByTopic(abi.event("Deposit")->topic()), abi.event("Deposit"));
}

// Ties the interface text built into the program to the table in this test. A change to either one
// alone fails here, so both have to be edited together.
TEST(AbiWallet, EmbeddedInterfaceTextMatchesTheTable) {
  auto embedded = Abi::parse(TallyvaneWithDailyLimitABI);
  ASSERT_TRUE(embedded.has_value()) << embedded.error().message();
  const Abi& table = walletAbi();
  // Sizes are checked fatally first, since the loop walks both lists by the same index.
  ASSERT_EQ(embedded->methods().size(), table.methods().size());
  for (std::size_t i = 0; i < table.methods().size(); ++i) {
    const AbiMethod& a = embedded->methods()[i];
    const AbiMethod& b = table.methods()[i];
    // The description covers name, parameters and outputs at once. It shows mutability merely as
    // the word constant, so stateMutability and payable are compared separately.
    EXPECT_EQ(a.description(), b.description());
    EXPECT_EQ(a.stateMutability, b.stateMutability) << b.name;
    EXPECT_EQ(a.payable, b.payable) << b.name;
  }
  ASSERT_EQ(embedded->events().size(), table.events().size());
  for (std::size_t i = 0; i < table.events().size(); ++i) {
    EXPECT_EQ(embedded->events()[i].signature(), table.events()[i].signature());
    // The signature says nothing of indexed, yet the flag decides whether a value is read from a
    // topic or from the data.
    for (std::size_t k = 0; k < table.events()[i].inputs.size(); ++k)
      EXPECT_EQ(embedded->events()[i].inputs[k].indexed, table.events()[i].inputs[k].indexed);
  }
  ASSERT_NE(embedded->constructor(), nullptr);
  EXPECT_EQ(embedded->constructor()->description(), table.constructor()->description());
  EXPECT_NE(embedded->fallback(), nullptr);
}

TEST(AbiWallet, Descriptions) {
  const Abi& abi = walletAbi();
  // Exact texts, blanks included. The parameter name comes before its type; an unnamed input still
  // leaves its blank, as in "owners( uint256)", while an unnamed output does not. A function
  // without outputs ends in "returns()".
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"submitTransaction",
       "function submitTransaction(destination address, value uint256, data bytes) returns(transactionId uint256)"},
      {"addOwner", "function addOwner(owner address) returns()"},
      {"owners", "function owners( uint256) constant returns(address)"},
      {"transactions",
       "function transactions( uint256) constant returns(destination address, value uint256, data bytes, executed "
       "bool)"},
      {"getOwners", "function getOwners() constant returns(address[])"},
      {"getTransactionCount",
       "function getTransactionCount(pending bool, executed bool) constant returns(count uint256)"},
  };
  for (const auto& [name, text] : cases) EXPECT_EQ(abi.method(name)->description(), text);
}

TEST(AbiWallet, PackAndMessages) {
  const Abi& abi = walletAbi();
  // Four selector bytes, then the address filled up to 32 bytes with twelve leading zeros (24 hex
  // digits).
  auto add = abi.pack("addOwner", {kA});
  ASSERT_TRUE(add.has_value());
  EXPECT_EQ(toHex(*add), "7065cb48000000000000000000000000" + toHex(kA.bytes));

  struct Bad {
    const char* name;
    AbiList args;
    const char* message;
  };
  // The message texts are part of the contract and are compared whole. The rows go from lookup to
  // count to type to range. An address given as text is refused, not parsed: pack takes typed
  // values, and turning text into them is the job of parseAbiValue. Likewise "hi" has to arrive as
  // a string, not as bytes or a bool, and 1 does not pass for true.
  const std::vector<Bad> bad = {
      {"AddOwner", {kA}, "method 'AddOwner' not found"},
      {"addOwner", {}, "argument count mismatch: 0 for 1"},
      {"replaceOwner", {kA, kB, kA}, "argument count mismatch: 3 for 2"},
      {"addOwner",
       {"0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed"},
       "abi: cannot use string as type address as argument"},
      {"changeRequirement", {true}, "abi: cannot use bool as type uint256 as argument"},
      {"submitTransaction", {kA, 1, "hi"}, "abi: cannot use string as type bytes as argument"},
      {"getTransactionCount", {1, true}, "abi: cannot use integer as type bool as argument"},
      {"changeDailyLimit", {BigInt(-1)}, "abi: negative integer -1 for type uint256"},
      {"changeDailyLimit",
       {maxU256() + 1},
       "abi: integer 115792089237316195423570985008687907853269984665640564039457584007913129639936 overflows type "
       "uint256"},
  };
  for (const auto& b : bad) {
    auto r = abi.pack(b.name, b.args);
    ASSERT_FALSE(r.has_value()) << b.message;
    EXPECT_EQ(r.error().message(), b.message);
  }
  // The bounds themselves are fine.
  EXPECT_TRUE(abi.pack("changeDailyLimit", {maxU256()}).has_value());
  // Together with the line above this pins both ends of the uint256 range, next to -1 and 2^256,
  // which the table has just refused.
  EXPECT_TRUE(abi.pack("changeDailyLimit", {0}).has_value());

  // The result has no selector. The head is three words, so the offset of the owner list is 96,
  // and its length word 2 stands there with the addresses after it: 192 bytes in all.
  auto ctor = abi.packConstructor({AbiList{kA, kB}, 2, U256(1000)});
  ASSERT_TRUE(ctor.has_value());
  EXPECT_EQ(ctor->size(), 32u * 6);  // offset, 2, 1000, length, two addresses
  EXPECT_EQ(abi.packConstructor({AbiList{kA}}).error().message(), "argument count mismatch: 1 for 3");
  // One list argument in a braced list stays one argument.
  auto owners = abiEncode({type("address[]")}, {AbiList{kA, kB, kA}});
  ASSERT_TRUE(owners.has_value()) << owners.error().message();
  // Offset, length 3 and three addresses make 160 bytes. Had the braces been flattened, there
  // would be three arguments for one type.
  EXPECT_EQ(owners->size(), 32u * 5);
}

TEST(AbiWallet, DecodeCallAndOutputs) {
  const Abi& abi = walletAbi();
  // A wallet call inside a wallet call. The inner one is 36 bytes long, so its length is no
  // multiple of 32 and the outer encoding has to pad it.
  Bytes inner = abi.pack("addOwner", {kB}).value();
  Bytes call = abi.pack("submitTransaction", {kA, 5, inner}).value();
  auto d = abi.decodeCall(call);
  ASSERT_TRUE(d.has_value()) << d.error().message();
  EXPECT_EQ(d->method->name, "submitTransaction");
  EXPECT_EQ(d->args, (AbiList{kA, 5, inner}));

  // Five bytes are enough for a selector; the message names the first four. Three bytes, as in the
  // next line, are too few to look up at all.
  EXPECT_EQ(abi.decodeCall(hexBytes("0x68656c6c6f")).error().message(), "no method with id 0x68656c6c");
  EXPECT_FALSE(abi.decodeCall(hexBytes("0x7065cb")).has_value());
  // Selector matches, arguments cut short.
  EXPECT_FALSE(abi.decodeCall(ByteView(call).first(40)).has_value());

  // Encodes by the declared outputs, as a node would return them, and unpack then finds the types
  // by the function's name.
  Bytes ret = abiEncode(abi.method("transactions")->outputTypes(), {kA, U256(7), Bytes{0x68, 0x69}, true}).value();
  auto out = abi.unpack("transactions", ret);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, (AbiList{kA, 7, Bytes{0x68, 0x69}, true}));
  // u256() gives a value just when the integer fits 256 unsigned bits. The lines below check the
  // largest one that fits, then one too large, one negative and one that is no integer.
  EXPECT_EQ((*out)[1].u256(), U256(7));
  EXPECT_EQ(AbiValue(maxU256()).u256(), std::numeric_limits<U256>::max());
  EXPECT_FALSE(AbiValue(maxU256() + 1).u256().has_value());
  EXPECT_FALSE(AbiValue(-1).u256().has_value());
  EXPECT_FALSE(AbiValue(kA).u256().has_value());
}

// ---------------------------------------------------------------------------------------------
// Strict decoding

TEST(AbiDecode, RejectsMalformedData) {
  const std::string zero(64, '0');
  // Pads hex digits on the left to one 32-byte word: word("40") is the number 64.
  auto word = [](std::string_view tail) { return std::string(64 - tail.size(), '0') + std::string(tail); };
  struct Case {
    const char* what;
    std::vector<std::string> types;
    std::string hex;
  };
  // Each row breaks one rule. The int8 row holds 128, whereas -128 is written with leading ff
  // bytes. The bytes offset of 64 points past 32 bytes of data; a length of 33 has 32 bytes behind
  // it. Two bytes of content need 30 zero bytes after them, which one row leaves out and the next
  // spoils with 01. The list length 2^64 would become 0 if cut to 64 bits, and the list would
  // wrongly pass as empty. The four-value row stops after two of its four head words.
  const std::vector<Case> cases = {
      {"empty for uint256", {"uint256"}, ""},
      {"31 bytes", {"uint256"}, std::string(62, '0')},
      {"address with high bytes", {"address"}, "01" + std::string(62, '0')},
      {"bool 2", {"bool"}, word("2")},
      {"bool high byte", {"bool"}, "01" + std::string(60, '0') + "01"},
      {"uint8 overflow", {"uint8"}, word("100")},
      {"int8 bad sign extension", {"int8"}, word("80")},
      {"bytes2 padding", {"bytes2"}, "686969" + std::string(58, '0')},
      {"bytes offset past end", {"bytes"}, word("40")},
      {"bytes offset huge", {"bytes"}, "ff" + std::string(62, '0')},
      {"bytes length past end", {"bytes"}, word("20") + word("21") + "68" + std::string(62, '0')},
      {"bytes length huge", {"bytes"}, word("20") + "ff" + std::string(62, '0')},
      {"bytes padding missing", {"bytes"}, word("20") + word("2") + "6869"},
      {"bytes padding dirty", {"bytes"}, word("20") + word("2") + "686901" + std::string(58, '0')},
      {"address[] length past end", {"address[]"}, word("20") + word("2") + word("aa")},
      {"address[] length 2^64", {"address[]"}, word("20") + word("10000000000000000")},
      {"address[] element dirty", {"address[]"}, word("20") + word("1") + "ff" + std::string(62, '0')},
      {"uint256[] no length", {"uint256[]"}, word("20")},
      {"second value missing", {"address", "uint256", "bytes", "bool"}, word("aa") + word("5")},
      {"offset beyond data", {"uint256", "bytes"}, word("1") + word("ffffffff")},
  };
  // The rows differ in which check refuses them, so the test asks only for an error and not for
  // its text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<AbiType> types;
    for (const auto& t : c.types) types.push_back(type(t));
    auto r = abiDecode(types, hexBytes(c.hex));
    EXPECT_FALSE(r.has_value());
  }
  (void)zero;
}

// The counterpart of the malformed cases: unusual data that abiDecode has to accept.
TEST(AbiDecode, AcceptsEdgeValuesAndTrailingBytes) {
  auto word = [](std::string_view tail) { return std::string(64 - tail.size(), '0') + std::string(tail); };
  // int8 -128 is sign-extended to ff...80. The same word of all ones reads as -1 for int256 and as
  // 2^256 - 1 for uint256. The two bytes "beef" after the last word are ignored by abiDecode.
  auto v = abiDecode({type("int8"), type("int256"), type("uint256")},
                     hexBytes(std::string(62, 'f') + "80" + std::string(64, 'f') + std::string(64, 'f') + "beef"));
  ASSERT_TRUE(v.has_value()) << v.error().message();
  EXPECT_EQ(*v, (AbiList{BigInt(-128), BigInt(-1), maxU256()}));
  // An empty byte string at an offset that is exactly the end of the data.
  auto e = abiDecode({type("bytes")}, hexBytes(word("20") + word("0")));
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(*e, AbiList{Bytes{}});
}

TEST(AbiDecode, SharedOffsetsCannotMultiplyWork) {
  // uint256[][] whose 4096 elements all point at one array of 4096 numbers: a few hundred KiB
  // that would decode into 16 million values.
  const std::size_t n = 4096;
  Bytes data;
  // Writes a number as a 32-byte word: 24 zero bytes, then its eight bytes with the highest first.
  auto putWord = [&](std::uint64_t x) {
    data.insert(data.end(), 24, 0);
    for (int s = 56; s >= 0; s -= 8) data.push_back(static_cast<std::uint8_t>(x >> s));
  };
  // The outer list starts at offset 32 and has n elements, each of them an offset.
  putWord(32);
  putWord(n);
  // Inner offsets count from just after the length word, and the n offset words come first, so the
  // shared array lies at 32 * 4096 = 131072.
  for (std::size_t i = 0; i < n; ++i) putWord(32 * n);  // every element at the same inner array
  // The one inner array: its length, then the numbers 0 to 4095. The whole input is 8195 words, or
  // 262240 bytes.
  putWord(n);
  for (std::size_t i = 0; i < n; ++i) putWord(i);
  auto r = abiDecode({type("uint256[][]")}, data);
  // Each offset is valid by itself, so the refusal has to come from a bound on the total work and
  // not from a range check.
  EXPECT_FALSE(r.has_value());
}

// Damages valid encodings at random and feeds them to the decoders. Being refused is fine; what
// counts is that decoding returns, and that what it accepts can be encoded again.
TEST(AbiDecode, MutatedInputNeverCrashes) {
  const Abi& abi = walletAbi();
  Bytes good = abi.pack("submitTransaction", {kA, 5, Bytes(70, 0x41)}).value();
  Bytes ret = abiEncode({type("address[]"), type("uint256[][]"), type("string")},
                        {AbiList{kA, kB}, AbiList{AbiList{1, 2}, AbiList{}}, "hello"})
                  .value();
  // A fixed seed gives the same sequence on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int round = 0; round < 20000; ++round) {
    Bytes m = (round % 2 == 0) ? good : ret;
    // One to four edits, so that small changes reach deep into the decoder and do not all fail at
    // the first check.
    int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      std::size_t at = rng() % m.size();
      // The four edits are: overwrite a byte, cut the data at this place, flip the top bit, and
      // insert a byte, which shifts all words after it.
      switch (rng() % 4) {
        case 0: m[at] = static_cast<std::uint8_t>(rng()); break;
        case 1: m.resize(at); break;
        case 2: m[at] ^= 0x80; break;
        default: m.insert(m.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(rng())); break;
      }
      // A cut at position 0 leaves nothing, and the next round would then take rng() modulo zero.
      if (m.empty()) m.push_back(0);
    }
    if (round % 2 == 0) {
      auto r = abi.decodeCall(m);
      // The result is dropped on purpose: this runs the encoder on values that came from damaged
      // data, without a demand on its outcome.
      if (r) (void)abi.method(r->method->name)->encodeCall(r->args);
    } else {
      auto r = abiDecode({type("address[]"), type("uint256[][]"), type("string")}, m);
      if (r) {
        // Here success is required: a value the decoder accepted for these types has to fit them
        // when encoded.
        EXPECT_TRUE(abiEncode({type("address[]"), type("uint256[][]"), type("string")}, *r).has_value());
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Types

TEST(AbiTypes, ParseAndCanonicalNames) {
  // Short names are written out, uint to uint256 and byte to bytes1, because the selector is
  // hashed from the canonical form.
  const std::vector<std::pair<const char*, const char*>> ok = {
      {"uint", "uint256"},    {"int", "int256"},          {"uint8", "uint8"},
      {"bytes32", "bytes32"}, {"address[]", "address[]"}, {"uint256[2][]", "uint256[2][]"},
      {"byte", "bytes1"},     {"string", "string"},
  };
  for (const auto& [in, canon] : ok) EXPECT_EQ(type(in).canonical(), canon);
  // Widths must be multiples of 8 up to 256 without a leading zero, and bytesN runs from 1 to 32.
  // A fixed length of zero, unclosed or surplus brackets and a tuple without its components are
  // refused as well.
  for (const char* bad : {"uint7", "uint264", "uint08", "bytes0", "bytes33", "address[0]", "address[", "addr",
                          "uint256[x]", "fixed128x18", "tuple", "", "uint256[]]"})
    EXPECT_FALSE(AbiType::parse(bad).has_value()) << bad;
  // One open-ended dimension makes the type dynamic even around a fixed one. With fixed lengths
  // throughout it stays static and lies in the head in full: 2 * 3 = 6 words.
  EXPECT_TRUE(type("uint256[2][]").isDynamic());
  EXPECT_FALSE(type("uint256[2][3]").isDynamic());
  EXPECT_EQ(type("uint256[2][3]").headSize(), 6u * 32);
  EXPECT_FALSE(AbiType::parse("uint256" + std::string(100, '[')).has_value());
  // Forty list levels are well formed but still refused, so nesting has a limit below that. Code
  // that recurses over types relies on such a bound to keep its stack small.
  std::string deep = "uint256";
  for (int i = 0; i < 40; ++i) deep += "[]";
  EXPECT_FALSE(AbiType::parse(deep).has_value());
}

TEST(AbiTypes, TuplesFromJson) {
  // A tuple's component types come from "components", since the type text says just "tuple[]".
  auto abi = Abi::parse(R"([{"type":"function","name":"f","stateMutability":"pure","inputs":[
      {"name":"p","type":"tuple[]","components":[{"name":"a","type":"uint256"},{"name":"b","type":"bytes"}]}],
      "outputs":[]}])");
  ASSERT_TRUE(abi.has_value()) << abi.error().message();
  const AbiMethod* f = abi->method("f");
  // In the signature the tuple is replaced by its component types in parentheses, and the list
  // suffix stays behind them.
  EXPECT_EQ(f->signature(), "f((uint256,bytes)[])");
  EXPECT_TRUE(f->constant);
  // One argument: a list of two tuples, where a tuple is itself written as an AbiList. The second
  // has empty bytes, so its tail is a lone length word.
  AbiList args{AbiList{AbiList{1, Bytes{1, 2}}, AbiList{2, Bytes{}}}};
  auto data = f->encodeCall(args);
  ASSERT_TRUE(data.has_value());
  EXPECT_EQ(toHex0x(*data), run(cast() + " calldata 'f((uint256,bytes)[])' '[(1,0x0102),(2,0x)]'"));
  EXPECT_EQ(f->decodeInputs(ByteView(*data).subspan(4)).value(), args);
}

TEST(AbiParse, RejectsMalformedInterfaces) {
  // In order: no JSON, an object instead of a list, an entry that is no object, a function without
  // a name, an unknown type, a name that is no string, indexed that is no bool, an unknown
  // mutability, and inputs that are no list.
  for (const char* text : {"", "{}", "[1]", "[{\"type\":\"function\"}]",
                           "[{\"type\":\"function\",\"name\":\"f\",\"inputs\":[{\"type\":\"uint7\"}]}]",
                           "[{\"type\":\"function\",\"name\":5}]",
                           "[{\"type\":\"event\",\"name\":\"E\",\"inputs\":[{\"type\":\"bool\",\"indexed\":\"yes\"}]}]",
                           "[{\"type\":\"function\",\"name\":\"f\",\"stateMutability\":\"cheap\"}]",
                           "[{\"type\":\"function\",\"name\":\"f\",\"inputs\":{}}]"})
    EXPECT_FALSE(Abi::parse(text).has_value()) << text;
  // Old-style entries: no stateMutability, mutability from "constant" and "payable".
  auto old = Abi::parse(R"([{"constant":true,"inputs":[],"name":"a","outputs":[],"type":"function"},
                            {"payable":true,"inputs":[],"name":"b","outputs":[]},{"type":"error","name":"E","inputs":[]}])");
  // The second entry has no "type" and still has to be found as a function, and the "error" entry
  // must not make the parse fail.
  ASSERT_TRUE(old.has_value()) << old.error().message();
  EXPECT_EQ(old->method("a")->stateMutability, "view");
  EXPECT_EQ(old->method("b")->stateMutability, "payable");
}

// ---------------------------------------------------------------------------------------------
// Events and topics

TEST(AbiEvents, DecodeIndexedAndDataParameters) {
  const Abi& abi = walletAbi();
  const AbiEvent* conf = abi.event("Confirmation");
  // Topic 0 identifies the event; the indexed parameters follow in the order of the signature.
  std::vector<Hash32> topics = {conf->topic(), abiTopic(type("address"), kA).value(),
                                abiTopic(type("uint256"), 9).value()};
  // Both parameters of Confirmation are indexed, so the data is empty.
  auto v = conf->decodeLog(topics, {});
  ASSERT_TRUE(v.has_value()) << v.error().message();
  EXPECT_EQ(*v, (AbiList{kA, 9}));
  EXPECT_EQ(toHex(topics[1]), "000000000000000000000000" + toHex(kA.bytes));

  const AbiEvent* dep = abi.event("Deposit");
  Bytes data = abiEncode({type("uint256")}, {U256(1000)}).value();
  // Here the two sources mix: the sender comes from topic 1 and the amount from the data, and the
  // result is in the order of the declaration.
  auto d = dep->decodeLog(std::vector<Hash32>{dep->topic(), topics[1]}, data);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(*d, (AbiList{kA, 1000}));

  // Wrong event, wrong number of topics, dirty address topic, missing data: errors.
  EXPECT_FALSE(dep->decodeLog(topics, data).has_value());
  EXPECT_FALSE(conf->decodeLog(std::vector<Hash32>{conf->topic(), topics[1]}, {}).has_value());
  // Sets the first of the twelve bytes that must be zero in front of an address.
  Hash32 dirty = topics[1];
  dirty[0] = 1;
  EXPECT_FALSE(conf->decodeLog(std::vector<Hash32>{conf->topic(), dirty, topics[2]}, {}).has_value());
  EXPECT_FALSE(dep->decodeLog(std::vector<Hash32>{dep->topic(), topics[1]}, {}).has_value());
  EXPECT_FALSE(dep->decodeLog(std::vector<Hash32>{}, data).has_value());
}

TEST(AbiEvents, Topics) {
  // Values of fixed size are stored in the topic as their ABI word, so int8 -1 is sign-extended
  // and looks the same as the largest uint256.
  EXPECT_EQ(toHex(abiTopic(type("uint256"), maxU256()).value()), std::string(64, 'f'));
  EXPECT_EQ(toHex(abiTopic(type("int8"), -1).value()), std::string(64, 'f'));
  EXPECT_EQ(toHex(abiTopic(type("bool"), true).value()), std::string(63, '0') + "1");
  // A string or bytes value is hashed over its bare content, without length or padding, so the
  // text "hi" and the bytes 68 69 give the same topic.
  EXPECT_EQ(abiTopic(type("string"), "hi").value(), keccak256(std::string_view("hi")));
  EXPECT_EQ(abiTopic(type("bytes"), Bytes{0x68, 0x69}).value(), keccak256(std::string_view("hi")));
  // The failures give a reason: a list is refused as a type, while a wrong value gets the same
  // messages as in pack.
  EXPECT_EQ(abiTopic(type("address[]"), AbiList{kA}).error().message(), "unsupported indexed type: address[]");
  EXPECT_EQ(abiTopic(type("uint256"), BigInt(-1)).error().message(), "abi: negative integer -1 for type uint256");
  EXPECT_EQ(abiTopic(type("address"), 5).error().message(), "abi: cannot use integer as type address as argument");
  // An indexed dynamic parameter decodes to its hash.
  auto ev = Abi::parse(
      R"([{"type":"event","name":"Note","anonymous":false,"inputs":[{"name":"s","type":"string","indexed":true}]}])");
  ASSERT_TRUE(ev.has_value());
  const AbiEvent* note = ev->event("Note");
  EXPECT_EQ(note->signature(), "Note(string)");
  Hash32 h = abiTopic(type("string"), "hi").value();
  // The text cannot be recovered from its hash, so decodeLog returns the 32 topic bytes as a bytes
  // value although the parameter is a string.
  EXPECT_EQ(note->decodeLog(std::vector<Hash32>{note->topic(), h}, {}).value(), AbiList{Bytes(h.begin(), h.end())});
}

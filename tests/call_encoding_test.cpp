// Calls typed by a person: signatures and argument words read strictly, encoded as cast encodes
// them (`cast calldata`), and the refusals that name the argument and the reason.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "eth/abi/signature.hpp"
#include "eth/hex.hpp"
#include "support/anvil.hpp"
#include "support/paths.hpp"

using namespace tallyvane;
using namespace tallyvane::eth;

namespace {

// Checks how a typed call becomes calldata: parseCallSignature reads the signature, then
// encodeCallWords turns the argument words into bytes for it. Accepted calls from the shared table
// are compared with what the external cast tool prints for the same signature and words. Refused
// signatures and words are compared with their messages, whole or in part. A result is tested
// before it is dereferenced or asked for its error, because it holds one or the other.
const std::string kA = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";  // EIP-55 example
const std::string kB = "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359";  // EIP-55 example
// Two characters of prefix, then 63 zeros and a 1: 64 digits, so exactly the 32 bytes that a
// bytes32 argument takes.
const std::string kWord1 = "0x" + std::string(63, '0') + "1";

// The rows are brace-initialised by position, so the order of the two fields matters. One word
// stands for one top-level argument; arrays and tuples are written inside a single word.
struct Case {
  std::string signature;
  std::vector<std::string> words;
};

// Several rows sit on the edge of a range: -128 and 127 for int8, 0xff (255) for uint8, 2^96-1 for
// uint96 and 64 f digits (2^256-1) for uint256. Others cover empty input: no arguments, an empty
// string, empty bytes and an empty inner array. A top-level string is taken whole, so its commas
// and brackets need no quotes, while a string inside an array needs them to hold a comma.
const std::vector<Case> kCases = {
    {"transfer(address,uint256)", {kA, "1000000000000000000"}},
    {"approve(address,uint256)",
     {"0xfb6916095ca1df60bb79ce92ce3ea74c37c5d359",
      "0xffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"}},
    {"setApprovalForAll(address,bool)", {kB, "true"}},
    {"f(uint8[],(address,bytes)[2],string,bytes32,bool,int256)",
     {"[1,2]", "[(" + kA + ",0x),(" + kB + ",0x0102)]", "hi there", kWord1, "true", "-5"}},
    {"g(string[])", {"[\"a,b\", c,\"\"]"}},
    {"h(int8,int8,uint8)", {"-128", "127", "0xff"}},
    {"k((uint256,(bool,string[]))[])", {"[(1,(true,[x,y])),(2,(false,[]))]"}},
    {"u(uint,int)", {"0", "-0x10"}},
    {"b(bytes,bytes1,bytes4)", {"0xdeadbeef00", "0x00", "0xCAFEBABE"}},
    {"nested(uint256[][],address[2])", {"[[1,2],[],[3]]", "[" + kA + ", 0x0000000000000000000000000000000000000000]"}},
    {"noArgs()", {}},
    {"s(string,string)", {"", "with, comma and (brackets]"}},
    {"multicall(bytes[])", {"[0x,0xa9059cbb]"}},
    {"t((address,uint96)[],uint16[3])", {"[(" + kA + ",79228162514264337593543950335)]", "[0, 1,65535]"}},
};

// Puts the signature and each word in an argv entry of its own, so an empty word or one with
// spaces remains one argument. A failing exit code is recorded with EXPECT, since ASSERT cannot be
// used in a function that returns a value; the caller then still compares whatever was printed.
std::string castCalldata(const Case& c) {
  std::vector<std::string> argv{testsupport::npmTool("cast").string(), "calldata", c.signature};
  argv.insert(argv.end(), c.words.begin(), c.words.end());
  auto r = testsupport::runProcess(argv);
  EXPECT_EQ(r.exitCode, 0) << c.signature << ": " << r.err;
  // The caller compares exact text, so a line end left at the tail would make equal calldata look
  // different.
  std::string out = r.out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST(CallEncodingCast, EqualsCastCalldata) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.signature);
    auto sig = parseCallSignature(c.signature);
    // ASSERT leaves the whole test at the first case that does not parse, because the next line
    // dereferences the signature.
    ASSERT_TRUE(sig) << sig.error().message();
    auto ours = encodeCallWords(*sig, c.words);
    ASSERT_TRUE(ours) << ours.error().message();
    // The comparison is on text, so the 0x prefix and the case of the hex digits must agree as
    // well as the selector and the arguments.
    EXPECT_EQ(toHex0x(*ours), castCalldata(c));
  }
}

TEST(CallSignatures, CanonicalFormsAndSelectors) {
  struct Sig {
    std::string text;
    std::string canonical;
  };
  // The canonical text is what the selector is hashed from, so spaces must go and short names must
  // be widened: uint becomes uint256 and byte becomes bytes1, also inside tuples and arrays.
  for (const auto& [text, canonical] : std::vector<Sig>{
           {"transfer(address,uint256)", "transfer(address,uint256)"},
           {"  f( uint , int8[] ,(bool, (bytes,string)[])[2] )", "f(uint256,int8[],(bool,(bytes,string)[])[2])"},
           {"$_x9()", "$_x9()"},
           {"g(byte)", "g(bytes1)"},
       }) {
    auto sig = parseCallSignature(text);
    ASSERT_TRUE(sig) << text << ": " << sig.error().message();
    EXPECT_EQ(sig->canonical(), canonical);
  }
  auto transfer = parseCallSignature("transfer(address,uint256)");
  ASSERT_TRUE(transfer);
  // toHex writes no 0x prefix, unlike toHex0x, so the four selector bytes give eight digits. This
  // is the well-known selector of the ERC-20 transfer.
  EXPECT_EQ(toHex(transfer->selector()), "a9059cbb");

  struct Bad {
    std::string text;
    std::string reason;
  };
  // The reasons are fragments looked up inside the message, so the wording around them may change
  // freely. Parameter names, a return list and the function keyword are refused, not skipped.
  for (const auto& [text, reason] : std::vector<Bad>{
           {"", "does not start with a function name"},
           {"9f(uint256)", "does not start with a function name"},
           {"transfer", "needs its argument types in parentheses"},
           {"transfer(address to,uint256 amount)", "\"address to\" is not an ABI type"},
           {"balanceOf(address)(uint256)", "must end with the closing parenthesis"},
           {"function f(uint256)", "needs its argument types in parentheses"},
           {"f(uint257)", "\"uint257\" is not an ABI type"},
           {"f(uint8,)", "a type is missing"},
           {"f(())", "an empty tuple"},
           {"f((uint8)", "a parenthesis is not closed"},
           {"f(uint8[0])", "is not an ABI type"},
           {"f(tuple(uint8))", "write the tuple"},
       }) {
    auto sig = parseCallSignature(text);
    ASSERT_FALSE(sig) << text;
    EXPECT_NE(sig.error().message().find(reason), std::string::npos) << text << ": " << sig.error().message();
  }
}

TEST(CallArguments, RefusalsNameTheArgumentAndTheReason) {
  struct Bad {
    std::string signature;
    std::vector<std::string> words;
    std::string message;  // the whole message, or a part of it when `part`
    // Rows that leave this out demand the exact message, so a change of wording in the encoder has
    // to be repeated here.
    bool part = false;
  };
  // An address in a single case carries no checksum, so this one passes and lets the second
  // argument be the one refused.
  const std::string lowerA = "0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed";
  // The same digits as kA with the case of the last letter flipped, so nothing but the checksum
  // can be the cause of the refusal.
  const std::string typoA = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAeD";
  // Range rows step one past the limit: 2^256 for uint256, 256 for uint8, -129 for int8. For int8,
  // 0xff is read as 255 and not as the bit pattern of -1, so it is refused too. Positions count
  // from 1 and run from the outside in: in [[1],[2,300]] the 300 is element 2 of element 2.
  const std::vector<Bad> cases = {
      {"transfer(address,uint256)", {kA}, "transfer(address,uint256) takes 2 arguments, and 1 is given"},
      {"noArgs()", {"1"}, "noArgs() takes 0 arguments, and 1 is given"},
      {"transfer(address,uint256)",
       {typoA, "1"},
       "argument 1 (address): \"" + typoA +
           "\" is in mixed case that is not its EIP-55 checksum: a typo? Check the address"},
      {"transfer(address,uint256)", {"0x1234", "1"}, "argument 1 (address): \"0x1234\" is not an address", true},
      {"transfer(address,uint256)",
       {lowerA, "010"},
       "argument 2 (uint256): \"010\" has a leading zero, which some tools read as octal: write 10 for the decimal "
       "number, or 0x010 for a hexadecimal one"},
      {"transfer(address,uint256)",
       {lowerA, "-1"},
       "argument 2 (uint256): \"-1\" is negative, and uint256 takes no sign"},
      {"transfer(address,uint256)", {lowerA, "+1"}, "has a plus sign", true},
      {"transfer(address,uint256)", {lowerA, "1.5"}, "\"1.5\" is not a whole number", true},
      {"transfer(address,uint256)", {lowerA, "1e18"}, "\"1e18\" is not a whole number", true},
      {"transfer(address,uint256)", {lowerA, " 1"}, "\" 1\" is not a whole number", true},
      {"transfer(address,uint256)", {lowerA, "0x"}, "\"0x\" is not a whole number", true},
      {"transfer(address,uint256)",
       {lowerA, "115792089237316195423570985008687907853269984665640564039457584007913129639936"},
       "is out of range for uint256 (0 to 2^256-1)",
       true},
      {"f(uint8)", {"256"}, "argument 1 (uint8): \"256\" is out of range for uint8 (0 to 2^8-1)"},
      {"f(int8)", {"-129"}, "argument 1 (int8): \"-129\" is out of range for int8 (-2^7 to 2^7-1)"},
      {"f(int8)", {"0xff"}, "a hexadecimal word is read as a magnitude", true},
      {"f(bool)", {"1"}, "argument 1 (bool): \"1\" is not a bool: write true or false"},
      {"f(bytes32)", {"0x01"}, "argument 1 (bytes32): \"0x01\" is 1 byte; bytes32 takes exactly 32"},
      {"f(bytes4)", {"0xabc"}, "has an odd number of hexadecimal digits", true},
      {"f(bytes)", {"hello"}, "argument 1 (bytes): \"hello\" is not bytes: write 0x and two hexadecimal digits a byte"},
      {"f(bytes)", {"0xzz"}, "has a character that is not a hexadecimal digit", true},
      {"f(uint8[2])", {"[1]"}, "argument 1 (uint8[2]): \"[1]\" has 1 element; uint8[2] takes exactly 2"},
      {"f(uint8[])", {"1,2"}, "\"1,2\" is not an array: write [a,b,...] for uint8[]", true},
      {"f((uint8,bool))", {"[1,true]"}, "is not a tuple: write (a,b,...)", true},
      {"f((uint8,bool))", {"(1)"}, "has 1 element; (uint8,bool) takes exactly 2", true},
      {"f(uint8[])", {"[1,[2]"}, "the brackets do not match", true},
      {"f(string[])", {"[\"a]"}, "a double quote is not closed", true},
      {"f(string[])", {"[a,,b]"}, "element 2 (string): an element is empty: write \"\" for an empty string", true},
      {"f(string[])", {"[a\"b\"c]"}, "holds a double quote", true},
      {"f((address,bytes)[2])",
       {"[(" + kA + ",0x),(" + typoA + ",0x)]"},
       "argument 1 ((address,bytes)[2]): element 2 ((address,bytes)): component 1 (address): \"" + typoA +
           "\" is in mixed case that is not its EIP-55 checksum",
       true},
      {"f(uint8[][])", {"[[1],[2,300]]"}, "element 2 (uint8[]): element 2 (uint8): \"300\" is out of range", true},
  };
  for (const auto& c : cases) {
    // PrintToString puts the words in quotes, so a leading space, as in " 1", shows in the trace.
    SCOPED_TRACE(c.signature + " " + ::testing::PrintToString(c.words));
    auto sig = parseCallSignature(c.signature);
    // The signatures in this table must parse; otherwise the refusal would not come from the
    // words.
    ASSERT_TRUE(sig) << sig.error().message();
    auto data = encodeCallWords(*sig, c.words);
    ASSERT_FALSE(data) << toHex0x(*data);
    if (c.part) {
      EXPECT_NE(data.error().message().find(c.message), std::string::npos) << data.error().message();
    } else {
      EXPECT_EQ(data.error().message(), c.message);
    }
  }

  // Outside text in a refusal is shown with its controls escaped.
  auto sig = parseCallSignature("f(uint8)");
  ASSERT_TRUE(sig);
  // The hex escape ends at the bracket, so the word is a 1, the escape byte and the text [2J, a
  // terminal's clear-screen sequence. Echoed raw in the message, it would act on the reader's
  // terminal.
  auto data = encodeCallWords(*sig, std::vector<std::string>{"1\x1b[2J"});
  ASSERT_FALSE(data);
  EXPECT_EQ(data.error().message().find('\x1b'), std::string::npos) << data.error().message();
}

}  // namespace

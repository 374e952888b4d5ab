// Call data of the wallet's functions by name (GetMethodData) and its readable display
// (showDataAuto).
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "eth/address.hpp"
#include "eth/hex.hpp"
#include "support/anvil.hpp"
#include "support/paths.hpp"
#include "wallet/calldata.hpp"
#include "wallet/calldata_display.hpp"

namespace tallyvane {
namespace {

using testsupport::npmTool;
using testsupport::runProcess;

eth::Address addr(std::string_view hex) { return *eth::parseAddress(hex); }

const eth::Address kOwnerA = addr("0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed");
const eth::Address kOwnerB = addr("0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359");

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

std::string shown(ByteView data, std::string_view prefix) {
  testing::internal::CaptureStdout();
  showDataAuto(std::cout, data, prefix);
  return testing::internal::GetCapturedStdout();
}

Bytes methodData(std::string_view name, const eth::AbiList& args) {
  auto data = GetMethodData(name, args);
  EXPECT_TRUE(data.has_value()) << name << ": " << (data ? "" : data.error().message());
  return data ? *data : Bytes{};
}

TEST(GetMethodData, AddOwnerIsSelectorAndPaddedAddress) {
  Bytes data = methodData("addOwner", {kOwnerA});
  ASSERT_EQ(data.size(), 36u);
  EXPECT_EQ(eth::toHex(data), "7065cb48" + std::string(24, '0') + kOwnerA.lowerHex().substr(2));
}

// The self-administration calls as cast encodes the same signatures and arguments.
TEST(GetMethodData, AgreesWithCast) {
  struct Case {
    std::string name;
    eth::AbiList args;
    std::vector<std::string> castArgs;
  };
  const std::vector<Case> cases = {
      {"addOwner", {kOwnerA}, {"addOwner(address)", kOwnerA.checksum()}},
      {"removeOwner", {kOwnerB}, {"removeOwner(address)", kOwnerB.checksum()}},
      {"replaceOwner", {kOwnerA, kOwnerB}, {"replaceOwner(address,address)", kOwnerA.checksum(), kOwnerB.checksum()}},
      {"changeRequirement", {3}, {"changeRequirement(uint256)", "3"}},
      {"changeDailyLimit", {BigInt("1500000000000000000000")}, {"changeDailyLimit(uint256)", "1500000000000000000000"}},
      {"submitTransaction",
       {kOwnerB, 5, text("hi")},
       {"submitTransaction(address,uint256,bytes)", kOwnerB.checksum(), "5", "0x6869"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {npmTool("cast").string(), "calldata"};
    argv.insert(argv.end(), c.castArgs.begin(), c.castArgs.end());
    auto cast = runProcess(argv);
    ASSERT_EQ(cast.exitCode, 0) << cast.err;
    std::string expected = cast.out.substr(0, cast.out.find_last_not_of("\r\n") + 1);
    EXPECT_EQ(eth::toHex0x(methodData(c.name, c.args)), expected) << c.name;
  }
}

TEST(GetMethodData, Errors) {
  struct Case {
    std::string name;
    eth::AbiList args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"AddOwner", {kOwnerA}, "method 'AddOwner' not found"},  // names match case-sensitively
      {"Deposit", {}, "method 'Deposit' not found"},           // events are no candidates
      {"", {}, "method '' not found"},                         // nor the constructor or fallback
      {"addOwner", {}, "argument count mismatch: 0 for 1"},
      {"replaceOwner", {kOwnerA}, "argument count mismatch: 1 for 2"},
      {"addOwner", {true}, "abi: cannot use bool as type address as argument"},
      {"changeRequirement", {kOwnerA}, "abi: cannot use address as type uint256 as argument"},
  };
  for (const auto& c : cases) {
    auto data = GetMethodData(c.name, c.args);
    ASSERT_FALSE(data.has_value()) << c.name;
    EXPECT_EQ(data.error().message(), c.message);
  }
  // Amounts outside uint256 never encode.
  EXPECT_FALSE(GetMethodData("changeDailyLimit", {BigInt(-1)}).has_value());
  EXPECT_FALSE(GetMethodData("changeDailyLimit", {BigInt(1) << 256}).has_value());
}

TEST(ShowDataAuto, SubmitTransactionExample) {
  const Bytes data = methodData("submitTransaction", {kOwnerB, 5, text("hi")});
  const std::string lines =
      "function submitTransaction(destination address, value uint256, data bytes) returns(transactionId uint256)\n"
      "\tdestination: " +
      kOwnerB.checksum() +
      " \n"
      "\tvalue: 5\n"
      "\tdata: 0x6869\n"
      "\t\thi\n";
  EXPECT_EQ(shown(data, ""), lines);

  // With the info command's prefix every line begins with one more tab.
  std::string prefixed;
  for (std::size_t at = 0; at < lines.size();) {
    std::size_t end = lines.find('\n', at);
    prefixed += "\t" + lines.substr(at, end - at + 1);
    at = end + 1;
  }
  EXPECT_EQ(shown(data, "\t"), prefixed);
}

TEST(ShowDataAuto, SelfAdministrationCalls) {
  struct Case {
    std::string name;
    eth::AbiList args;
    std::string lines;
  };
  const std::vector<Case> cases = {
      {"addOwner", {kOwnerA}, "function addOwner(owner address) returns()\n\towner: " + kOwnerA.checksum() + " \n"},
      {"removeOwner",
       {kOwnerA},
       "function removeOwner(owner address) returns()\n\towner: " + kOwnerA.checksum() + " \n"},
      {"replaceOwner",
       {kOwnerA, kOwnerB},
       "function replaceOwner(owner address, newOwner address) returns()\n\towner: " + kOwnerA.checksum() +
           " \n\tnewOwner: " + kOwnerB.checksum() + " \n"},
      {"changeRequirement", {2}, "function changeRequirement(_required uint256) returns()\n\t_required: 2\n"},
      {"changeDailyLimit",
       {BigInt("1000000000000000000")},
       "function changeDailyLimit(_dailyLimit uint256) returns()\n\t_dailyLimit: 1000000000000000000\n"},
      // Read-only functions, unnamed inputs and bool values.
      {"owners", {3}, "function owners( uint256) constant returns(address)\n\t: 3\n"},
      {"getTransactionCount",
       {true, false},
       "function getTransactionCount(pending bool, executed bool) constant returns(count uint256)\n"
       "\tpending: true\n\texecuted: false\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown(methodData(c.name, c.args), ""), c.lines) << c.name;
    if (c.name == "owners" || c.name == "getTransactionCount") continue;
    // A submission carrying a self-administration call shows the inner call as hexadecimal only:
    // such call data is never valid UTF-8, so no text line follows.
    const Bytes inner = methodData(c.name, c.args);
    const std::string outer = shown(methodData("submitTransaction", {kOwnerA, 0, inner}), "");
    EXPECT_TRUE(outer.ends_with("\tdata: " + eth::toHex0x(inner) + "\n")) << c.name << "\n" << outer;
  }
}

TEST(ShowDataAuto, NotAWalletCall) {
  struct Case {
    Bytes data;
    std::string prefix;
    std::string lines;
  };
  const std::vector<Case> cases = {
      {{}, "", ""},                        // empty data
      {text("hel"), "", ""},               // shorter than a selector, even as text
      {text("h"), "\t", ""},               //
      {text("hello"), "", "hello\n"},      // a text message
      {text("hello"), "\t", "\thello\n"},  //
      {text("caf\xc3\xa9 \xe2\x82\xac\xf0\x9f\x98\x80"), "", "caf\xc3\xa9 \xe2\x82\xac\xf0\x9f\x98\x80\n"},
      {text("a\nb\tc%s"), "", "a\\nb\\tc%s\n"},  // controls escaped, nothing formatted
      // Neither a known call nor text: the selector and the words after it, every byte shown.
      {{0xff, 0xfe, 0x00, 0x01}, "", "call of selector 0xfffe0001 (unknown function), 0 bytes of arguments\n"},
      // An overlong form is no UTF-8.
      {text("hell\xc0\x80"), "\t",
       "\tcall of selector 0x68656c6c (unknown function), 2 bytes of arguments\n\t\tword 0: 0xc080 (2 bytes only)\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(c.data, c.prefix), c.lines) << eth::toHex(c.data);
}

TEST(ShowDataAuto, EmptyInnerDataAndCutArguments) {
  const Bytes empty = methodData("submitTransaction", {kOwnerA, 0, Bytes{}});
  EXPECT_TRUE(shown(empty, "\t").ends_with("\t\tdata: 0x\n\t\t\t\n"));

  // Arguments cut short: the description alone.
  Bytes cut = methodData("replaceOwner", {kOwnerA, kOwnerB});
  cut.resize(4 + 40);
  EXPECT_EQ(shown(cut, ""), "function replaceOwner(owner address, newOwner address) returns()\n");
  // A selector with nothing behind it.
  cut.resize(4);
  EXPECT_EQ(shown(cut, ""), "function replaceOwner(owner address, newOwner address) returns()\n");
  // An offset of the bytes argument that points outside the data.
  Bytes bad = empty;
  bad[4 + 64 + 31] = 0xff;
  EXPECT_EQ(
      shown(bad, ""),
      "function submitTransaction(destination address, value uint256, data bytes) returns(transactionId uint256)\n");
}

TEST(ShowDataAuto, Utf8Validation) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"", true},
      {"plain ascii", true},
      {"\xc3\xa9", true},           // U+00E9
      {"\xef\xbf\xbf", true},       // U+FFFF
      {"\xf4\x8f\xbf\xbf", true},   // U+10FFFF
      {"\xc3", false},              // cut short
      {"\xc0\xaf", false},          // overlong
      {"\xe0\x80\xaf", false},      // overlong
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\x80", false},              // lone continuation byte
      {"\xe2\x82", false},          // cut short
      {"\xe2\x28\xa1", false},      // bad continuation
  };
  for (const auto& c : cases) EXPECT_EQ(isValidUtf8(text(c.bytes)), c.valid) << eth::toHex(text(c.bytes));
}

}  // namespace
}  // namespace tallyvane

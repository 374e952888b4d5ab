// The embedded wallet contract: the creation code is what the source compiles to, the interface
// text agrees with the compiled contract, and the code dispatches every function of the text.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>

#include "eth/hex.hpp"
#include "eth/keccak.hpp"
#include "support/anvil.hpp"
#include "support/paths.hpp"
#include "wallet/code.hpp"

namespace tallyvane {
namespace {

using nlohmann::json;
namespace ts = testsupport;

using testsupport::readFile;

// The bytes of hex text, failing the test on bad text.
Bytes bytesOf(std::string_view hex) {
  auto b = eth::fromHex(hex);
  EXPECT_TRUE(b.has_value()) << "bad hex";
  return b.value_or(Bytes{});
}

// The canonical signature of an interface entry: name(type,type,...).
std::string signature(const json& entry) {
  std::string s = entry.at("name").get<std::string>() + "(";
  bool first = true;
  for (const auto& in : entry.at("inputs")) {
    if (!first) s += ",";
    s += in.at("type").get<std::string>();
    first = false;
  }
  return s + ")";
}

std::string selectorHex(const json& entry) {
  const auto h = eth::keccak256(signature(entry));
  return eth::toHex(ByteView(h.data(), 4));
}

// Walks EVM code and calls `op(offset, opcode, immediate)` for each instruction.
template <typename F>
void walkCode(const Bytes& code, F&& op) {
  for (std::size_t i = 0; i < code.size();) {
    const std::uint8_t o = code[i];
    std::size_t n = (o >= 0x60 && o <= 0x7f) ? std::size_t(o - 0x5f) : 0;
    if (i + 1 + n > code.size()) n = code.size() - i - 1;
    op(i, o, ByteView(code.data() + i + 1, n));
    i += 1 + n;
  }
}

// The code without the compiler's trailer (its length stands in the last two bytes).
Bytes withoutTrailer(const Bytes& code) {
  if (code.size() < 2) return code;
  const std::size_t len = (std::size_t(code[code.size() - 2]) << 8) | code[code.size() - 1];
  if (len + 2 > code.size()) return code;
  return Bytes(code.begin(), code.end() - std::ptrdiff_t(len + 2));
}

TEST(ContractCode, CreationCodeShape) {
  const std::string_view bin = TallyvaneWithDailyLimitBin;
  ASSERT_TRUE(bin.starts_with("0x"));
  for (char c : bin.substr(2)) ASSERT_TRUE(eth::isHexDigit(c) && !(c >= 'A' && c <= 'F')) << c;
  // Free-memory pointer, then the refusal of any value: the constructor is not payable.
  EXPECT_TRUE(bin.starts_with("0x6080604052348015"));

  // No PUSH0 anywhere in the executable parts: the code must run on chains before Shanghai.
  // The creation code is the constructor's code, then the runtime code, then the trailer; both
  // codes are instructions from end to end, so one walk visits every instruction.
  walkCode(withoutTrailer(bytesOf(bin)),
           [](std::size_t off, std::uint8_t o, ByteView) { EXPECT_NE(o, 0x5f) << "PUSH0 at " << off; });
}

TEST(ContractCode, InterfaceTextShape) {
  const std::string_view text = TallyvaneWithDailyLimitABI;
  EXPECT_EQ(text.size(), 6517u);
  const auto abi = nlohmann::ordered_json::parse(text);
  EXPECT_EQ(abi.dump(), text) << "not compact";
  ASSERT_EQ(abi.size(), 38u);

  std::map<std::string, int> kinds;
  std::set<std::string> selectors;
  for (std::size_t i = 0; i < abi.size(); ++i) {
    const auto& e = abi[i];
    const auto type = e.at("type").get<std::string>();
    kinds[type]++;
    if (type == "function") {
      EXPECT_LT(i, 26u);
      EXPECT_EQ(e.at("payable"), false);
      const bool view = e.at("stateMutability") == "view";
      EXPECT_TRUE(view || e.at("stateMutability") == "nonpayable");
      EXPECT_EQ(e.at("constant"), view) << e.at("name");
      EXPECT_TRUE(selectors.insert(selectorHex(e)).second) << "repeated selector " << e.at("name");
    } else if (type == "constructor") {
      EXPECT_EQ(i, 26u);
      EXPECT_EQ(e.at("inputs").size(), 3u);
      EXPECT_EQ(e.at("payable"), false);
    } else if (type == "fallback") {
      EXPECT_EQ(i, 27u);
      EXPECT_EQ(e.at("payable"), true);
      EXPECT_EQ(e.at("stateMutability"), "payable");
    } else if (type == "event") {
      EXPECT_GE(i, 28u);
      EXPECT_EQ(e.at("anonymous"), false);
    }
  }
  EXPECT_EQ(kinds, (std::map<std::string, int>{{"function", 26}, {"constructor", 1}, {"fallback", 1}, {"event", 10}}));

  // Known identifiers.
  const auto submission = eth::keccak256(std::string_view("Submission(uint256)"));
  EXPECT_EQ(eth::toHex0x(ByteView(submission.data(), submission.size())),
            "0xc0ba8fe4b176c1714197d43b9cc6bcf797a4a7461c5fe8d0ef6e184ae7601e51");
  EXPECT_TRUE(selectors.contains("c6427474"));  // submitTransaction(address,uint256,bytes)
  EXPECT_TRUE(selectors.contains("7065cb48"));  // addOwner(address)
}

// An entry reduced to what the interface means: kind, name, parameters, mutability.
std::string meaning(const json& e) {
  auto params = [](const json& list, bool indexed) {
    std::string s;
    for (const auto& p : list) {
      s += p.at("name").get<std::string>() + " " + p.at("type").get<std::string>();
      if (indexed) s += p.at("indexed").get<bool>() ? " indexed" : "";
      s += ",";
    }
    return s;
  };
  const auto type = e.at("type").get<std::string>();
  std::string m = type + " " + e.value("name", "");
  if (e.contains("inputs")) m += " (" + params(e.at("inputs"), type == "event") + ")";
  if (e.contains("outputs")) m += " -> (" + params(e.at("outputs"), false) + ")";
  if (e.contains("stateMutability")) m += " " + e.at("stateMutability").get<std::string>();
  if (type == "event") m += e.at("anonymous").get<bool>() ? " anonymous" : "";
  return m;
}

TEST(ContractCode, RuntimeCodeDispatchesEverySelector) {
  std::set<std::string> pushed;
  walkCode(withoutTrailer(bytesOf(TallyvaneWithDailyLimitBin)), [&](std::size_t, std::uint8_t o, ByteView imm) {
    if (o == 0x63) pushed.insert(eth::toHex(imm));  // PUSH4: the dispatcher's comparisons
  });
  for (const auto& e : json::parse(TallyvaneWithDailyLimitABI)) {
    if (e.at("type") != "function") continue;
    EXPECT_TRUE(pushed.contains(selectorHex(e))) << signature(e) << " not dispatched";
  }
}

// One fresh compilation (a few seconds) serves both comparisons.
TEST(ContractBuild, FreshCompilationMatchesEmbeddedCodeAndInterface) {
  ts::TempDir dir("tv-contract");
  const auto r = ts::runProcess({"/usr/bin/env", "node", (ts::sourceDir() / "scripts" / "gen-contract.mjs").string(),
                                 "--out", dir.path().string()});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const auto src = ts::sourceDir() / "src" / "wallet";
  EXPECT_EQ(readFile(dir.path() / "code.hpp"), readFile(src / "code.hpp"));
  EXPECT_EQ(readFile(dir.path() / "code.cpp"), readFile(src / "code.cpp"))
      << "the embedded code is stale: run node scripts/gen-contract.mjs";
  const auto compiled = json::parse(readFile(dir.path() / "TallyvaneWithDailyLimit.compiled.json"));
  EXPECT_EQ(std::string(TallyvaneWithDailyLimitBin), "0x" + compiled.at("bytecode").get<std::string>());
  EXPECT_EQ(std::string(TallyvaneWithDailyLimitABI),
            readFile(ts::sourceDir() / "contracts" / "TallyvaneWithDailyLimit.abi.json"));

  // The compiled contract's own interface means the same as the text: the same functions with
  // the same inputs, outputs and mutability, the same constructor, fallback and events.
  std::multiset<std::string> ours, theirs;
  for (const auto& e : json::parse(TallyvaneWithDailyLimitABI)) ours.insert(meaning(e));
  for (const auto& e : compiled.at("abi")) theirs.insert(meaning(e));
  EXPECT_EQ(ours, theirs);
}

}  // namespace
}  // namespace tallyvane

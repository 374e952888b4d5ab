// Keccak-256, hex and addresses against the public vectors.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "eth/address.hpp"
#include "eth/hex.hpp"
#include "eth/keccak.hpp"
#include "support/vectors.hpp"

using namespace tallyvane;
using namespace tallyvane::eth;

using testsupport::loadVectors;

TEST(Keccak, PublicVectors) {
  auto v = loadVectors("keccak.json");
  int checked = 0;
  for (const auto& c : v["vectors"]) {
    Bytes input = fromHex(c["input_hex"].get<std::string>()).value();
    EXPECT_EQ(toHex(keccak256(input)), c["expected"].get<std::string>()) << c["name"];
    ++checked;
  }
  // An empty vector list would run the loop zero times and pass without testing anything, so the
  // count must be above zero.
  EXPECT_GT(checked, 0);
}

TEST(Hex, StrictDecoding) {
  EXPECT_EQ(fromHex("0x00ff").value(), (Bytes{0x00, 0xff}));
  EXPECT_EQ(fromHex("0XABcd").value(), (Bytes{0xab, 0xcd}));
  // Empty text is a valid encoding of zero bytes, not an error.
  EXPECT_EQ(fromHex("").value(), Bytes{});
  // "0x0" and "abc" have an odd number of digits, "0xzz" and "0x 1" hold characters that are not
  // hex digits, and "x00" lacks the leading zero of the prefix.
  for (const char* bad : {"0x0", "abc", "0xzz", "0x 1", "x00"}) EXPECT_FALSE(fromHex(bad).has_value()) << bad;
}

TEST(Address, ChecksumVectors) {
  auto v = loadVectors("eip55.json");
  for (const auto& c : v["checksum"]) {
    auto a = parseAddress(c["input"].get<std::string>());
    // Stops here on a failed parse, because the next line dereferences the result.
    ASSERT_TRUE(a.has_value()) << c["input"];
    EXPECT_EQ(a->checksum(), c["expected"].get<std::string>());
  }
}

TEST(Address, ValidityTest) {
  EXPECT_TRUE(isHexAddress("0x52908400098527886E0F7030069857D2E4169EE7"));
  // The prefix is optional, and all-lowercase digits pass although they carry no checksum.
  EXPECT_TRUE(isHexAddress("52908400098527886e0f7030069857d2e4169ee7"));
  EXPECT_TRUE(isHexAddress("0X52908400098527886e0f7030069857d2e4169ee7"));
  // Exactly 40 digits are required: 16 and 42 both fail, as do a "g" among 40 characters and a
  // leading space, which is not trimmed.
  for (const char* bad : {"", "0x", "0x5290840009852788", "0x52908400098527886E0F7030069857D2E4169EE7aa",
                          "0xg2908400098527886E0F7030069857D2E4169EE7", " 0x52908400098527886E0F7030069857D2E4169EE7"})
    EXPECT_FALSE(isHexAddress(bad)) << bad;
}

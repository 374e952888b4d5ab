// RLP: the public vectors, strict decoding, integer reading and robustness against garbage.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "eth/hex.hpp"
#include "eth/rlp.hpp"
#include "support/vectors.hpp"

using namespace tallyvane;
using namespace tallyvane::eth;

namespace {

using testsupport::hex;
using testsupport::loadVectors;

// Builds the expected item tree from a vector's in_bytes.
rlp::Item itemFromJson(const nlohmann::json& j) {
  if (j.is_array()) {
    std::vector<rlp::Item> members;
    for (const auto& m : j) members.push_back(itemFromJson(m));
    return rlp::Item::ofList(std::move(members));
  }
  return rlp::Item::string(hex(j.get<std::string>()));
}

// Minimal big-endian bytes of a decimal text of any size.
Bytes bigBytes(const std::string& decimal) {
  BigInt v(decimal);
  Bytes out;
  boost::multiprecision::export_bits(v, std::back_inserter(out), 8);
  if (v == 0) out.clear();
  return out;
}

}  // namespace

TEST(Rlp, ValidVectorsEncodeAndDecode) {
  auto v = loadVectors("rlp.json");
  ASSERT_FALSE(v["valid"].empty());
  for (const auto& c : v["valid"]) {
    const std::string name = c["name"];
    const Bytes out = hex(c["out"].get<std::string>());
    const rlp::Item expected = itemFromJson(c["in_bytes"]);
    EXPECT_EQ(rlp::encode(expected), out) << name;
    auto decoded = rlp::decode(out);
    ASSERT_TRUE(decoded.has_value()) << name << ": " << decoded.error().message();
    EXPECT_EQ(*decoded, expected) << name;

    // Integer inputs: read back as integers, and the integer encoders give the same bytes.
    const auto& in = c["in"];
    std::optional<std::string> decimal;
    if (in.is_number_unsigned()) decimal = std::to_string(in.get<std::uint64_t>());
    if (in.is_string() && in.get<std::string>().starts_with("#")) decimal = in.get<std::string>().substr(1);
    if (!decimal) continue;
    const Bytes minimal = bigBytes(*decimal);
    EXPECT_EQ(decoded->bytes, minimal) << name;
    if (minimal.size() <= 32) {
      EXPECT_EQ(decoded->toU256().value(), U256(*decimal)) << name;
      EXPECT_EQ(rlp::encodeUint(U256(*decimal)), out) << name;
    } else {
      EXPECT_FALSE(decoded->toU256().has_value()) << name << " exceeds 256 bits";
    }
    if (minimal.size() <= 8) {
      EXPECT_EQ(rlp::encodeUint(decoded->toUint64().value()), out) << name;
    }
  }
}

TEST(Rlp, InvalidVectorsAreRejected) {
  auto v = loadVectors("rlp.json");
  ASSERT_FALSE(v["invalid"].empty());
  for (const auto& c : v["invalid"]) {
    auto r = rlp::decode(hex(c["rlp"].get<std::string>()));
    EXPECT_FALSE(r.has_value()) << c["name"] << ": " << c["reason"];
  }
}

TEST(Rlp, LengthFormBoundaries) {
  // 55 bytes is the last short form, 56 the first long one; the same for list payloads.
  for (std::size_t n : {0u, 1u, 55u, 56u, 255u, 256u, 65536u}) {
    Bytes payload(n, 0xaa);
    Bytes enc = rlp::encodeBytes(payload);
    if (n < 56) {
      EXPECT_EQ(enc[0], 0x80 + n);
    } else {
      EXPECT_EQ(enc[0], n < 256 ? 0xb8 : n < 65536 ? 0xb9 : 0xba);
    }
    auto back = rlp::decode(enc);
    ASSERT_TRUE(back.has_value()) << n;
    EXPECT_EQ(back->bytes, payload);

    // A list whose payload is n bytes: n single bytes 0x01.
    std::vector<Bytes> items(n, Bytes{0x01});
    Bytes list = rlp::encodeList(items);
    EXPECT_EQ(list[0], n < 56 ? 0xc0 + n : n < 256 ? 0xf8 : n < 65536 ? 0xf9 : 0xfa) << n;
    auto lb = rlp::decode(list);
    ASSERT_TRUE(lb.has_value()) << n;
    EXPECT_EQ(lb->items.size(), n);
  }
}

TEST(Rlp, IntegerReadingIsStrict) {
  struct Case {
    const char* rlp;
    bool u64ok;
    bool u256ok;
  } cases[] = {
      {"0x80", true, true},                     // 0
      {"0x00", false, false},                   // a zero byte is a leading zero
      {"0x820001", false, false},               // leading zero before 1
      {"0x88ffffffffffffffff", true, true},     // 2^64-1
      {"0x89010000000000000000", false, true},  // 2^64
      {"0xa0ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", false, true},     // 2^256-1
      {"0xa1010000000000000000000000000000000000000000000000000000000000000000", false, false},  // 2^256
      {"0xc0", false, false},  // a list is not an integer
  };
  for (const auto& c : cases) {
    auto item = rlp::decode(hex(c.rlp));
    ASSERT_TRUE(item.has_value()) << c.rlp;
    EXPECT_EQ(item->toUint64().has_value(), c.u64ok) << c.rlp;
    EXPECT_EQ(item->toU256().has_value(), c.u256ok) << c.rlp;
  }
  EXPECT_EQ(rlp::encodeUint(std::numeric_limits<std::uint64_t>::max()), hex("0x88ffffffffffffffff"));
  EXPECT_EQ(rlp::encodeUint(U256(0)), hex("0x80"));
  EXPECT_EQ(rlp::encodeUint(std::uint64_t{127}), hex("0x7f"));
  EXPECT_EQ(rlp::encodeUint(std::uint64_t{128}), hex("0x8180"));
  // Addresses are exactly 20 bytes.
  EXPECT_TRUE(rlp::decode(rlp::encodeBytes(Bytes(20, 1)))->toAddress().has_value());
  EXPECT_FALSE(rlp::decode(rlp::encodeBytes(Bytes(19, 1)))->toAddress().has_value());
  EXPECT_FALSE(rlp::decode(rlp::encodeBytes(Bytes(21, 1)))->toAddress().has_value());
}

TEST(Rlp, DeepNestingIsRefusedNotACrash) {
  auto nested = [](std::size_t depth) {
    Bytes enc = rlp::encodeList({});
    for (std::size_t i = 0; i < depth; ++i) enc = rlp::encodeList({enc});
    return enc;
  };
  EXPECT_TRUE(rlp::decode(nested(rlp::kMaxDepth - 1)).has_value());
  EXPECT_FALSE(rlp::decode(nested(rlp::kMaxDepth + 1)).has_value());
  // A hostile input that only announces deep nesting: each prefix claims more than is there.
  Bytes hostile(100000, 0xf9);
  EXPECT_FALSE(rlp::decode(hostile).has_value());
}

TEST(Rlp, GarbageNeverCrashesAndWhatDecodesIsCanonical) {
  // Strictness means decoding is one-to-one: whatever decodes must encode back to the input.
  std::mt19937 gen(12345);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<std::size_t> len(0, 24);
  std::size_t accepted = 0;
  for (int i = 0; i < 200000; ++i) {
    Bytes in(len(gen));
    for (auto& b : in) b = static_cast<std::uint8_t>(byte(gen));
    // Bias towards structure: often start with a list or string prefix.
    if (!in.empty() && i % 3 == 0) in[0] = static_cast<std::uint8_t>(0xc0 + (in.size() - 1) % 56);
    auto item = rlp::decode(in);
    if (!item) continue;
    ++accepted;
    ASSERT_EQ(rlp::encode(*item), in) << toHex(in);
  }
  EXPECT_GT(accepted, 0u);
}

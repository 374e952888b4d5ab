// Amount texts in ORL and WEI, the text tests and the fixed error values.
#include <gtest/gtest.h>

#include <iostream>

#include "app/amounts.hpp"
#include "app/faucet.hpp"
#include "app/hints.hpp"
#include "app/receipt_display.hpp"
#include "app/signer.hpp"
#include "app/vocabulary.hpp"
#include "term/print.hpp"

using namespace tallyvane;

namespace {
// Takes text because values such as the 78-digit limit used below don't fit any built-in integer
// literal.
BigInt big(const std::string& s) { return BigInt(s); }
const BigInt e18 = big("1000000000000000000");
}  // namespace

TEST(Amounts, ParsesOrlAndWei) {
  struct Case {
    std::string amount, unit;
    BigInt wei;
  };
  // ORL amounts scale by 10^18, so "1.5" becomes 1500000000000000000 and eighteen fraction digits
  // are still exact. An empty fraction ("1.") and leading zeros ("007") are accepted. The last row
  // shows that parsing sets no upper bound: maxValue + 1 comes back as a value, not an error.
  const std::vector<Case> cases = {
      {"1.5", "ORL", big("1500000000000000000")},
      {"2", "ORL", 2 * e18},
      {"0.000000000000000001", "ORL", 1},
      {"1.", "ORL", e18},
      {"0.5", "ORL", e18 / 2},
      {"007", "ORL", 7 * e18},
      {"0", "ORL", 0},
      {"12.345678901234567891", "ORL", big("12345678901234567891")},
      {"115792089237316195423570985008687907853269984665640564039457.584007913129639935", "ORL", maxValue},
      {"10", "WEI", 10},
      {"0", "WEI", 0},
      {"115792089237316195423570985008687907853269984665640564039457584007913129639935", "WEI", maxValue},
      {"115792089237316195423570985008687907853269984665640564039457584007913129639936", "WEI", maxValue + 1},
  };
  for (const auto& c : cases) {
    auto r = getAmountWei(c.amount, c.unit);
    // ASSERT leaves the test here on failure, so the dereference below is reached only when a
    // value is present.
    ASSERT_TRUE(r) << c.amount << " " << c.unit << ": " << r.error().message();
    EXPECT_EQ(*r, c.wei) << c.amount << " " << c.unit;
  }
}

TEST(Amounts, RejectsWithTheFixedErrors) {
  struct Case {
    std::string amount, unit;
    // Points at the shared error object itself, because errors compare by identity and one built
    // with the same text would not match.
    const Error* err;
  };
  // The fraction's length is judged before its characters: nineteen places ending in "x" give
  // errIllegalAmount, while the short "abc" gives errBigSetString. Signs are refused everywhere,
  // even after the point as in "1.-5". Units are case-sensitive, and an empty unit is an error
  // here, although printing with a unit accepts one.
  const std::vector<Case> cases = {
      {"0.0000000000000000001", "ORL", &errIllegalAmount},  // 19 fraction digits
      {"1.000000000000000000x", "ORL", &errIllegalAmount},  // too long, not even read
      {".5", "ORL", &errBigSetString},
      {"1.2.3", "ORL", &errBigSetString},
      {"abc", "ORL", &errBigSetString},
      {"", "ORL", &errBigSetString},
      {" 1", "ORL", &errBigSetString},
      {"1e18", "WEI", &errBigSetString},
      {"1.5", "WEI", &errBigSetString},
      {"", "WEI", &errBigSetString},
      {"-1", "WEI", &errBigSetString},
      {"+1", "WEI", &errBigSetString},
      {"-1.5", "ORL", &errBigSetString},
      {"-0.5", "ORL", &errBigSetString},
      {"+0.5", "ORL", &errBigSetString},
      {"1.-5", "ORL", &errBigSetString},
      {"1.+5", "ORL", &errBigSetString},
      {"5", "orl", &errIllegalUnit},
      {"5", "XYZ", &errIllegalUnit},
      {"5", "", &errIllegalUnit},
  };
  for (const auto& c : cases) {
    auto r = getAmountWei(c.amount, c.unit);
    ASSERT_FALSE(r) << "'" << c.amount << "' " << c.unit << " gave " << *r;
    EXPECT_TRUE(r.error() == *c.err) << c.amount << " " << c.unit << ": " << r.error().message();
  }
  EXPECT_EQ(errBigSetString.message(), "Big SetString Error");
  EXPECT_EQ(errIllegalAmount.message(), "Illegal Amount");
  EXPECT_EQ(errIllegalUnit.message(), "Illegal Unit");
  EXPECT_FALSE(Error("Illegal Unit") == errIllegalUnit);  // recognised by identity, not text
}

TEST(Amounts, PrintsInUnits) {
  struct Case {
    std::optional<BigInt> wei;
    std::string unit, byUnit, withUnit;
  };
  // Trailing fraction zeros are dropped, and the point goes too when nothing follows it. A missing
  // amount prints as zero WEI even when ORL was asked for. With an empty unit, only the text that
  // carries a unit picks one by size: 10^18 and above print in ORL, 10^18 - 1 and below in WEI. An
  // unknown unit yields the error text in place of the number rather than a failure.
  const std::vector<Case> cases = {
      {big("1500000000000000000"), "ORL", "1.5", "1.5 ORL"},
      {e18, "ORL", "1", "1 ORL"},
      {BigInt(1), "ORL", "0.000000000000000001", "0.000000000000000001 ORL"},
      {BigInt(0), "ORL", "0", "0 ORL"},
      {big("12345678901234567890"), "ORL", "12.34567890123456789", "12.34567890123456789 ORL"},
      {maxValue, "ORL", "115792089237316195423570985008687907853269984665640564039457.584007913129639935",
       "115792089237316195423570985008687907853269984665640564039457.584007913129639935 ORL"},
      {BigInt(10), "WEI", "10", "10 WEI"},
      {BigInt(5), "XYZ", "Illegal Unit", "Illegal Unit XYZ"},
      {std::nullopt, "ORL", "0", "0 WEI"},
      {std::nullopt, "", "0", "0 WEI"},
      {e18 - 1, "", "Illegal Unit", "999999999999999999 WEI"},
      {e18, "", "Illegal Unit", "1 ORL"},
      {BigInt(0), "", "Illegal Unit", "0 WEI"},
      {big("-1500000000000000000"), "ORL", "-1.5", "-1.5 ORL"},
      {big("-7"), "WEI", "-7", "-7 WEI"},
  };
  for (const auto& c : cases) {
    std::string label = (c.wei ? c.wei->str() : "none") + " " + c.unit;
    EXPECT_EQ(getWeiAmountTextByUnit(c.wei, c.unit), c.byUnit) << label;
    EXPECT_EQ(getWeiAmountTextUnitByUnit(c.wei, c.unit), c.withUnit) << label;
  }
}

TEST(Amounts, ParseAndPrintRoundTrip) {
  // Only texts already in printed form survive the trip; "1." or "007" would parse but come back
  // as "1" and "7".
  for (const char* text : {"1.5", "0.000000000000000001", "123456789.123456789123456789", "1", "0"}) {
    auto wei = getAmountWei(text, "ORL");
    ASSERT_TRUE(wei);
    EXPECT_EQ(getWeiAmountTextByUnit(*wei, "ORL"), text);
  }
}

TEST(TextTests, UnitListAndNumberShapes) {
  EXPECT_TRUE(isUnit("ORL"));
  EXPECT_TRUE(isUnit("WEI"));
  EXPECT_FALSE(isUnit(""));
  EXPECT_FALSE(isUnit("orl"));
  EXPECT_FALSE(isUnit("Wei"));
  EXPECT_EQ(DenominationList, (std::vector<std::string>{"ORL", "WEI"}));
  EXPECT_EQ(big1ORLInWEI, e18);
  // The shift starts from a BigInt because shifting a plain int by 256 bits is undefined.
  EXPECT_EQ(maxValue, (BigInt(1) << 256) - 1);

  for (const char* yes : {"0", "1", "10", "999999999999999999999999"}) EXPECT_TRUE(IsUintString(yes)) << yes;
  for (const char* no : {"", "00", "01", "-1", "+1", "1.0", "1e3", " 1", "1 ", "a"})
    EXPECT_FALSE(IsUintString(no)) << no;
  // A trailing point passes, but a digit must come before it. Extra leading zeros fail, which is
  // stricter than getAmountWei, where "007" parses.
  for (const char* yes : {"0", "12", "0.", "12.", "0.50", "1.000", "10.01"}) EXPECT_TRUE(IsDecimalString(yes)) << yes;
  for (const char* no : {"", ".5", "00.5", "-1", "1e3", "1.2.3", "01.5", "1.5 ", "."})
    EXPECT_FALSE(IsDecimalString(no)) << no;
}

TEST(Printing, JoinedAndFormats) {
  // A space goes between arguments even if one already ends in a space, hence the double space,
  // and a newline closes the line.
  EXPECT_EQ(joined("New accout is ", "0xab"), "New accout is  0xab\n");
  EXPECT_EQ(joined("Error:", errIllegalUnit, 3), "Error: Illegal Unit 3\n");
  EXPECT_EQ(formatf("Enter file in which to save (%s): ", "./config.toml"),
            "Enter file in which to save (./config.toml): ");
  EXPECT_EQ(formatf("%s/faucet?address=%s", "http://x", "0x1"), "http://x/faucet?address=0x1");
  EXPECT_EQ(formatf("100%% of %d", BigInt(7)), "100% of 7");
  // Capture has to begin before the first write, and reading the result ends it. In the second
  // call the percent sign followed by a space stays literal while %s is still filled, and each
  // call adds its own newline.
  testing::internal::CaptureStdout();
  showSuccess(std::cout, "v0.3.1");
  showSuccess(std::cout, "50% %s", "done");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "v0.3.1\n50% done\n");
}

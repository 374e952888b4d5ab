/*
 * Converts amount texts to whole numbers of WEI and back in integer arithmetic, so no digit is
 * lost to rounding. On the way in, a fraction is padded with zeros to the unit's full number of
 * decimals and then read as an integer. getAmountWei accepts leading zeros in ORL or WEI, while
 * parseFeeAmount refuses them, takes the unit attached to the number and caps the result at
 * maxValue. On the way out, the digit string is cut 18 places from its end.
 */
#include "app/amounts.hpp"

#include <algorithm>
#include <optional>

#include "app/vocabulary.hpp"
#include "base/decimal.hpp"

namespace tallyvane {

namespace {

/// No character, or only digits.
bool allDigits(std::string_view s) noexcept { return s.empty() || IsDigits(s); }

/// The most digits of whole ORL: with its 18 decimals of WEI, an amount of 2^256 - 1 WEI has 78.
constexpr std::size_t kMaxWholeOrlDigits = kMaxDecimalDigits - 18;

/// A run of one or more ASCII digits (leading zeros allowed) as an integer; nothing else, and
/// nothing longer than `maxDigits`.
std::optional<BigInt> readDecimal(std::string_view s, std::size_t maxDigits = kMaxDecimalDigits) {
  auto v = ParseDecimal(s, maxDigits);
  if (!v) return std::nullopt;
  return std::move(*v);
}

}  // namespace

bool IsUintString(std::string_view text) noexcept {
  if (text == "0") return true;
  return !text.empty() && text[0] >= '1' && text[0] <= '9' && allDigits(text.substr(1));
}

// Splits at the first point, so a second one lands in the fraction and fails there: "5." passes,
// ".5" and "1.2.3" do not.
bool IsDecimalString(std::string_view text) noexcept {
  if (IsUintString(text)) return true;
  auto dot = text.find('.');
  if (dot == std::string_view::npos) return false;
  return IsUintString(text.substr(0, dot)) && allDigits(text.substr(dot + 1));
}

Result<BigInt> getAmountWei(std::string_view amountStr, std::string_view unit) {
  if (unit == "ORL") {
    auto dot = amountStr.find('.');
    // A leading point also goes this way, where ".5" fails because readDecimal takes digits only.
    if (dot == std::string_view::npos || dot == 0) {
      auto v = readDecimal(amountStr, kMaxWholeOrlDigits);
      if (!v) return fail(errBigSetString);
      return *v * big1ORLInWEI;
    }
    std::string_view intPart = amountStr.substr(0, dot);
    std::string_view fraction = amountStr.substr(dot + 1);
    // Digits below 1 WEI are refused, not rounded; the test also keeps the unsigned 18 - size
    // below from wrapping.
    if (fraction.size() > 18) return fail(errIllegalAmount);
    auto whole = readDecimal(intPart, kMaxWholeOrlDigits);
    std::string frac(fraction);
    // "1.5" gives "5" and 17 zeros, so the sum is 1500000000000000000 WEI; the empty fraction of
    // "1." becomes 18 zeros.
    frac.append(18 - fraction.size(), '0');
    auto part = readDecimal(frac);
    if (!whole || !part) return fail(errBigSetString);
    return *whole * big1ORLInWEI + *part;
  }
  if (unit == "WEI") {
    auto v = readDecimal(amountStr);
    if (!v) return fail(errBigSetString);
    return *v;
  }
  return fail(errIllegalUnit);
}

std::string getWeiAmountTextByUnit(const std::optional<BigInt>& amount, std::string_view unit) {
  if (!amount) return "0";
  const bool negative = *amount < 0;
  // The sign is set aside so that the length of s counts digits only.
  std::string s = (negative ? BigInt(-*amount) : *amount).str();
  std::string sign = negative ? "-" : "";
  if (unit == "ORL") {
    std::string whole, fraction;
    if (s.size() <= 18) {
      whole = "0";
      // 1500 WEI becomes 14 zeros and "1500", shown as 0.0000000000000015 once the trailing zeros
      // are dropped.
      fraction = std::string(18 - s.size(), '0') + s;
    } else {
      whole = s.substr(0, s.size() - 18);
      fraction = s.substr(s.size() - 18);
    }
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    return sign + (fraction.empty() ? whole : whole + "." + fraction);
  }
  if (unit == "WEI") return sign + s;
  // An unknown unit yields the error's text as an ordinary string, so a caller that must tell the
  // two apart checks the unit first.
  return errIllegalUnit.message();
}

std::string getWeiAmountTextUnitByUnit(const std::optional<BigInt>& amount, std::string_view unit) {
  if (!amount) return "0 WEI";
  std::string chosen(unit);
  if (chosen.empty()) {
    // Compares the magnitude so that large negative amounts are shown in ORL too.
    BigInt magnitude = *amount < 0 ? BigInt(-*amount) : *amount;
    chosen = magnitude >= big1ORLInWEI ? "ORL" : "WEI";
  }
  return getWeiAmountTextByUnit(amount, chosen) + " " + chosen;
}

namespace {

/// The units a fee may be typed in, with their decimals (a fee of 1 unit is 10^decimals WEI).
/// Compared byte for byte; gwei is the unit nodes and wallets quote fees in.
struct FeeUnit {
  std::string_view name;
  unsigned decimals;
};
constexpr FeeUnit kFeeUnits[] = {{"WEI", 0}, {"wei", 0}, {"GWEI", 9}, {"gwei", 9}, {"ORL", 18}};

}  // namespace

Result<U256> parseFeeAmount(std::string_view text) {
  // "30 gwei" gives the unit " gwei" and "1e9" the unit "e9", neither of which is in the table.
  const auto unitAt = text.find_first_not_of("0123456789.");
  std::string_view number = text.substr(0, unitAt);
  std::string_view unit = unitAt == std::string_view::npos ? std::string_view() : text.substr(unitAt);
  // Tested before the unit, so "-1" is reported as a bad number and not as an unknown unit.
  if (number.empty()) return fail("the amount must be digits without a sign or a leading zero");
  unsigned decimals = 0;
  if (!unit.empty()) {
    auto found = std::ranges::find(kFeeUnits, unit, &FeeUnit::name);
    if (found == std::end(kFeeUnits)) return fail("its unit must be one of WEI, GWEI (or wei, gwei) and ORL");
    decimals = found->decimals;
  }
  if (!IsDecimalString(number)) return fail("the amount must be digits without a sign or a leading zero");
  const auto dot = number.find('.');
  std::string_view whole = number.substr(0, dot);
  std::string_view fraction = dot == std::string_view::npos ? std::string_view() : number.substr(dot + 1);
  if (fraction.size() > decimals)
    return fail(decimals == 0
                    ? std::string("a fee in WEI is a whole number")
                    : "at most " + std::to_string(decimals) + " digits after the point in " + std::string(unit));
  std::string digits(whole);
  digits.append(fraction);
  // "1.5gwei" becomes "15" and eight zeros, 1500000000 WEI; the size check above keeps the
  // subtraction from wrapping.
  digits.append(decimals - fraction.size(), '0');
  // The wider digit limit leaves room for the appended decimals; the comparison with maxValue sets
  // the real bound and keeps the U256 conversion in range.
  auto value = ParseDecimal(digits, kMaxDecimalDigits + 18);
  if (!value || *value > maxValue) return fail("the amount is above 2^256 - 1 WEI");
  return U256(*value);
}

bool isUnit(std::string_view unit) noexcept {
  return std::ranges::find(DenominationList, unit) != DenominationList.end();
}

}  // namespace tallyvane

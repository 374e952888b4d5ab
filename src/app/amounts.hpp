// Amounts and units: amount texts in ORL or WEI to WEI and back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/bigint.hpp"
#include "base/result.hpp"

namespace tallyvane {

// ---- Text tests -----------------------------------------------------------------------------
/// "^[1-9]\d*$|^0$": a decimal integer without leading zeros, or "0".
[[nodiscard]] bool IsUintString(std::string_view text) noexcept;
/// "^[1-9]\d*$|^0$|^0\.\d*$|^[1-9](\d)*\.(\d)*$": such an integer, optionally followed by a point
/// and any number of digits.
[[nodiscard]] bool IsDecimalString(std::string_view text) noexcept;

// ---- Amounts ----------------------------------------------------------------------------------
/// Amount text in a unit of `DenominationList` to WEI. No sign, no exponent; at most 18 fraction
/// digits in ORL, none in WEI. Errors: errBigSetString, errIllegalAmount, errIllegalUnit.
[[nodiscard]] Result<BigInt> getAmountWei(std::string_view amountStr, std::string_view unit);
/// WEI as text in `unit` without the unit's name ("0" for no amount, "Illegal Unit" for an
/// unknown unit). ORL drops trailing zeros of the fraction and the point when nothing is left.
[[nodiscard]] std::string getWeiAmountTextByUnit(const std::optional<BigInt>& amount, std::string_view unit);
/// `getWeiAmountTextByUnit`, a blank and the unit; an empty unit picks ORL from 10^18 WEI up.
[[nodiscard]] std::string getWeiAmountTextUnitByUnit(const std::optional<BigInt>& amount, std::string_view unit);
/// A fee per unit of gas as typed on the command line (--gas-price, --max-fee, --priority-fee):
/// a whole number of WEI ("30000000000"), or a decimal number followed at once by one of the fee
/// units WEI, wei, GWEI, gwei (10^9 WEI) or ORL ("30gwei", "1.5gwei"), with no more fraction
/// digits than the unit has decimals. No sign, blank, exponent or leading zero; at most
/// 2^256 - 1 WEI. The error says what was wrong without guessing.
[[nodiscard]] Result<U256> parseFeeAmount(std::string_view text);

/// Whether `unit` names a unit of `DenominationList`, byte for byte ("ORL" or "WEI").
[[nodiscard]] bool isUnit(std::string_view unit) noexcept;

}  // namespace tallyvane

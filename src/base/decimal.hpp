// The one reader of decimal integers: what a user types, what a file holds, what a node answers.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/bigint.hpp"
#include "base/bytes.hpp"
#include "base/result.hpp"

namespace tallyvane {

/// The most digits a decimal may have before it is refused unread: 2^256 - 1 has 78 digits.
inline constexpr std::size_t kMaxDecimalDigits = 78;

/// Reads an unsigned decimal integer: one or more ASCII digits and nothing else (no sign, blank,
/// fraction or base prefix), always in base 10, whatever its leading zeros ("010" is ten).
/// A text of more than `maxDigits` characters is refused before any digit is read, so the work is
/// bounded whatever the input.
[[nodiscard]] Result<BigInt> ParseDecimal(std::string_view text, std::size_t maxDigits = kMaxDecimalDigits);

/// Like `ParseDecimal`, with one optional leading '-' or '+'.
[[nodiscard]] Result<BigInt> ParseSignedDecimal(std::string_view text, std::size_t maxDigits = kMaxDecimalDigits);

/// `ParseDecimal` into a 64-bit unsigned integer; a value above its maximum is an error.
[[nodiscard]] Result<std::uint64_t> ParseDecimalU64(std::string_view text);

/// `ParseSignedDecimal` into a 64-bit signed integer; a value outside its range is an error.
[[nodiscard]] Result<std::int64_t> ParseDecimalI64(std::string_view text);

/// True when `text` is one or more ASCII digits and nothing else.
[[nodiscard]] bool IsDigits(std::string_view text) noexcept;

}  // namespace tallyvane

// Hexadecimal text.
#pragma once

#include "base/bigint.hpp"
#include "base/bytes.hpp"
#include "base/result.hpp"

namespace tallyvane::eth {

/// Lower-case hex of `data`, without prefix.
[[nodiscard]] std::string toHex(ByteView data);
/// "0x" followed by lower-case hex of `data`.
[[nodiscard]] std::string toHex0x(ByteView data);

/// Strict decoding: an optional "0x"/"0X" prefix, then an even number of hex digits of either case.
/// Anything else (odd length, a stray character, a blank) is an error.
[[nodiscard]] Result<Bytes> fromHex(std::string_view text);

/// True when `c` is a hexadecimal digit.
[[nodiscard]] constexpr bool isHexDigit(char c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

/// Strips one leading "0x" or "0X".
[[nodiscard]] constexpr std::string_view strip0x(std::string_view s) noexcept {
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) return s.substr(2);
  return s;
}

}  // namespace tallyvane::eth

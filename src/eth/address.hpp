// 20-byte account addresses.
#pragma once

#include <array>
#include <compare>

#include "base/bigint.hpp"
#include "base/bytes.hpp"
#include "base/result.hpp"

namespace tallyvane::eth {

struct Address {
  std::array<std::uint8_t, 20> bytes{};

  friend auto operator<=>(const Address&, const Address&) = default;
  friend bool operator==(const Address&, const Address&) = default;

  [[nodiscard]] bool isZero() const noexcept;
  /// EIP-55 mixed-case checksum form with "0x".
  [[nodiscard]] std::string checksum() const;
  /// "0x" and lower-case hex.
  [[nodiscard]] std::string lowerHex() const;
};

/// The address test: 40 hexadecimal digits, with or without "0x" or "0X", all in lower case, all
/// in upper case, or in mixed case that is their EIP-55 checksum (a typo in a checksummed address
/// is caught, not taken as another account).
[[nodiscard]] bool isHexAddress(std::string_view text) noexcept;

/// True when `text` is 40 hexadecimal digits (optional 0x) in mixed case that is not their EIP-55
/// checksum: the reason `isHexAddress` refuses it.
[[nodiscard]] bool hasWrongChecksum(std::string_view text) noexcept;

/// Parses text that passes `isHexAddress`; anything else is an error naming the text.
[[nodiscard]] Result<Address> parseAddress(std::string_view text);

/// Converts like a lenient client would: takes the last 20 bytes of whatever hex there is, zero
/// padded on the left. Only for places where the input has already been checked.
[[nodiscard]] Address addressFromBytes(ByteView bytes) noexcept;

}  // namespace tallyvane::eth

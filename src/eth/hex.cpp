/*
 * Converts between bytes and hexadecimal text, two digits a byte with the high half first;
 * decoding stops at the first invalid pair and returns no partial result.
 */
#include "eth/hex.hpp"

#include "base/text.hpp"

namespace tallyvane::eth {
namespace {

int nibble(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Outside 0 to 15, so fromHex can tell a stray character from a digit.
  return -1;
}
}  // namespace

std::string toHex(ByteView data) {
  std::string out;
  out.reserve(data.size() * 2);
  for (std::uint8_t b : data) {
    out.push_back(kHexDigits[b >> 4]);
    out.push_back(kHexDigits[b & 0x0f]);
  }
  return out;
}

std::string toHex0x(ByteView data) { return "0x" + toHex(data); }

Result<Bytes> fromHex(std::string_view text) {
  std::string_view digits = strip0x(text);
  // Also keeps `digits[i + 1]` in range below.
  if (digits.size() % 2 != 0) return fail("hex string of odd length");
  Bytes out;
  out.reserve(digits.size() / 2);
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    int hi = nibble(digits[i]);
    int lo = nibble(digits[i + 1]);
    if (hi < 0 || lo < 0) return fail("invalid hex string");
    out.push_back(static_cast<std::uint8_t>((hi << 4) | lo));
  }
  return out;
}

}  // namespace tallyvane::eth

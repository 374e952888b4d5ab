/*
 * Parses, checks and prints 20-byte account addresses. Text goes through isHexAddress, which
 * relies on hasWrongChecksum for mixed case, before parseAddress decodes it; checksum() applies
 * the same letter-case rule in the other direction. The two must stay in step, or printed
 * addresses would be refused when read back.
 */
#include "eth/address.hpp"

#include <algorithm>

#include "eth/hex.hpp"
#include "eth/keccak.hpp"

namespace tallyvane::eth {

bool Address::isZero() const noexcept {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

std::string Address::lowerHex() const { return toHex0x(bytes); }

std::string Address::checksum() const {
  std::string hex = toHex(bytes);
  // The hash covers the 40 lower-case characters without "0x", not the 20 raw bytes.
  Hash32 h = keccak256(std::string_view(hex));
  for (std::size_t i = 0; i < hex.size(); ++i) {
    // Character i goes with hex digit i of the hash: the high half of byte i / 2 when i is even,
    // the low half when odd.
    std::uint8_t nib = (i % 2 == 0) ? static_cast<std::uint8_t>(h[i / 2] >> 4)
                                    : static_cast<std::uint8_t>(h[i / 2] & 0x0f);
    if (hex[i] >= 'a' && hex[i] <= 'f' && nib >= 8) hex[i] = static_cast<char>(hex[i] - 'a' + 'A');
  }
  return "0x" + hex;
}

bool hasWrongChecksum(std::string_view text) noexcept {
  std::string_view d = strip0x(text);
  if (d.size() != 40 || !std::all_of(d.begin(), d.end(), isHexDigit)) return false;
  const bool upper = std::any_of(d.begin(), d.end(), [](char c) { return c >= 'A' && c <= 'F'; });
  const bool lower = std::any_of(d.begin(), d.end(), [](char c) { return c >= 'a' && c <= 'f'; });
  if (!upper || !lower) return false;  // one case throughout carries no checksum
  // A fixed buffer, so this noexcept function allocates nothing for the lower-case copy.
  std::array<char, 40> hex{};
  std::transform(d.begin(), d.end(), hex.begin(),
                 [](char c) { return c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c; });
  const Hash32 h = keccak256(std::string_view(hex.data(), hex.size()));
  for (std::size_t i = 0; i < hex.size(); ++i) {
    if (hex[i] < 'a') continue;  // digits have no case
    const unsigned nib = (i % 2 == 0) ? static_cast<unsigned>(h[i / 2] >> 4) : static_cast<unsigned>(h[i / 2] & 0x0f);
    const bool wantUpper = nib >= 8;
    if (wantUpper != (d[i] >= 'A' && d[i] <= 'F')) return true;
  }
  return false;
}

bool isHexAddress(std::string_view text) noexcept {
  std::string_view d = strip0x(text);
  return d.size() == 40 && std::all_of(d.begin(), d.end(), isHexDigit) && !hasWrongChecksum(text);
}

Result<Address> parseAddress(std::string_view text) {
  if (!isHexAddress(text)) return fail("invalid address: \"" + std::string(text) + "\"");
  auto raw = fromHex(strip0x(text));
  if (!raw) return fail(raw.error());
  Address a;
  // Fits exactly: the test above guarantees 40 digits, hence 20 bytes.
  std::copy(raw->begin(), raw->end(), a.bytes.begin());
  return a;
}

Address addressFromBytes(ByteView bytes) noexcept {
  Address a;
  // Longer input loses its leading bytes; shorter input is right-aligned, so 01 02 becomes 18 zero
  // bytes, then 01 02.
  std::size_t n = std::min<std::size_t>(bytes.size(), 20);
  std::copy(bytes.end() - static_cast<std::ptrdiff_t>(n), bytes.end(), a.bytes.end() - static_cast<std::ptrdiff_t>(n));
  return a;
}

}  // namespace tallyvane::eth

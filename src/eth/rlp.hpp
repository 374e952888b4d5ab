// Recursive Length Prefix: the chain's serialisation of byte strings and lists.
//
// Encoding is total. Decoding is strict and never throws: the input must be exactly one item in
// canonical form (shortest length prefixes, a single byte below 0x80 written as itself, no
// truncation, nothing after the item), and integers read from items must be minimal big-endian
// (no leading zero bytes; zero is the empty string).
#pragma once

#include <initializer_list>
#include <vector>

#include "base/bigint.hpp"
#include "base/bytes.hpp"
#include "base/result.hpp"
#include "eth/address.hpp"

namespace tallyvane::eth::rlp {

// ---- encoding -------------------------------------------------------------------------------

/// Encodes a byte string.
[[nodiscard]] Bytes encodeBytes(ByteView data);
/// Encodes the bytes of a text.
[[nodiscard]] Bytes encodeString(std::string_view text);
/// Encodes an unsigned integer as its minimal big-endian byte string (0 is the empty string).
[[nodiscard]] Bytes encodeUint(std::uint64_t value);
[[nodiscard]] Bytes encodeUint(const U256& value);
/// Encodes the 20 bytes of an address.
[[nodiscard]] Bytes encodeAddress(const Address& address);
/// Encodes a list from its items, each already encoded, in order.
[[nodiscard]] Bytes encodeList(std::span<const Bytes> encodedItems);
[[nodiscard]] Bytes encodeList(std::initializer_list<Bytes> encodedItems);

/// Minimal big-endian bytes of an integer (empty for 0).
[[nodiscard]] Bytes uintBytes(const U256& value);

// ---- the decoded item tree ------------------------------------------------------------------

/// One decoded item: a byte string or a list of items.
struct Item {
  bool list = false;
  Bytes bytes;              ///< payload of a string item (empty for a list)
  std::vector<Item> items;  ///< members of a list item (empty for a string)

  [[nodiscard]] static Item string(Bytes payload);
  [[nodiscard]] static Item ofList(std::vector<Item> members);

  [[nodiscard]] bool isList() const noexcept { return list; }
  [[nodiscard]] bool isString() const noexcept { return !list; }

  /// The string's bytes as a minimal big-endian integer; a list, a leading zero byte or a value
  /// too large for the type is an error.
  [[nodiscard]] Result<std::uint64_t> toUint64() const;
  [[nodiscard]] Result<U256> toU256() const;
  /// The string's bytes as an address: exactly 20 bytes.
  [[nodiscard]] Result<Address> toAddress() const;

  friend bool operator==(const Item&, const Item&) = default;
};

/// Encodes an item tree (the inverse of `decode`).
[[nodiscard]] Bytes encode(const Item& item);

/// Lists nested deeper than this are refused by `decode` (guards the stack against hostile input).
inline constexpr std::size_t kMaxDepth = 1024;

/// Decodes `input`, which must be exactly one canonical item. Never throws.
[[nodiscard]] Result<Item> decode(ByteView input) noexcept;

}  // namespace tallyvane::eth::rlp

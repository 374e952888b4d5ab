// secp256k1 keys and recoverable ECDSA signatures (libsecp256k1), the chain's signature scheme.
#pragma once

#include <array>

#include "base/bigint.hpp"
#include "base/bytes.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "eth/address.hpp"
#include "eth/keccak.hpp"

namespace tallyvane::eth {

/// An uncompressed public key: the 64 bytes X || Y (without the 0x04 marker).
struct PublicKey {
  std::array<std::uint8_t, 64> xy{};

  /// The account address: the last 20 bytes of Keccak-256 of the 64 bytes.
  [[nodiscard]] Address address() const;
  /// The 65-byte SEC 1 uncompressed form, 0x04 || X || Y.
  [[nodiscard]] Bytes uncompressed() const;

  friend bool operator==(const PublicKey&, const PublicKey&) = default;
};

/// A recoverable signature: r and s as 32-byte big-endian scalars, and the recovery id, which for
/// signatures made here is the parity of the nonce point's Y (0 or 1).
struct Signature {
  std::array<std::uint8_t, 32> r{};
  std::array<std::uint8_t, 32> s{};
  std::uint8_t recid = 0;

  [[nodiscard]] U256 rValue() const;
  [[nodiscard]] U256 sValue() const;
  /// Builds a signature from integer r and s (each must be below 2^256, which U256 guarantees).
  [[nodiscard]] static Signature fromValues(const U256& r, const U256& s, std::uint8_t recid);

  friend bool operator==(const Signature&, const Signature&) = default;
};

/// The order n of the curve's group.
[[nodiscard]] const U256& secp256k1Order();
/// n / 2: the largest s accepted (signatures with a larger s are malleable copies).
[[nodiscard]] const U256& secp256k1HalfOrder();

/// A private key: 32 bytes holding a scalar k with 0 < k < n. The bytes are wiped when the
/// object is destroyed or moved from. Never default-constructed: make one with `fromBytes`,
/// `fromHex` or `generate`.
class PrivateKey {
public:
  /// Exactly 32 bytes forming a valid scalar; anything else is an error (the error never quotes
  /// the bytes).
  [[nodiscard]] static Result<PrivateKey> fromBytes(ByteView bytes);
  /// 64 hexadecimal digits, optionally after "0x"/"0X".
  [[nodiscard]] static Result<PrivateKey> fromHex(std::string_view hex);
  /// A fresh key from the operating system's random generator.
  [[nodiscard]] static Result<PrivateKey> generate();

  PrivateKey(const PrivateKey& other) noexcept;
  PrivateKey(PrivateKey&& other) noexcept;
  PrivateKey& operator=(const PrivateKey& other) noexcept;
  PrivateKey& operator=(PrivateKey&& other) noexcept;
  ~PrivateKey();

  /// The 32 secret bytes. The view dies with the key; copy only into memory you wipe yourself.
  [[nodiscard]] ByteView bytes() const noexcept { return k_; }

  [[nodiscard]] PublicKey publicKey() const;
  [[nodiscard]] Address address() const;

  /// Signs a 32-byte hash with an RFC 6979 deterministic nonce. The result is low-s, with
  /// recovery id 0 or 1.
  [[nodiscard]] Result<Signature> sign(const Hash32& hash) const;

private:
  PrivateKey() = default;
  std::array<std::uint8_t, 32> k_{};
};

/// Recovers the public key that made `sig` over `hash`. Refuses r or s of zero or not below n,
/// s above n/2 (high-s) and recovery ids other than 0 and 1.
[[nodiscard]] Result<PublicKey> recoverPublicKey(const Hash32& hash, const Signature& sig);
/// The address of `recoverPublicKey`.
[[nodiscard]] Result<Address> recoverAddress(const Hash32& hash, const Signature& sig);

using tallyvane::secureWipe;

}  // namespace tallyvane::eth

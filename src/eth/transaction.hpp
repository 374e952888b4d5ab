// The legacy (type 0) transaction: its RLP form, hashes, signing under EIP-155 or the earlier
// scheme, strict decoding of signed transactions and sender recovery.
//
// Signing schemes. A chain ID (`std::optional<U256>` holding a value) selects EIP-155: the
// signing data is RLP([nonce, gasPrice, gasLimit, to, value, data, chainId, 0, 0]) and
// v = chainId * 2 + 35 + parity. No chain ID (std::nullopt) selects the pre-EIP-155 scheme: the
// signing data is RLP([nonce, gasPrice, gasLimit, to, value, data]) and v = 27 + parity.
#pragma once

#include <functional>
#include <optional>

#include "base/bigint.hpp"
#include "base/bytes.hpp"
#include "base/result.hpp"
#include "eth/address.hpp"
#include "eth/keccak.hpp"
#include "eth/secp256k1.hpp"

namespace tallyvane::eth {

/// The chain ID used for signing, or none for the pre-EIP-155 scheme.
using ChainId = std::optional<U256>;

struct LegacyTx {
  std::uint64_t nonce = 0;
  U256 gasPrice = 0;
  std::uint64_t gasLimit = 0;
  std::optional<Address> to;  ///< none for a contract creation
  U256 value = 0;
  Bytes data;
  // The signature; all zero for an unsigned transaction.
  U256 v = 0;
  U256 r = 0;
  U256 s = 0;

  /// True when v, r and s are set.
  [[nodiscard]] bool isSigned() const noexcept { return v != 0 || r != 0 || s != 0; }

  /// RLP([nonce, gasPrice, gasLimit, to, value, data, v, r, s]): the raw transaction that is
  /// sent to a node (for an unsigned transaction v, r and s encode as empty strings).
  [[nodiscard]] Bytes encode() const;
  /// Keccak-256 of `encode()`: the transaction hash.
  [[nodiscard]] Hash32 hash() const;

  /// The signing scheme that v announces: a chain ID for v >= 35, none for v 27 or 28; any other
  /// v (including an unsigned transaction) is an error.
  [[nodiscard]] Result<ChainId> signedChainId() const;

  friend bool operator==(const LegacyTx&, const LegacyTx&) = default;
};

/// The data that a signature covers under the given scheme.
[[nodiscard]] Bytes signingData(const LegacyTx& tx, const ChainId& chainId);
/// Keccak-256 of `signingData`.
[[nodiscard]] Hash32 signingHash(const LegacyTx& tx, const ChainId& chainId);

/// Signs a copy of `tx` (its own v, r, s are ignored) and returns it with v, r, s set. A chain ID
/// of 0, or one so large that v would not fit in 256 bits, is refused.
[[nodiscard]] Result<LegacyTx> signTx(const LegacyTx& tx, const PrivateKey& key, const ChainId& chainId);

/// Decodes a raw signed transaction strictly: one canonical RLP list of exactly nine strings,
/// canonical integers (nonce and gas limit within 64 bits, the others within 256), a destination
/// of 20 bytes or empty, v of 27, 28 or at least 35, r and s in 1..n-1 and s at most n/2.
/// Typed (EIP-2718) transactions and trailing bytes are refused.
[[nodiscard]] Result<LegacyTx> decodeSignedTx(ByteView raw) noexcept;

/// Recovers the sender of a signed transaction under the scheme its v announces. Refuses an
/// invalid v, r or s out of range and high-s signatures.
[[nodiscard]] Result<Address> recoverSender(const LegacyTx& tx);

/// The address of the contract that `sender` creates with a transaction of nonce `nonce`:
/// the last 20 bytes of Keccak-256 of RLP([sender, nonce]).
[[nodiscard]] Address contractAddress(const Address& sender, std::uint64_t nonce);

/// A transaction signer as the binding facility calls it: given the scheme (chain ID or none),
/// the sender's address and the unsigned transaction, it returns the signed transaction or an
/// error (which the facility passes on unchanged and then sends nothing). A signer may refuse on
/// purpose, for example to only record the unsigned transaction.
using SignerFn = std::function<Result<LegacyTx>(const ChainId& chainId, const Address& from, const LegacyTx& tx)>;

/// A signer that holds one key (a copy, wiped with the signer) and signs only for its address;
/// any other sender gets the error "not authorized to sign this account".
[[nodiscard]] SignerFn keySigner(PrivateKey key);

}  // namespace tallyvane::eth

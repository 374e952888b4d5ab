// Transactions: the legacy (type 0) form and the EIP-1559 (type 2) form in one struct, their
// encodings, hashes, signing, strict decoding of signed transactions and sender recovery.
//
// Legacy signing schemes. A chain ID (`std::optional<U256>` holding a value) selects EIP-155: the
// signing data is RLP([nonce, gasPrice, gasLimit, to, value, data, chainId, 0, 0]) and
// v = chainId * 2 + 35 + parity. No chain ID (std::nullopt) selects the pre-EIP-155 scheme: the
// signing data is RLP([nonce, gasPrice, gasLimit, to, value, data]) and v = 27 + parity.
//
// Type 2 (EIP-1559). The raw transaction is 0x02 || RLP([chainId, nonce, maxPriorityFeePerGas,
// maxFeePerGas, gasLimit, to, value, data, accessList, yParity, r, s]); the signing data is
// 0x02 || RLP of the first nine fields; the hash is Keccak-256 of the raw transaction. It always
// carries its chain ID (a chain ID is required to sign one); `v` holds yParity (0 or 1). We write
// an empty access list and read a well-formed one.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "base/bigint.hpp"
#include "base/bytes.hpp"
#include "base/result.hpp"
#include "eth/address.hpp"
#include "eth/keccak.hpp"
#include "eth/secp256k1.hpp"

namespace tallyvane::eth {

/// The chain ID used for signing, or none for the pre-EIP-155 scheme.
using ChainId = std::optional<U256>;

/// The form of a transaction: legacy (no type byte) or EIP-1559 (type byte 2).
enum class TxType : std::uint8_t { legacy = 0, dynamicFee = 2 };

/// One entry of an access list (type 2): an address and storage keys it touches.
struct AccessTuple {
  Address address;
  std::vector<Hash32> storageKeys;
  friend bool operator==(const AccessTuple&, const AccessTuple&) = default;
};

/// A transaction of either form. Fields marked "type 2" are ignored for a legacy transaction and
/// `gasPrice` is ignored for a type-2 one.
struct Tx {
  TxType type = TxType::legacy;
  U256 chainId = 0;  ///< type 2: the chain it is signed for (set by `signTx`)
  std::uint64_t nonce = 0;
  U256 gasPrice = 0;              ///< legacy: the price per gas
  U256 maxPriorityFeePerGas = 0;  ///< type 2: the tip per gas to the block's producer
  U256 maxFeePerGas = 0;          ///< type 2: the most paid per gas, base fee and tip together
  std::uint64_t gasLimit = 0;
  std::optional<Address> to;  ///< none for a contract creation
  U256 value = 0;
  Bytes data;
  std::vector<AccessTuple> accessList;  ///< type 2; we write an empty one
  // The signature; all zero for an unsigned transaction. For type 2, v is yParity (0 or 1).
  U256 v = 0;
  U256 r = 0;
  U256 s = 0;

  [[nodiscard]] bool isDynamicFee() const noexcept { return type == TxType::dynamicFee; }
  /// True when v, r and s are set.
  [[nodiscard]] bool isSigned() const noexcept { return v != 0 || r != 0 || s != 0; }
  /// The most the transaction pays per gas: gasPrice (legacy) or maxFeePerGas (type 2).
  [[nodiscard]] const U256& feeCap() const noexcept { return isDynamicFee() ? maxFeePerGas : gasPrice; }

  /// The raw transaction that is sent to a node: legacy RLP([nonce, gasPrice, gasLimit, to, value,
  /// data, v, r, s]), or the type-2 envelope above (for an unsigned transaction v, r and s encode
  /// as empty strings).
  [[nodiscard]] Bytes encode() const;
  /// Keccak-256 of `encode()`: the transaction hash.
  [[nodiscard]] Hash32 hash() const;

  /// The signing scheme: for type 2 its chain ID; for legacy what v announces, a chain ID for
  /// v >= 35, none for v 27 or 28. Any other v, or an unsigned transaction, is an error.
  [[nodiscard]] Result<ChainId> signedChainId() const;

  friend bool operator==(const Tx&, const Tx&) = default;
};

/// The former name of `Tx`, from when only legacy transactions were made.
using LegacyTx = Tx;

/// The data that a signature covers under the given scheme. For type 2: the chain ID given, or
/// the transaction's own when none is given.
[[nodiscard]] Bytes signingData(const Tx& tx, const ChainId& chainId);
/// Keccak-256 of `signingData`.
[[nodiscard]] Hash32 signingHash(const Tx& tx, const ChainId& chainId);

/// Signs a copy of `tx` (its own v, r, s are ignored) and returns it with v, r, s set (and, for
/// type 2, its chain ID). A chain ID of 0, or one so large that v would not fit in 256 bits, is
/// refused; so is a type-2 transaction without a chain ID. Signatures are low-s and deterministic.
[[nodiscard]] Result<Tx> signTx(const Tx& tx, const PrivateKey& key, const ChainId& chainId);

/// Decodes a raw signed transaction strictly. Legacy: one canonical RLP list of exactly nine
/// strings, v of 27, 28 or at least 35. Type 2: the byte 0x02 and one canonical RLP list of
/// exactly twelve fields, a chain ID of at least 1, an access list of [20-byte address, [32-byte
/// keys]] entries, yParity 0 or 1. Both: canonical integers (nonce and gas limit within 64 bits,
/// the others within 256), a destination of 20 bytes or empty, r and s in 1..n-1 and s at most
/// n/2. Other transaction types and trailing bytes are refused.
[[nodiscard]] Result<Tx> decodeSignedTx(ByteView raw) noexcept;

/// Recovers the sender of a signed transaction under its scheme (type 2: its chain ID; legacy:
/// what v announces). Refuses an invalid v, r or s out of range and high-s signatures.
[[nodiscard]] Result<Address> recoverSender(const Tx& tx);

/// The address of the contract that `sender` creates with a transaction of nonce `nonce`:
/// the last 20 bytes of Keccak-256 of RLP([sender, nonce]).
[[nodiscard]] Address contractAddress(const Address& sender, std::uint64_t nonce);

/// A transaction signer as the binding facility calls it (for either type): given the scheme
/// (chain ID or none; a type-2 transaction always gets one),
/// the sender's address and the unsigned transaction, it returns the signed transaction or an
/// error (which the facility passes on unchanged and then sends nothing). A signer may refuse on
/// purpose, for example to only record the unsigned transaction.
using SignerFn = std::function<Result<Tx>(const ChainId& chainId, const Address& from, const Tx& tx)>;

/// A signer that holds one key (a copy, wiped with the signer) and signs only for its address;
/// any other sender gets the error "not authorized to sign this account".
[[nodiscard]] SignerFn keySigner(PrivateKey key);

}  // namespace tallyvane::eth

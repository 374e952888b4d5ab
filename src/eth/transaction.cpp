#include "eth/transaction.hpp"

#include <limits>
#include <vector>

#include "eth/rlp.hpp"

namespace tallyvane::eth {
namespace {

const Error& errNotAList() {
  static const Error e("transaction: not an RLP list");
  return e;
}
const Error& errTyped() {
  static const Error e("transaction: typed transactions are not supported (legacy only)");
  return e;
}
const Error& errFieldCount() {
  static const Error e("transaction: a signed legacy transaction has exactly 9 fields");
  return e;
}
const Error& errTo() {
  static const Error e("transaction: destination must be 20 bytes or empty");
  return e;
}
const Error& errV() {
  static const Error e("transaction: invalid v (must be 27, 28 or at least 35)");
  return e;
}
const Error& errUnsigned() {
  static const Error e("transaction: not signed");
  return e;
}
const Error& errChainIdZero() {
  static const Error e("invalid chain ID: 0");
  return e;
}
const Error& errChainIdRange() {
  static const Error e("invalid chain ID: too large");
  return e;
}
const Error& errNotAuthorized() {
  static const Error e("not authorized to sign this account");
  return e;
}

// The six fields common to every form.
std::vector<Bytes> baseFields(const LegacyTx& tx) {
  std::vector<Bytes> f;
  f.reserve(9);
  f.push_back(rlp::encodeUint(tx.nonce));
  f.push_back(rlp::encodeUint(tx.gasPrice));
  f.push_back(rlp::encodeUint(tx.gasLimit));
  f.push_back(tx.to ? rlp::encodeAddress(*tx.to) : rlp::encodeBytes({}));
  f.push_back(rlp::encodeUint(tx.value));
  f.push_back(rlp::encodeBytes(tx.data));
  return f;
}

// Largest chain ID whose v (chainId * 2 + 36) still fits in 256 bits.
const U256& maxChainId() {
  static const U256 m = (std::numeric_limits<U256>::max() - 36) / 2;
  return m;
}

// Parity of the signature and the scheme, read from v.
struct VInfo {
  ChainId chainId;
  std::uint8_t parity = 0;
};

Result<VInfo> readV(const U256& v) {
  VInfo info;
  if (v == 27 || v == 28) {
    info.parity = static_cast<std::uint8_t>(v - 27);
    return info;
  }
  if (v >= 35) {
    U256 rest = v - 35;
    info.parity = static_cast<std::uint8_t>(rest & 1);
    info.chainId = rest >> 1;
    return info;
  }
  return fail(errV());
}

Result<LegacyTx> decodeFields(const rlp::Item& item) {
  if (!item.isList()) return fail(errNotAList());
  if (item.items.size() != 9) return fail(errFieldCount());
  const auto& f = item.items;
  LegacyTx tx;
  auto nonce = f[0].toUint64();
  if (!nonce) return std::unexpected(nonce.error());
  tx.nonce = *nonce;
  auto gasPrice = f[1].toU256();
  if (!gasPrice) return std::unexpected(gasPrice.error());
  tx.gasPrice = *gasPrice;
  auto gasLimit = f[2].toUint64();
  if (!gasLimit) return std::unexpected(gasLimit.error());
  tx.gasLimit = *gasLimit;
  if (f[3].isList()) return fail(errTo());
  if (!f[3].bytes.empty()) {
    auto to = f[3].toAddress();
    if (!to) return fail(errTo());
    tx.to = *to;
  }
  auto value = f[4].toU256();
  if (!value) return std::unexpected(value.error());
  tx.value = *value;
  if (f[5].isList()) return fail("transaction: data must be a byte string");
  tx.data = f[5].bytes;
  auto v = f[6].toU256();
  if (!v) return std::unexpected(v.error());
  auto r = f[7].toU256();
  if (!r) return std::unexpected(r.error());
  auto s = f[8].toU256();
  if (!s) return std::unexpected(s.error());
  tx.v = *v;
  tx.r = *r;
  tx.s = *s;
  return tx;
}

}  // namespace

Bytes LegacyTx::encode() const {
  std::vector<Bytes> f = baseFields(*this);
  f.push_back(rlp::encodeUint(v));
  f.push_back(rlp::encodeUint(r));
  f.push_back(rlp::encodeUint(s));
  return rlp::encodeList(f);
}

Hash32 LegacyTx::hash() const { return keccak256(encode()); }

Result<ChainId> LegacyTx::signedChainId() const {
  if (!isSigned()) return fail(errUnsigned());
  auto info = readV(v);
  if (!info) return std::unexpected(info.error());
  return info->chainId;
}

Bytes signingData(const LegacyTx& tx, const ChainId& chainId) {
  std::vector<Bytes> f = baseFields(tx);
  if (chainId) {
    f.push_back(rlp::encodeUint(*chainId));
    f.push_back(rlp::encodeUint(std::uint64_t{0}));
    f.push_back(rlp::encodeUint(std::uint64_t{0}));
  }
  return rlp::encodeList(f);
}

Hash32 signingHash(const LegacyTx& tx, const ChainId& chainId) { return keccak256(signingData(tx, chainId)); }

Result<LegacyTx> signTx(const LegacyTx& tx, const PrivateKey& key, const ChainId& chainId) {
  if (chainId) {
    if (*chainId == 0) return fail(errChainIdZero());
    if (*chainId > maxChainId()) return fail(errChainIdRange());
  }
  auto sig = key.sign(signingHash(tx, chainId));
  if (!sig) return std::unexpected(sig.error());
  LegacyTx out = tx;
  out.r = sig->rValue();
  out.s = sig->sValue();
  out.v = chainId ? U256(*chainId * 2 + 35 + sig->recid) : U256(27 + sig->recid);
  return out;
}

Result<LegacyTx> decodeSignedTx(ByteView raw) noexcept {
  try {
    if (raw.empty()) return fail("transaction: empty input");
    // A first byte below 0x80 is the type byte of an EIP-2718 envelope; 0x80..0xbf is a string.
    if (raw[0] < 0x80) return fail(errTyped());
    if (raw[0] < 0xc0) return fail(errNotAList());
    auto item = rlp::decode(raw);
    if (!item) return std::unexpected(item.error());
    auto tx = decodeFields(*item);
    if (!tx) return tx;
    if (!tx->isSigned()) return fail(errUnsigned());
    auto info = readV(tx->v);
    if (!info) return std::unexpected(info.error());
    const U256& n = secp256k1Order();
    if (tx->r == 0 || tx->s == 0 || tx->r >= n || tx->s >= n) return fail("transaction: invalid signature values");
    if (tx->s > secp256k1HalfOrder())
      return fail("transaction: invalid signature: s is above half the curve order (high-s)");
    return tx;
  } catch (const std::bad_alloc&) {
    return fail("transaction: out of memory");
  }
}

Result<Address> recoverSender(const LegacyTx& tx) {
  if (!tx.isSigned()) return fail(errUnsigned());
  auto info = readV(tx.v);
  if (!info) return std::unexpected(info.error());
  return recoverAddress(signingHash(tx, info->chainId), Signature::fromValues(tx.r, tx.s, info->parity));
}

Address contractAddress(const Address& sender, std::uint64_t nonce) {
  Bytes enc = rlp::encodeList({rlp::encodeAddress(sender), rlp::encodeUint(nonce)});
  return addressFromBytes(keccak256(enc));
}

SignerFn keySigner(PrivateKey key) {
  const Address owner = key.address();
  return [key = std::move(key), owner](const ChainId& chainId, const Address& from,
                                       const LegacyTx& tx) -> Result<LegacyTx> {
    if (from != owner) return fail(errNotAuthorized());
    return signTx(tx, key, chainId);
  };
}

}  // namespace tallyvane::eth

/*
 * Turns a transaction into RLP bytes and back, signs it and recovers its sender, for the legacy
 * and type-2 forms. The field builders fix the wire order once and serve both the raw encoding and
 * the data to be signed. Signing hashes that data, has the key sign the hash and stores r, s and
 * v. Decoding picks the form from the first byte, reads the fields by position and then checks the
 * signature values. Recovery learns the scheme from v, or the chain ID from a type-2 transaction,
 * and rebuilds the hash that was signed.
 */
#include "eth/transaction.hpp"

#include <algorithm>
#include <limits>
#include <type_traits>
#include <vector>

#include "eth/rlp.hpp"

namespace tallyvane::eth {
namespace {

// The fixed errors are function-local statics: each is built on the first call and handed out by
// reference afterwards.
const Error& errNotAList() {
  static const Error e("transaction: not an RLP list");
  return e;
}
const Error& errTyped() {
  static const Error e("transaction: this transaction type is not supported (legacy and type 2 only)");
  return e;
}
const Error& errFieldCount2() {
  static const Error e("transaction: a signed type-2 transaction has exactly 12 fields");
  return e;
}
const Error& errYParity() {
  static const Error e("transaction: invalid yParity (must be 0 or 1)");
  return e;
}
const Error& errAccessList() {
  static const Error e("transaction: invalid access list (entries are [20-byte address, [32-byte keys]])");
  return e;
}
const Error& errNeedsChainId() {
  static const Error e("a type-2 transaction needs a chain ID");
  return e;
}
constexpr std::uint8_t kType2 = 0x02;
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

// The first six fields of a legacy transaction.
std::vector<Bytes> baseFields(const Tx& tx) {
  std::vector<Bytes> f;
  // Room for nine: the caller appends either v, r, s (raw form) or chainId, 0, 0 (signing data).
  f.reserve(9);
  f.push_back(rlp::encodeUint(tx.nonce));
  f.push_back(rlp::encodeUint(tx.gasPrice));
  f.push_back(rlp::encodeUint(tx.gasLimit));
  // A missing destination still takes its place as an empty string, since readers find fields by
  // position.
  f.push_back(tx.to ? rlp::encodeAddress(*tx.to) : rlp::encodeBytes({}));
  f.push_back(rlp::encodeUint(tx.value));
  f.push_back(rlp::encodeBytes(tx.data));
  return f;
}

// Order and duplicates are kept as given, because the signature covers these exact bytes. An empty
// list becomes an empty RLP list, not an empty string.
Bytes encodeAccessList(const std::vector<AccessTuple>& list) {
  std::vector<Bytes> entries;
  entries.reserve(list.size());
  for (const auto& t : list) {
    std::vector<Bytes> keys;
    keys.reserve(t.storageKeys.size());
    for (const auto& k : t.storageKeys) keys.push_back(rlp::encodeBytes(k));
    entries.push_back(rlp::encodeList({rlp::encodeAddress(t.address), rlp::encodeList(keys)}));
  }
  return rlp::encodeList(entries);
}

// The nine signed fields of a type-2 transaction.
std::vector<Bytes> dynamicFeeFields(const Tx& tx, const U256& chainId) {
  std::vector<Bytes> f;
  // Nine fields are filled here; the other three places are for v, r and s, which only the raw
  // form adds.
  f.reserve(12);
  f.push_back(rlp::encodeUint(chainId));
  f.push_back(rlp::encodeUint(tx.nonce));
  f.push_back(rlp::encodeUint(tx.maxPriorityFeePerGas));
  f.push_back(rlp::encodeUint(tx.maxFeePerGas));
  f.push_back(rlp::encodeUint(tx.gasLimit));
  f.push_back(tx.to ? rlp::encodeAddress(*tx.to) : rlp::encodeBytes({}));
  f.push_back(rlp::encodeUint(tx.value));
  f.push_back(rlp::encodeBytes(tx.data));
  f.push_back(encodeAccessList(tx.accessList));
  return f;
}

// The type byte stands in front of the RLP list, not inside it, so decoding has to strip it before
// parsing.
Bytes typed(std::uint8_t type, const Bytes& payload) {
  Bytes out;
  out.reserve(payload.size() + 1);
  out.push_back(type);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// Largest chain ID whose v (chainId * 2 + 36) still fits in 256 bits.
const U256& maxChainId() {
  // Works out to 2^255 - 19. Doubled plus 36 that gives 2^256 - 2, which fits; the next chain ID,
  // 2^255 - 18, would give exactly 2^256 and overflow.
  static const U256 m = (std::numeric_limits<U256>::max() - 36) / 2;
  return m;
}

// Parity of the signature and the scheme, read from v.
struct VInfo {
  ChainId chainId;
  std::uint8_t parity = 0;
};

// Undoes the legacy v computed in signTx. 27 and 28 leave chainId empty, which selects the scheme
// without a chain ID. From 35 on, the lowest bit of v - 35 is the parity and the rest the chain
// ID: v = 38 gives 3, so parity 1 and chain ID 1. Values below 27 and 29 to 34 belong to no
// scheme.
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

// Reads a canonical integer field into `out`.
template <class T>
Status readUint(const rlp::Item& item, T& out) {
  // The target's type sets the allowed width: a 64-bit field goes through toUint64, any other
  // through toU256. On an error `out` keeps its old value.
  if constexpr (std::is_same_v<T, std::uint64_t>) {
    auto v = item.toUint64();
    if (!v) return std::unexpected(v.error());
    out = *v;
  } else {
    auto v = item.toU256();
    if (!v) return std::unexpected(v.error());
    out = *v;
  }
  return {};
}

// Destination, value and data: the same three fields in both forms.
Status readCall(const rlp::Item* f, Tx& tx) {
  // `f` points at three consecutive items, starting at index 3 in a legacy list and 5 in a type-2
  // list. The callers check the item count first, so f[2] exists.
  if (f[0].isList()) return fail(errTo());
  // An empty string leaves tx.to unset, which marks a contract creation and encodes back to the
  // same empty string.
  if (!f[0].bytes.empty()) {
    auto to = f[0].toAddress();
    if (!to) return fail(errTo());
    tx.to = *to;
  }
  if (auto st = readUint(f[1], tx.value); !st) return st;
  if (f[2].isList()) return fail("transaction: data must be a byte string");
  tx.data = f[2].bytes;
  return {};
}

// Takes the last three items of either form. Only their integer encoding is checked here; the
// ranges are checked later by the callers.
Status readSignature(const rlp::Item* f, Tx& tx) {
  if (auto st = readUint(f[0], tx.v); !st) return st;
  if (auto st = readUint(f[1], tx.r); !st) return st;
  return readUint(f[2], tx.s);
}

Result<std::vector<AccessTuple>> readAccessList(const rlp::Item& item) {
  if (!item.isList()) return fail(errAccessList());
  std::vector<AccessTuple> out;
  out.reserve(item.items.size());
  for (const auto& entry : item.items) {
    // The size test has to precede items[1], which would otherwise be read past the end of a short
    // entry.
    if (!entry.isList() || entry.items.size() != 2 || !entry.items[1].isList()) return fail(errAccessList());
    AccessTuple t;
    if (entry.items[0].isList() || entry.items[0].bytes.size() != 20) return fail(errAccessList());
    auto address = entry.items[0].toAddress();
    if (!address) return fail(errAccessList());
    t.address = *address;
    t.storageKeys.reserve(entry.items[1].items.size());
    for (const auto& key : entry.items[1].items) {
      // The exact length check also keeps the copy below within the 32 bytes of `k`.
      if (key.isList() || key.bytes.size() != 32) return fail(errAccessList());
      Hash32 k{};
      std::copy(key.bytes.begin(), key.bytes.end(), k.begin());
      t.storageKeys.push_back(k);
    }
    out.push_back(std::move(t));
  }
  return out;
}

Result<Tx> decodeFields(const rlp::Item& item) {
  if (!item.isList()) return fail(errNotAList());
  // This count is what makes the fixed indexes below, and the pointers given to readCall and
  // readSignature, valid.
  if (item.items.size() != 9) return fail(errFieldCount());
  const auto& f = item.items;
  Tx tx;
  if (auto st = readUint(f[0], tx.nonce); !st) return std::unexpected(st.error());
  if (auto st = readUint(f[1], tx.gasPrice); !st) return std::unexpected(st.error());
  if (auto st = readUint(f[2], tx.gasLimit); !st) return std::unexpected(st.error());
  if (auto st = readCall(&f[3], tx); !st) return std::unexpected(st.error());
  if (auto st = readSignature(&f[6], tx); !st) return std::unexpected(st.error());
  return tx;
}

Result<Tx> decodeDynamicFeeFields(const rlp::Item& item) {
  if (!item.isList()) return fail(errNotAList());
  if (item.items.size() != 12) return fail(errFieldCount2());
  const auto& f = item.items;
  Tx tx;
  tx.type = TxType::dynamicFee;
  if (auto st = readUint(f[0], tx.chainId); !st) return std::unexpected(st.error());
  if (tx.chainId == 0) return fail(errChainIdZero());
  if (auto st = readUint(f[1], tx.nonce); !st) return std::unexpected(st.error());
  if (auto st = readUint(f[2], tx.maxPriorityFeePerGas); !st) return std::unexpected(st.error());
  if (auto st = readUint(f[3], tx.maxFeePerGas); !st) return std::unexpected(st.error());
  if (auto st = readUint(f[4], tx.gasLimit); !st) return std::unexpected(st.error());
  if (auto st = readCall(&f[5], tx); !st) return std::unexpected(st.error());
  auto access = readAccessList(f[8]);
  if (!access) return std::unexpected(access.error());
  tx.accessList = std::move(*access);
  if (auto st = readSignature(&f[9], tx); !st) return std::unexpected(st.error());
  // For type 2, v is the bare parity, so the 27 and 35 offsets of the legacy form do not apply.
  if (tx.v > 1) return fail(errYParity());
  return tx;
}

// If (r, s) is a valid signature, so is (r, n - s), for the same key and hash. Accepting only the
// lower s leaves one form, so nobody can change the transaction hash by swapping s.
Status checkSignatureValues(const Tx& tx) {
  const U256& n = secp256k1Order();
  if (tx.r == 0 || tx.s == 0 || tx.r >= n || tx.s >= n) return fail("transaction: invalid signature values");
  if (tx.s > secp256k1HalfOrder())
    return fail("transaction: invalid signature: s is above half the curve order (high-s)");
  return {};
}

}  // namespace

Bytes Tx::encode() const {
  if (isDynamicFee()) {
    std::vector<Bytes> f = dynamicFeeFields(*this, chainId);
    f.push_back(rlp::encodeUint(v));
    f.push_back(rlp::encodeUint(r));
    f.push_back(rlp::encodeUint(s));
    return typed(kType2, rlp::encodeList(f));
  }
  std::vector<Bytes> f = baseFields(*this);
  f.push_back(rlp::encodeUint(v));
  f.push_back(rlp::encodeUint(r));
  f.push_back(rlp::encodeUint(s));
  return rlp::encodeList(f);
}

Hash32 Tx::hash() const { return keccak256(encode()); }

Result<ChainId> Tx::signedChainId() const {
  // Must come first: an unsigned type-2 transaction has v = 0, which would otherwise pass as a
  // valid parity.
  if (!isSigned()) return fail(errUnsigned());
  if (isDynamicFee()) {
    if (v > 1) return fail(errYParity());
    return ChainId(chainId);
  }
  auto info = readV(v);
  if (!info) return std::unexpected(info.error());
  return info->chainId;
}

Bytes signingData(const Tx& tx, const ChainId& chainId) {
  // A chain ID passed in wins over the one stored in the transaction, which is used only when none
  // is given.
  if (tx.isDynamicFee()) return typed(kType2, rlp::encodeList(dynamicFeeFields(tx, chainId.value_or(tx.chainId))));
  std::vector<Bytes> f = baseFields(tx);
  // The chain ID and two zeros stand where the raw form has v, r and s. This binds the signature
  // to one chain; without them the same signature would hold on any chain.
  if (chainId) {
    f.push_back(rlp::encodeUint(*chainId));
    f.push_back(rlp::encodeUint(std::uint64_t{0}));
    f.push_back(rlp::encodeUint(std::uint64_t{0}));
  }
  return rlp::encodeList(f);
}

Hash32 signingHash(const Tx& tx, const ChainId& chainId) { return keccak256(signingData(tx, chainId)); }

// Works on a copy, so `tx` is unchanged on success and on failure. The chain ID is checked before
// the key is used, which also guarantees that the v computed at the end fits.
Result<Tx> signTx(const Tx& tx, const PrivateKey& key, const ChainId& chainId) {
  if (chainId) {
    if (*chainId == 0) return fail(errChainIdZero());
    if (*chainId > maxChainId()) return fail(errChainIdRange());
  } else if (tx.isDynamicFee()) {
    return fail(errNeedsChainId());
  }
  Tx out = tx;
  // Must precede signing so that the stored chain ID equals the signed one. The dereference is
  // valid because a type-2 transaction without a chain ID was refused above.
  if (out.isDynamicFee()) out.chainId = *chainId;
  auto sig = key.sign(signingHash(out, chainId));
  if (!sig) return std::unexpected(sig.error());
  out.r = sig->rValue();
  out.s = sig->sValue();
  // Type 2 stores the recovery id itself. Legacy folds in the scheme: with recid 1, chain ID 1
  // gives 1 * 2 + 35 + 1 = 38, and no chain ID gives 28.
  if (out.isDynamicFee())
    out.v = sig->recid;
  else
    out.v = chainId ? U256(*chainId * 2 + 35 + sig->recid) : U256(27 + sig->recid);
  return out;
}

// Being noexcept, it turns running out of memory into an error result; any other exception leaving
// the body would end the process.
Result<Tx> decodeSignedTx(ByteView raw) noexcept {
  try {
    if (raw.empty()) return fail("transaction: empty input");
    // A first byte below 0x80 is the type byte of an EIP-2718 envelope; 0x80..0xbf is a string.
    if (raw[0] < 0x80 && raw[0] != kType2) return fail(errTyped());
    const bool dynamicFee = raw[0] == kType2;
    const ByteView body = dynamicFee ? raw.subspan(1) : raw;
    if (body.empty()) return fail("transaction: empty input");
    // RLP lists start at 0xc0, so a lower byte here is a string and is refused before parsing.
    if (body[0] < 0xc0) return fail(errNotAList());
    auto item = rlp::decode(body);
    if (!item) return std::unexpected(item.error());
    auto tx = dynamicFee ? decodeDynamicFeeFields(*item) : decodeFields(*item);
    if (!tx) return tx;
    // A type-2 parity of 0 is no obstacle here, since a nonzero r or s is enough to count as
    // signed.
    if (!tx->isSigned()) return fail(errUnsigned());
    // Legacy only: decodeDynamicFeeFields has already limited a type-2 v to 0 or 1.
    if (!dynamicFee) {
      auto info = readV(tx->v);
      if (!info) return std::unexpected(info.error());
    }
    if (auto st = checkSignatureValues(*tx); !st) return std::unexpected(st.error());
    return tx;
  } catch (const std::bad_alloc&) {
    return fail("transaction: out of memory");
  }
}

Result<Address> recoverSender(const Tx& tx) {
  if (!tx.isSigned()) return fail(errUnsigned());
  if (tx.isDynamicFee()) {
    // A Tx may be filled in by hand rather than decoded, so v is checked again; it also means the
    // cast to one byte loses nothing.
    if (tx.v > 1) return fail(errYParity());
    return recoverAddress(signingHash(tx, tx.chainId),
                          Signature::fromValues(tx.r, tx.s, static_cast<std::uint8_t>(tx.v)));
  }
  auto info = readV(tx.v);
  if (!info) return std::unexpected(info.error());
  return recoverAddress(signingHash(tx, info->chainId), Signature::fromValues(tx.r, tx.s, info->parity));
}

// Depends on sender and nonce alone: the creating transaction's value and data do not affect the
// address.
Address contractAddress(const Address& sender, std::uint64_t nonce) {
  Bytes enc = rlp::encodeList({rlp::encodeAddress(sender), rlp::encodeUint(nonce)});
  return addressFromBytes(keccak256(enc));
}

SignerFn keySigner(PrivateKey key) {
  // Must be computed before `key` is moved into the lambda, because moving wipes the source.
  const Address owner = key.address();
  return [key = std::move(key), owner](const ChainId& chainId, const Address& from, const Tx& tx) -> Result<Tx> {
    if (from != owner) return fail(errNotAuthorized());
    return signTx(tx, key, chainId);
  };
}

}  // namespace tallyvane::eth

/*
 * Makes and holds secp256k1 private keys, signs 32-byte hashes with them and recovers the signer's
 * public key or address from a signature. The curve arithmetic is libsecp256k1's, reached through
 * one shared context that is built on first use. Signatures travel as big-endian r and s plus a
 * recovery id of 0 or 1, and become integers only for range checks. Key bytes are verified before
 * a key is handed out and wiped when it is destroyed or moved from. Failures come back as results,
 * not exceptions.
 */
#include "eth/secp256k1.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include <algorithm>
#include <utility>

#include "eth/hex.hpp"

namespace tallyvane::eth {
namespace {

// One context for the process: created without precomputation flags (all operations are
// available since libsecp256k1 0.2) and randomised once against side channels. Signing and
// recovery only read it, so it may be shared between threads.
const secp256k1_context* context() {
  // Initialising a function-local static is thread-safe, so concurrent first calls build one
  // context. It is never destroyed and stays usable while the program shuts down.
  static const secp256k1_context* ctx = [] {
    secp256k1_context* c = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    unsigned char seed[32];
    if (RAND_bytes(seed, sizeof seed) == 1) {
      // A failed randomisation leaves the context valid, only without blinding.
      const int randomized = secp256k1_context_randomize(c, seed);
      static_cast<void>(randomized);
    }
    // Runs whether or not the generator succeeded. Unlike a plain memset, the call is not
    // optimised away for a buffer that is about to go out of scope.
    OPENSSL_cleanse(seed, sizeof seed);
    return c;
  }();
  return ctx;
}

// The most significant byte comes first: the final bytes 01 02 after 30 zeros give 1 * 256 + 2 =
// 258.
U256 fromBigEndian(const std::array<std::uint8_t, 32>& b) {
  U256 v = 0;
  for (std::uint8_t x : b) v = (v << 8) | x;
  return v;
}

// Fills from the last byte backwards and keeps leading zeros: 258 puts 2 in out[31], 1 in out[30]
// and 0 elsewhere. The loop tests `i` before decrementing it, since an unsigned index cannot go
// below zero.
std::array<std::uint8_t, 32> toBigEndian(U256 v) {
  std::array<std::uint8_t, 32> out{};
  for (std::size_t i = 32; i-- > 0;) {
    out[i] = static_cast<std::uint8_t>(v & 0xff);
    v >>= 8;
  }
  return out;
}

const Error& errInvalidKey() {
  static const Error e("invalid private key");
  return e;
}
const Error& errInvalidSignature() {
  static const Error e("invalid signature values");
  return e;
}
const Error& errHighS() {
  static const Error e("invalid signature: s is above half the curve order (high-s)");
  return e;
}
const Error& errRecid() {
  static const Error e("invalid signature recovery id");
  return e;
}
const Error& errRecover() {
  static const Error e("signature recovery failed");
  return e;
}

}  // namespace

// Valid private keys, and valid r and s, lie between 1 and this number minus 1.
const U256& secp256k1Order() {
  static const U256 n("0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141");
  return n;
}

// The order n is odd, so the shift gives (n - 1) / 2. For each s, exactly one of s and n - s is at
// or below it.
const U256& secp256k1HalfOrder() {
  static const U256 h = secp256k1Order() >> 1;
  return h;
}

// ---- PublicKey -----------------------------------------------------------------------------

Address PublicKey::address() const { return addressFromBytes(keccak256(ByteView(xy))); }

// The standard 65-byte form: the marker 0x04, then 32 bytes of X and 32 of Y. `xy` holds only the
// 64 coordinate bytes.
Bytes PublicKey::uncompressed() const {
  Bytes out;
  out.reserve(65);
  out.push_back(0x04);
  out.insert(out.end(), xy.begin(), xy.end());
  return out;
}

// ---- Signature -----------------------------------------------------------------------------

U256 Signature::rValue() const { return fromBigEndian(r); }
U256 Signature::sValue() const { return fromBigEndian(s); }

// Nothing is checked here; values out of range are refused later by `recoverPublicKey`.
Signature Signature::fromValues(const U256& rv, const U256& sv, std::uint8_t id) {
  Signature sig;
  sig.r = toBigEndian(rv);
  sig.s = toBigEndian(sv);
  sig.recid = id;
  return sig;
}

// ---- PrivateKey ----------------------------------------------------------------------------

Result<PrivateKey> PrivateKey::fromBytes(ByteView bytes) {
  if (bytes.size() != 32) return fail(errInvalidKey());
  PrivateKey key;
  std::copy(bytes.begin(), bytes.end(), key.k_.begin());
  // Refuses zero and anything from the curve order upwards. The rejected bytes are wiped by the
  // destructor of `key`.
  if (secp256k1_ec_seckey_verify(context(), key.k_.data()) != 1) return fail(errInvalidKey());
  return key;
}

Result<PrivateKey> PrivateKey::fromHex(std::string_view hex) {
  std::string_view digits = strip0x(hex);
  // Exactly 64 digits are required, so a key written without its leading zeros is refused, not
  // padded.
  if (digits.size() != 64) return fail(errInvalidKey());
  auto raw = eth::fromHex(digits);
  if (!raw) return fail(errInvalidKey());
  auto key = fromBytes(*raw);
  // The decoded bytes are a second copy of the secret. They are wiped before the result is looked
  // at, thus also when the key was refused.
  secureWipe(raw->data(), raw->size());
  return key;
}

Result<PrivateKey> PrivateKey::generate() {
  PrivateKey key;
  // Random bytes form an invalid scalar with a probability of about 2^-128, and are then drawn
  // afresh. The limit only keeps a broken generator from looping forever.
  for (int attempt = 0; attempt < 16; ++attempt) {
    if (RAND_bytes(key.k_.data(), static_cast<int>(key.k_.size())) != 1) return fail("random number generator failed");
    if (secp256k1_ec_seckey_verify(context(), key.k_.data()) == 1) return key;
  }
  return fail("random number generator failed");
}

PrivateKey::PrivateKey(const PrivateKey& other) noexcept : k_(other.k_) {}

// Moving an array copies its bytes, so the source must be wiped explicitly. It holds no usable key
// afterwards and may only be assigned to or destroyed.
PrivateKey::PrivateKey(PrivateKey&& other) noexcept : k_(other.k_) { secureWipe(other.k_.data(), other.k_.size()); }

PrivateKey& PrivateKey::operator=(const PrivateKey& other) noexcept {
  k_ = other.k_;
  return *this;
}

PrivateKey& PrivateKey::operator=(PrivateKey&& other) noexcept {
  // Without this check a self-move would wipe the key it is meant to keep.
  if (this != &other) {
    k_ = other.k_;
    secureWipe(other.k_.data(), other.k_.size());
  }
  return *this;
}

PrivateKey::~PrivateKey() { secureWipe(k_.data(), k_.size()); }

PublicKey PrivateKey::publicKey() const {
  secp256k1_pubkey pk;
  PublicKey out;
  // Cannot fail: the scalar was verified when the key was made.
  if (secp256k1_ec_pubkey_create(context(), &pk, k_.data()) != 1) return out;
  unsigned char ser[65];
  std::size_t len = sizeof ser;
  secp256k1_ec_pubkey_serialize(context(), ser, &len, &pk, SECP256K1_EC_UNCOMPRESSED);
  // Skips the leading 0x04 marker, leaving X and Y.
  std::copy(ser + 1, ser + 65, out.xy.begin());
  return out;
}

Address PrivateKey::address() const { return publicKey().address(); }

Result<Signature> PrivateKey::sign(const Hash32& hash) const {
  secp256k1_ecdsa_recoverable_signature rs;
  // The null arguments select the library's default nonce, derived from key and hash by RFC 6979:
  // the same input gives the same signature, and no random source is needed. The library returns s
  // in its low form, which `recoverPublicKey` demands.
  if (secp256k1_ecdsa_sign_recoverable(context(), &rs, hash.data(), k_.data(), nullptr, nullptr) != 1)
    return fail("signing failed");
  unsigned char compact[64];
  int recid = 0;
  secp256k1_ecdsa_recoverable_signature_serialize_compact(context(), compact, &recid, &rs);
  // Ids 2 and 3 (r overflowed the group order) cannot be expressed in a transaction's v; their
  // probability is about 2^-127.
  if (recid < 0 || recid > 1) return fail(errRecid());
  Signature sig;
  // The compact form is r followed by s, 32 big-endian bytes each; the recovery id is delivered
  // separately.
  std::copy(compact, compact + 32, sig.r.begin());
  std::copy(compact + 32, compact + 64, sig.s.begin());
  sig.recid = static_cast<std::uint8_t>(recid);
  return sig;
}

// ---- recovery ------------------------------------------------------------------------------

Result<PublicKey> recoverPublicKey(const Hash32& hash, const Signature& sig) {
  const U256 r = sig.rValue();
  const U256 s = sig.sValue();
  // Checked on the integers first, so that a value out of range gets its own error and not a
  // general recovery failure.
  if (r == 0 || s == 0 || r >= secp256k1Order() || s >= secp256k1Order()) return fail(errInvalidSignature());
  // libsecp256k1 recovers from high-s signatures too: refuse them here.
  if (s > secp256k1HalfOrder()) return fail(errHighS());
  // Must come before the parse below: libsecp256k1 treats an id outside 0 to 3 as misuse by the
  // caller and by default aborts the process.
  if (sig.recid > 1) return fail(errRecid());
  unsigned char compact[64];
  std::copy(sig.r.begin(), sig.r.end(), compact);
  std::copy(sig.s.begin(), sig.s.end(), compact + 32);
  secp256k1_ecdsa_recoverable_signature rs;
  if (secp256k1_ecdsa_recoverable_signature_parse_compact(context(), &rs, compact, sig.recid) != 1)
    return fail(errInvalidSignature());
  secp256k1_pubkey pk;
  // Fails when r is not the x coordinate of a curve point, or when the resulting key would be the
  // point at infinity.
  if (secp256k1_ecdsa_recover(context(), &pk, &rs, hash.data()) != 1) return fail(errRecover());
  unsigned char ser[65];
  std::size_t len = sizeof ser;
  secp256k1_ec_pubkey_serialize(context(), ser, &len, &pk, SECP256K1_EC_UNCOMPRESSED);
  PublicKey out;
  std::copy(ser + 1, ser + 65, out.xy.begin());
  return out;
}

// Success alone does not prove who signed: a well-formed signature over a different hash usually
// yields some other address. The caller must compare the result with the address it expects.
Result<Address> recoverAddress(const Hash32& hash, const Signature& sig) {
  auto pk = recoverPublicKey(hash, sig);
  if (!pk) return std::unexpected(pk.error());
  return pk->address();
}

}  // namespace tallyvane::eth

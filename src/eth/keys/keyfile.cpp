/*
 * Turns a passphrase and a private key into key-file JSON and back. Reading checks the whole text
 * first, then derives bytes from the passphrase with scrypt or PBKDF2: bytes 0 to 15 are the AES
 * key, and bytes 16 to 31 go into a Keccak MAC together with the ciphertext. The MAC is compared
 * before anything is decrypted, since CTR mode itself accepts any key. Writing uses the same
 * layout, with scrypt alone. No state is kept between calls, and the functions that read or write
 * key files run inside one wrapper that turns exceptions into error results.
 */
#include "eth/keys/keyfile.hpp"

#include <libscrypt.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>

#include "base/slow_work.hpp"
#include "base/text.hpp"
#include "eth/hex.hpp"
#include "eth/keccak.hpp"

namespace tallyvane::eth {

// ---- Key derivation and cipher ---------------------------------------------------------------

namespace {

// With r and p held to 64, this limit keeps the products in scryptParamsSane at or below 2^37
// (128·64·2^24), so they cannot overflow 64 bits.
constexpr std::uint64_t kMaxScryptN = std::uint64_t{1} << 24;
constexpr std::uint32_t kMaxScryptRP = 64;
// What a key file may cost to unlock: the memory and twice the work of the common strong setting
// (N 2^18, r 8, p 1: 256 MiB, about a second). Beyond that an unlock takes minutes and a gigabyte
// (N 2^23, p 32), times three attempts, so such a file is refused, not tried.
constexpr std::uint64_t kMaxScryptMemory = std::uint64_t{1} << 28;
constexpr std::uint64_t kMaxScryptWork = std::uint64_t{1} << 22;
constexpr std::uint32_t kMaxPbkdf2Iterations = 1u << 22;
constexpr std::size_t kMaxSaltLen = 1024;
// decryptKeyFile reads derived bytes 0 to 31 without checking the length again, so a smaller
// minimum would let it read past the end. Bytes beyond 31, when a file asks for them, are derived
// but not used.
constexpr std::size_t kMinDkLen = 32;
constexpr std::size_t kMaxDkLen = 64;

/// OpenSSL refuses N ≥ 2^(16·r), which RFC 7914 asks for; other clients do not.
bool opensslRefuses(const ScryptParams& p) noexcept {
  // A shift by 64 or more is undefined, so the first test limits it to r below 4; from r 4 on, a
  // 64-bit N cannot reach the bound. For r 1 the bound is 2^16: N 65536 goes to libscrypt and N
  // 32768 to OpenSSL.
  return 16u * p.r < 64u && p.n >= (std::uint64_t{1} << (16u * p.r));
}

}  // namespace

bool scryptParamsSane(const ScryptParams& p) noexcept {
  // A power of two shares no bit with the number below it: 4096 & 4095 is 0, but 4098 & 4097 is
  // 4096. Zero would pass that test too, which is why N below 2 is ruled out first.
  if (p.n < 2 || p.n > kMaxScryptN || (p.n & (p.n - 1)) != 0) return false;
  if (p.r < 1 || p.r > kMaxScryptRP || p.p < 1 || p.p > kMaxScryptRP) return false;
  if (std::uint64_t{128} * p.r * p.n > kMaxScryptMemory) return false;
  return p.n * p.r * p.p <= kMaxScryptWork;
}

Result<SecretBytes> scryptDerive(std::string_view passphrase, ByteView salt, const ScryptParams& params,
                                 std::size_t dkLen) {
  if (!scryptParamsSane(params)) return fail("scrypt parameters out of range");
  SecretBytes out(dkLen);
  if (opensslRefuses(params)) {
    if (libscrypt_scrypt(reinterpret_cast<const std::uint8_t*>(passphrase.data()), passphrase.size(), salt.data(),
                         salt.size(), params.n, params.r, params.p, out.data(), out.size()) != 0)
      return fail("scrypt failed");
    return out;
  }
  // OpenSSL needs 128·r·(N + p + 2) bytes or so; give it room above that, at least 512 MiB.
  const std::uint64_t need = std::uint64_t{128} * params.r * (params.n + params.p + 2) + (std::uint64_t{1} << 20);
  // A ceiling for OpenSSL, not an allocation. For N 4096, r 8, p 6 the need is 1024·4104 + 1048576
  // = 5251072 bytes, so the 512 MiB floor applies. The need could exceed the floor only if
  // kMaxScryptMemory were raised.
  const std::uint64_t maxmem = std::max<std::uint64_t>(need, std::uint64_t{512} << 20);
  if (EVP_PBE_scrypt(passphrase.data(), passphrase.size(), salt.data(), salt.size(), params.n, params.r, params.p,
                     maxmem, out.data(), out.size()) != 1)
    return fail("scrypt failed");
  return out;
}

Result<SecretBytes> pbkdf2Sha256Derive(std::string_view passphrase, ByteView salt, std::uint32_t iterations,
                                       std::size_t dkLen) {
  if (iterations < 1 || iterations > kMaxPbkdf2Iterations) return fail("pbkdf2 iteration count out of range");
  // OpenSSL takes these lengths as int, so they are checked before the casts below; a larger size
  // would be cut or turn negative.
  if (passphrase.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
      salt.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
      dkLen > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    return fail("pbkdf2 input too long");
  SecretBytes out(dkLen);
  if (PKCS5_PBKDF2_HMAC(passphrase.data(), static_cast<int>(passphrase.size()), salt.data(),
                        static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                        static_cast<int>(dkLen), out.data()) != 1)
    return fail("pbkdf2 failed");
  return out;
}

// CTR mode XORs the input with a key stream, so this one function both encrypts and decrypts, and
// the output is as long as the input, without padding.
Result<SecretBytes> aes128Ctr(ByteView key16, ByteView iv16, ByteView input) {
  if (key16.size() != 16 || iv16.size() != 16) return fail("aes-128-ctr: key and IV must be 16 bytes");
  if (input.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    return fail("aes-128-ctr: input too long");
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx) return fail("aes-128-ctr: out of memory");
  SecretBytes out(input.size());
  int len = 0;
  int fin = 0;
  // OpenSSL's CTR mode increments the whole 16-byte block as one big-endian counter, wrapping at 2^128.
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_ctr(), nullptr, key16.data(), iv16.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out.data(), &len, input.data(), static_cast<int>(input.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + len, &fin) != 1 ||
      static_cast<std::size_t>(len) + static_cast<std::size_t>(fin) != input.size())
    return fail("aes-128-ctr failed");
  return out;
}

Status randomBytes(std::span<std::uint8_t> out) {
  if (out.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return fail("random: request too large");
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) return fail("the system's random generator failed");
  return {};
}

Result<std::string> newUuid() {
  std::array<std::uint8_t, 16> b{};
  if (auto st = randomBytes(b); !st) return std::unexpected(st.error());
  // The masks keep the random low bits and fix the high ones: 0xab in byte 6 becomes 0x4b, so the
  // third group starts with 4. Byte 8 gets the top bits 10, so the fourth group starts with 8, 9,
  // a or b.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  const std::string h = toHex(b);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

// ---- Keys -------------------------------------------------------------------------------------

Result<DecryptedKey> generateKey() {
  auto key = PrivateKey::generate();
  if (!key) return std::unexpected(key.error());
  return DecryptedKey(std::move(*key));
}

// ---- Key file parsing -------------------------------------------------------------------------

namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

std::unexpected<Error> invalid(const std::string& what) { return fail("invalid key file: " + what); }

/// Everything needed to decrypt, parsed and checked.
struct ParsedKeyFile {
  KeyFileInfo info;
  Bytes salt;
  std::size_t dkLen = 32;
  Bytes iv;
  Bytes ciphertext;
  Bytes mac;
};

Result<Bytes> hexMember(const json& obj, const char* name) {
  auto it = obj.find(name);
  if (it == obj.end() || !it->is_string()) return invalid(std::string("missing ") + name);
  auto bytes = fromHex(it->get_ref<const std::string&>());
  if (!bytes) return invalid(std::string("bad hex in ") + name);
  return std::move(*bytes);
}

Result<std::uint64_t> uintMember(const json& obj, const char* name) {
  auto it = obj.find(name);
  // The JSON library stores only non-negative integer literals as unsigned, so -1, 8.0 and "8" are
  // refused. The full 64 bits are returned for callers to range-check before narrowing.
  if (it == obj.end() || !it->is_number_unsigned()) return invalid(std::string("missing or non-integer ") + name);
  return it->get<std::uint64_t>();
}

Result<ParsedKeyFile> parseKeyFile(std::string_view text) {
  // With exceptions off, malformed text yields a discarded value, which is not an object, so the
  // next line reports it too.
  const json doc = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return invalid("not a JSON object");
  ParsedKeyFile out;

  auto version = doc.find("version");
  if (version == doc.end() || !version->is_number_integer() || version->get<std::int64_t>() != 3)
    return invalid("version is not 3");

  // The address is optional: when absent it stays empty and decryptKeyFile skips its comparison.
  // When present but malformed, the whole file is refused.
  if (auto addr = doc.find("address"); addr != doc.end()) {
    if (!addr->is_string() || !isHexAddress(addr->get_ref<const std::string&>())) return invalid("bad address");
    auto parsed = parseAddress(addr->get_ref<const std::string&>());
    if (!parsed) return invalid("bad address");
    out.info.address = *parsed;
  }
  if (auto id = doc.find("id"); id != doc.end()) {
    if (!id->is_string()) return invalid("bad id");
    out.info.id = id->get<std::string>();
  }

  auto cryptoIt = doc.find("crypto");
  // The capitalised name is looked up only when the lower-case one is absent; if both exist, the
  // lower-case one counts.
  if (cryptoIt == doc.end()) cryptoIt = doc.find("Crypto");
  if (cryptoIt == doc.end() || !cryptoIt->is_object()) return invalid("missing crypto");
  const json& crypto = *cryptoIt;

  auto cipher = crypto.find("cipher");
  if (cipher == crypto.end() || !cipher->is_string()) return invalid("missing cipher");
  if (cipher->get_ref<const std::string&>() != "aes-128-ctr")
    return fail("unsupported cipher: " + escapeControls(cipher->get<std::string>()));
  auto cipherparams = crypto.find("cipherparams");
  if (cipherparams == crypto.end() || !cipherparams->is_object()) return invalid("missing cipherparams");
  auto iv = hexMember(*cipherparams, "iv");
  if (!iv) return std::unexpected(iv.error());
  if (iv->size() != 16) return invalid("iv is not 16 bytes");
  out.iv = std::move(*iv);

  auto ciphertext = hexMember(crypto, "ciphertext");
  if (!ciphertext) return std::unexpected(ciphertext.error());
  if (ciphertext->size() != 32) return invalid("ciphertext is not 32 bytes");
  out.ciphertext = std::move(*ciphertext);

  auto mac = hexMember(crypto, "mac");
  if (!mac) return std::unexpected(mac.error());
  if (mac->size() != 32) return invalid("mac is not 32 bytes");
  out.mac = std::move(*mac);

  auto kdf = crypto.find("kdf");
  if (kdf == crypto.end() || !kdf->is_string()) return invalid("missing kdf");
  auto kdfparams = crypto.find("kdfparams");
  if (kdfparams == crypto.end() || !kdfparams->is_object()) return invalid("missing kdfparams");
  const json& kp = *kdfparams;
  out.info.kdf = kdf->get<std::string>();

  auto salt = hexMember(kp, "salt");
  if (!salt) return std::unexpected(salt.error());
  if (salt->size() > kMaxSaltLen) return invalid("salt too long");
  out.salt = std::move(*salt);
  auto dklen = uintMember(kp, "dklen");
  if (!dklen) return std::unexpected(dklen.error());
  if (*dklen < kMinDkLen || *dklen > kMaxDkLen) return invalid("dklen out of range");
  out.dkLen = static_cast<std::size_t>(*dklen);

  if (out.info.kdf == "scrypt") {
    auto n = uintMember(kp, "n");
    auto r = uintMember(kp, "r");
    auto p = uintMember(kp, "p");
    if (!n) return std::unexpected(n.error());
    if (!r) return std::unexpected(r.error());
    if (!p) return std::unexpected(p.error());
    // Checked before the casts to 32 bits below, which would turn r 4294967304 (2^32 + 8) into 8
    // and let it pass.
    if (*r > kMaxScryptRP || *p > kMaxScryptRP) return fail("scrypt parameters out of range");
    out.info.scrypt = ScryptParams{*n, static_cast<std::uint32_t>(*r), static_cast<std::uint32_t>(*p)};
    if (!scryptParamsSane(out.info.scrypt))
      return fail("scrypt parameters out of range (n=" + std::to_string(*n) + ", r=" + std::to_string(*r) + ", p=" +
                  std::to_string(*p) + "; unlocked are n a power of two, at most 256 MiB (128·r·n) and n·r·p " +
                  "at most " + std::to_string(kMaxScryptWork) + ")");
  } else if (out.info.kdf == "pbkdf2") {
    auto prf = kp.find("prf");
    if (prf == kp.end() || !prf->is_string() || prf->get_ref<const std::string&>() != "hmac-sha256")
      return fail("unsupported PBKDF2 PRF (only hmac-sha256)");
    auto c = uintMember(kp, "c");
    if (!c) return std::unexpected(c.error());
    if (*c < 1 || *c > kMaxPbkdf2Iterations)
      return fail("pbkdf2 iteration count out of range (c=" + std::to_string(*c) + "; at most " +
                  std::to_string(kMaxPbkdf2Iterations) + ")");
    out.info.pbkdf2Iterations = static_cast<std::uint32_t>(*c);
  } else {
    // With other names refused here, decryptKeyFile may take whatever is not scrypt as PBKDF2.
    return fail("unsupported KDF: " + out.info.kdf);
  }
  return out;
}

// Runs `f` and turns a standard exception, from the JSON library or a failed allocation for
// example, into an error result. The callable has to return a Result, because the handler's error
// is converted to its return type.
template <class F>
auto guarded(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::exception& e) {
    return fail(std::string("key file: ") + jsonErrorWithoutExcerpt(e.what()));
  }
}

}  // namespace

Result<KeyFileInfo> inspectKeyFile(std::string_view json) {
  return guarded([&]() -> Result<KeyFileInfo> {
    auto parsed = parseKeyFile(json);
    if (!parsed) return std::unexpected(parsed.error());
    return std::move(parsed->info);
  });
}

Result<DecryptedKey> decryptKeyFile(std::string_view json, std::string_view passphrase) {
  return guarded([&]() -> Result<DecryptedKey> {
    auto parsed = parseKeyFile(json);
    if (!parsed) return std::unexpected(parsed.error());
    const ParsedKeyFile& kf = *parsed;

    // A lambda called at once, so that the spinner object is destroyed as soon as the derivation
    // ends.
    auto dk = [&] {
      // Strong key files take seconds: on a terminal a spinner shows meanwhile.
      SlowWork progress("Decrypting key file");
      return kf.info.kdf == "scrypt" ? scryptDerive(passphrase, kf.salt, kf.info.scrypt, kf.dkLen)
                                     : pbkdf2Sha256Derive(passphrase, kf.salt, kf.info.pbkdf2Iterations, kf.dkLen);
    }();
    if (!dk) return std::unexpected(dk.error());

    // The MAC input is derived bytes 16 to 31 followed by the ciphertext, 16 + 32 = 48 bytes;
    // encryptKeyFile must build it in the same order.
    SecretBytes macBody(16 + kf.ciphertext.size());
    std::memcpy(macBody.data(), dk->data() + 16, 16);
    std::memcpy(macBody.data() + 16, kf.ciphertext.data(), kf.ciphertext.size());
    Hash32 mac = keccak256(macBody.view());
    // Compares in time that does not depend on where the bytes differ. Both sides are 32 bytes, as
    // the parser checked the length of the file's MAC.
    const bool macOk = CRYPTO_memcmp(mac.data(), kf.mac.data(), mac.size()) == 0;
    OPENSSL_cleanse(mac.data(), mac.size());
    // A changed salt, ciphertext or MAC ends here too, with the same error as a wrong passphrase.
    // Without this return CTR mode would hand back 32 wrong bytes, which could be taken for a key.
    if (!macOk) return std::unexpected(errDecrypt);

    auto plain = aes128Ctr(ByteView(dk->data(), 16), kf.iv, kf.ciphertext);
    if (!plain) return std::unexpected(plain.error());
    auto pk = PrivateKey::fromBytes(plain->view());
    if (!pk) return std::unexpected(pk.error());
    DecryptedKey key(std::move(*pk), kf.info.id);
    // The MAC does not cover the address member, so a file with an edited address gets this far
    // and is caught by comparing with the address computed from the key.
    if (kf.info.address && *kf.info.address != key.address)
      return fail("key content mismatch: have account " + key.address.checksum() + ", file says " +
                  kf.info.address->checksum());
    return key;
  });
}

Result<std::string> encryptKeyFile(const DecryptedKey& key, std::string_view passphrase, const ScryptParams& params) {
  return guarded([&]() -> Result<std::string> {
    // Drawn anew at each call, so encrypting one key twice gives different texts and, through the
    // salt, different AES keys.
    std::array<std::uint8_t, 32> salt{};
    std::array<std::uint8_t, 16> iv{};
    if (auto st = randomBytes(salt); !st) return std::unexpected(st.error());
    if (auto st = randomBytes(iv); !st) return std::unexpected(st.error());
    std::string id = key.id;
    if (id.empty()) {
      auto uuid = newUuid();
      if (!uuid) return std::unexpected(uuid.error());
      id = std::move(*uuid);
    }

    // The length 32 is the one written as "dklen" below; keep the two equal. scryptDerive also
    // refuses parameters that parseKeyFile would not accept back.
    auto dk = scryptDerive(passphrase, salt, params, 32);
    if (!dk) return std::unexpected(dk.error());
    auto ciphertext = aes128Ctr(ByteView(dk->data(), 16), iv, key.key.bytes());
    if (!ciphertext) return std::unexpected(ciphertext.error());
    Bytes macBody(dk->data() + 16, dk->data() + 32);
    macBody.insert(macBody.end(), ciphertext->data(), ciphertext->data() + ciphertext->size());
    const Hash32 mac = keccak256(macBody);
    OPENSSL_cleanse(macBody.data(), macBody.size());

    ojson doc;
    doc["address"] = toHex(key.address.bytes);
    ojson crypto;
    crypto["cipher"] = "aes-128-ctr";
    crypto["ciphertext"] = toHex(ciphertext->view());
    crypto["cipherparams"] = ojson{{"iv", toHex(iv)}};
    crypto["kdf"] = "scrypt";
    ojson kdfparams;
    kdfparams["dklen"] = 32;
    kdfparams["n"] = params.n;
    kdfparams["p"] = params.p;
    kdfparams["r"] = params.r;
    kdfparams["salt"] = toHex(salt);
    crypto["kdfparams"] = std::move(kdfparams);
    crypto["mac"] = toHex(mac);
    doc["crypto"] = std::move(crypto);
    doc["id"] = id;
    doc["version"] = 3;
    // dump throws when a string is not valid UTF-8, which could be the case for an id set by a
    // caller; guarded turns that into an error.
    return doc.dump();
  });
}

}  // namespace tallyvane::eth

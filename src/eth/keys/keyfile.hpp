// Web3 Secret Storage version 3 key files: key derivation, encryption and decryption of one key.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/bigint.hpp"
#include "base/bytes.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "eth/address.hpp"
#include "eth/secp256k1.hpp"

namespace tallyvane::eth {

/// The wrong-passphrase error: the MAC of the key file does not match the derived key.
inline const Error errDecrypt{"could not decrypt key with given passphrase"};

// SecretBytes and wipe are the base layer's (base/secret.hpp).
using tallyvane::SecretBytes;
using tallyvane::wipe;

/// scrypt cost parameters.
struct ScryptParams {
  std::uint64_t n = 4096;
  std::uint32_t r = 8;
  std::uint32_t p = 6;
  friend bool operator==(const ScryptParams&, const ScryptParams&) = default;
};

/// The parameters of key files this key store writes: N 4096, r 8, p 6.
inline constexpr ScryptParams kStandardScrypt{4096, 8, 6};

/// True when the parameters are ones a key file may carry: N a power of two from 2 to 2^24,
/// r and p from 1 to 64, at most 256 MiB of memory (128·r·N) and N·r·p at most 2^22 (twice the
/// work of N 2^18, r 8, p 1); dearer files would take minutes and gigabytes to unlock.
[[nodiscard]] bool scryptParamsSane(const ScryptParams& params) noexcept;

/// scrypt of a passphrase (OpenSSL; libscrypt for parameters OpenSSL refuses, N ≥ 2^(16·r)).
[[nodiscard]] Result<SecretBytes> scryptDerive(std::string_view passphrase, ByteView salt, const ScryptParams& params,
                                               std::size_t dkLen);

/// PBKDF2-HMAC-SHA256 of a passphrase.
[[nodiscard]] Result<SecretBytes> pbkdf2Sha256Derive(std::string_view passphrase, ByteView salt,
                                                     std::uint32_t iterations, std::size_t dkLen);

/// AES-128-CTR with the 16-byte IV as the initial 128-bit big-endian counter (it wraps to zero).
[[nodiscard]] Result<SecretBytes> aes128Ctr(ByteView key16, ByteView iv16, ByteView input);

/// Fills `out` from the operating system's generator.
[[nodiscard]] Status randomBytes(std::span<std::uint8_t> out);

/// A random (version 4) UUID in its 8-4-4-4-12 text form.
[[nodiscard]] Result<std::string> newUuid();

/// A private key (wiped when it goes away) with its address and the key file's id.
struct DecryptedKey {
  PrivateKey key;
  Address address;
  std::string id;  // the key file's "id" (UUID text), may be empty

  explicit DecryptedKey(PrivateKey k, std::string keyId = {})
      : key(std::move(k)), address(key.address()), id(std::move(keyId)) {}
};

/// A fresh random private key.
[[nodiscard]] Result<DecryptedKey> generateKey();

/// What a key file says about itself without its passphrase.
struct KeyFileInfo {
  std::optional<Address> address;  // the "address" member, when present
  std::string id;
  std::string kdf;                     // "scrypt" or "pbkdf2"
  ScryptParams scrypt{};               // when kdf is scrypt
  std::uint32_t pbkdf2Iterations = 0;  // when kdf is pbkdf2
};

/// Parses and checks a key file's structure (version 3, "crypto" or "Crypto", a known cipher and
/// KDF with parameters in sane bounds, lengths of IV, MAC and ciphertext) without deriving keys.
[[nodiscard]] Result<KeyFileInfo> inspectKeyFile(std::string_view json);

/// Decrypts a key file. A MAC mismatch (wrong passphrase) is `errDecrypt`; a key whose address
/// differs from the file's "address" member is an error too.
[[nodiscard]] Result<DecryptedKey> decryptKeyFile(std::string_view json, std::string_view passphrase);

/// Encrypts a key as key-file text (scrypt with `params`, AES-128-CTR, fresh salt, IV and, when the
/// key has none, a fresh UUID), with the "address" member in lower-case hex.
[[nodiscard]] Result<std::string> encryptKeyFile(const DecryptedKey& key, std::string_view passphrase,
                                                 const ScryptParams& params = kStandardScrypt);

}  // namespace tallyvane::eth

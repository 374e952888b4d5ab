// The key store: a directory of Web3 Secret Storage key files, one per account.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bigint.hpp"
#include "base/bytes.hpp"
#include "base/result.hpp"
#include "eth/address.hpp"
#include "eth/keys/keyfile.hpp"
#include "eth/transaction.hpp"

namespace tallyvane::eth {

/// No key file in the key store has the account's address (or the given path).
inline const Error errNoMatch{"no key for given address or file"};
/// Signing for an account that has not been unlocked.
inline const Error errLocked{"authentication needed: password or unlock"};
/// Importing a key whose address already has a key file in the key store.
inline const Error errAccountExists{"account already exists"};

/// Where an account's key lives: a scheme ("keystore" for key files) and a path.
struct Locator {
  std::string scheme;
  std::string path;

  [[nodiscard]] bool empty() const noexcept { return scheme.empty() && path.empty(); }
  /// "scheme://path", or "" when empty.
  [[nodiscard]] std::string text() const { return empty() ? std::string() : scheme + "://" + path; }
  friend bool operator==(const Locator&, const Locator&) = default;
};

/// An account reference: its address and the locator of its key file. A reference with an empty
/// locator names an account by address alone.
struct Account {
  Address address;
  Locator url;
  friend bool operator==(const Account&, const Account&) = default;
};

/// The scheme text of key-file locators.
inline constexpr std::string_view kKeyStoreScheme = "keystore";

/// A file of the key-store directory that yields no account, or a second file for one address.
struct KeyFileProblem {
  std::filesystem::path path;
  std::string reason;
  /// A readable key file without an "address" member (as cast writes them): its key is sound,
  /// but the account is unknown until it is decrypted.
  bool withoutAddress = false;
};

/// What the key-store directory holds: the accounts of its key files, ordered by path, and the
/// files passed over with the reason.
struct KeyStoreListing {
  std::vector<Account> accounts;
  std::vector<KeyFileProblem> problems;
};

class KeyStore {
public:
  /// A key store over `dir` writing new keys with `params`. Nothing is read or created yet; the
  /// directory is created (mode 0700) when the first key is written.
  explicit KeyStore(const std::filesystem::path& dir, ScryptParams params = kStandardScrypt);
  KeyStore(KeyStore&&) noexcept = default;
  KeyStore& operator=(KeyStore&&) noexcept = default;
  KeyStore(const KeyStore&) = delete;
  KeyStore& operator=(const KeyStore&) = delete;
  ~KeyStore() = default;  // unlocked keys are wiped by SecretBytes

  [[nodiscard]] const std::filesystem::path& dir() const noexcept { return dir_; }
  [[nodiscard]] const ScryptParams& params() const noexcept { return params_; }

  /// The accounts of the key files in the directory, ordered by path. Files that are not valid key
  /// files, and key files without an "address" member, are passed over. A directory that does not
  /// exist holds no accounts.
  [[nodiscard]] Result<std::vector<Account>> accounts() const;
  /// The accounts as `accounts` lists them, with the problems found: a file that is not a key file
  /// (damaged, unsupported, too costly to unlock, without an "address" member) and every file after
  /// the first for one address. Names beginning with a dot or ending with ~ are not looked at.
  [[nodiscard]] Result<KeyStoreListing> list() const;

  /// Makes a new key, writes its key file (0600, through a temporary file and a rename) and reads it
  /// back once; returns the new account only when the file decrypts to the same key.
  [[nodiscard]] Result<Account> newAccount(std::string_view passphrase);
  /// Writes `key` as a new key file of this key store (its name, 0600, this key store's
  /// parameters, encrypted under `passphrase`) as `newAccount` does. `errAccountExists` when a key
  /// file of the key store already holds its address.
  [[nodiscard]] Result<Account> importKey(const DecryptedKey& key, std::string_view passphrase);

  /// The account of the key store matching `account`: by path when its locator has one (and the
  /// address, unless it is zero), else by address. `errNoMatch` when none; an error naming both
  /// files when two key files hold the address.
  [[nodiscard]] Result<Account> find(const Account& account) const;

  /// Decrypts the account's key and holds it until the key store goes away (the process end).
  /// A wrong passphrase is `errDecrypt`.
  [[nodiscard]] Status unlock(const Account& account, std::string_view passphrase);
  /// Forgets an unlocked key (wiping it).
  void lock(const Address& address) noexcept;
  [[nodiscard]] bool isUnlocked(const Address& address) const noexcept;

  /// The account's key as key-file text: decrypted with `passphrase`, encrypted again under
  /// `newPassphrase` with this key store's parameters. In memory only; nothing is written.
  [[nodiscard]] Result<std::string> exportKey(const Account& account, std::string_view passphrase,
                                              std::string_view newPassphrase) const;

  /// Signs `tx` with the unlocked key of `account` (matched by address), under EIP-155 when
  /// `chainId` has a value, else under the earlier scheme (v 27 or 28). `errLocked` when the
  /// account has not been unlocked.
  [[nodiscard]] Result<LegacyTx> signTx(const Account& account, const LegacyTx& tx, const ChainId& chainId) const;

  /// The unlocked private key of an address, for signing; `errLocked` when it is not unlocked.
  [[nodiscard]] Result<const DecryptedKey*> unlockedKey(const Address& address) const;

private:
  /// Encrypts `key` under `passphrase`, writes it as a new key file and reads it back.
  [[nodiscard]] Result<Account> storeKey(const DecryptedKey& key, std::string_view passphrase);
  /// The key in the key file of `found` (an account `find` gave), decrypted with `passphrase`.
  [[nodiscard]] Result<DecryptedKey> decryptStored(const Account& found, std::string_view passphrase) const;

  std::filesystem::path dir_;
  ScryptParams params_;
  std::map<Address, DecryptedKey> unlocked_;
};

/// Reads a whole (small) file as text; key files over 1 MiB are refused.
[[nodiscard]] Result<std::string> readSmallFile(const std::filesystem::path& path);

}  // namespace tallyvane::eth

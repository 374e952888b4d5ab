/*
 * Keeps private keys as encrypted files in one directory and signs with those that have been
 * unlocked. The directory is listed anew for each lookup, so there is no index to go stale;
 * decrypted keys are held in a map that unlock fills and lock empties. signTx reads only that map,
 * so unlock has to come first. New and imported keys share one path that encrypts, writes, reads
 * back and compares before the account is reported.
 */
#include "eth/keys/keystore.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/files.hpp"
#include "base/text.hpp"
#include "eth/hex.hpp"

namespace tallyvane::eth {

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kMaxKeyFileSize = 1u << 20;

std::string errnoText(int err) { return std::strerror(err); }

/// "UTC--2026-12-15T11-28-00.123456789Z--<address>": ISO 8601 UTC time with the colons written as
/// dashes (as other Ethereum clients name key files, so the names are valid everywhere) and a fixed
/// nine-digit fraction, so that names sort by creation time.
std::string keyFileName(const Address& address) {
  const auto now = std::chrono::system_clock::now();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  const std::time_t secs = static_cast<std::time_t>(ns / 1'000'000'000);
  // Written with nine digits, leading zeros kept: 5 ns becomes 000000005, so comparing names as
  // text agrees with comparing times.
  const long frac = static_cast<long>(ns % 1'000'000'000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d-%02d-%02d.%09ldZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, frac);
  return std::string("UTC--") + buf + "--" + toHex(address.bytes);
}

/// Creates `dir` and any missing parents with mode 0700.
Status makeDirs(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return {};
  // The recursion ends at a directory that exists or at a path without a parent. The root is its
  // own parent, which the second test catches.
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto st = makeDirs(dir.parent_path()); !st) return st;
  }
  // EEXIST is accepted because another process may have made the directory since the check above;
  // it may also be a file, which the next check refuses.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return fail("cannot create key store directory " + escapeControls(dir.string()) + ": " + errnoText(errno));
  if (!fs::is_directory(dir, ec)) return fail("key store path is not a directory: " + escapeControls(dir.string()));
  return {};
}

/// Writes `text` to `dir/name` (mode 0600) through a temporary file in the same directory, synced
/// and linked into place; an existing file of that name is never replaced. Temporary key files
/// that a killed write left behind are removed first.
Status writeKeyFileAtomic(const fs::path& dir, const std::string& name, std::string_view text) {
  removeStaleTemps(dir, "UTC--", false);
  const fs::path final = dir / name;
  if (auto st = writeFileSafely(final.string(), text, {.newMode = 0600, .maskNewMode = false, .replace = false}); !st)
    return fail("cannot write key file: " + st.error().message());
  return {};
}

}  // namespace

Result<std::string> readSmallFile(const fs::path& path) {
  auto text = readRegularFile(path, kMaxKeyFileSize);
  if (!text) return fail("cannot read " + escapeControls(path.string()) + ": " + text.error().message());
  return text;
}

KeyStore::KeyStore(const fs::path& dir, ScryptParams params) : params_(params) {
  std::error_code ec;
  fs::path abs = fs::absolute(dir, ec);
  // Absolute, so that a later change of working directory does not move the store, and normalised,
  // so that find can compare paths as text.
  dir_ = (ec ? dir : abs).lexically_normal();
  // "wallet/" normalises to "wallet/" with an empty file name; drop it so paths join cleanly.
  if (!dir_.has_filename() && dir_.has_parent_path() && dir_ != dir_.root_path()) dir_ = dir_.parent_path();
}

Result<std::vector<Account>> KeyStore::accounts() const {
  auto listing = list();
  if (!listing) return std::unexpected(listing.error());
  return std::move(listing->accounts);
}

Result<KeyStoreListing> KeyStore::list() const {
  KeyStoreListing out;
  std::error_code ec;
  if (!fs::exists(dir_, ec)) return out;
  fs::directory_iterator it(dir_, ec);
  if (ec) return fail("cannot read key store directory " + escapeControls(dir_.string()) + ": " + ec.message());
  std::vector<fs::path> files;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail("cannot read key store directory " + escapeControls(dir_.string()) + ": " + ec.message());
    const std::string name = it->path().filename().string();
    if (name.empty() || name.front() == '.' || name.back() == '~') continue;
    std::error_code fec;
    if (it->is_directory(fec)) continue;
    files.push_back(it->path());
  }
  // Directory order is unspecified. Sorting decides which of two files for one address counts as
  // the first; with names made by keyFileName that is the older one.
  std::sort(files.begin(), files.end());
  std::map<Address, fs::path> firstFile;
  for (const auto& path : files) {
    auto text = readRegularFile(path, kMaxKeyFileSize);
    // A file that cannot be read or parsed becomes a problem entry, not an error, so it does not
    // hide the other accounts.
    if (!text) {
      out.problems.push_back({path, text.error().message()});
      continue;
    }
    auto info = inspectKeyFile(*text);
    if (!info) {
      out.problems.push_back({path, info.error().message()});
      continue;
    }
    if (!info->address) {
      out.problems.push_back({path, "no \"address\" member: the account is unknown until the key is decrypted", true});
      continue;
    }
    // emplace leaves an existing entry alone, so `at` is the first file. The second file is still
    // added to the accounts below: two files for one address give two accounts and one problem,
    // and find relies on seeing both to report the clash.
    if (auto [at, fresh] = firstFile.emplace(*info->address, path); !fresh)
      out.problems.push_back({path, "a second key file for " + info->address->checksum() + " (the first is " +
                                        at->second.filename().string() + ")"});
    out.accounts.push_back(Account{*info->address, Locator{std::string(kKeyStoreScheme), path.string()}});
  }
  return out;
}

Result<Account> KeyStore::newAccount(std::string_view passphrase) {
  auto key = generateKey();
  if (!key) return std::unexpected(key.error());
  return storeKey(*key, passphrase);
}

Result<Account> KeyStore::importKey(const DecryptedKey& key, std::string_view passphrase) {
  auto all = accounts();
  if (!all) return std::unexpected(all.error());
  for (const auto& a : *all)
    if (a.address == key.address) return std::unexpected(errAccountExists);
  // A fresh id: the imported file is a key file of its own, not a copy of the original.
  DecryptedKey fresh(key.key);
  return storeKey(fresh, passphrase);
}

Result<Account> KeyStore::storeKey(const DecryptedKey& key, std::string_view passphrase) {
  // Encrypting comes first, so a failure there leaves neither directory nor file behind. Each
  // stored key costs two scrypt runs, this one and the one of the read-back.
  auto text = encryptKeyFile(key, passphrase, params_);
  if (!text) return std::unexpected(text.error());
  if (auto st = makeDirs(dir_); !st) return std::unexpected(st.error());
  const std::string name = keyFileName(key.address);
  if (auto st = writeKeyFileAtomic(dir_, name, *text); !st) return std::unexpected(st.error());
  const fs::path path = dir_ / name;

  // Read the key back: a key that cannot be recovered from its file is never reported as made.
  auto back = readSmallFile(path);
  auto check = back ? decryptKeyFile(*back, passphrase) : Result<DecryptedKey>(std::unexpected(back.error()));
  if (!check || check->address != key.address ||
      CRYPTO_memcmp(check->key.bytes().data(), key.key.bytes().data(), 32) != 0) {
    ::unlink(path.c_str());
    return fail("key file " + escapeControls(path.string()) + " did not read back correctly" +
                (check ? std::string() : ": " + check.error().message()));
  }
  return Account{key.address, Locator{std::string(kKeyStoreScheme), path.string()}};
}

Result<Account> KeyStore::find(const Account& account) const {
  auto all = accounts();
  if (!all) return std::unexpected(all.error());
  if (!account.url.path.empty()) {
    fs::path want(account.url.path);
    // A bare file name is taken inside the store: with the directory /w, both "k" and "/w/x/../k"
    // become /w/k. Symbolic links are not resolved.
    if (want.is_relative()) want = dir_ / want;
    want = want.lexically_normal();
    for (const auto& a : *all) {
      // A zero address matches whatever the file holds. When a path is given and nothing matches,
      // there is no second try by address.
      if (fs::path(a.url.path) == want && (account.address.isZero() || a.address == account.address)) return a;
    }
    return std::unexpected(errNoMatch);
  }
  // Points into `all`, which outlives it; the account is copied on return. The loop goes on after
  // a match to notice a second file.
  const Account* match = nullptr;
  for (const auto& a : *all) {
    if (a.address != account.address) continue;
    if (match != nullptr)
      return fail("two key files for " + a.address.checksum() + ": " + escapeControls(match->url.path) + " and " +
                  escapeControls(a.url.path) + "; keep one");
    match = &a;
  }
  if (match == nullptr) return std::unexpected(errNoMatch);
  return *match;
}

Result<DecryptedKey> KeyStore::decryptStored(const Account& found, std::string_view passphrase) const {
  auto text = readSmallFile(found.url.path);
  if (!text) return std::unexpected(text.error());
  return decryptKeyFile(*text, passphrase);
}

Status KeyStore::unlock(const Account& account, std::string_view passphrase) {
  auto found = find(account);
  if (!found) return std::unexpected(found.error());
  auto key = decryptStored(*found, passphrase);
  if (!key) return std::unexpected(key.error());
  // The file is read again after find listed it and may have been replaced in between, so the
  // address is compared with the listed one.
  if (key->address != found->address) return fail("key content mismatch in " + escapeControls(found->url.path));
  // Copied before the key is moved into the map. Unlocking again replaces the key held.
  const Address address = key->address;
  unlocked_.insert_or_assign(address, std::move(*key));
  return {};
}

void KeyStore::lock(const Address& address) noexcept { unlocked_.erase(address); }

bool KeyStore::isUnlocked(const Address& address) const noexcept { return unlocked_.contains(address); }

Result<std::string> KeyStore::exportKey(const Account& account, std::string_view passphrase,
                                        std::string_view newPassphrase) const {
  // The file is read even when the account is unlocked, so its current passphrase is needed. An id
  // in the file carries over; salt and IV are new.
  auto found = find(account);
  if (!found) return std::unexpected(found.error());
  auto key = decryptStored(*found, passphrase);
  if (!key) return std::unexpected(key.error());
  return encryptKeyFile(*key, newPassphrase, params_);
}

Result<LegacyTx> KeyStore::signTx(const Account& account, const LegacyTx& tx, const ChainId& chainId) const {
  auto key = unlockedKey(account.address);
  if (!key) return std::unexpected(key.error());
  // Qualified because the plain name would find this member function instead.
  return eth::signTx(tx, (*key)->key, chainId);
}

Result<const DecryptedKey*> KeyStore::unlockedKey(const Address& address) const {
  auto it = unlocked_.find(address);
  if (it == unlocked_.end()) return std::unexpected(errLocked);
  // Points into the map: it stays valid while other accounts are unlocked or locked, but not after
  // lock() for this address or the end of the store.
  return &it->second;
}

}  // namespace tallyvane::eth

// Key files and the key store: public vectors, round trips, file modes, listing rules and
// interoperability with cast in both directions.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "eth/hex.hpp"
#include "eth/keys/keyfile.hpp"
#include "eth/keys/keystore.hpp"
#include "support/anvil.hpp"
#include "support/paths.hpp"
#include "support/vectors.hpp"

namespace tallyvane::eth {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::TempDir;

json loadVectors() { return testsupport::loadVectors("keystore.json"); }

// The result refers into doc, so doc must outlive it. Callers that pass a temporary, as in
// findVector(loadVectors(), name), copy the result into a json value within the same statement. A
// name that is not in the list throws, which fails the test with that name.
const json& findVector(const json& doc, const std::string& name) {
  for (const auto& v : doc["vectors"])
    if (v["name"] == name) return v;
  throw std::runtime_error("no vector " + name);
}

// The literal text wins when a vector carries one, so the parser sees it byte for byte. Otherwise
// the object is written out again, which drops the original spacing and sorts the members by name.
std::string keyFileText(const json& v) {
  return v.contains("keyfile_text") ? v["keyfile_text"].get<std::string>() : v["keyfile"].dump();
}

// Opening the stream truncates, so writing to an existing path replaces the whole file. The cast
// test below depends on this when it rewrites a key file in place.
void writeFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

using testsupport::readFile;

// The mask keeps the permission bits together with setuid, setgid and sticky and drops the file
// type, so a plain 0600 compares equal to the whole result. If stat fails, the test is marked
// failed and the zeroed struct gives 0.
unsigned modeOf(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 07777u;
}

// Every published and generated vector: the derived key, and the private key and address (or the
// MAC-mismatch error, which is the wrong-passphrase message).
TEST(KeyFileVectors, DecryptEveryVector) {
  const json doc = loadVectors();
  for (const auto& v : doc["vectors"]) {
    SCOPED_TRACE(v["name"].get<std::string>());
    const std::string text = keyFileText(v);
    const std::string password = v["password"];

    // The KDF alone against the published derived key.
    const json& crypto = v["keyfile"].contains("crypto") ? v["keyfile"]["crypto"] : v["keyfile"]["Crypto"];
    const json& kp = crypto["kdfparams"];
    const Bytes salt = *fromHex(kp["salt"].get<std::string>());
    // The length is fixed at 32 bytes here and not read from the vector. This stage also runs for
    // vectors that expect an error: their derived key must still be right, which leaves the MAC
    // comparison as the step that fails.
    auto dk = crypto["kdf"] == "scrypt"
                  ? scryptDerive(password, salt, {kp["n"].get<std::uint64_t>(), kp["r"], kp["p"]}, 32)
                  : pbkdf2Sha256Derive(password, salt, kp["c"], 32);
    ASSERT_TRUE(dk) << dk.error().message();
    EXPECT_EQ(toHex(dk->view()), v["intermediates"]["derivedKey"].get<std::string>());

    // The whole path starts again from the text and derives the key a second time, so a failure
    // here after the check above points at parsing, the MAC or the cipher and not at the KDF.
    auto key = decryptKeyFile(text, password);
    if (v["expected"].contains("error")) {
      ASSERT_FALSE(key);
      // Both the error value and its text are pinned, since callers compare the first and users
      // read the second.
      EXPECT_EQ(key.error(), errDecrypt);
      EXPECT_EQ(key.error().message(), "could not decrypt key with given passphrase");
      continue;
    }
    ASSERT_TRUE(key) << key.error().message();
    EXPECT_EQ(toHex0x(key->key.bytes()), v["expected"]["privateKey"].get<std::string>());
    EXPECT_EQ(key->address.checksum(), v["expected"]["address"].get<std::string>());
    EXPECT_EQ(key->id, v["keyfile"]["id"].get<std::string>());
  }
}

TEST(KeyFileVectors, WrongPasswordsAreRefused) {
  const json doc = loadVectors();
  for (const auto& w : doc["wrong_password"]) {
    SCOPED_TRACE(w["name"].get<std::string>());
    // An entry holds just a password and the name of a vector, so the key file itself comes from
    // the main list.
    const json& v = findVector(doc, w["keyfile_ref"]);
    auto key = decryptKeyFile(keyFileText(v), w["password"].get<std::string>());
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error(), errDecrypt);
  }
}

// Broken or hostile files fail with an error, never a crash or a key.
TEST(KeyFileVectors, MalformedFilesAreErrors) {
  // This vector spells its member "Crypto", and the changes below must use the same spelling. On a
  // json object that can be changed, operator[] adds a missing member, so k["crypto"] would leave
  // the real section as it was and the case would test something else.
  const json base = findVector(loadVectors(), "ethers_scrypt_n4096_r8_p6")["keyfile"];
  // Each call changes its own copy of base, so no case inherits the damage of an earlier one.
  auto mutated = [&](auto&& change) {
    json k = base;
    change(k);
    return k.dump();
  };
  // The n cases fail for different reasons: 4095 is one short of 2^12 and so no power of two, 1 <<
  // 40 is a power of two and has to be refused for its size, and -4096 must not slip through as a
  // large unsigned number.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"not json", "{\"version\":3,"},
      {"array", "[]"},
      {"version 2", mutated([](json& k) { k["version"] = 2; })},
      {"version text", mutated([](json& k) { k["version"] = "3"; })},
      {"no crypto", mutated([](json& k) { k.erase("Crypto"); })},
      {"cipher", mutated([](json& k) { k["Crypto"]["cipher"] = "aes-128-cbc"; })},
      {"kdf", mutated([](json& k) { k["Crypto"]["kdf"] = "argon2"; })},
      {"short iv", mutated([](json& k) { k["Crypto"]["cipherparams"]["iv"] = "00ff"; })},
      {"odd hex", mutated([](json& k) { k["Crypto"]["mac"] = "abc"; })},
      {"short ciphertext", mutated([](json& k) { k["Crypto"]["ciphertext"] = "00"; })},
      {"n not power of two", mutated([](json& k) { k["Crypto"]["kdfparams"]["n"] = 4095; })},
      {"n huge", mutated([](json& k) { k["Crypto"]["kdfparams"]["n"] = 1ull << 40; })},
      {"n negative", mutated([](json& k) { k["Crypto"]["kdfparams"]["n"] = -4096; })},
      {"p zero", mutated([](json& k) { k["Crypto"]["kdfparams"]["p"] = 0; })},
      {"dklen 16", mutated([](json& k) { k["Crypto"]["kdfparams"]["dklen"] = 16; })},
      {"address not hex", mutated([](json& k) { k["address"] = "zz"; })},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    // The defect has to show without a passphrase. Decryption must then report something other
    // than errDecrypt, or a damaged file would look to the user like a mistyped passphrase.
    EXPECT_FALSE(inspectKeyFile(text));
    auto key = decryptKeyFile(text, "test-password-4096");
    ASSERT_FALSE(key);
    EXPECT_NE(key.error(), errDecrypt);
  }
  // A file whose "address" member names another account is not trusted.
  const std::string forged = mutated([](json& k) { k["address"] = "1111111111111111111111111111111111111111"; });
  // The forged address is 40 valid hex digits, unlike "zz" above, so its form gives nothing away.
  // Comparing it with the address of the decrypted key is what exposes it.
  auto key = decryptKeyFile(forged, "test-password-4096");
  ASSERT_FALSE(key);
  EXPECT_NE(key.error().message().find("mismatch"), std::string::npos);
}

TEST(KeyFile, EncryptDecryptRoundTripAndFormat) {
  auto key = generateKey();
  ASSERT_TRUE(key);
  // The scrypt cost is kept low for speed: 128 * 1024 * 8 bytes is 1 MiB of memory. The non-ASCII
  // letter checks that the passphrase survives as the same bytes in both directions.
  auto text = encryptKeyFile(*key, "pässword", {1024, 8, 1});
  ASSERT_TRUE(text);
  const json doc = json::parse(*text);
  EXPECT_EQ(doc["version"], 3);
  EXPECT_EQ(doc["address"], toHex(key->address.bytes));
  EXPECT_EQ(doc["crypto"]["kdfparams"]["n"], 1024);
  // The pattern is a random UUID: the third group starts with the version digit 4 and the fourth
  // with 8, 9, a or b, the variant bits.
  EXPECT_TRUE(std::regex_match(doc["id"].get<std::string>(),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  auto back = decryptKeyFile(*text, "pässword");
  ASSERT_TRUE(back);
  EXPECT_EQ(toHex(back->key.bytes()), toHex(key->key.bytes()));
  EXPECT_EQ(back->id, doc["id"].get<std::string>());
  EXPECT_EQ(decryptKeyFile(*text, "password").error(), errDecrypt);
  // Fresh salt, IV and id each time.
  auto again = encryptKeyFile(*key, "pässword", {1024, 8, 1});
  ASSERT_TRUE(again);
  // The key and passphrase are the same both times, so a repeated salt would give the same derived
  // key, and a repeated IV with it the same key stream.
  EXPECT_NE(json::parse(*again)["crypto"]["kdfparams"]["salt"], doc["crypto"]["kdfparams"]["salt"]);
  EXPECT_NE(json::parse(*again)["crypto"]["cipherparams"]["iv"], doc["crypto"]["cipherparams"]["iv"]);
}

// ---- The key store ------------------------------------------------------------------------------

TEST(KeyStore, NewListUnlockSignRoundTrip) {
  TempDir tmp("ks");
  // Two levels are missing on purpose: the first new account has to create both, and the modes of
  // both are checked below.
  const fs::path dir = tmp.path() / "deep" / "wallet";
  KeyStore ks(dir);
  // A directory that does not exist counts as an empty store and not as an error.
  auto empty = ks.accounts();
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_FALSE(fs::exists(dir));  // nothing is created before a key is written

  auto a = ks.newAccount("secret one");
  ASSERT_TRUE(a) << a.error().message();
  auto b = ks.newAccount("");  // an empty passphrase is allowed
  ASSERT_TRUE(b) << b.error().message();

  // Directory and files: 0700 and 0600, named UTC--<time>--<lower-case address>.
  EXPECT_EQ(modeOf(dir), 0700u);
  EXPECT_EQ(modeOf(tmp.path() / "deep"), 0700u);
  const std::string name = fs::path(a->url.path).filename().string();
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(UTC--\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.\d{9}Z--[0-9a-f]{40})")))
      << name;
  // The pattern above accepts any 40 hex digits; this ties them to the account just made.
  EXPECT_TRUE(name.ends_with(toHex(a->address.bytes)));
  EXPECT_EQ(modeOf(a->url.path), 0600u);
  EXPECT_EQ(a->url.scheme, "keystore");
  EXPECT_EQ(fs::path(a->url.path).parent_path(), fs::absolute(dir));
  const json doc = json::parse(readFile(a->url.path));
  // The store was built without scrypt parameters, so these are its defaults. Changing them
  // changes the cost of each unlock of a new file.
  EXPECT_EQ(doc["crypto"]["kdfparams"]["n"], 4096);
  EXPECT_EQ(doc["crypto"]["kdfparams"]["r"], 8);
  EXPECT_EQ(doc["crypto"]["kdfparams"]["p"], 6);
  EXPECT_EQ(doc["crypto"]["kdfparams"]["dklen"], 32);
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++entries;
  EXPECT_EQ(entries, 2u);  // no temporary files left behind

  // Listing: ordered by path, so oldest first.
  auto list = ks.accounts();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  // The names begin with a fixed-width UTC time, so sorting them as text sorts them by age, and a
  // was made before b.
  EXPECT_EQ((*list)[0], *a);
  EXPECT_EQ((*list)[1], *b);

  // Signing needs an unlock; a wrong passphrase leaves the account locked.
  LegacyTx tx;
  tx.nonce = 7;
  tx.gasPrice = 20'000'000'000u;
  tx.gasLimit = 21000;
  tx.to = b->address;
  tx.value = 12345;
  // An account with an empty locator is enough for signing and unlocking; the store looks up the
  // file by address.
  Account byAddress{a->address, {}};
  auto locked = ks.signTx(byAddress, tx, U256(5));
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error(), errLocked);
  EXPECT_EQ(locked.error().message(), "authentication needed: password or unlock");
  auto wrong = ks.unlock(byAddress, "secret two");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), errDecrypt);
  EXPECT_FALSE(ks.isUnlocked(a->address));

  ASSERT_TRUE(ks.unlock(byAddress, "secret one"));
  // An empty ChainId asks for a signature without replay protection, which shows in v below.
  for (const ChainId& chain : {ChainId(U256(1337)), ChainId()}) {
    auto signed_ = ks.signTx(byAddress, tx, chain);
    ASSERT_TRUE(signed_) << signed_.error().message();
    auto sender = recoverSender(*signed_);
    ASSERT_TRUE(sender);
    EXPECT_EQ(*sender, a->address);
    if (chain) {
      // With a chain ID, v is twice the ID plus 35 or 36, so 1337 gives 2709 or 2710. Without one
      // it is the older 27 or 28. Which of the two appears depends on the signature, so both are
      // accepted.
      EXPECT_TRUE(signed_->v == 1337 * 2 + 35 || signed_->v == 1337 * 2 + 36);
    } else {
      EXPECT_TRUE(signed_->v == 27 || signed_->v == 28);
    }
  }
  // Another account stays locked.
  EXPECT_EQ(ks.signTx(*b, tx, U256(1)).error(), errLocked);
  // The empty passphrase still has to be given in an unlock; such an account does not start out
  // open.
  ASSERT_TRUE(ks.unlock(*b, ""));
  EXPECT_TRUE(ks.signTx(*b, tx, U256(1)));
}

TEST(KeyStore, ListingSkipsWhatIsNotAnAddressedKeyFile) {
  TempDir tmp("ks");
  KeyStore ks(tmp.path());
  auto a = ks.newAccount("pw");
  ASSERT_TRUE(a);
  // This file has an address member and so must be listed. Its "zz-" prefix sorts after "UTC--",
  // which puts it second in the checks below.
  const json v = findVector(loadVectors(), "ethereum_tests_mycrypto");
  writeFile(tmp.path() / "zz-mycrypto.json", keyFileText(v));
  writeFile(tmp.path() / "aa-garbage", "this is not json");
  writeFile(tmp.path() / "ab-half.json", readFile(a->url.path).substr(0, 100));
  json noAddress = findVector(loadVectors(), "web3_secret_storage_pbkdf2")["keyfile"];
  writeFile(tmp.path() / "ac-no-address.json", noAddress.dump());
  // A complete copy of a valid key file, so the leading dot is the sole reason to skip it. If it
  // were read, the list would hold three entries.
  writeFile(tmp.path() / ".hidden", readFile(a->url.path));
  // The name starts like a key file's, so the store must look at the entry's type and not trust
  // the prefix.
  fs::create_directory(tmp.path() / "UTC--subdir");

  auto list = ks.accounts();
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].address, a->address);
  EXPECT_EQ((*list)[1].address.checksum(), v["expected"]["address"].get<std::string>());
}

TEST(KeyStore, FindByAddressInAnyCaseAndByPath) {
  TempDir tmp("ks");
  const json v = findVector(loadVectors(), "ethers_scrypt_n4096_r8_p6");
  writeFile(tmp.path() / "ethers.json", keyFileText(v));  // "Crypto", address member in lower case
  KeyStore ks(tmp.path());
  const std::string checksum = v["expected"]["address"];
  std::string lower = checksum;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  std::string upper = "0X" + checksum.substr(2);
  // The transform starts after the prefix, which is already "0X", so this spelling covers an
  // upper-case prefix as well as upper-case digits.
  std::transform(upper.begin() + 2, upper.end(), upper.begin() + 2, [](unsigned char c) { return std::toupper(c); });
  for (const std::string& text : {checksum, lower, upper, lower.substr(2)}) {
    SCOPED_TRACE(text);
    auto found = ks.find(Account{*parseAddress(text), {}});
    ASSERT_TRUE(found);
    EXPECT_EQ(fs::path(found->url.path).filename(), "ethers.json");
  }
  // The zero address means that no address was given, so the file name alone decides. A bare name
  // is taken relative to the store's directory.
  auto byPath = ks.find(Account{Address{}, Locator{"keystore", "ethers.json"}});
  ASSERT_TRUE(byPath);
  EXPECT_EQ(byPath->address.checksum(), checksum);

  Address other{};
  // One non-zero byte is needed here, as an all-zero address would count as not given.
  other.bytes[19] = 1;
  auto missing = ks.find(Account{other, {}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), errNoMatch);
  EXPECT_EQ(missing.error().message(), "no key for given address or file");
  // When both address and file are given, both must match: ethers.json exists but belongs to
  // another account.
  EXPECT_EQ(ks.find(Account{other, Locator{"keystore", "ethers.json"}}).error(), errNoMatch);
  EXPECT_EQ(ks.unlock(Account{other, {}}, "x").error(), errNoMatch);

  // The ethers file unlocks and signs.
  ASSERT_TRUE(ks.unlock(Account{*parseAddress(lower), {}}, v["password"].get<std::string>()));
  LegacyTx tx;
  tx.gasLimit = 21000;
  // The unlock above used the lower-case spelling and this call uses the checksum one; both parse
  // to the same bytes, and the unlocked state follows those.
  auto signed_ = ks.signTx(Account{*parseAddress(checksum), {}}, tx, U256(1));
  ASSERT_TRUE(signed_);
  EXPECT_EQ(recoverSender(*signed_)->checksum(), checksum);
}

TEST(KeyStore, ExportReencryptsInMemoryOnly) {
  TempDir tmp("ks");
  KeyStore ks(tmp.path(), {1024, 8, 1});
  auto a = ks.newAccount("old");
  ASSERT_TRUE(a);
  // A snapshot of the file's text, later used both to show that the export left it alone and as
  // the source of the original key.
  const std::string before = readFile(a->url.path);

  EXPECT_EQ(ks.exportKey(*a, "wrong", "new").error(), errDecrypt);
  auto exported = ks.exportKey(*a, "old", "new");
  ASSERT_TRUE(exported) << exported.error().message();
  EXPECT_EQ(readFile(a->url.path), before);  // nothing written
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(tmp.path())) ++entries;
  EXPECT_EQ(entries, 1u);

  EXPECT_EQ(decryptKeyFile(*exported, "old").error(), errDecrypt);
  auto viaNew = decryptKeyFile(*exported, "new");
  auto viaOld = decryptKeyFile(before, "old");
  ASSERT_TRUE(viaNew && viaOld);
  // The passphrases and texts differ, but the private key inside must be the same one.
  EXPECT_EQ(toHex(viaNew->key.bytes()), toHex(viaOld->key.bytes()));
  EXPECT_EQ(viaNew->address, a->address);
}

TEST(KeyStore, UnwritableDirectoryReportsNoAccount) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores directory permissions";
  TempDir tmp("ks");
  // Without write permission the directory can still be read and entered, so it is the creation of
  // the key file that fails.
  fs::permissions(tmp.path(), fs::perms::owner_read | fs::perms::owner_exec);
  KeyStore ks(tmp.path());
  // A failed EXPECT does not leave the test, so the permissions are restored below in either case.
  EXPECT_FALSE(ks.newAccount("pw"));
  fs::permissions(tmp.path(), fs::perms::owner_all);
}

// ---- Interoperability with cast -----------------------------------------------------------------

std::string castPath() { return testsupport::npmTool("cast").string(); }

TEST(KeyStoreInterop, OurKeyFileDecryptsWithCast) {
  TempDir tmp("ks");
  KeyStore ks(tmp.path());
  auto a = ks.newAccount("interop pass");
  ASSERT_TRUE(a);
  // Our own decryption supplies the private key that cast's output is compared with.
  auto key = decryptKeyFile(readFile(a->url.path), "interop pass");
  ASSERT_TRUE(key);
  const auto r = testsupport::runProcess({castPath(), "wallet", "decrypt-keystore", "-k", tmp.path().string(),
                                          fs::path(a->url.path).filename().string(), "--unsafe-password",
                                          "interop pass"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("private key is: " + toHex0x(key->key.bytes())), std::string::npos) << r.out;

  const auto wrong = testsupport::runProcess({castPath(), "wallet", "decrypt-keystore", "-k", tmp.path().string(),
                                              fs::path(a->url.path).filename().string(), "--unsafe-password",
                                              "not it"});
  EXPECT_EQ(wrong.out.find("private key is"), std::string::npos);
}

TEST(KeyStoreInterop, CastKeyFileNeedsAddressMember) {
  TempDir tmp("ks");
  const auto r = testsupport::runProcess(
      {castPath(), "wallet", "new", tmp.path().string(), "--unsafe-password", "cast pass"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("Address:\\s+(0x[0-9a-fA-F]{40})"))) << r.out;
  const Address address = *parseAddress(m[1].str());
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(tmp.path())) files.push_back(e.path());
  // The directory held nothing before, so its single file must be the one cast wrote, whatever
  // name it chose.
  ASSERT_EQ(files.size(), 1u);

  KeyStore ks(tmp.path());
  auto list = ks.accounts();
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());  // no "address": passed over without an error
  EXPECT_EQ(ks.find(Account{address, {}}).error(), errNoMatch);
  // The file itself decrypts with its passphrase.
  auto direct = decryptKeyFile(readFile(files[0]), "cast pass");
  ASSERT_TRUE(direct);
  // With no address member to read, this address has to come from the decrypted private key.
  EXPECT_EQ(direct->address, address);

  json doc = json::parse(readFile(files[0]));
  doc["address"] = toHex(address.bytes);
  writeFile(files[0], doc.dump());
  // The same store object is asked again, so the listing must notice a file changed on disk after
  // an earlier call.
  list = ks.accounts();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].address, address);
  EXPECT_EQ(ks.unlock(Account{address, {}}, "wrong").error(), errDecrypt);
  ASSERT_TRUE(ks.unlock(Account{address, {}}, "cast pass"));
  LegacyTx tx;
  tx.gasLimit = 21000;
  tx.to = address;
  auto signed_ = ks.signTx(Account{address, {}}, tx, U256(31337));
  ASSERT_TRUE(signed_);
  EXPECT_EQ(*recoverSender(*signed_), address);
}

}  // namespace
}  // namespace tallyvane::eth

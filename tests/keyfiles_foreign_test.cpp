// Key files written by other tools: cast (scrypt N=8192, its UUID file name, "address" added),
// ethers style ("Crypto", N=2^17, "x-ethers"), a standard scrypt writer (N=2^18, r=8, p=1), the
// N=2^18, r=1, p=8 files some Python tools wrote (beyond RFC 7914's limit) and PBKDF2. Each one is
// listed, unlocked and signs a transaction whose sender recovers to its address, in one key-store
// directory that also holds malformed files. The node-written files are checked in under
// tests/fixtures/keyfiles/ with the script that made them; the cast file is made at test time.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "eth/keys/keystore.hpp"
#include "eth/transaction.hpp"
#include "support/anvil.hpp"
#include "support/paths.hpp"

namespace tallyvane {
namespace {

namespace fs = std::filesystem;
using eth::Account;
using eth::KeyStore;
using nlohmann::ordered_json;

struct Foreign {
  std::string name;  // file name in the key store
  std::string passphrase;
  eth::Address address;
};

using testsupport::readFile;

void writeText(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
  ASSERT_TRUE(out.good()) << p;
}

eth::Address addressOf(const std::string& text) {
  auto a = eth::parseAddress(text);
  if (!a) throw std::runtime_error("bad address " + text);
  return *a;
}

/// A key file by `cast wallet new` (UUID name, no "address" member); returns its address.
std::pair<fs::path, eth::Address> castKeyFile(const fs::path& dir, const std::string& passphrase) {
  auto r = testsupport::runProcess(
      {testsupport::npmTool("cast").string(), "wallet", "new", dir.string(), "--unsafe-password", passphrase});
  if (r.exitCode != 0) throw std::runtime_error("cast wallet new failed: " + r.err);
  // "Created new encrypted keystore file: <path>" then "Address:    0x..."
  auto pathAt = r.out.find(": ");
  auto pathEnd = r.out.find('\n', pathAt);
  auto addrAt = r.out.find("0x", r.out.find("Address:"));
  if (pathAt == std::string::npos || pathEnd == std::string::npos || addrAt == std::string::npos)
    throw std::runtime_error("unexpected cast output: " + r.out);
  return {fs::path(r.out.substr(pathAt + 2, pathEnd - pathAt - 2)), addressOf(r.out.substr(addrAt, 42))};
}

/// Adds the "address" member (lower-case hex without 0x, as geth writes it) to a key file.
void addAddressMember(const fs::path& file, const eth::Address& address) {
  auto j = ordered_json::parse(readFile(file));
  j["address"] = address.lowerHex().substr(address.lowerHex().starts_with("0x") ? 2 : 0);
  writeText(file, j.dump());
}

class ForeignKeyFiles : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    dir_ = new testsupport::TempDir("foreign-keys");
    const fs::path ks = dir_->path() / "keystore";
    fs::create_directories(ks);
    keys_ = new std::vector<Foreign>;

    // cast, with the address member added by hand.
    auto [castFile, castAddress] = castKeyFile(ks, "cast pass");
    addAddressMember(castFile, castAddress);
    keys_->push_back({castFile.filename().string(), "cast pass", castAddress});

    // The node-written fixtures.
    const fs::path fixtures = testsupport::sourceDir() / "tests" / "fixtures" / "keyfiles";
    auto list = ordered_json::parse(readFile(fixtures / "keys.json"));
    for (const auto& [file, key] : list.items()) {
      fs::copy_file(fixtures / file, ks / file);
      keys_->push_back({file, key["passphrase"].get<std::string>(), addressOf(key["address"].get<std::string>())});
    }

    // N=2^18, r=1, p=8: the public vector from a Python-written key file, with the address added.
    auto vectors = ordered_json::parse(readFile(testsupport::vectorsDir() / "keystore.json"));
    for (const auto& v : vectors["vectors"]) {
      if (v["name"] != "ethereum_tests_scrypt_test2") continue;
      auto file = v["keyfile"];
      const auto address = addressOf(v["expected"]["address"].get<std::string>());
      file["address"] = address.lowerHex().substr(address.lowerHex().starts_with("0x") ? 2 : 0);
      writeText(ks / "python-scrypt-n18-r1-p8.json", file.dump());
      keys_->push_back({"python-scrypt-n18-r1-p8.json", v["password"].get<std::string>(), address});
    }
    ASSERT_EQ(keys_->size(), 5u);

    // Malformed neighbours. Their names sort before and between the good files.
    const std::string good = readFile(ks / "pbkdf2.json");
    writeText(ks / "0-garbage", "\x01\x02 not a key file \xff");
    writeText(ks / "0-empty", "");
    writeText(ks / "UTC--truncated", good.substr(0, good.size() / 2));
    writeText(ks / "array.json", "[1,2,3]");
    auto bad = ordered_json::parse(good);
    bad["version"] = 2;
    writeText(ks / "version2.json", bad.dump());
    bad = ordered_json::parse(good);
    bad["crypto"]["kdf"] = "scrypt";
    bad["crypto"]["kdfparams"] = {{"n", 3}, {"r", 8}, {"p", 1}, {"dklen", 32}, {"salt", "00"}};
    writeText(ks / "n-not-power-of-two.json", bad.dump());
    bad["crypto"]["kdfparams"] = {{"n", 1 << 30}, {"r", 8}, {"p", 1}, {"dklen", 32}, {"salt", "00"}};
    writeText(ks / "n-2-30.json", bad.dump());
    bad = ordered_json::parse(good);
    bad["address"] = "not an address";
    writeText(ks / "bad-address.json", bad.dump());
    writeText(ks / "huge.json", std::string(2 * 1024 * 1024, ' ') + good);
    fs::create_directories(ks / "UTC--a-directory");
    fs::create_symlink(ks / "missing", ks / "dangling-link");
    ASSERT_EQ(::mkfifo((ks / "fifo.json").c_str(), 0600), 0);
  }

  static void TearDownTestSuite() {
    delete keys_;
    delete dir_;
  }

  static fs::path keyStoreDir() { return dir_->path() / "keystore"; }

  static inline testsupport::TempDir* dir_ = nullptr;
  static inline std::vector<Foreign>* keys_ = nullptr;
};

TEST_F(ForeignKeyFiles, ListingShowsEveryForeignKeyAndPassesOverMalformedFiles) {
  KeyStore store(keyStoreDir());
  auto accounts = store.accounts();
  ASSERT_TRUE(accounts) << accounts.error().message();
  std::set<eth::Address> listed;
  for (const auto& a : *accounts) listed.insert(a.address);
  std::set<eth::Address> expected;
  for (const auto& k : *keys_) expected.insert(k.address);
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(accounts->size(), keys_->size());
}

TEST_F(ForeignKeyFiles, EachUnlocksAndSignsForItsAddress) {
  KeyStore store(keyStoreDir());
  eth::LegacyTx tx;
  tx.nonce = 7;
  tx.gasPrice = 1000000000;
  tx.gasLimit = 21000;
  tx.to = addressOf("0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed");
  tx.value = 12345;
  for (const auto& key : *keys_) {
    SCOPED_TRACE(key.name);
    auto found = store.find(Account{key.address, {}});
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_EQ(fs::path(found->url.path).filename().string(), key.name);
    auto unlocked = store.unlock(*found, key.passphrase);
    ASSERT_TRUE(unlocked) << unlocked.error().message();
    auto secret = store.unlockedKey(key.address);
    ASSERT_TRUE(secret) << secret.error().message();
    EXPECT_EQ((*secret)->key.address(), key.address);
    auto signedTx = store.signTx(*found, tx, eth::ChainId{U256(31337)});
    ASSERT_TRUE(signedTx) << signedTx.error().message();
    auto decoded = eth::decodeSignedTx(signedTx->encode());
    ASSERT_TRUE(decoded) << decoded.error().message();
    auto sender = eth::recoverSender(*decoded);
    ASSERT_TRUE(sender) << sender.error().message();
    EXPECT_EQ(*sender, key.address);
  }
}

TEST_F(ForeignKeyFiles, WrongPassphraseIsThePlainDecryptError) {
  KeyStore store(keyStoreDir());
  const Foreign& key = keys_->front();  // the cast file (cheap to derive)
  auto found = store.find(Account{key.address, {}});
  ASSERT_TRUE(found);
  auto st = store.unlock(*found, key.passphrase + "x");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error() == eth::errDecrypt) << st.error().message();
}

// cast writes no "address" member: such a file is passed over (its account is unknown until it
// is unlocked) until the member is added.
TEST(CastKeyFile, IsListedOnlyOnceItsAddressMemberIsAdded) {
  testsupport::TempDir dir("cast-keys");
  auto [file, address] = castKeyFile(dir.path(), "pw");
  KeyStore store(dir.path());
  auto before = store.accounts();
  ASSERT_TRUE(before);
  EXPECT_TRUE(before->empty());
  addAddressMember(file, address);
  auto after = store.accounts();
  ASSERT_TRUE(after);
  ASSERT_EQ(after->size(), 1u);
  EXPECT_EQ(after->front().address, address);
}

}  // namespace
}  // namespace tallyvane

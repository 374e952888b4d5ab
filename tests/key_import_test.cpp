// Bringing keys into the key store (`account import` of another tool's key file or of a raw
// private key), `account list` on files it cannot use, and passphrases from a password file — run
// as the program, with cast as the independent check of keys, addresses and signed transactions.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "eth/address.hpp"
#include "eth/keys/keyfile.hpp"
#include "support/anvil.hpp"
#include "support/dev_keystore.hpp"
#include "support/paths.hpp"

namespace tallyvane {
namespace {

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::runProcess;

// A key with a well-known address, and the secp256k1 group order n (one past the largest key).
constexpr std::string_view kRawKey = "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
constexpr std::string_view kOrder = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

void writeFile(const fs::path& p, const std::string& text, fs::perms mode) {
  {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
  }
  fs::permissions(p, mode);
}

fs::perms modeOf(const fs::path& p) { return fs::status(p).permissions(); }

std::string cast() { return testsupport::npmTool("cast").string(); }

/// The address cast derives from a private key, in checksum form.
std::string castAddress(std::string_view key) {
  auto r = runProcess({cast(), "wallet", "address", "--private-key", "0x" + std::string(key)});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.out.substr(0, 42);
}

/// The sender cast recovers from a signed transaction, in checksum form.
std::string castSender(const std::string& signedHex) {
  auto r = runProcess({cast(), "decode-transaction", signedHex});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  auto from = nlohmann::json::parse(r.out, nullptr, false);
  if (from.is_string()) from = nlohmann::json::parse(from.get<std::string>(), nullptr, false);  // cast quotes it
  if (!from.is_object() || !from.contains("signer")) return "no signer in: " + r.out;
  return eth::parseAddress(from["signer"].get<std::string>())->checksum();
}

/// The key files of a directory, by name.
std::vector<fs::path> filesIn(const fs::path& dir) {
  std::vector<fs::path> out;
  if (fs::exists(dir))
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

/// The program on a key store of its own, with no configuration file and no node.
class KeyImport : public ::testing::Test {
protected:
  testsupport::ProcessResult run(std::vector<std::string> args, const std::string& input = "") {
    // This key store unless the case names another (a flag is given once).
    std::vector<std::string> argv{testsupport::programPath().string(), "-c", "", "-i", "http://127.0.0.1:9"};
    if (std::find(args.begin(), args.end(), "-w") == args.end()) argv.insert(argv.end(), {"-w", keys().string()});
    argv.insert(argv.end(), args.begin(), args.end());
    return runProcess(argv, input);
  }
  std::string path(const std::string& name) const { return (dir_.path() / name).string(); }
  fs::path keys() const { return dir_.path() / "keys"; }

  /// A `cast wallet new` key file (a UUID name, no "address" member) in `where`; its address.
  std::pair<fs::path, std::string> castKeyFile(const fs::path& where, const std::string& passphrase) {
    fs::create_directories(where);
    auto r = runProcess({cast(), "wallet", "new", where.string(), "--unsafe-password", passphrase});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::smatch file;
    std::smatch address;
    EXPECT_TRUE(std::regex_search(r.out, file, std::regex(": (/[^\n]+)\n")));
    EXPECT_TRUE(std::regex_search(r.out, address, std::regex("0x[0-9a-fA-F]{40}")));
    return {fs::path(file[1].str()), address.str()};
  }

  /// A transaction file from `from` that `sign` signs without a node.
  std::string txFile(const std::string& name, const std::string& from) {
    nlohmann::json tx{{"from", from}, {"to", "0x" + std::string(40, '5')},
                      {"value", "1"}, {"unit", "WEI"},
                      {"nonce", 7},   {"gasPrice", 1000},
                      {"gas", 21000}, {"networkID", 31337}};
    writeFile(path(name), tx.dump(1), fs::perms::owner_read | fs::perms::owner_write);
    return path(name);
  }

  /// Signs a transaction file from `from` with the passphrase of a 0600 password file; the signed
  /// transaction's hex.
  std::string signAs(const std::string& from, const std::string& passphrase) {
    writeFile(path("sign.pass"), passphrase + "\n", fs::perms::owner_read | fs::perms::owner_write);
    const std::string tx = txFile("t.json", from);
    auto r = run({"sign", tx, "--password-file", path("sign.pass")});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_FALSE(contains(r.out, "Enter passphrase")) << r.out;
    std::string text = readFile(tx + ".sign");
    return text.substr(0, text.find('\n'));
  }

  testsupport::TempDir dir_{"tv-import"};
};

TEST_F(KeyImport, CastKeyFileIsImportedInOurFormAndSignsAsItsAccount) {
  auto [original, address] = castKeyFile(dir_.path() / "cast", "cast pass");
  const std::string before = readFile(original);
  const fs::perms modeBefore = modeOf(original);

  // Unlocked with cast's passphrase, stored under a new one typed twice.
  auto r = run({"account", "import", original.string()}, "cast pass\nnew pass\nnew pass\n");
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(r.out.ends_with("Enter same passphrase again: " + address + "\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "Unlocking account of key file " + original.string() + " | Attempt 1/3\n")) << r.out;
  EXPECT_EQ(readFile(original), before);
  EXPECT_EQ(modeOf(original), modeBefore);

  auto stored = filesIn(keys());
  ASSERT_EQ(stored.size(), 1u);
  const std::string lower = eth::parseAddress(address)->lowerHex().substr(2);
  EXPECT_TRUE(std::regex_match(stored[0].filename().string(),
                               std::regex("UTC--\\d{4}-\\d\\d-\\d\\dT\\d\\d-\\d\\d-\\d\\d\\.\\d{9}Z--" + lower)))
      << stored[0];
  EXPECT_EQ(modeOf(stored[0]), fs::perms::owner_read | fs::perms::owner_write);
  auto ours = nlohmann::json::parse(readFile(stored[0]));
  EXPECT_EQ(ours["address"], lower);
  EXPECT_EQ(ours["crypto"]["kdfparams"]["n"], 4096);
  EXPECT_EQ(ours["crypto"]["kdfparams"]["p"], 6);
  EXPECT_EQ(ours["crypto"]["kdfparams"]["r"], 8);
  EXPECT_FALSE(eth::decryptKeyFile(readFile(stored[0]), "cast pass")) << "the old passphrase still opens it";

  // cast opens the imported file with the new passphrase and finds the same account.
  auto dec = runProcess({cast(), "wallet", "decrypt-keystore", stored[0].filename().string(), "-k", keys().string(),
                         "--unsafe-password", "new pass"});
  ASSERT_EQ(dec.exitCode, 0) << dec.err;
  std::smatch key;
  ASSERT_TRUE(std::regex_search(dec.out, key, std::regex("0x([0-9a-fA-F]{64})")));
  EXPECT_EQ(castAddress(key[1].str()), address);

  EXPECT_EQ(run({"account", "list"}).out, address + "\n");
  EXPECT_EQ(castSender(signAs(address, "new pass")), address);

  // Once in the key store, the account is refused: a cast file after its passphrase, a file that
  // names its address before any is asked.
  auto again = run({"account", "import", original.string()}, "cast pass\nx\nx\n");
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_TRUE(
      again.out.ends_with("Error: account " + address + " is already in the key store (" + stored[0].string() + ")\n"))
      << again.out;
  const fs::path named = dir_.path() / "named.json";
  auto withAddress = nlohmann::json::parse(before);
  withAddress["address"] = lower;
  writeFile(named, withAddress.dump(), fs::perms::owner_read | fs::perms::owner_write);
  auto early = run({"account", "import", named.string()});
  EXPECT_EQ(early.exitCode, 1);
  EXPECT_FALSE(contains(early.out, "Enter passphrase")) << early.out;
  EXPECT_TRUE(contains(early.out, "is already in the key store")) << early.out;
  EXPECT_EQ(filesIn(keys()).size(), 1u);

  // A wrong passphrase three times: nothing is written.
  auto wrong = run(
      {"account", "import", (dir_.path() / "cast" / original.filename()).string(), "-w", path("other-keys")},
      "a\nb\nc\n");
  EXPECT_EQ(wrong.exitCode, 1);
  EXPECT_TRUE(wrong.out.ends_with("(could not decrypt key with given passphrase)\n")) << wrong.out;
  EXPECT_FALSE(fs::exists(path("other-keys")));
}

TEST_F(KeyImport, EthersKeyFileWithAPasswordFileKeepsItsPassphrase) {
  // "Crypto" in capitals, N 2^17, an "address" member; unattended: the password file's passphrase
  // unlocks it and stays its passphrase.
  const fs::path fixtures = testsupport::sourceDir() / "tests" / "fixtures" / "keyfiles";
  auto list = nlohmann::json::parse(readFile(fixtures / "keys.json"));
  const auto& entry = list["ethers-crypto-n17.json"];
  const std::string address = eth::parseAddress(entry["address"].get<std::string>())->checksum();
  writeFile(path("ethers.pass"), entry["passphrase"].get<std::string>() + "\r\n" + "second line ignored\n",
            fs::perms::owner_read | fs::perms::owner_write);
  auto r = run(
      {"account", "import", (fixtures / "ethers-crypto-n17.json").string(), "--password-file", path("ethers.pass")});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out, address + "\n");
  EXPECT_EQ(castAddress(entry["privateKey"].get<std::string>().substr(2)), address);
  EXPECT_EQ(castSender(signAs(address, entry["passphrase"].get<std::string>())), address);
}

TEST_F(KeyImport, RawPrivateKeyFromStandardInputAndFromAFile) {
  const std::string address = castAddress(kRawKey);
  writeFile(path("new.pass"), "raw pass\n", fs::perms::owner_read | fs::perms::owner_write);

  // From standard input, blanks and line ends around it: the new passphrase from the password file.
  auto piped = run({"account", "import", "--private-key", "--password-file", path("new.pass")},
                   "  \n0x" + std::string(kRawKey) + "  \r\n\n");
  ASSERT_EQ(piped.exitCode, 0) << piped.out << piped.err;
  EXPECT_EQ(piped.out, address + "\n");
  EXPECT_FALSE(contains(piped.out + piped.err, kRawKey));
  EXPECT_EQ(castSender(signAs(address, "raw pass")), address);

  // The same key again is refused; from a file, into another key store, with the passphrase typed.
  auto twice = run({"account", "import", "--private-key", "--password-file", path("new.pass")},
                   std::string(kRawKey) + "\n");
  EXPECT_EQ(twice.exitCode, 1);
  EXPECT_TRUE(contains(twice.out, "Error: account " + address + " is already in the key store")) << twice.out;

  writeFile(path("raw.key"), std::string(kRawKey) + "\n", fs::perms::owner_read | fs::perms::owner_write);
  auto fromFile = run({"-w", path("keys2"), "account", "import", "--private-key", path("raw.key")}, "typed\ntyped\n");
  ASSERT_EQ(fromFile.exitCode, 0) << fromFile.out << fromFile.err;
  EXPECT_TRUE(fromFile.out.ends_with("Enter same passphrase again: " + address + "\n")) << fromFile.out;
  EXPECT_EQ(readFile(path("raw.key")), std::string(kRawKey) + "\n");
  auto stored = filesIn(path("keys2"));
  ASSERT_EQ(stored.size(), 1u);
  auto key = eth::decryptKeyFile(readFile(stored[0]), "typed");
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->address.checksum(), address);
}

TEST_F(KeyImport, RawPrivateKeysRefused) {
  writeFile(path("new.pass"), "p\n", fs::perms::owner_read | fs::perms::owner_write);
  const std::string notAKey =
      "Error: not a private key: give 64 hexadecimal digits, with or without 0x, and nothing else";
  const std::string outOfRange = "Error: not a private key: zero, or not below the order of the secp256k1 curve";
  struct Case {
    std::string input;
    std::string error;
  };
  const std::string k(kRawKey);
  for (const Case& c : std::vector<Case>{
           {std::string(64, '0'), outOfRange},
           {std::string(kOrder), outOfRange},
           {"0x" + k.substr(1), notAKey},
           {k + "0", notAKey},
           {k + " " + k, notAKey},
           {k + "\nsecond line\n", notAKey},
           {"0x" + k.substr(0, 62) + "zz", notAKey},
           {"", "Error: no private key: the text is empty"},
       }) {
    SCOPED_TRACE(c.input);
    auto r = run({"account", "import", "--private-key", "--password-file", path("new.pass")}, c.input);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, c.error + "\n");
    EXPECT_FALSE(fs::exists(keys()));
  }

  // Never from the command line, and never repeated back.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"account", "import", "--private-key", "0x" + k},
                                               std::vector<std::string>{"account", "import", k}}) {
    auto r = run(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.out.starts_with("Error: a private key is never taken from the command line")) << r.out;
    EXPECT_FALSE(contains(r.out + r.err, k.substr(8)));
  }
  // Piped in with no password file, no passphrase could be asked: refused before reading.
  auto noPass = run({"account", "import", "--private-key"}, k + "\n");
  EXPECT_EQ(noPass.exitCode, 1);
  EXPECT_TRUE(contains(noPass.out, "--password-file")) << noPass.out;
  // A key file others may read is refused as a password file is.
  writeFile(path("open.key"), k, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  auto open = run({"account", "import", "--private-key", path("open.key"), "--password-file", path("new.pass")});
  EXPECT_EQ(open.exitCode, 1);
  EXPECT_EQ(open.out, "Error: private key file " + path("open.key") + " has mode 0640: group and others must not " +
                          "read or write it; run chmod 600 " + path("open.key") + "\n");
  EXPECT_FALSE(fs::exists(keys()));
}

TEST_F(KeyImport, AccountListCountsTheFilesItSkips) {
  auto [castFile, castAddr] = castKeyFile(keys(), "c");
  writeFile(keys() / "notes.txt", "not a key file", fs::perms::owner_read | fs::perms::owner_write);
  auto empty = run({"account", "list"});
  EXPECT_EQ(empty.exitCode, 1);
  EXPECT_EQ(empty.out, "Empty wallet, create account first.\n");
  EXPECT_TRUE(contains(empty.err, "Key file " + castFile.string() + " passed over: no \"address\" member"))
      << empty.err;
  EXPECT_TRUE(contains(empty.err, "Skipped 2 files in the key store " + keys().string() + " (the reasons are above)\n"))
      << empty.err;
  EXPECT_TRUE(contains(empty.err,
                       "hint: a key file without an \"address\" member (as cast writes them) is brought "
                       "into the key store with `tallyvane account import <file>`\n"))
      << empty.err;

  // Imported, the account is listed; standard output is the list alone.
  auto imported = run({"account", "import", castFile.string()}, "c\nc\nc\n");
  ASSERT_EQ(imported.exitCode, 0) << imported.out;
  auto listed = run({"account", "list"});
  EXPECT_EQ(listed.exitCode, 0);
  EXPECT_EQ(listed.out, castAddr + "\n");
  EXPECT_TRUE(contains(listed.err, "Skipped 2 files")) << listed.err;

  fs::remove(keys() / "notes.txt");
  fs::remove(castFile);
  auto clean = run({"account", "list"});
  EXPECT_EQ(clean.out, castAddr + "\n");
  EXPECT_EQ(clean.err, "");
}

TEST_F(KeyImport, PasswordFileRulesOnSign) {
  writeFile(path("raw.key"), std::string(kRawKey), fs::perms::owner_read | fs::perms::owner_write);
  writeFile(path("right.pass"), "right", fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_EQ(
      run({"account", "import", "--private-key", path("raw.key"), "--password-file", path("right.pass")}).exitCode, 0);
  const std::string address = castAddress(kRawKey);
  const std::string tx = txFile("t.json", address);
  const auto rw = fs::perms::owner_read | fs::perms::owner_write;
  struct Case {
    std::string name;
    std::string content;
    fs::perms mode;
    std::string error;  // the end of the output; empty: signed
  };
  for (const Case& c : std::vector<Case>{
           {"ok.pass", "right\nignored\n", rw, ""},
           {"crlf.pass", "right\r\n", rw, ""},
           {"readonly.pass", "right\n", fs::perms::owner_read, ""},
           {"open.pass", "right\n", rw | fs::perms::group_read | fs::perms::others_read,
            "has mode 0644: group and others must not read or write it; run chmod 600 " + path("open.pass") + "\n"},
           {"group-write.pass", "right\n", rw | fs::perms::group_write,
            "has mode 0620: group and others must not read or write it; run chmod 600 " + path("group-write.pass") +
                "\n"},
           {"empty.pass", "", rw, "password file " + path("empty.pass") + ": the file is empty\n"},
           {"wrong.pass", "wrong\n", rw, "could not decrypt key with given passphrase\n"},
       }) {
    SCOPED_TRACE(c.name);
    writeFile(path(c.name), c.content, c.mode);
    fs::remove(tx + ".sign");
    // Standard input holds the right passphrase: a prompt would take it.
    auto r = run({"sign", tx, "--password-file", path(c.name)}, "right\nright\nright\n");
    EXPECT_FALSE(contains(r.out, "Enter passphrase")) << r.out;
    EXPECT_FALSE(contains(r.out + r.err, "right")) << "the passphrase was shown";
    if (c.error.empty()) {
      EXPECT_EQ(r.exitCode, 0) << r.out;
      EXPECT_TRUE(fs::exists(tx + ".sign"));
    } else {
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_TRUE(r.out.ends_with(c.error)) << r.out;
      EXPECT_FALSE(fs::exists(tx + ".sign"));
    }
  }
  auto missing = run({"sign", tx, "--password-file", path("missing.pass")});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_TRUE(missing.out.ends_with("password file " + path("missing.pass") + ": No such file or directory\n"))
      << missing.out;
}

// account new takes its passphrase from --password-file as the other commands do: nothing is
// asked, the keys are locked with the file's first line, and a file others may read is refused
// before a key is made.
TEST_F(KeyImport, AccountNewTakesThePasswordFile) {
  const auto rw = fs::perms::owner_read | fs::perms::owner_write;
  writeFile(path("open.pass"), "new pass\n", rw | fs::perms::others_read);
  auto refused = run({"account", "new", "--password-file", path("open.pass")}, "typed\ntyped\n");
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_TRUE(contains(refused.out, "has mode 0604")) << refused.out;
  EXPECT_TRUE(filesIn(keys()).empty());

  writeFile(path("new.pass"), "new pass\nignored\n", rw);
  // Standard input holds another passphrase: a prompt would take it.
  auto made = run({"account", "new", "-n", "2", "--password-file", path("new.pass")}, "typed\ntyped\n");
  ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
  EXPECT_FALSE(contains(made.out, "Please give a password")) << made.out;
  EXPECT_FALSE(contains(made.out + made.err, "new pass")) << "the passphrase was shown";
  std::smatch first;
  ASSERT_TRUE(std::regex_match(made.out, first, std::regex("(0x[0-9a-fA-F]{40})\n0x[0-9a-fA-F]{40}\n"))) << made.out;
  EXPECT_EQ(filesIn(keys()).size(), 2u);
  // The file's passphrase unlocks the new key.
  EXPECT_EQ(castSender(signAs(first[1].str(), "new pass")), first[1].str());
}

/// A sending command on a real node: the password file replaces the three prompts.
class PasswordFileSending : public testsupport::DevKeyStoreSuite {
protected:
  static void SetUpTestSuite() { SetUpKeyStore("tv-password-file", "dev pass"); }
};

TEST_F(PasswordFileSending, DeployUnlocksFromTheFileAndAWrongOneFailsAtOnce) {
  testsupport::TempDir work("tv-password-file-run");
  const fs::path right = work.path() / "right.pass";
  const fs::path wrong = work.path() / "wrong.pass";
  const fs::path open = work.path() / "open.pass";
  writeFile(right, "dev pass\n", fs::perms::owner_read | fs::perms::owner_write);
  writeFile(wrong, "nope\n", fs::perms::owner_read | fs::perms::owner_write);
  writeFile(open, "dev pass\n", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  auto deploy = [&](const fs::path& pass) {
    auto args = withFlags(work.path() / "none.toml", node().httpUrl(), "", 0,
                          {"deploy", "-o", owner(0), "-r", "1", "-l", "1", "--password-file", pass.string()});
    args.insert(args.begin(), testsupport::programPath().string());
    return runProcess(args, "dev pass\ndev pass\ndev pass\n");
  };
  auto ok = deploy(right);
  EXPECT_EQ(ok.exitCode, 0) << ok.out << ok.err;
  EXPECT_TRUE(contains(ok.out, "Contract deploy: 0x")) << ok.out;
  EXPECT_FALSE(contains(ok.out, "Enter passphrase")) << ok.out;

  auto bad = deploy(wrong);
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_FALSE(contains(bad.out, "Enter passphrase")) << bad.out;
  EXPECT_TRUE(contains(
      bad.out, "Error: Failed to unlock account " + owner(0) + " (could not decrypt key with given passphrase)"))
      << bad.out;

  auto refused = deploy(open);
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_TRUE(contains(refused.out, "has mode 0604: group and others must not read or write it; run chmod 600"))
      << refused.out;
  EXPECT_FALSE(contains(refused.out, "Contract deploy")) << refused.out;
}

}  // namespace
}  // namespace tallyvane

// The key store with account selection and unlocking, signing options, the node client and wallet
// handle, receipts, the account commands, the faucet and init — against a local anvil node.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "app/amounts.hpp"
#include "app/faucet.hpp"
#include "app/hints.hpp"
#include "app/node.hpp"
#include "app/receipt_display.hpp"
#include "app/record.hpp"
#include "app/signer.hpp"
#include "app/vocabulary.hpp"
#include "bind/bind.hpp"
#include "commands/registry.hpp"
#include "eth/hex.hpp"
#include "eth/keys/keyfile.hpp"
#include "eth/keys/keystore.hpp"
#include "eth/rpc/client.hpp"
#include "support/anvil.hpp"
#include "support/cli_fixture.hpp"
#include "support/dev_keystore.hpp"
#include "support/fake_node.hpp"
#include "support/paths.hpp"
#include "support/stdio.hpp"
#include "term/print.hpp"
#include "wallet/binding.hpp"
#include "wallet/receipt.hpp"

namespace tallyvane {
namespace {

namespace fs = std::filesystem;
using testsupport::AnvilSuite;
using testsupport::FakeNode;
using testsupport::FdCapture;
using testsupport::StdinFeed;
using testsupport::TempDir;

// The tests compare these prompts byte for byte with what the commands print. The first two end in
// a blank and no newline, since the answer is typed on the same line; with input fed from a test
// nothing is echoed, so the next output follows directly on the prompt.
constexpr std::string_view kPass = "Enter passphrase (empty for no passphrase): ";
constexpr std::string_view kAgain = "Enter same passphrase again: ";
constexpr std::string_view kNewPrompt =
    "Your new account is locked with a password. Please give a password. Do not forget this password.\n";

// Used where a passphrase comes from fed standard input, so that the remaining output can be
// compared exactly with the expected prompts.
std::string noWarn(std::string s) { return testsupport::withoutTerminalWarning(std::move(s)); }

using testsupport::readFile;

// Lists the entries of a wallet directory by path. A missing directory counts as empty, so a test
// can assert that no key file was written whether or not the command created the directory. The
// sort is needed because directory_iterator gives no fixed order.
std::vector<fs::path> keyFiles(const fs::path& dir) {
  std::vector<fs::path> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

/// Runs in a fresh directory with a fresh configuration store, so "./config.toml" and "./wallet/"
/// are the test's own; the suite's key store holds the node's first development accounts, locked
/// with "right".
class AccountsTest : public testsupport::DevKeyStoreSuite {
protected:
  // Runs once for the whole suite, so every test shares these key files. Tests that create
  // accounts write to ./wallet/ or another directory of their own and leave keys() as it is.
  static void SetUpTestSuite() { SetUpKeyStore("tv-accounts-keys", "right"); }

  // Also passed as the node URL with -i: the commands look for the faucet at the URL they are
  // given for the node.
  std::string faucetUrl() { return node().faucet().url(); }
  /// Development account `i` as the suite's key store finds it.
  static eth::Account devAccount(std::size_t i) {
    // The search account carries an address and an empty url, so the address alone decides the
    // match; the account found has the url of its key file filled in. A miss is recorded with
    // EXPECT, since ASSERT cannot be used in a function that returns a value, and an empty account
    // is returned.
    auto found = eth::KeyStore(keys()).find(eth::Account{*eth::parseAddress(owner(i)), {}});
    EXPECT_TRUE(found.has_value()) << owner(i);
    return found.value_or(eth::Account{});
  }

  // GoogleTest builds a new fixture object for each test, so each one gets its own working
  // directory, and the relative paths in the tests resolve inside it.
  testsupport::FreshWorkDir dir_{"tv-accounts"};
};

// ---- account new ----------------------------------------------------------------------------

TEST_F(AccountsTest, NewWithCountBelowOneMakesOne) {
  // A count below one is reported and then treated as one: "-3" prints "number[-3] of new account
  // less then 1" and still creates a single account with status 0.
  for (const std::string n : {"0", "-3"}) {
    SCOPED_TRACE(n);
    // A new directory on each pass, or the key file of the first pass would make the second find
    // two.
    TempDir wallet;
    auto cli = NewCLIRecord();
    // A passphrase set on the record replaces both prompts, which is why the expected output below
    // holds none.
    cli->SetPassword("pw");
    std::string out = cli->Run({"account", "new", "-n", n, "-w", wallet.path().string()});
    EXPECT_EQ(cli->LastStatus(), 0);
    auto files = keyFiles(wallet.path());
    ASSERT_EQ(files.size(), 1u);
    eth::KeyStore ks(wallet.path());
    auto accounts = ks.accounts();
    ASSERT_TRUE(accounts && accounts->size() == 1);
    EXPECT_EQ(out, "number[" + n + "] of new account less then 1\n" + (*accounts)[0].address.checksum() + "\n");
  }
}

// The faucet line must come before the address it belongs to, account by account, not as three
// faucet lines followed by three addresses.
TEST_F(AccountsTest, NewWithFaucetFundsEachBeforePrintingIt) {
  auto cli = NewCLIRecord();
  cli->SetPassword("pw");
  std::string out = cli->Run({"account", "new", "-n", "3", "--faucet", "-i", faucetUrl()});
  EXPECT_EQ(cli->LastStatus(), 0);
  eth::KeyStore ks("./wallet/");
  auto accounts = ks.accounts();
  ASSERT_TRUE(accounts && accounts->size() == 3);
  // Files are named by creation time: the key store's order is the order of creation.
  std::string expected;
  for (const auto& a : *accounts) {
    expected += "Get faucet for " + a.address.checksum() + "\n" + a.address.checksum() + "\n";
    // 100 ORL in the smallest unit, 100 * 10^18, as the hex quantity the node returns; the
    // comparison is on text, so it must be lower case without leading zeros.
    EXPECT_EQ(node().balance(a.address.lowerHex()), "0x56bc75e2d63100000");
  }
  EXPECT_EQ(out, expected);
  // With several accounts made in one run, the record selects the first, not the last.
  EXPECT_EQ(cli->address, (*accounts)[0].address.checksum());
}

TEST_F(AccountsTest, NewAsksPassphraseTwiceFromStandardInput) {
  {
    // Both prompts appear before the two answers are compared, so the full dialogue precedes the
    // error. The block ends this feed before the next one takes over standard input.
    StdinFeed in("one\ntwo\n");
    auto cli = NewCLIRecord();
    std::string out = noWarn(cli->Run({"account", "new"}));
    EXPECT_EQ(
        out, std::string(kNewPrompt) + std::string(kPass) + std::string(kAgain) + "Error:  Passphrases do not match\n");
    EXPECT_EQ(cli->LastStatus(), 1);
    EXPECT_TRUE(keyFiles("wallet").empty());
  }
  StdinFeed in("secret\nsecret\n");
  auto cli = NewCLIRecord();
  std::string out = noWarn(cli->Run({"account", "new"}));
  EXPECT_EQ(cli->LastStatus(), 0);
  auto files = keyFiles("wallet");
  ASSERT_EQ(files.size(), 1u);
  // Decrypting with "secret" shows that the line was used without its newline, and yields the
  // address that the command must have printed.
  auto key = eth::decryptKeyFile(readFile(files[0]), "secret");
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(out, std::string(kNewPrompt) + std::string(kPass) + std::string(kAgain) + key->address.checksum() + "\n");
  EXPECT_TRUE(cli->walletPassword.empty()) << "a typed passphrase outlived the account it made";
}

// Checks the key file against an independent implementation: Foundry's cast decrypts it, derives
// the address from the private key, and must arrive at the address that account new printed.
TEST_F(AccountsTest, NewAccountDecryptsWithCast) {
  auto cli = NewCLIRecord();
  cli->SetPassword("cast and tallyvane");
  std::string out = cli->Run({"account", "new"});
  auto files = keyFiles("wallet");
  ASSERT_EQ(files.size(), 1u);
  auto cast = testsupport::npmTool("cast").string();
  // cast takes the key file as a name inside the directory given with -k, hence the bare file name
  // next to an absolute wallet path.
  auto dec = testsupport::runProcess({cast, "wallet", "decrypt-keystore", files[0].filename().string(), "-k",
                                      fs::absolute("wallet").string(), "--unsafe-password", "cast and tallyvane"});
  ASSERT_EQ(dec.exitCode, 0) << dec.err;
  std::smatch m;
  // Picks the private key out of cast's message. It needs 64 hex digits, so a 40-digit address in
  // the same text could not match.
  ASSERT_TRUE(std::regex_search(dec.out, m, std::regex("0x[0-9a-fA-F]{64}"))) << dec.out;
  auto addr = testsupport::runProcess({cast, "wallet", "address", "--private-key", m.str()});
  ASSERT_EQ(addr.exitCode, 0) << addr.err;
  EXPECT_EQ(addr.out, out);  // both print the checksum address and a newline
}

// ---- account list / balance -----------------------------------------------------------------

TEST_F(AccountsTest, EmptyKeyStoreMessages) {
  // A directory that does not exist and one without key files both count as an empty wallet. The
  // two commands word the message differently, and each wording is matched exactly.
  auto cli = NewCLIRecord();
  EXPECT_EQ(cli->Run({"account", "list", "-w", "no-such-dir"}), "Empty wallet, create account first.\n");
  EXPECT_EQ(cli->LastStatus(), 1);
  fs::create_directory("empty");
  EXPECT_EQ(cli->Run({"account", "balance", "-w", "empty"}), "empty wallet, create account first\n");
  EXPECT_EQ(cli->LastStatus(), 1);
}

TEST_F(AccountsTest, ListPrintsAccountsInKeyStoreOrder) {
  auto cli = NewCLIRecord();
  cli->SetPassword("pw");
  cli->Run({"account", "new", "-n", "2"});
  eth::KeyStore ks("./wallet/");
  auto accounts = ks.accounts();
  ASSERT_TRUE(accounts && accounts->size() == 2);
  // A new record without a passphrase: listing reads the addresses without unlocking anything, so
  // no prompt may appear.
  EXPECT_EQ(NewCLIRecord()->Run({"account", "list"}),
            (*accounts)[0].address.checksum() + "\n" + (*accounts)[1].address.checksum() + "\n");
}

// One ORL is 10^18 WEI. Without -u the unit follows the size of the balance: 1.5 * 10^18 is shown
// as 1.5 ORL, while 1000 is shown as 1000 WEI instead of 0.000000000000001 ORL. With -u the given
// unit is used whatever the size.
TEST_F(AccountsTest, BalanceFormatsAndUnits) {
  const std::string who = "0x00000000000000000000000000000000000000b1";
  node().setBalance(who, "0x14d1120d7b160000");  // 1.5 ORL
  const std::string small = "0x00000000000000000000000000000000000000b2";
  node().setBalance(small, "0x3e8");  // 1000 WEI
  // The command prints the checksum form however the address was typed, so the expected lines are
  // built from the parsed address.
  auto sum = [](const std::string& a) { return *eth::parseAddress(a); };
  const std::string whoSum = sum(who).checksum(), smallSum = sum(small).checksum();
  const std::string url = node().httpUrl();

  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const std::vector<Case> cases = {
      {{who}, "Address[" + whoSum + "] Balance[1.5 ORL]\n"},
      {{who, "-u", "WEI"}, "Address[" + whoSum + "] Balance[1500000000000000000 WEI]\n"},
      {{who, "-u", "ORL"}, "Address[" + whoSum + "] Balance[1.5 ORL]\n"},
      {{small}, "Address[" + smallSum + "] Balance[1000 WEI]\n"},
      {{small, "-u", "ORL"}, "Address[" + smallSum + "] Balance[0.000000000000001 ORL]\n"},
      // Either letter case, with or without the prefix.
      {{who.substr(2), "0X" + smallSum.substr(2)},
       "Address[" + whoSum + "] Balance[1.5 ORL]\nAddress[" + smallSum + "] Balance[1000 WEI]\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"account", "balance", "-i", url};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // A record for each case, so that a -u from one case cannot carry over to the next.
    auto cli = NewCLIRecord();
    EXPECT_EQ(cli->Run(args), c.out);
    EXPECT_EQ(cli->LastStatus(), 0);
  }
}

TEST_F(AccountsTest, BalanceRefusesBadUnitAndBadAddressBeforeAskingTheNode) {
  // The fake node is there to count requests: the count of zero at the end shows that all refusals
  // came before any query.
  FakeNode fake;
  {
    auto cli = NewCLIRecord();
    FdCapture err(STDERR_FILENO);
    // Units are case-sensitive, so "orl" is refused although "ORL" is valid. The message goes to
    // standard output, the usage and the hint to standard error.
    std::string out = cli->Run({"account", "balance", "-u", "orl", "-i", fake.url(), "0x" + std::string(40, '1')});
    EXPECT_EQ(out, "Unit(orl) for invalid. Available unit: ORL, WEI.\n");
    EXPECT_EQ(err.text(), cli->rootCmd->FindChild("account")->FindChild("balance")->UsageString() +
                              "hint: the unit is ORL or WEI, in capital letters: -u ORL or -u WEI\n");
    EXPECT_NE(err.text().find("Tallyvane account balance [-u ORL|WEI] [address1] [address2]...\n"), std::string::npos);
    EXPECT_EQ(cli->LastStatus(), 1);
  }
  // Not hex, too few digits, 41 digits without a prefix, and the right length with a letter
  // outside hex. A valid address stands before each bad one, so the whole list must be checked
  // before the first balance is asked.
  for (const std::string& bad :
       std::vector<std::string>{"xyz", "0x123", std::string(41, 'a'), "0x" + std::string(39, 'a') + "g"}) {
    SCOPED_TRACE(bad);
    auto cli = NewCLIRecord();
    std::string out = cli->Run({"account", "balance", "-i", fake.url(), "0x" + std::string(40, '1'), bad});
    EXPECT_EQ(out, "Error: address(" + bad + ") invalid\n");
    EXPECT_EQ(cli->LastStatus(), 1);
  }
  EXPECT_EQ(fake.requestCount(), 0u);
}

// Two addresses are given but only one request may arrive and one line be printed: the first
// failure ends the command, and the second address is not tried.
TEST_F(AccountsTest, BalanceStopsAtTheFirstNodeError) {
  FakeNode fake;
  fake.setFault(FakeNode::Fault::Http500);
  auto cli = NewCLIRecord();
  std::string out = cli->Run(
      {"account", "balance", "-i", fake.url(), "0x" + std::string(40, 'a'), "0x" + std::string(40, 'b')});
  // rfind with position 0 is a prefix test. Only the start is fixed, as the rest is the text of
  // the client's error.
  EXPECT_EQ(out.rfind("Balance error: ", 0), 0u) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
  EXPECT_EQ(fake.requestCount(), 1u);
  EXPECT_EQ(cli->LastStatus(), 1);
}

// Without addresses the command reports every account of the key store, in the store's order. The
// accounts are funded by the faucet first, so each must show 100 ORL.
TEST_F(AccountsTest, BalanceWithoutArgumentsCoversTheKeyStore) {
  auto cli = NewCLIRecord();
  cli->SetPassword("pw");
  cli->Run({"account", "new", "-n", "2", "--faucet", "-i", faucetUrl()});
  eth::KeyStore ks("./wallet/");
  auto accounts = ks.accounts();
  ASSERT_TRUE(accounts && accounts->size() == 2);
  std::string expected;
  for (const auto& a : *accounts) expected += "Address[" + a.address.checksum() + "] Balance[100 ORL]\n";
  EXPECT_EQ(NewCLIRecord()->Run({"account", "balance", "-i", node().httpUrl()}), expected);
}

TEST_F(AccountsTest, AccountWordsOtherThanSubcommands) {
  auto cli = NewCLIRecord();
  {
    // Each run has its own capture, so the text checked for the misspelled subcommand cannot come
    // from the run without arguments.
    FdCapture err(STDERR_FILENO);
    EXPECT_EQ(cli->Run({"account"}), "");
    EXPECT_EQ(cli->LastStatus(), 1);
    EXPECT_NE(err.text().find("requires at least 1 arg(s), only received 0"), std::string::npos);
  }
  FdCapture err(STDERR_FILENO);
  EXPECT_EQ(cli->Run({"account", "lsit"}), "");
  EXPECT_EQ(cli->LastStatus(), 1);
  EXPECT_NE(err.text().find("unknown command \"lsit\" for \"Tallyvane account\""), std::string::npos);
}

// ---- faucet -----------------------------------------------------------------------------------

TEST_F(AccountsTest, FaucetOutcomes) {
  // Three outcomes: success goes to the output stream, while a refusal by the faucet and a failed
  // connection go to the error stream and leave the output empty.
  const std::string who = "0x00000000000000000000000000000000000000c1";
  {
    FdCapture out(STDOUT_FILENO);
    getFaucet(faucetUrl(), who, std::cout, std::cerr);
    EXPECT_EQ(out.text(), "Get faucet for " + who + "\n");
  }
  node().faucet().forceStatus(404);
  {
    FdCapture out(STDOUT_FILENO), err(STDERR_FILENO);
    getFaucet(faucetUrl(), who, std::cout, std::cerr);
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(err.text(), "Faucet error: the faucet answered HTTP status 404 for " + who + ", so it is not funded\n");
  }
  // The faucet belongs to the node that the suite shares, so the forced status is cleared again
  // before other tests use it.
  node().faucet().forceStatus(0);
  {
    FdCapture out(STDOUT_FILENO), err(STDERR_FILENO);
    // Nothing is expected to listen on port 1, so the connection itself fails. Only the prefix is
    // compared, because the rest depends on the system's error text.
    getFaucet("http://127.0.0.1:1", who, std::cout, std::cerr);
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(err.text().rfind("Get error: ", 0), 0u) << err.text();
  }
}

// ---- key store, account selection, unlocking ---------------------------------------------------

TEST_F(AccountsTest, WalletAndAccountSelection) {
  {
    // On an empty store buildAccount fails even for a well-formed address. For openWallet the
    // argument decides whether a store without accounts is an error: true returns
    // errWalletPathEmppty, false accepts it, as is needed before the first account exists.
    auto cli = NewCLIRecord();
    cli->walletPath = "./wallet/";
    auto st = cli->buildAccount("0x" + std::string(40, '1'));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "Empty wallet, create account first");
    auto open = NewCLIRecord();
    open->walletPath = "./wallet/";
    auto o = open->openWallet(true);
    ASSERT_FALSE(o);
    EXPECT_EQ(o.error(), errWalletPathEmppty);
    EXPECT_TRUE(open->openWallet(false));
  }
  const eth::Account made = devAccount(0);
  const std::string lower = made.address.lowerHex();
  auto cli = NewCLIRecord();
  cli->walletPath = keys().string();

  // No address is set on the record yet, so there is nothing to fall back on and the invalid text
  // is an error. The same call succeeds further down, once the address is set.
  auto st = cli->buildAccount("xyz");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "Error: address(xyz) invalid");

  // Lower case, no prefix: finds the key file all the same, and keeps the text as typed.
  ASSERT_TRUE(cli->buildAccount(lower.substr(2)));
  EXPECT_EQ(*cli->account, made);
  EXPECT_EQ(cli->address, lower.substr(2));

  // An invalid text falls back on the record's address.
  cli->address = made.address.checksum();
  ASSERT_TRUE(cli->buildAccount("xyz"));
  EXPECT_EQ(cli->account->address, made.address);

  // An address without a key file, after another one was selected.
  const std::string other = "0x" + std::string(40, 'A');
  st = cli->buildAccount(other);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "Error: Can NOT get the keystore file of address " + other);
  // The url of the account selected before must be gone, or the record would pair the new address
  // with the old key file.
  EXPECT_TRUE(cli->account->url.empty());
}

// An empty line and the end of input are different results: two empty lines give a valid empty
// passphrase, while input that ends before any line gives an error. The last argument asks for the
// passphrase a second time, and the empty title prints nothing ahead of the prompt.
TEST_F(AccountsTest, GetPassPhrase) {
  {
    StdinFeed in("\n\n");
    FdCapture out(STDOUT_FILENO);
    auto p = getPassPhrase(std::cout, "", true);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(*p, "");
    EXPECT_EQ(noWarn(out.text()), std::string(kPass) + std::string(kAgain));
  }
  {
    StdinFeed in("");
    auto p = getPassPhrase(std::cout, "title", false);
    ASSERT_FALSE(p);
  }
}

// ---- unlocking and signing options; node client and wallet handle ------------------------------

TEST_F(AccountsTest, UnlockWithPassphraseInMemoryAsksNothing) {
  const eth::Account made = devAccount(0);
  auto cli = NewCLIRecord();
  cli->walletPath = keys().string();
  cli->rpcURL = node().httpUrl();
  cli->SetPassword("right");
  // The capture starts before the call, so that any prompt or attempt line would show up in it.
  FdCapture out(STDOUT_FILENO);
  auto opts = cli->getTransactOpts(made.address.checksum());
  EXPECT_EQ(out.text(), "");
  ASSERT_TRUE(opts.has_value()) << opts.error().message();
  EXPECT_EQ(opts->from, made.address);
  // The node's chain ID is asked with the rest of what the transaction needs, when it is sent.
  EXPECT_TRUE(opts->askNodeFacts);
  ASSERT_TRUE(static_cast<bool>(opts->prepare));
  // Nonce, value, gas price and gas limit are left unset here; the options carry only the sender,
  // the signer and the hooks for what is filled in later.
  EXPECT_FALSE(opts->nonce || opts->value || opts->gasPrice);
  EXPECT_EQ(opts->gasLimit, 0u);

  // The signer signs for the sender only, under the scheme it is given.
  eth::LegacyTx tx;
  // The signature is checked by recovering the sender from it, not by comparing bytes. 31337 is
  // anvil's default chain ID.
  tx.to = made.address;
  auto signedTx = opts->signer(eth::ChainId(U256(31337)), made.address, tx);
  ASSERT_TRUE(signedTx.has_value());
  EXPECT_EQ(eth::recoverSender(*signedTx), made.address);
  auto refused = opts->signer(eth::ChainId(U256(31337)), *eth::parseAddress("0x" + std::string(40, '2')), tx);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "not authorized to sign this account");
}

// The passphrase already on the record is tried first without a word; when it fails, three prompts
// follow. So "wrong" fails silently, w1, w2 and w3 use up the attempts, and the error names the
// account in checksum form although it was asked for in lower case.
TEST_F(AccountsTest, UnlockPromptsThreeTimesThenFails) {
  const eth::Account made = devAccount(0);
  const std::string shown = made.address.checksum();
  auto cli = NewCLIRecord();
  cli->walletPath = keys().string();
  cli->rpcURL = node().httpUrl();
  cli->SetPassword("wrong");
  // The fourth line would unlock the account, so a fourth attempt would turn the expected failure
  // into a success.
  StdinFeed in("w1\nw2\nw3\nright\n");
  FdCapture out(STDOUT_FILENO);
  auto opts = cli->getTransactOpts(made.address.lowerHex());
  std::string text = noWarn(out.text());
  ASSERT_FALSE(opts);
  EXPECT_EQ(opts.error().message(),
            "Error: Failed to unlock account " + shown + " (could not decrypt key with given passphrase)");
  std::string expected;
  // No newline stands between a prompt and the next attempt line, because the fed answers are not
  // echoed.
  for (int i = 1; i <= 3; ++i)
    expected += "Unlocking account " + shown + " | Attempt " + std::to_string(i) + "/3\n" + std::string(kPass);
  EXPECT_EQ(text, expected);
  EXPECT_EQ(cli->walletPassword, "wrong") << "the host's passphrase stays, the typed ones are dropped";
}

TEST_F(AccountsTest, UnlockSucceedsAtTheSecondPrompt) {
  const eth::Account made = devAccount(0);
  auto cli = NewCLIRecord();
  cli->walletPath = keys().string();
  cli->rpcURL = node().httpUrl();
  StdinFeed in("nope\nright\n");
  FdCapture out(STDOUT_FILENO);
  auto opts = cli->getTransactOpts(made.address.checksum());
  std::string text = noWarn(out.text());
  ASSERT_TRUE(opts.has_value()) << opts.error().message();
  // Only the attempt lines end in a newline, so two newlines mean exactly two attempts: "nope"
  // failed and "right" was accepted without a third prompt.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
  EXPECT_NE(text.find("| Attempt 2/3\n"), std::string::npos);
  EXPECT_TRUE(cli->walletPassword.empty()) << "the typed passphrase outlived the derived key";
}

// No passphrase is set on the record and none is typed. The silent first try uses the empty
// passphrase, so a key locked with "" opens without a prompt. The suite's own key files are locked
// with "right", hence the separate wallet.
TEST_F(AccountsTest, EmptyPassphraseUnlocksSilently) {
  fs::create_directories("wallet");
  testsupport::writeDevKeyFiles(node(), "wallet", 1, "");
  const eth::Account made = eth::KeyStore("wallet").find(eth::Account{*eth::parseAddress(owner(0)), {}}).value();
  auto cli = NewCLIRecord();
  cli->walletPath = "./wallet/";
  cli->rpcURL = node().httpUrl();
  FdCapture out(STDOUT_FILENO);
  EXPECT_TRUE(cli->getTransactOpts(made.address.checksum()).has_value());
  EXPECT_EQ(out.text(), "");
}

TEST_F(AccountsTest, ClientAndWalletHandleAreMadeOnceAndKept) {
  auto cli = NewCLIRecord();
  cli->rpcURL = "ftp://example.invalid";
  auto st = cli->BuildClient();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message().rfind("Failed to connect to the Orlichain client: ", 0), 0u) << st.error().message();
  // A failed dial leaves the client empty, so the same record can connect once rpcURL is
  // corrected, as the next steps do.
  EXPECT_FALSE(cli->client);

  cli->rpcURL = node().httpUrl();
  // The client is built before the contract address is checked: the call fails on the address, yet
  // the connection it made stays on the record.
  cli->contractAddress = "0x12345";
  auto bad = cli->GetSimpleRegistry();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "contract address is invalid");
  ASSERT_TRUE(cli->client);  // connected on the way

  cli->contractAddress = "0x" + std::string(40, 'c');
  auto first = cli->GetSimpleRegistry();
  ASSERT_TRUE(first.has_value());
  // Both inputs change after the first success, and neither may have an effect: the second call
  // returns the same handle, still bound to the 0xcc... address. Code that needs another contract
  // or node therefore needs another record.
  cli->contractAddress = "0x" + std::string(40, 'd');
  cli->rpcURL = "ftp://example.invalid";
  auto second = cli->GetSimpleRegistry();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(first->get(), second->get());
  EXPECT_EQ((*second)->Contract()->address(), *eth::parseAddress("0x" + std::string(40, 'c')));
  EXPECT_TRUE(cli->BuildClient());  // the kept client, whatever rpcURL now says
}

// ---- receipts --------------------------------------------------------------------------------------

eth::Hash32 topicOf(std::string_view hex) {
  // Expects the hex text of a 32-byte hash, as its callers pass; the bytes are copied without a
  // length check.
  eth::Hash32 h{};
  auto b = eth::fromHex(hex);
  std::copy(b->begin(), b->end(), h.begin());
  return h;
}

// An ID is shown only if the first log comes from the given wallet, has the submission topic first
// and carries a second topic, which is the ID. Otherwise nothing is printed and the result is
// false, even when a later log would qualify.
TEST(ReceiptTest, ShowSubmitIDReadsTheFirstLogOnly) {
  const eth::Address wallet = *eth::parseAddress("0x000000000000000000000000000000000000dEaD");
  const eth::Address other = *eth::parseAddress("0x000000000000000000000000000000000000bEEF");
  const eth::Hash32 submission = topicOf("0xc0ba8fe4b176c1714197d43b9cc6bcf797a4a7461c5fe8d0ef6e184ae7601e51");
  const eth::Hash32 confirmation = eth::keccak256(std::string_view("Confirmation(address,uint256)"));
  // Topics are 32-byte big-endian words: a 5 in byte 31 reads as 5, while a 1 in byte 0 is 256^31.
  // That value overflows the built-in integer types, so the case proves that the ID is printed at
  // full width.
  eth::Hash32 five{};
  five[31] = 5;
  eth::Hash32 big{};
  big[0] = 1;  // 2^248
  // Builds a log of the wallet unless another sender is passed.
  auto log = [&](std::vector<eth::Hash32> topics, const eth::Address* from = nullptr) {
    eth::Log l;
    l.address = from != nullptr ? *from : wallet;
    l.topics = std::move(topics);
    return l;
  };
  struct Case {
    std::string name;
    std::vector<eth::Log> logs;
    bool shown;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"submission 5", {log({submission, five})}, true, "TransferID:  5\n"},
      {"large id",
       {log({submission, big})},
       true,
       "TransferID:  452312848583266388373324160190187140051835877600158453279131187530910662656\n"},
      {"confirmation first", {log({confirmation, five}), log({submission, five})}, false, ""},
      {"one topic", {log({submission})}, false, ""},
      {"no logs", {}, false, ""},
      // The same event from another contract is not the wallet's.
      {"another address", {log({submission, five}, &other)}, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    eth::Receipt r;
    r.logs = c.logs;
    FdCapture out(STDOUT_FILENO);
    EXPECT_EQ(showSubmitID(std::cout, &r, wallet), c.shown);
    EXPECT_EQ(out.text(), c.out);
  }
  FdCapture out(STDOUT_FILENO);
  // A null receipt is accepted and treated like one without logs.
  EXPECT_FALSE(showSubmitID(std::cout, nullptr, wallet));
  EXPECT_EQ(out.text(), "");
}

// Needs the node but neither key files nor a working directory, so it does without the
// AccountsTest fixture.
class ReceiptNodeTest : public AnvilSuite {};

TEST_F(ReceiptNodeTest, WaitMinedAsksAtOnceThenOnABackOff) {
  auto& n = node();
  // A real transaction supplies a receipt in the node's own format, which the fake node replays
  // below.
  const std::string hash = n.sendTransaction(n.accounts()[0].address, n.accounts()[1].address, "0x1");
  const nlohmann::json receipt = n.rpc("eth_getTransactionReceipt", {hash});
  ASSERT_FALSE(receipt.is_null());

  FakeNode fake;
  // Atomic because the fake node runs the responder while waitMined blocks the test's thread, so
  // the two sides are on different threads.
  std::atomic<int> queries{0};
  fake.setResponder([&](const nlohmann::json& call) -> nlohmann::json {
    if (call["method"] != "eth_getTransactionReceipt") return nullptr;
    // A null result means that the transaction is not mined yet. The first two queries get null
    // and the third gets the receipt.
    return ++queries >= 3 ? receipt : nlohmann::json(nullptr);
  });
  auto client = eth::RpcClient::dial(fake.url());
  ASSERT_TRUE(client.has_value());
  const eth::Hash32 h = topicOf(hash);
  const auto start = std::chrono::steady_clock::now();
  auto got = waitMined(eth::Context(), **client, h);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->txHash, h);
  // At once, after 50 ms, after 100 ms more.
  EXPECT_EQ(queries.load(), 3);
  // The two pauses add up to 150 ms; the lower bound leaves 10 ms for timer rounding. The upper
  // bound would fail if the wait polled once a second.
  EXPECT_GE(took, std::chrono::milliseconds(140));
  EXPECT_LT(took, std::chrono::milliseconds(1000));

  // A context that has already ended: one query, then the context's error.
  queries = -100;
  eth::Context ctx = eth::Context().withCancel();
  ctx.cancel();
  auto none = waitMined(ctx, **client, h);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), eth::errContextCanceled);
  EXPECT_LE(queries.load(), -99);

  // Node errors do not end the wait; only the deadline does.
  fake.setFault(FakeNode::Fault::Http500);
  // Every query now fails with HTTP 500, yet the error returned must be the deadline's and not the
  // node's.
  auto timed = waitMined(eth::Context().withTimeout(std::chrono::milliseconds(2500)), **client, h);
  ASSERT_FALSE(timed);
  EXPECT_EQ(timed.error(), eth::errDeadlineExceeded);
}

// The receipt is asked through the client the command uses, over each transport, and shown as
// the node sent it, four blanks per level.
TEST_F(ReceiptNodeTest, ShowTransactionReceiptReindentsTheNodesAnswer) {
  auto& n = node();
  const std::string hash = n.sendTransaction(n.accounts()[0].address, n.accounts()[2].address, "0x2");
  // Fetches the same receipt with a plain HTTP request, so the expected text does not depend on
  // the client under test.
  auto raw = testsupport::httpPost(
      n.httpUrl(), R"({"jsonrpc":"2.0","method":"eth_getTransactionReceipt","params":[")" + hash + R"("],"id":1})");
  // nlohmann::json keeps object keys sorted, so the expected text has them in alphabetical order
  // whatever order the node used.
  const std::string expected = nlohmann::json::parse(raw.body).at("result").dump(4) + "\n";
  // Without this check an empty path would reach dial as the third URL and fail with a less clear
  // message.
  ASSERT_FALSE(n.ipcPath().empty());
  for (const std::string& url : {n.httpUrl(), n.wsUrl(), n.ipcPath().string()}) {
    SCOPED_TRACE(url);
    auto client = eth::RpcClient::dial(url);
    ASSERT_TRUE(client) << client.error().message();
    FdCapture out(STDOUT_FILENO);
    showTransactionReceipt(std::cout, **client, hash);
    const std::string text = out.text();
    EXPECT_EQ(text, expected);
    // Spells out the four blanks and the line break, so the layout is fixed by the test itself and
    // not only by the dump call above.
    EXPECT_EQ(text.rfind("{\n    \"", 0), 0u) << text;
    EXPECT_NE(text.find("\n    \"transactionHash\": \"" + hash + "\""), std::string::npos);
  }
}

// A failed request prints its error on one line; the request is the receipt query for the hash.
TEST(ReceiptFaultTest, ShowTransactionReceiptFaults) {
  const std::string hash = "0x" + std::string(64, 'a');
  FakeNode fake;
  auto client = eth::RpcClient::dial(fake.url());
  ASSERT_TRUE(client);
  // An HTTP error and a body that is not JSON fail at different stages, but both must come out as
  // a single line that names the cause.
  for (const auto fault : {FakeNode::Fault::Http500, FakeNode::Fault::NotJson}) {
    fake.setFault(fault);
    FdCapture out(STDOUT_FILENO);
    showTransactionReceipt(std::cout, **client, hash);
    std::string t = out.text();
    EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), 1) << t;
    EXPECT_NE(t.find(fault == FakeNode::Fault::Http500 ? "500" : "not JSON"), std::string::npos) << t;
  }
  // The request is recorded even though the answer was a fault. The first body is from the HTTP
  // 500 pass, and the hash must be its only parameter.
  const auto sent = nlohmann::json::parse(fake.bodies().at(0));
  EXPECT_EQ(sent.at("method"), "eth_getTransactionReceipt");
  EXPECT_EQ(sent.at("params"), nlohmann::json::array({hash}));
}

// ---- init --------------------------------------------------------------------------------------

const std::string kInitStart = "Initialize config file\nEnter file in which to save (./config.toml): ";

TEST_F(AccountsTest, InitWithEnterEverywhereWritesTheDefaults) {
  // The four empty lines accept the file name, the wallet directory, the node URL and the default
  // account; the last two lines are the passphrase and its repetition.
  StdinFeed in("\n\n\n\npw\npw\n");
  auto cli = NewCLIRecord();
  FdCapture err(STDERR_FILENO);  // the default node has no faucet
  std::string out = noWarn(cli->Run({"init"}));
  eth::KeyStore ks("./wallet/");
  auto accounts = ks.accounts();
  ASSERT_TRUE(accounts && accounts->size() == 1);
  const std::string made = (*accounts)[0].address.checksum();
  EXPECT_EQ(out, kInitStart + "Enter the wallet storage directory (./wallet/): " +
                     "Enter the node's JSON-RPC or IPC URL (http://127.0.0.1:8545): " +
                     "Create a default account or not: [Y/n] " + std::string(kNewPrompt) + std::string(kPass) +
                     std::string(kAgain) + "New accout is  " + made + "\n" +
                     "Your configuration has been saved in  ./config.toml\n");
  // The file holds the four settings in alphabetical order, with from set to the account just made
  // and the contract address empty.
  EXPECT_EQ(readFile("config.toml"), "contractaddress = \"\"\nfrom = \"" + made +
                                         "\"\nrpcurl = \"http://127.0.0.1:8545\"\nwalletpath = \"./wallet/\"\n");
  EXPECT_TRUE(cli->walletPassword.empty()) << "a typed passphrase outlived the account it made";
}

TEST_F(AccountsTest, InitKeepsTheContractAddressAndOffersCurrentValues) {
  const std::string contract = "0x" + std::string(40, 'e');
  {
    // The block closes the stream, so the file is complete on disk before init reads it.
    std::ofstream f("config.toml");
    f << "contractaddress = \"" << contract << "\"\nrpcurl = \"" << faucetUrl() << "\"\nwalletpath = \"./keys/\"\n";
  }
  // Three empty lines keep the values offered, which now come from the file. "yes" is accepted in
  // full, like the bare Enter of the test before, and "k" is the passphrase typed twice.
  StdinFeed in("\n\n\nyes\nk\nk\n");
  auto cli = NewCLIRecord();
  std::string out = noWarn(cli->Run({"init"}));
  EXPECT_EQ(cli->LastStatus(), 0);
  EXPECT_NE(out.find("Enter the wallet storage directory (./keys/): "), std::string::npos);
  EXPECT_NE(out.find("Enter the node's JSON-RPC or IPC URL (" + faucetUrl() + "): "), std::string::npos);
  eth::KeyStore ks("./keys/");
  auto accounts = ks.accounts();
  ASSERT_TRUE(accounts && accounts->size() == 1);
  const std::string made = (*accounts)[0].address.checksum();
  // The configured node URL has a faucet, so the new account is funded right after it is
  // announced, without a --faucet option.
  EXPECT_NE(out.find("New accout is  " + made + "\nGet faucet for " + made + "\n"), std::string::npos);
  EXPECT_EQ(node().balance(made), "0x56bc75e2d63100000");
  // init asks nothing about the contract address, so the value must come through the rewrite
  // unchanged.
  EXPECT_EQ(readFile("config.toml"), "contractaddress = \"" + contract + "\"\nfrom = \"" + made + "\"\nrpcurl = \"" +
                                         faucetUrl() + "\"\nwalletpath = \"./keys/\"\n");
}

TEST_F(AccountsTest, InitAnswersAndFailures) {
  // Answers typed at the prompts; no account; a from address already in force is kept.
  {
    // The four lines answer the file name, the wallet directory, the URL and the account question.
    // With "no" there is no passphrase prompt, from keeps the address given with -f, and the
    // wallet path is written as typed, "ks".
    StdinFeed in("my.toml\nks\nhttp://127.0.0.1:9\nno\n");
    auto cli = NewCLIRecord();
    std::string out = noWarn(cli->Run({"init", "-f", "0x" + std::string(40, '7')}));
    EXPECT_EQ(cli->LastStatus(), 0);
    EXPECT_EQ(out.find(kPass), std::string::npos);
    EXPECT_EQ(readFile("my.toml"), "contractaddress = \"\"\nfrom = \"0x" + std::string(40, '7') +
                                       "\"\nrpcurl = \"http://127.0.0.1:9\"\nwalletpath = \"ks\"\n");
    EXPECT_TRUE(keyFiles("ks").empty());
  }
  // A file name without an extension: nothing is written.
  {
    // The extension selects the file format, so "myconfig" cannot be written. The error comes with
    // status 1, and no file of that name is left behind.
    StdinFeed in("myconfig\n\n\nn\n");
    auto cli = NewCLIRecord();
    std::string out = cli->Run({"init"});
    EXPECT_EQ(cli->LastStatus(), 1);
    EXPECT_NE(out.find("WriteConfig: Filename: myconfig requires valid extension.\n"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists("myconfig"));
  }
  // Different passphrases: no account, the file is still written.
  {
    // The four defaults are accepted, then "a" and "b" differ. The command ends with status 1 but
    // saves the configuration all the same, with from empty and the URL taken from -i.
    StdinFeed in("\n\n\n\na\nb\n");
    auto cli = NewCLIRecord();
    std::string out = noWarn(cli->Run({"init", "-i", "http://127.0.0.1:9"}));
    EXPECT_EQ(cli->LastStatus(), 1);
    EXPECT_NE(out.find(std::string(kAgain) + "Error:  Passphrases do not match\nJust create your account later.\n"
                                             "Your configuration has been saved in  ./config.toml\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(readFile("config.toml"),
              "contractaddress = \"\"\nfrom = \"\"\nrpcurl = \"http://127.0.0.1:9\"\nwalletpath = \"./wallet/\"\n");
    EXPECT_TRUE(keyFiles("wallet").empty());
  }
}

// ---- the program ------------------------------------------------------------------------------

TEST_F(AccountsTest, ProgramExitStatusAndPipedPassphrases) {
  // Runs the built program as a separate process, so the exit status and the reading of piped
  // input are checked from outside. The -c path names a file that does not exist, which keeps
  // settings from other files out of these runs.
  const std::string prog = testsupport::programPath().string();
  const std::string w = (dir_.path() / "pw-wallet").string();
  const std::string c = (dir_.path() / "none.toml").string();
  auto made = testsupport::runProcess({prog, "-c", c, "-w", w, "account", "new", "-i", faucetUrl(), "--faucet"},
                                      "pp\npp\n");
  EXPECT_EQ(made.exitCode, 0) << made.err;
  auto listed = testsupport::runProcess({prog, "-c", c, "-w", w, "account", "list"});
  EXPECT_EQ(listed.exitCode, 0);
  ASSERT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), 1);
  // The listing is one address with its newline, so this finds the complete faucet line for that
  // address in the output of the first run.
  EXPECT_NE(made.out.find("Get faucet for " + listed.out), std::string::npos) << made.out;
  auto balance = testsupport::runProcess({prog, "-c", c, "-w", w, "-i", node().httpUrl(), "account", "balance"});
  EXPECT_EQ(balance.exitCode, 0);
  // The first 42 characters are "0x" and 40 hex digits; cutting there drops the newline.
  EXPECT_EQ(balance.out, "Address[" + listed.out.substr(0, 42) + "] Balance[100 ORL]\n");

  auto bad = testsupport::runProcess({prog, "-c", c, "account", "balance", "-i", node().httpUrl(), "nonsense"});
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_EQ(bad.out, "Error: address(nonsense) invalid\n");
  auto mismatch = testsupport::runProcess({prog, "-c", c, "-w", w, "account", "new"}, "a\nb\n");
  EXPECT_EQ(mismatch.exitCode, 1);
  // The usage text goes to the error stream in the real program too, matching what the in-process
  // balance test captures.
  auto unit = testsupport::runProcess({prog, "-c", c, "-w", w, "account", "balance", "-u", "orl"});
  EXPECT_EQ(unit.exitCode, 1);
  EXPECT_NE(unit.err.find("Usage:"), std::string::npos);
}

}  // namespace
}  // namespace tallyvane

// The account commands: new accounts in the key store (optionally funded by the faucet), the list
// of accounts and their balances.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/amounts.hpp"
#include "app/command_support.hpp"
#include "app/faucet.hpp"
#include "app/hints.hpp"
#include "app/json_output.hpp"
#include "app/record.hpp"
#include "app/signer.hpp"
#include "app/vocabulary.hpp"
#include "base/result_chain.hpp"
#include "base/secret.hpp"
#include "base/text.hpp"
#include "commands/commands.hpp"
#include "eth/address.hpp"
#include "eth/keys/keystore.hpp"
#include "eth/rpc/client.hpp"
#include "eth/rpc/context.hpp"
#include "term/print.hpp"
#include "term/prompter.hpp"

namespace tallyvane {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNewAccountPrompt =
    "Your new account is locked with a password. Please give a password. Do not forget this password.";

/// The balance of `address` at the latest block, in WEI.
Result<BigInt> getBalance(CLIRecord& cli, const eth::Address& address) {
  return mapValue(andThen(cli.BuildClient(), [&] { return cli.client->balanceAt(eth::Context(), address); }),
                  [](const U256& balance) { return BigInt(balance); });
}

/// After the lines naming them: how many files of the key store `account list` passed over, and
/// how a key file of another tool is brought in.
void reportSkipped(std::ostream& err, const eth::KeyStoreListing& listing, const fs::path& dir) {
  // A second key file for an address is named above but still listed: it is not skipped.
  const auto isSkipped = [&](const eth::KeyFileProblem& p) {
    return std::none_of(listing.accounts.begin(), listing.accounts.end(),
                        [&](const eth::Account& a) { return a.url.path == p.path.string(); });
  };
  const auto skipped = std::count_if(listing.problems.begin(), listing.problems.end(), isSkipped);
  if (skipped == 0) return;
  const bool foreign = std::any_of(listing.problems.begin(), listing.problems.end(),
                                   [](const eth::KeyFileProblem& p) { return p.withoutAddress; });
  err << escapeControls(formatf("Skipped %d %s in the key store %s (the reasons are above)", skipped,
                                skipped == 1 ? "file" : "files", dir.string()))
      << '\n'
      << std::flush;
  if (foreign)
    printHint(err,
              "a key file without an \"address\" member (as cast writes them) is brought into the key store with "
              "`tallyvane account import <file>`");
}

}  // namespace

std::unique_ptr<Command> buildAccountNewCmd(CLIRecord& cli) {
  auto cmd = newCommand("new [--faucet] [-n amount]", "create a new account", "", 0, true);
  cmd->MaxArgs = 0;
  cmd->OneValuePerFlag = true;
  cmd->Flags().Int("numOfNew", 'n', 1, "number of the new account");
  cmd->Flags().Bool("faucet", '\0', false, "get faucet for new account");
  addPasswordFileFlag(*cmd);
  cmd->Run = reporting(cli, [&cli](Command& c, const Args&) -> Done {
    eth::KeyStore ks(cli.walletPath, eth::kStandardScrypt);
    // A passphrase typed here is dropped when the keys are made; one a host gave stays.
    struct DropTyped {
      std::string* pass = nullptr;
      ~DropTyped() {
        if (pass != nullptr) eth::wipe(*pass);
      }
    } dropTyped;
    if (cli.walletPassword.empty()) {
      // The password file's first line, else typed twice.
      GivenPassphrase given;
      if (auto st = given.load(cli); !st) return failWith("Error:", st.error());
      if (given.get() != nullptr) {
        cli.walletPassword = std::move(*given.get());
      } else {
        auto pass = getPassPhrase(cli.out(), kNewAccountPrompt, true);
        if (!pass) return failWith("Error: ", pass.error());
        cli.walletPassword = std::move(*pass);
      }
      dropTyped.pass = &cli.walletPassword;
    }
    std::int64_t numOfNew = c.GetInt("numOfNew");
    if (numOfNew < 1) {
      showSuccess(cli.out(), "number[%d] of new account less then 1", numOfNew);
      numOfNew = 1;
    }
    const bool faucet = c.GetBool("faucet");
    // A faucet that fails does not stop the loop, but the run does not report success: a
    // script must not take an unfunded account for a funded one.
    bool unfunded = false;
    for (std::int64_t i = 0; i < numOfNew; ++i) {
      auto made = ks.newAccount(cli.walletPassword);
      if (!made) return failWith("Account error:", made.error());
      const std::string shown = made->address.checksum();
      if (faucet && !getFaucet(cli.rpcURL, shown, cli.out(), cli.err())) unfunded = true;
      printJoined(cli.out(), shown);
      if (cli.address.empty()) cli.address = shown;
    }
    if (unfunded) return failShown("the faucet did not fund every new account (the reasons are on standard error)");
    return {};
  });
  return cmd;
}

std::unique_ptr<Command> buildAccountListCmd(CLIRecord& cli) {
  auto cmd = newCommand("list", "list all accounts in the wallet path", "", 0, false);
  cmd->MaxArgs = 0;
  cmd->WarnExtraArgs = true;
  addJsonFlag(*cmd);
  cmd->Run = reporting(cli, [&cli](Command&, const Args&) -> Done {
    jsonHoldText(cli);
    eth::KeyStore ks(cli.walletPath, eth::kStandardScrypt);
    auto listing = ks.list();
    if (!listing) return failWith(listing.error());
    reportKeyFileProblems(cli.err(), listing->problems);
    reportSkipped(cli.err(), *listing, ks.dir());
    if (listing->accounts.empty()) return failWith("Empty wallet, create account first.");
    JsonValue accounts = JsonValue::array();
    for (const eth::Account& a : listing->accounts) {
      printJoined(cli.out(), a.address.checksum());
      accounts.push_back({{"address", jsonAddress(a.address)}, {"keyFile", a.url.path}});
    }
    jsonSet(cli, "accounts", std::move(accounts));
    return {};
  });
  return cmd;
}

namespace {

constexpr std::string_view kImportPrompt =
    "The imported account is locked with a password in the key store. Please give a password (the one it had or a "
    "new one). Do not forget this password.";

/// A text that held a secret, wiped when it goes away.
struct WipedText {
  std::string text;
  WipedText() = default;
  WipedText(const WipedText&) = delete;
  WipedText& operator=(const WipedText&) = delete;
  ~WipedText() { eth::wipe(text); }
};

/// Refuses a key whose address the key store already holds, naming its key file.
Status notYetStored(const eth::KeyStore& ks, const eth::Address& address) {
  auto found = ks.find(eth::Account{address, {}});
  if (found)
    return fail("Error: account " + address.checksum() + " is already in the key store (" + found->url.path + ")");
  if (found.error() != eth::errNoMatch) return fail("Error: " + found.error().message());
  return {};
}

/// The key of a key file made by any tool, decrypted with its passphrase (the password file's,
/// else typed); the file is only read.
Result<eth::DecryptedKey> keyOfKeyFile(CLIRecord& cli, const eth::KeyStore& ks, const std::string& path,
                                       GivenPassphrase& given) {
  auto text = eth::readSmallFile(path);
  if (!text) return fail("Error: " + escapeControls(text.error().message()));
  auto info = eth::inspectKeyFile(*text);
  if (!info)
    return fail("Error: " + escapeControls(path) + " is not a key file that can be read: " + info.error().message());
  // Known without the passphrase: refused before one is asked.
  if (info->address)
    if (auto st = notYetStored(ks, *info->address); !st) return std::unexpected(st.error());
  const std::string shown = info->address ? info->address->checksum() : "of key file " + escapeControls(path);
  // The password file's passphrase is tried on a copy: the imported key keeps it.
  WipedText once;
  if (given.get() != nullptr) once.text = *given.get();
  auto key = decryptKeyText(cli, shown, *text, given.get() != nullptr ? &once.text : nullptr);
  if (!key) return fail(formatf("Error: Failed to unlock account %s (%v)", shown, key.error()));
  return key;
}

/// A raw private key from the named file or from standard input; never from the command line.
Result<eth::DecryptedKey> rawKey(CLIRecord& cli, const Args& args) {
  WipedText text;
  if (args.empty()) {
    auto read = readPrivateKeyFromStdin(cli.out());
    if (!read) return fail("Error: " + passphraseReadError(read.error()));
    text.text = std::move(*read);
    eth::wipe(*read);
  } else {
    auto read = readPrivateKeyFile(args[0]);
    if (!read) return fail("Error: " + read.error().message());
    text.text = std::move(*read);
    eth::wipe(*read);
  }
  auto key = parsePrivateKeyText(text.text);
  if (!key) return fail("Error: " + key.error().message());
  return key;
}

/// The passphrase the imported key is stored under: one the host gave (as `account new` takes
/// it), else the password file's (the same file unlocks it later), else typed twice; an empty
/// answer is the empty passphrase, as the prompt says.
Status importPassphrase(CLIRecord& cli, GivenPassphrase& given, std::string& out) {
  if (!cli.walletPassword.empty()) {
    out = cli.walletPassword;
    return {};
  }
  if (given.get() != nullptr) {
    out = *given.get();
    return {};
  }
  auto typed = getPassPhrase(cli.out(), kImportPrompt, true);
  if (!typed) return fail("Error: " + passphraseReadError(typed.error()));
  out = std::move(*typed);
  eth::wipe(*typed);
  return {};
}

}  // namespace

std::unique_ptr<Command> buildAccountImportCmd(CLIRecord& cli) {
  auto cmd = newCommand(
      "import <keyfile> | --private-key [file]", "import a key file of another tool, or a raw private key",
      "Writes a key into the key store in its own form (mode 0600, its scrypt parameters and file name), under the\n"
      "passphrase asked for (or the one of --password-file). A key file made by another tool (geth, ethers, cast)\n"
      "is decrypted with its passphrase and left as it is. With --private-key the key (64 hexadecimal digits,\n"
      "with or without 0x) is read from the file given or from standard input, never from the command line.",
      0, true);
  cmd->MaxArgs = 1;
  cmd->Flags().Bool("private-key", 0, false, "import a raw private key from the file given or from standard input");
  addPasswordFileFlag(*cmd);
  cmd->Run = reporting(cli, [&cli](Command& c, const Args& args) -> Done {
    const bool raw = c.GetBool("private-key");
    if (!raw && args.empty()) return failWith("Error: give the key file to import, or --private-key").withUsage(c);
    // A key typed as an argument has already leaked into the shell's history and the process
    // list: refused without repeating it.
    if (!args.empty() && parsePrivateKeyText(args[0]) && !fs::exists(args[0]))
      return failWith(
          "Error: a private key is never taken from the command line; give it on standard input or in a file "
          "(--private-key [file]), and treat the one typed here as exposed");
    GivenPassphrase given;
    if (auto st = given.load(cli); !st) return failWith("Error:", st.error());
    if (raw && args.empty() && !term::stdPrompter(cli.out()).isTerminal() && cli.walletPassword.empty() &&
        given.get() == nullptr)
      return failWith(
          "Error: standard input holds the private key, so no passphrase can be asked there; give it with "
          "--password-file");

    eth::KeyStore ks(cli.walletPath, eth::kStandardScrypt);
    auto key = raw ? rawKey(cli, args) : keyOfKeyFile(cli, ks, args[0], given);
    if (!key) return failWith(key.error());
    if (auto st = notYetStored(ks, key->address); !st) return failWith(st.error());
    WipedText pass;
    if (auto st = importPassphrase(cli, given, pass.text); !st) return failWith(st.error());
    auto stored = ks.importKey(*key, pass.text);
    if (!stored) return failWith("Error:", stored.error());
    printJoined(cli.out(), stored->address.checksum());
    return {};
  });
  return cmd;
}

std::unique_ptr<Command> buildBalanceCmd(CLIRecord& cli) {
  auto cmd = newCommand("balance [-u ORL|WEI] [address1] [address2]...", "Get balance of address", "", 0, true);
  cmd->Flags().String("unit", 'u', "", formatf("unit for balance. %s.", AvailableUnits));
  addJsonFlag(*cmd);
  cmd->Run = reporting(cli, [&cli](Command& c, const Args& args) -> Done {
    jsonHoldText(cli);
    const std::string unit = c.GetString("unit");
    if (!unit.empty() && !isUnit(unit))
      return failWith(formatf("Unit(%s) for invalid. %s.", unit, AvailableUnits)).withUsage(c).withHint(kHintUnits);

    std::vector<eth::Address> addresses;
    if (args.empty()) {
      if (auto st = cli.openWallet(true); !st) return failWith(st.error());
      auto accounts = cli.wallet->accounts();
      if (!accounts) return failWith(accounts.error());
      for (const eth::Account& a : *accounts) addresses.push_back(a.address);
    } else {
      // Every argument must be an address; one that is not would otherwise stand for some
      // unintended account (the all-zero one for most typing mistakes).
      for (const std::string& arg : args) {
        auto parsed = eth::parseAddress(arg);
        if (!eth::isHexAddress(arg) || !parsed) {
          return failWith(formatf("Error: address(%s) invalid", arg)).thenPrint([&](std::ostream& err) {
            hintChecksum(err, arg);
          });
        }
        addresses.push_back(*parsed);
      }
    }

    JsonValue balances = JsonValue::array();
    for (const eth::Address& a : addresses) {
      auto balance = getBalance(cli, a);
      if (!balance) return failWith("Balance error:", balance.error());
      showSuccess(cli.out(), "Address[%s] Balance[%s]", a.checksum(), getWeiAmountTextUnitByUnit(*balance, unit));
      balances.push_back({{"address", jsonAddress(a)}, {"balance", jsonAmount(*balance)}});
    }
    jsonSet(cli, "balances", std::move(balances));
    return {};
  });
  return cmd;
}

std::unique_ptr<Command> buildAccountCmd(CLIRecord& cli) {
  auto cmd = newCommand("account [new|list|balance|import]", "Manage Orlichain accounts", "", 1, false);
  cmd->Run = reporting(cli, unknownSubcommand);
  cmd->AddCommand(buildAccountNewCmd(cli));
  cmd->AddCommand(buildAccountListCmd(cli));
  cmd->AddCommand(buildBalanceCmd(cli));
  cmd->AddCommand(buildAccountImportCmd(cli));
  return cmd;
}

}  // namespace tallyvane

// The account commands: new accounts in the key store (optionally funded by the faucet), the list
// of accounts and their balances.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/amounts.hpp"
#include "app/command_support.hpp"
#include "app/faucet.hpp"
#include "app/hints.hpp"
#include "app/record.hpp"
#include "app/signer.hpp"
#include "app/vocabulary.hpp"
#include "base/result_chain.hpp"
#include "commands/commands.hpp"
#include "eth/address.hpp"
#include "eth/keys/keystore.hpp"
#include "eth/rpc/client.hpp"
#include "eth/rpc/context.hpp"
#include "term/print.hpp"

namespace tallyvane {

namespace {

constexpr std::string_view kNewAccountPrompt =
    "Your new account is locked with a password. Please give a password. Do not forget this password.";

/// The balance of `address` at the latest block, in WEI.
Result<BigInt> getBalance(CLIRecord& cli, const eth::Address& address) {
  return mapValue(andThen(cli.BuildClient(), [&] { return cli.client->balanceAt(eth::Context(), address); }),
                  [](const U256& balance) { return BigInt(balance); });
}

}  // namespace

std::unique_ptr<Command> buildAccountNewCmd(CLIRecord& cli) {
  auto cmd = newCommand("new [--faucet] [-n amount]", "create a new account", "", 0, true);
  cmd->MaxArgs = 0;
  cmd->Flags().Int("numOfNew", 'n', 1, "number of the new account");
  cmd->Flags().Bool("faucet", '\0', false, "get faucet for new account");
  cmd->Run = [&cli](Command& c, const Args&) {
    eth::KeyStore ks(cli.walletPath, eth::kStandardScrypt);
    // A passphrase typed here is dropped when the keys are made; one a host gave stays.
    struct DropTyped {
      std::string* pass = nullptr;
      ~DropTyped() {
        if (pass != nullptr) eth::wipe(*pass);
      }
    } dropTyped;
    if (cli.walletPassword.empty()) {
      auto pass = getPassPhrase(kNewAccountPrompt, true);
      if (!pass) return cli.failWith("Error: ", pass.error());
      cli.walletPassword = std::move(*pass);
      dropTyped.pass = &cli.walletPassword;
    }
    std::int64_t numOfNew = c.GetInt("numOfNew");
    if (numOfNew < 1) {
      showSuccess("number[%d] of new account less then 1", numOfNew);
      numOfNew = 1;
    }
    const bool faucet = c.GetBool("faucet");
    // A faucet that fails does not stop the loop, but the run does not report success: a
    // script must not take an unfunded account for a funded one.
    bool unfunded = false;
    for (std::int64_t i = 0; i < numOfNew; ++i) {
      auto made = ks.newAccount(cli.walletPassword);
      if (!made) {
        cli.failWith("Account error:", made.error());
        break;
      }
      const std::string shown = made->address.checksum();
      if (faucet && !getFaucet(cli.rpcURL, shown)) unfunded = true;
      printJoined(shown);
      if (cli.address.empty()) cli.address = shown;
    }
    if (unfunded) cli.failCommand();
  };
  return cmd;
}

std::unique_ptr<Command> buildAccountListCmd(CLIRecord& cli) {
  auto cmd = newCommand("list", "list all accounts in the wallet path", "", 0, false);
  cmd->MaxArgs = 0;
  cmd->WarnExtraArgs = true;
  cmd->Run = [&cli](Command&, const Args&) {
    eth::KeyStore ks(cli.walletPath, eth::kStandardScrypt);
    auto listing = ks.list();
    if (!listing) return cli.failWith(listing.error());
    reportKeyFileProblems(listing->problems);
    if (listing->accounts.empty()) return cli.failWith("Empty wallet, create account first.");
    for (const eth::Account& a : listing->accounts) printJoined(a.address.checksum());
  };
  return cmd;
}

std::unique_ptr<Command> buildBalanceCmd(CLIRecord& cli) {
  auto cmd = newCommand("balance [-u ORL|WEI] [address1] [address2]...", "Get balance of address", "", 0, true);
  cmd->Flags().String("unit", 'u', "", formatf("unit for balance. %s.", AvailableUnits));
  cmd->Run = [&cli](Command& c, const Args& args) {
    const std::string unit = c.GetString("unit");
    if (!unit.empty() && !isUnit(unit)) {
      cli.failWith(formatf("Unit(%s) for invalid. %s.", unit, AvailableUnits));
      return usageToStderr(c);
    }

    std::vector<eth::Address> addresses;
    if (args.empty()) {
      if (auto st = cli.openWallet(true); !st) return cli.failWith(st.error());
      auto accounts = cli.wallet->accounts();
      if (!accounts) return cli.failWith(accounts.error());
      for (const eth::Account& a : *accounts) addresses.push_back(a.address);
    } else {
      // Every argument must be an address; one that is not would otherwise stand for some
      // unintended account (the all-zero one for most typing mistakes).
      for (const std::string& arg : args) {
        auto parsed = eth::parseAddress(arg);
        if (!eth::isHexAddress(arg) || !parsed) {
          cli.failWith(formatf("Error: address(%s) invalid", arg));
          return hintChecksum(arg);
        }
        addresses.push_back(*parsed);
      }
    }

    for (const eth::Address& a : addresses) {
      auto balance = getBalance(cli, a);
      if (!balance) return cli.failWith("Balance error:", balance.error());
      showSuccess("Address[%s] Balance[%s]", a.checksum(), getWeiAmountTextUnitByUnit(*balance, unit));
    }
  };
  return cmd;
}

std::unique_ptr<Command> buildAccountCmd(CLIRecord& cli) {
  auto cmd = newCommand("account [new|list|balance]", "Manage Orlichain accounts", "", 1, false);
  cmd->Run = [&cli](Command& c, const Args& args) { unknownSubcommand(cli, c, args); };
  cmd->AddCommand(buildAccountNewCmd(cli));
  cmd->AddCommand(buildAccountListCmd(cli));
  cmd->AddCommand(buildBalanceCmd(cli));
  return cmd;
}

}  // namespace tallyvane

// The account commands: new accounts in the key store (optionally funded by the faucet), the list
// of accounts and their balances.
#include <iostream>

#include "app/record.hpp"
#include "app/amounts.hpp"
#include "app/faucet.hpp"
#include "app/hints.hpp"
#include "app/node.hpp"
#include "app/signer.hpp"
#include "app/vocabulary.hpp"
#include "term/print.hpp"
#include "app/command_support.hpp"
#include "app/wallet_actions.hpp"
#include "eth/address.hpp"
#include "eth/rpc/context.hpp"
#include "eth/keys/keystore.hpp"
#include "eth/rpc/client.hpp"

namespace tallyvane {

namespace {

constexpr std::string_view kNewAccountPrompt =
    "Your new account is locked with a password. Please give a password. Do not forget this password.";

/// The balance of `address` at the latest block, in WEI.
Result<BigInt> getBalance(CLIRecord& cli, const eth::Address& address) {
  if (auto st = cli.BuildClient(); !st) return std::unexpected(st.error());
  auto balance = cli.client->balanceAt(eth::Context(), address);
  if (!balance) return std::unexpected(balance.error());
  return BigInt(*balance);
}

}  // namespace

std::unique_ptr<Command> CLIRecord::buildAccountCmd() {
  auto cmd = std::make_unique<Command>();
  cmd->Use = "account [new|list|balance]";
  cmd->Short = "Manage Orlichain accounts";
  cmd->MinArgs = 1;
  cmd->Run = [this](Command& c, const Args& args) { unknownSubcommand(*this, c, args); };

  // new
  {
    auto sub = std::make_unique<Command>();
    sub->Use = "new [--faucet] [-n amount]";
    sub->MaxArgs = 0;
    sub->Short = "create a new account";
    sub->DisableFlagsInUseLine = true;
    sub->Flags().Int("numOfNew", 'n', 1, "number of the new account");
    sub->Flags().Bool("faucet", '\0', false, "get faucet for new account");
    sub->Run = [this](Command& c, const Args&) {
      eth::KeyStore ks(walletPath, eth::kStandardScrypt);
      // A passphrase typed here is dropped when the keys are made; one a host gave stays.
      struct DropTyped {
        std::string* pass = nullptr;
        ~DropTyped() {
          if (pass != nullptr) eth::wipe(*pass);
        }
      } dropTyped;
      if (walletPassword.empty()) {
        auto pass = getPassPhrase(kNewAccountPrompt, true);
        if (!pass) {
          printJoined("Error: ", pass.error());
          failCommand();
          return;
        }
        walletPassword = std::move(*pass);
        dropTyped.pass = &walletPassword;
      }
      std::int64_t numOfNew = c.GetInt("numOfNew");
      if (numOfNew < 1) {
        std::cout << formatf("number[%d] of new account less then 1\n", numOfNew) << std::flush;
        numOfNew = 1;
      }
      const bool faucet = c.GetBool("faucet");
      // A faucet that fails does not stop the loop, but the run does not report success: a
      // script must not take an unfunded account for a funded one.
      bool unfunded = false;
      for (std::int64_t i = 0; i < numOfNew; ++i) {
        auto made = ks.newAccount(walletPassword);
        if (!made) {
          printJoined("Account error:", made.error());
          failCommand();
          break;
        }
        const std::string shown = made->address.checksum();
        if (faucet && !getFaucet(rpcURL, shown)) unfunded = true;
        printJoined(shown);
        if (address.empty()) address = shown;
      }
      if (unfunded) failCommand();
    };
    cmd->AddCommand(std::move(sub));
  }

  // list
  {
    auto sub = std::make_unique<Command>();
    sub->Use = "list";
    sub->Short = "list all accounts in the wallet path";
    sub->MaxArgs = 0;
    sub->WarnExtraArgs = true;
    sub->Run = [this](Command&, const Args&) {
      eth::KeyStore ks(walletPath, eth::kStandardScrypt);
      auto listing = ks.list();
      if (!listing) {
        printJoined(listing.error());
        failCommand();
        return;
      }
      reportKeyFileProblems(listing->problems);
      const auto* accounts = &listing->accounts;
      if (accounts->empty()) {
        printJoined("Empty wallet, create account first.");
        failCommand();
        return;
      }
      for (const eth::Account& a : *accounts) printJoined(a.address.checksum());
    };
    cmd->AddCommand(std::move(sub));
  }

  // balance
  {
    auto sub = std::make_unique<Command>();
    sub->Use = "balance [-u ORL|WEI] [address1] [address2]...";
    sub->Short = "Get balance of address";
    sub->DisableFlagsInUseLine = true;
    sub->Flags().String("unit", 'u', "", formatf("unit for balance. %s.", AvailableUnits));
    sub->Run = [this](Command& c, const Args& args) {
      const std::string unit = c.GetString("unit");
      if (!unit.empty() && !stringInSlice(unit, DenominationList)) {
        std::cout << formatf("Unit(%s) for invalid. %s.\n", unit, AvailableUnits) << std::flush;
        std::cerr << c.UsageString() << std::flush;
        failCommand();
        return;
      }

      std::vector<eth::Address> addresses;
      if (args.empty()) {
        if (auto st = openWallet(true); !st) {
          printJoined(st.error());
          failCommand();
          return;
        }
        auto accounts = wallet->accounts();
        if (!accounts) {
          printJoined(accounts.error());
          failCommand();
          return;
        }
        for (const eth::Account& a : *accounts) addresses.push_back(a.address);
      } else {
        // Every argument must be an address; one that is not would otherwise stand for some
        // unintended account (the all-zero one for most typing mistakes).
        for (const std::string& arg : args) {
          auto parsed = eth::parseAddress(arg);
          if (!eth::isHexAddress(arg) || !parsed) {
            printJoined(formatf("Error: address(%s) invalid", arg));
            hintChecksum(arg);
            failCommand();
            return;
          }
          addresses.push_back(*parsed);
        }
      }

      for (const eth::Address& a : addresses) {
        auto balance = getBalance(*this, a);
        if (!balance) {
          printJoined("Balance error:", balance.error());
          failCommand();
          return;
        }
        std::cout << formatf("Address[%s] Balance[%s]\n", a.checksum(), getWeiAmountTextUnitByUnit(*balance, unit))
                  << std::flush;
      }
    };
    cmd->AddCommand(std::move(sub));
  }
  return cmd;
}

}  // namespace tallyvane

// The deploy command: create a new wallet contract and make it the configured wallet.
#include <algorithm>
#include <chrono>
#include <iostream>

#include "bind/bind.hpp"
#include "wallet/binding.hpp"
#include "app/record.hpp"
#include "app/amounts.hpp"
#include "app/hints.hpp"
#include "app/node.hpp"
#include "app/signer.hpp"
#include "app/vocabulary.hpp"
#include "term/print.hpp"
#include "app/command_support.hpp"
#include "app/wallet_actions.hpp"
#include "eth/hex.hpp"

namespace tallyvane {

namespace {

/// How long sending the creation and waiting for it may take together.
constexpr std::chrono::seconds kDeployDeadline{180};

std::vector<std::string> splitAtCommas(const std::string& text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    auto comma = text.find(',', start);
    pieces.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return pieces;
}

}  // namespace

bool Deploy(CLIRecord& cli, std::string_view from, const std::vector<eth::Address>& owners, const BigInt& required,
            const BigInt& dailyLimit) {
  auto opts = cli.getTransactOpts(from);
  if (!opts) {
    printJoined("GetTransactOpts: ", opts.error());
    cli.failCommand();
    return false;
  }
  eth::Context deadline = eth::Context::background().withTimeout(kDeployDeadline);
  opts->context = deadline;
  (void)cli.BuildClient();
  auto deployed = DeployTallyvaneWithDailyLimit(*opts, cli.client, owners, required, dailyLimit);
  if (!deployed) {
    printJoined("DeployContract error: ", deployed.error());
    cli.failCommand();
    return false;
  }
  std::cout << formatf("Contract deploy: %s\n", deployed->address.checksum());
  std::cout << formatf("Transaction waiting to be mined: 0x%s\n", eth::toHex(deployed->tx.hash())) << std::flush;
  auto backend = bind::NewRpcBackend(cli.client);
  auto mined = bind::WaitDeployed(deadline, *backend, deployed->tx);
  if (!mined) {
    // The creation was sent but is not known to have made a wallet: say so, and keep the wallet
    // configured so far.
    printJoined("WaitDeployed error: ", mined.error());
    cli.failCommand();
    return false;
  }
  cli.contractAddress = deployed->address.checksum();
  configStore().Set("contractaddress", cli.contractAddress);
  return true;
}

std::unique_ptr<Command> CLIRecord::buildDeployCmd() {
  auto cmd = std::make_unique<Command>();
  cmd->Use = "deploy <-o addr0,addr1,addr3> <-r number> [-l dailyLimitAmountInUnit] [-u ORL|WEI]";
  cmd->Short = "Deploy Orlichain contract";
  cmd->MaxArgs = 0;
  cmd->DisableFlagsInUseLine = true;
  cmd->Flags().String("owners", 'o', "", "the list of initial owners `address`es, separated by commas(,)");
  cmd->Flags().Int("required", 'r', 0, "the `number` of required confirmations, maximum is 50");
  cmd->Flags().String("dailylimit", 'l', "0",
                      "the `amount` in unit, which can be withdrawn without confirmations on a daily basis");
  cmd->Flags().String("unit", 'u', "ORL", formatf("unit for daily limit. %s.", AvailableUnits));
  cmd->Flags().Bool("save", 's', false, "save contract address to config file");
  cmd->MarkFlagRequired("owners");
  cmd->MarkFlagRequired("required");
  cmd->Run = [this](Command& c, const Args&) {
    bool save = c.GetBool("save");
    std::string unit = c.GetString("unit");
    if (!stringInSlice(unit, DenominationList)) {
      std::cout << formatf("Unit(%s) for amount error. %s.\n", unit, AvailableUnits);
      usageToStderr(c);
      return failCommand();
    }
    auto stopWithUsage = [&](const char* message) {
      printJoined(message);
      usageJoined(c);
      failCommand();
    };
    auto from = configuredFrom();
    if (!from) {
      stopWithUsage("Error: not set from address of owner");
      return printHint(kHintNoSender);
    }
    std::string ownersText = c.GetString("owners");
    if (ownersText.empty()) return stopWithUsage("Error: not set owners");
    std::int64_t required = c.GetInt("required");
    if (required < 1 || required > 50) return stopWithUsage("Error: not set required");
    BigInt dailyLimit = 0;
    std::string limitText = c.GetString("dailylimit");
    if (!limitText.empty()) {
      auto limit = IsUintString(limitText) ? getAmountWei(limitText, unit) : fail("illegal");
      if (!limit) {
        std::cout << formatf("DailyLimitStr(%v) illegal\n", limitText);
        return failCommand();
      }
      dailyLimit = *limit;
    }
    auto pieces = splitAtCommas(ownersText);
    std::vector<eth::Address> owners;
    for (const auto& piece : pieces) {
      auto owner = eth::isHexAddress(piece) ? eth::parseAddress(piece) : fail("illegal");
      if (!owner) {
        std::cout << formatf("Error: address of owner(%v) illegal\n", piece);
        hintChecksum(piece);
        return failCommand();
      }
      // The same account in another letter case is the same owner: the wallet would refuse it.
      if (std::find(owners.begin(), owners.end(), *owner) != owners.end()) {
        std::cout << formatf("Error: repeated owner(%s)\n", piece);
        return failCommand();
      }
      owners.push_back(*owner);
    }
    if (BigInt(owners.size()) < required) {
      std::cout << formatf("Required(%v) is greater than the number (%v) of owners\n", required, pieces.size());
      return failCommand();
    }
    bool noWalletBefore = contractAddress.empty();
    // Saved only once the wallet exists: a failed deployment leaves the configured one in place.
    if (!Deploy(*this, *from, owners, BigInt(required), dailyLimit) || !(save || noWalletBefore)) return;
    if (auto written = configStore().WriteFile(config); !written) {
      printJoined("WriteConfig:", written.error());
      failCommand();
    }
  };
  return cmd;
}

}  // namespace tallyvane

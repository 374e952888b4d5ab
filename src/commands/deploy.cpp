// The deploy command: create a new wallet contract and make it the configured wallet.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/amounts.hpp"
#include "app/command_support.hpp"
#include "app/config.hpp"
#include "app/fees.hpp"
#include "app/hints.hpp"
#include "app/json_output.hpp"
#include "app/record.hpp"
#include "app/signer.hpp"
#include "app/vocabulary.hpp"
#include "app/waiting.hpp"
#include "bind/bind.hpp"
#include "commands/commands.hpp"
#include "eth/hex.hpp"
#include "term/print.hpp"
#include "wallet/binding.hpp"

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

/// Deploys a new wallet from `from` with the owners, the required number and the daily limit in
/// WEI, prints its address and creation hash, and waits (180 s at most, sending included, unless
/// --timeout says otherwise; not at all under --no-wait) until it is mined and has code. Only
/// then does the new address become the record's and the configuration store's wallet; returns
/// whether it did.
bool Deploy(CLIRecord& cli, std::string_view from, const std::vector<eth::Address>& owners, const BigInt& required,
            const BigInt& dailyLimit) {
  auto opts = cli.getTransactOpts(from);
  if (!opts) {
    cli.failWith("GetTransactOpts: ", opts.error());
    return false;
  }
  const WaitChoice wait = waitChoice(cli);
  eth::Context deadline = eth::Context::background().withTimeout(wait.timeout.value_or(kDeployDeadline));
  opts->context = deadline;
  (void)cli.BuildClient();
  auto deployed = DeployTallyvaneWithDailyLimit(*opts, cli.client, owners, required, dailyLimit);
  if (!deployed) {
    cli.failWith(sendFailureLabel(deployed.error(), "DeployContract error: "), deployed.error());
    hintNodeRefusal(cli.err(), deployed.error());
    return false;
  }
  showSuccess(cli.out(), "Contract deploy: %s", deployed->address.checksum());
  showSuccess(cli.out(), "Transaction waiting to be mined: 0x%s", eth::toHex(deployed->tx.hash()));
  jsonSet(cli, "hash", jsonHex(deployed->tx.hash()));
  jsonSet(cli, "contractAddress", jsonAddress(deployed->address));
  jsonSet(cli, "outcome", "sent");
  const std::string hash = eth::toHex0x(deployed->tx.hash());
  // Not known to have made a wallet yet (not awaited, or not mined in time): the wallet configured
  // so far stays, and the owner learns how to use the new one.
  auto hintUnsaved = [&] {
    printHint(cli.err(),
              formatf("the new wallet is not saved as the configured one; once it is mined, use it with -a %s",
                      deployed->address.checksum()));
  };
  if (wait.noWait) {
    reportNotWaiting(cli.out(), hash);
    hintUnsaved();
    return false;
  }
  auto backend = bind::NewRpcBackend(cli.client);
  auto mined = bind::WaitDeployed(deadline, *backend, deployed->tx, wait.limits);
  if (!mined) {
    if (wait.timeout && waitTimedOut(deadline)) {
      reportTimedOut(cli, hash, *wait.timeout);
      hintUnsaved();
      return false;
    }
    cli.failWith("WaitDeployed error: ", mined.error());
    if (waitTimedOut(deadline)) {
      printHint(cli.err(), "it may still be mined: look it up later with `" + receiptLookup(hash) + "`");
      hintUnsaved();
    }
    return false;
  }
  cli.contractAddress = deployed->address.checksum();
  cli.settings.Set(ConfigKeyContractAddress, cli.contractAddress);
  jsonSet(cli, "outcome", "deployed");
  return true;
}

}  // namespace

std::unique_ptr<Command> buildDeployCmd(CLIRecord& cli) {
  auto cmd = newCommand("deploy <-o addr0,addr1,addr3> <-r number> [-l dailyLimitAmountInUnit] [-u ORL|WEI]",
                        "Deploy Orlichain contract", "", 0, true);
  cmd->MaxArgs = 0;
  cmd->Flags().String("owners", 'o', "", "the list of initial owners `address`es, separated by commas(,)");
  cmd->Flags().Int("required", 'r', 0, "the `number` of required confirmations, maximum is 50");
  cmd->Flags().String("dailylimit", 'l', "0",
                      "the `amount` in unit, which can be withdrawn without confirmations on a daily basis");
  cmd->Flags().String("unit", 'u', "ORL", formatf("unit for daily limit. %s.", AvailableUnits));
  cmd->Flags().Bool("save", 's', false, "save contract address to config file");
  cmd->MarkFlagRequired("owners");
  cmd->MarkFlagRequired("required");
  cmd->Run = [&cli](Command& c, const Args&) {
    bool save = c.GetBool("save");
    std::string unit = c.GetString("unit");
    if (!isUnit(unit)) {
      cli.failWith(formatf("Unit(%s) for amount error. %s.", unit, AvailableUnits));
      usageToStderr(cli, c);
      return printHint(cli.err(), kHintUnits);
    }
    auto stopWithUsage = [&](const char* message) {
      cli.failWith(message);
      usageJoined(cli, c);
    };
    auto from = configuredFrom(cli);
    if (!from && refuseChecksumFrom(cli)) return;
    if (!from) {
      stopWithUsage("Error: not set from address of owner");
      return printHint(cli.err(), kHintNoSender);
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
        cli.failWith(formatf("DailyLimitStr(%v) illegal", limitText));
        return printHint(cli.err(), unit == "WEI"
                                        ? amountHint(unit)
                                        : "a daily limit in ORL is a whole number, such as 10 (or a whole number of "
                                          "WEI with -u WEI)");
      }
      dailyLimit = *limit;
    }
    auto pieces = splitAtCommas(ownersText);
    std::vector<eth::Address> owners;
    for (const auto& piece : pieces) {
      auto owner = eth::isHexAddress(piece) ? eth::parseAddress(piece) : fail("illegal");
      if (!owner) {
        cli.failWith(formatf("Error: address of owner(%v) illegal", piece));
        return hintChecksum(cli.err(), piece);
      }
      // The same account in another letter case is the same owner: the wallet would refuse it.
      if (std::find(owners.begin(), owners.end(), *owner) != owners.end())
        return cli.failWith(formatf("Error: repeated owner(%s)", piece));
      owners.push_back(*owner);
    }
    if (BigInt(owners.size()) < required)
      return cli.failWith(formatf("Required(%v) is greater than the number (%v) of owners", required, pieces.size()));
    bool noWalletBefore = cli.contractAddress.empty();
    // Saved only once the wallet exists: a failed deployment leaves the configured one in place.
    if (!Deploy(cli, *from, owners, BigInt(required), dailyLimit) || !(save || noWalletBefore)) return;
    if (auto written = cli.settings.WriteFile(cli.config); !written)
      cli.failWith("WriteConfig:", written.error());
    else
      hintSavedFromEnvironment(cli.err(), cli.settings, cli.config);
  };
  addSendingFlags(*cmd);
  return cmd;
}

}  // namespace tallyvane

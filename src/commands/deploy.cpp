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
/// then does the new address become the record's and the configuration store's wallet; gives
/// whether it did, or the failure.
Failable<bool> Deploy(CLIRecord& cli, std::string_view from, const std::vector<eth::Address>& owners,
                      const BigInt& required, const BigInt& dailyLimit) {
  auto opts = cli.getTransactOpts(from);
  if (!opts) return failWith("GetTransactOpts: ", opts.error());
  const WaitChoice wait = waitChoice(cli);
  eth::Context deadline = eth::Context::background().withTimeout(wait.timeout.value_or(kDeployDeadline));
  opts->context = deadline;
  (void)cli.BuildClient();
  auto deployed = DeployTallyvaneWithDailyLimit(*opts, cli.client, owners, required, dailyLimit);
  if (!deployed) {
    return failWith(sendFailureLabel(deployed.error(), "DeployContract error: "), deployed.error())
        .thenPrint([&](std::ostream& err) { hintNodeRefusal(err, deployed.error()); });
  }
  showSuccess(cli.out(), "Contract deploy: %s", deployed->address.checksum());
  showSuccess(cli.out(), "Transaction waiting to be mined: 0x%s", eth::toHex(deployed->tx.hash()));
  jsonSet(cli, "hash", jsonHex(deployed->tx.hash()));
  jsonSet(cli, "contractAddress", jsonAddress(deployed->address));
  jsonSet(cli, "outcome", "sent");
  const std::string hash = eth::toHex0x(deployed->tx.hash());
  // Not known to have made a wallet yet (not awaited, or not mined in time): the wallet configured
  // so far stays, and the owner learns how to use the new one.
  const std::string unsaved = formatf(
      "the new wallet is not saved as the configured one; once it is mined, use it with -a %s",
      deployed->address.checksum());
  if (wait.noWait) {
    reportNotWaiting(cli.out(), hash);
    printHint(cli.err(), unsaved);
    return false;
  }
  auto backend = bind::NewRpcBackend(cli.client);
  auto mined = bind::WaitDeployed(deadline, *backend, deployed->tx, wait.limits);
  if (!mined) {
    if (wait.timeout && waitTimedOut(deadline)) return timedOut(hash, *wait.timeout).withHint(unsaved);
    auto failed = failWith("WaitDeployed error: ", mined.error());
    if (!waitTimedOut(deadline)) return failed;
    return std::move(failed)
        .withHint("it may still be mined: look it up later with `" + receiptLookup(hash) + "`")
        .withHint(unsaved);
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
  cmd->Run = reporting(cli, [&cli](Command& c, const Args&) -> Done {
    bool save = c.GetBool("save");
    std::string unit = c.GetString("unit");
    if (!isUnit(unit))
      return failWith(formatf("Unit(%s) for amount error. %s.", unit, AvailableUnits))
          .withUsage(c)
          .withHint(kHintUnits);
    auto stopWithUsage = [&](const char* message) { return failWith(message).withUsageJoined(c); };
    auto from = configuredFrom(cli);
    if (!from) {
      if (auto checked = checkFromChecksum(cli); !checked) return checked;
      return stopWithUsage("Error: not set from address of owner").withHint(kHintNoSender);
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
        return failWith(formatf("DailyLimitStr(%v) illegal", limitText))
            .withHint(unit == "WEI" ? amountHint(unit)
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
        return failWith(formatf("Error: address of owner(%v) illegal", piece)).thenPrint([&](std::ostream& err) {
          hintChecksum(err, piece);
        });
      }
      // The same account in another letter case is the same owner: the wallet would refuse it.
      if (std::find(owners.begin(), owners.end(), *owner) != owners.end())
        return failWith(formatf("Error: repeated owner(%s)", piece));
      owners.push_back(*owner);
    }
    if (BigInt(owners.size()) < required)
      return failWith(formatf("Required(%v) is greater than the number (%v) of owners", required, pieces.size()));
    bool noWalletBefore = cli.contractAddress.empty();
    // Saved only once the wallet exists: a failed deployment leaves the configured one in place.
    auto deployed = Deploy(cli, *from, owners, BigInt(required), dailyLimit);
    if (!deployed) return passOn(std::move(deployed));
    if (!*deployed || !(save || noWalletBefore)) return {};
    if (auto written = cli.settings.WriteFile(cli.config); !written) return failWith("WriteConfig:", written.error());
    hintSavedFromEnvironment(cli.err(), cli.settings, cli.config);
    return {};
  });
  addSendingFlags(*cmd);
  return cmd;
}

}  // namespace tallyvane

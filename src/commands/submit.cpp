// The submit command (alias pay): pay an amount from the wallet to an address.
#include <iostream>
#include <string>

#include "app/record.hpp"
#include "app/amounts.hpp"
#include "app/command_support.hpp"
#include "app/hints.hpp"
#include "app/node.hpp"
#include "app/signer.hpp"
#include "app/transaction_file.hpp"
#include "app/wallet_actions.hpp"
#include "base/decimal.hpp"
#include "base/text.hpp"
#include "bind/bind.hpp"
#include "eth/hex.hpp"
#include "eth/keccak.hpp"
#include "eth/rpc/client.hpp"
#include "term/print.hpp"
#include "wallet/binding.hpp"
#include "wallet/calldata.hpp"
#include "wallet/calldata_display.hpp"
#include "wallet/receipt.hpp"

namespace tallyvane {

std::unique_ptr<Command> CLIRecord::buildTxSubmitCmd() {
  auto cmd = newCommand("submit <amount> <-t target> [-u ORL,WEI] [-f source]",
                        "Submit a transaction, pay amount in unit to target address",
                        "Allows an owner to submit and confirm a transaction", 1, true);
  cmd->Aliases = {"pay"};
  cmd->MaxArgs = 1;
  cmd->Flags().String("to", 't', "", "target account address or name");
  cmd->Flags().String("unit", 'u', "ORL", formatf("unit for pay amount. %s.", AvailableUnits));
  cmd->Flags().String("data", 0, "", "custom data message (use quotes if there are spaces)");
  cmd->MarkFlagRequired("to");
  cmd->Run = [this](Command& c, const Args& args) {
    auto refuse = [&] {
      usageToStderr(c);
      failCommand();
    };
    std::string unit = c.GetString("unit");
    if (!stringInSlice(unit, DenominationList)) {
      std::cout << formatf("Unit(%s) for amount error. %s.\n", unit, AvailableUnits);
      return refuse();
    }
    auto amount = getAmountWei(args[0], unit);
    if (!amount) {
      printJoined("Get amount error:", amount.error());
      return refuse();
    }
    auto from = configuredFrom();
    if (!from) {
      printJoined("Error: not set from address of owner");
      refuse();
      return printHint(kHintNoSender);
    }
    // The target must be a whole address: a short or garbled text would pay another account.
    std::string to = c.GetString("to");
    auto target = eth::isHexAddress(to) ? eth::parseAddress(to) : fail("illegal");
    if (!target) {
      std::cout << formatf("Error: target address(%s) illegal\n", to);
      hintChecksum(to);
      return refuse();
    }
    std::string data = c.GetString("data");
    SubmitTransaction(*this, *from, *target, *amount, Bytes(data.begin(), data.end()));
  };
  return cmd;
}

}  // namespace tallyvane

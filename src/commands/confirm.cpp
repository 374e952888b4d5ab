// The confirm command: an owner confirms a wallet transaction.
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

std::unique_ptr<Command> CLIRecord::buildTxConfirmCmd() {
  return idCommand(*this, "confirm <transactionId>", "Confirm transactionId",
                   "Allows an owner to confirm a transaction", ConfirmTransaction);
}

}  // namespace tallyvane

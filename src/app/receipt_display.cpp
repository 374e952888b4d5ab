#include "app/receipt_display.hpp"

#include <iostream>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "eth/rpc/client.hpp"
#include "term/print.hpp"

namespace tallyvane {

void showTransactionReceipt(std::ostream& out, eth::RpcClient& client, const std::string& txStr) {
  auto receipt = client.call(eth::Context(), "eth_getTransactionReceipt", eth::Json::array({txStr}));
  if (!receipt) {
    printJoined(out, receipt.error());
    return;
  }
  showTransactionReceipt(out, *receipt);
}

void showTransactionReceipt(std::ostream& out, const nlohmann::json& receipt) {
  // Text that is not UTF-8 is shown with the bad bytes replaced rather than not at all.
  const std::string text = receipt.dump(4, ' ', false, eth::Json::error_handler_t::replace);
  // The node's texts: nothing in them may act on the terminal.
  out << escapeControlsKeepLines(text) << '\n' << std::flush;
}

}  // namespace tallyvane

#include "app/receipt_display.hpp"

#include <iostream>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "eth/rpc/client.hpp"
#include "eth/rpc/http.hpp"
#include "term/print.hpp"

namespace tallyvane {

void showTransactionReceipt(const std::string& url, const std::string& txStr) {
  const std::string body = formatf(
      "{\"jsonrpc\":\"2.0\",\"method\":\"eth_getTransactionReceipt\",\"params\":[\"%s\"],\"id\":1}", txStr);
  auto response = eth::httpPost(url, body, "application/json");
  if (!response) {
    printJoined(response.error());
    return;
  }
  if (response->status != 200) return;
  // Nesting deep enough to exhaust the stack is refused before the parser and the printer see it.
  if (auto shape = eth::checkAnswerShape(response->body); !shape) {
    printJoined(shape.error());
    return;
  }
  nlohmann::ordered_json value;
  try {
    value = nlohmann::ordered_json::parse(response->body);
  } catch (const std::exception& e) {
    printJoined(jsonErrorWithoutExcerpt(e.what()));
    return;
  }
  std::string text;
  try {
    text = value.dump(4);
  } catch (const std::exception& e) {
    printJoined("JSON marshaling failed: ", e.what());
    return;
  }
  // The node's texts: nothing in them may act on the terminal.
  std::cout << escapeControlsKeepLines(text) << '\n' << std::flush;
}

}  // namespace tallyvane

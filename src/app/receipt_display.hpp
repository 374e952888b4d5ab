// Showing a transaction's receipt as the node reports it.
#pragma once

#include <iosfwd>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace tallyvane {

namespace eth {
class RpcClient;
}  // namespace eth

/// Asks the node behind `client` (over whichever transport it uses) for the receipt of `txStr`
/// ("0x" and 64 hex digits) and prints it on `out` as the node sent it, four blanks per level. A failed
/// request prints its error on one line.
void showTransactionReceipt(std::ostream& out, eth::RpcClient& client, const std::string& txStr);
/// Prints `receipt`, the node's answer already in hand, the same way: a wait that has just taken
/// it spares the node the same question again.
void showTransactionReceipt(std::ostream& out, const nlohmann::json& receipt);

}  // namespace tallyvane

// Showing a transaction's receipt as the node reports it.
#pragma once

#include <string>

namespace tallyvane {

/// Asks the node at `url` for the receipt of `txStr` ("0x" and 64 hex digits) with a plain HTTP
/// POST and prints the whole JSON-RPC answer with four blanks per level, members in the node's
/// order. A failed request prints its error; a status other than 200 prints nothing.
void showTransactionReceipt(const std::string& url, const std::string& txStr);

}  // namespace tallyvane

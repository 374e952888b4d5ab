// Asking the chain's faucet to fund an address.
#pragma once

#include <iosfwd>
#include <string>

namespace tallyvane {

/// Asks the faucet at "<rpcURL>/faucet?address=<address>" to fund the address: prints "Get faucet
/// for <address>" on status 200, nothing on another status, "Get error: ..." on standard error
/// when the request fails. True when the faucet answered 200.
bool getFaucet(const std::string& rpcURL, const std::string& address, std::ostream& out, std::ostream& err);

}  // namespace tallyvane

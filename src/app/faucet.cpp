/*
 * Asks the faucet under the node's endpoint with one HTTP GET and turns the answer into a yes or
 * no: a request that fails and a status other than 200 each write their own line to `err` and give
 * false.
 */
#include "app/faucet.hpp"

#include <ostream>

#include "eth/rpc/http.hpp"
#include "term/print.hpp"

namespace tallyvane {

bool getFaucet(const std::string& rpcURL, const std::string& address, std::ostream& out, std::ostream& err) {
  auto response = eth::httpGet(formatf("%s/faucet?address=%s", eth::endpointURL(rpcURL), address));
  if (!response) {
    err << "Get error: " << response.error().message() << '\n' << std::flush;
    return false;
  }
  if (response->status != 200) {
    // Only the number: the reason phrase is the faucet's own text.
    err << formatf("Faucet error: the faucet answered HTTP status %d for %s, so it is not funded\n", response->status,
                   address)
        << std::flush;
    return false;
  }
  out << formatf("Get faucet for %s\n", address) << std::flush;
  return true;
}

}  // namespace tallyvane

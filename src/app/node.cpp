// The node: connecting to it, its chain ID, the gas price ceiling, and the wallet handle.
#include "app/node.hpp"

#include <cctype>
#include <memory>
#include <string>
#include <string_view>

#include "app/config.hpp"
#include "app/hints.hpp"
#include "app/record.hpp"
#include "app/vocabulary.hpp"
#include "base/decimal.hpp"
#include "base/text.hpp"
#include "bind/bind.hpp"
#include "cmdline/command.hpp"
#include "eth/address.hpp"
#include "eth/rpc/client.hpp"
#include "term/print.hpp"
#include "wallet/binding.hpp"

namespace tallyvane {

namespace {

/// Whether a node's error says that it has no such method (JSON-RPC -32601 and its wordings).
bool noSuchMethod(const Error& error) {
  const std::string text = asciiLower(error.message());
  for (std::string_view phrase : {"method not found", "does not exist", "not supported", "not available"})
    if (text.find(phrase) != std::string::npos) return true;
  return false;
}

}  // namespace

Result<U256> nodeChainID(eth::RpcClient& client, const Result<U256>* asked) {
  auto chainId = asked != nullptr ? *asked : client.chainId(eth::Context());
  if (chainId || !noSuchMethod(chainId.error())) return chainId;
  return client.networkId(eth::Context());
}

Status useNodeNetworkID(eth::RpcClient& client, const Result<U256>* asked) {
  auto chainId = nodeChainID(client, asked);
  if (!chainId) {
    printJoined("NetworkID Error: ", chainId.error());
    return std::unexpected(chainId.error());
  }
  bind::SetSigningNetworkID(*chainId);
  return {};
}

Result<U256> maxGasPriceCeiling(CLIRecord& cli) {
  std::string text;
  std::string from;
  auto flag = cli.rootCmd ? cli.rootCmd->PersistentFlags().Lookup("maxGasPrice") : nullptr;
  if (flag && flag->Changed()) {
    text = flag->Value();
    from = "--maxGasPrice";
  } else {
    text = configStore().GetString(ConfigKeyMaxGasPrice);
    from = "the configuration's maxGasPrice";
    if (text.empty()) return kDefaultMaxGasPrice;
  }
  auto value = ParseDecimal(text);
  if (!value || *value > maxValue)
    return fail(formatf("%s must be a whole number of WEI, not \"%s\"", from, escapeControls(text)));
  return U256(*value);
}

// ---- Node client and wallet handle ------------------------------------------------------------

Status CLIRecord::BuildClient() {
  if (client) return {};
  auto dialed = eth::RpcClient::dial(rpcURL);
  if (!dialed) return fail(formatf("Failed to connect to the Orlichain client: %v", dialed.error()));
  client = std::move(*dialed);
  return {};
}

Result<std::shared_ptr<SimpleRegistry>> CLIRecord::buildSimpleRegistry() {
  if (!client) {
    if (auto st = BuildClient(); !st) return std::unexpected(st.error());
  }
  if (!eth::isHexAddress(contractAddress)) {
    if (contractAddress.empty()) printHint(kHintNoWallet);
    hintChecksum(contractAddress);
    return fail("contract address is invalid");
  }
  auto at = eth::parseAddress(contractAddress);
  if (!at) return fail("contract address is invalid");
  auto binding = NewTallyvaneWithDailyLimit(*at, client);
  // The binding fails only on a malformed interface text, and ours is checked by the tests; a
  // null handle must still never be dereferenced.
  if (!binding) return std::unexpected(binding.error());
  simpleRegistry = std::make_shared<SimpleRegistry>(**binding);
  return simpleRegistry;
}

Result<std::shared_ptr<SimpleRegistry>> CLIRecord::GetSimpleRegistry() {
  if (simpleRegistry) return simpleRegistry;
  return buildSimpleRegistry();
}

}  // namespace tallyvane

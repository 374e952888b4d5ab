// The node: connecting to it, its chain ID, the gas price ceiling, and the wallet handle.
#include "app/node.hpp"

#include <cctype>
#include <memory>
#include <string>
#include <string_view>

#include "app/amounts.hpp"
#include "app/config.hpp"
#include "app/hints.hpp"
#include "app/record.hpp"
#include "app/vocabulary.hpp"
#include "base/decimal.hpp"
#include "base/result_chain.hpp"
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
  // The phrases are in lower case to match the lower-cased message. Only the wording is examined,
  // not an error code.
  const std::string text = asciiLower(error.message());
  for (std::string_view phrase : {"method not found", "does not exist", "not supported", "not available"})
    if (text.find(phrase) != std::string::npos) return true;
  return false;
}

}  // namespace

// `asked`, when not null, is an answer the caller already holds, and it is used in place of a new
// chain ID request.
Result<U256> nodeChainID(eth::RpcClient& client, const Result<U256>* asked) {
  auto chainId = asked != nullptr ? *asked : client.chainId(eth::Context());
  // The network ID stands in only when the node lacks the chain ID method. Any other error, such
  // as a lost connection, is returned as it is and not hidden behind a second request.
  if (chainId || !noSuchMethod(chainId.error())) return chainId;
  return client.networkId(eth::Context());
}

// A failed request is printed here as well as returned, while a mismatch with the pinned chain is
// only returned, so the caller still has to show that one.
Result<U256> useNodeNetworkID(std::ostream& out, eth::RpcClient& client, const std::optional<PinnedChain>& pinned,
                              const Result<U256>* asked) {
  auto chainId = nodeChainID(client, asked);
  if (!chainId) {
    printJoined(out, "NetworkID Error: ", chainId.error());
    return std::unexpected(chainId.error());
  }
  if (auto st = checkPinnedChain(pinned, *chainId, "the node"); !st) return std::unexpected(st.error());
  return chainId;
}

namespace {

/// Where a setting read where it is used came from, for its messages: the flag or the
/// environment variable, else "the configuration's <key>".
std::string usedSource(const ConfigStore& settings, std::string_view key) {
  const SettingSource source = settings.Source(key);
  if (source == SettingSource::Flag || source == SettingSource::Environment) return settings.SourceOf(key);
  return "the configuration's " + std::string(key);
}

}  // namespace

Result<std::optional<PinnedChain>> pinnedChainID(const CLIRecord& cli) {
  PinnedChain pin;
  const std::string text = cli.settings.GetString(ConfigKeyChainID);
  pin.source = usedSource(cli.settings, ConfigKeyChainID);
  // An empty text from the environment or the configuration means no pin. An empty text given by
  // the flag does not count as unset and goes on to the checks below.
  if (text.empty() && cli.settings.Source(ConfigKeyChainID) != SettingSource::Flag) return std::optional<PinnedChain>();
  auto value = IsUintString(text) ? ParseDecimal(text) : fail("not decimal");
  // The range is tested on the unbounded number before it is narrowed to U256, so an oversized ID
  // is refused and not cut down to some other chain's ID. Zero is refused too.
  if (!value || *value == 0 || *value > maxValue)
    return fail(
        formatf("%s must be a chain ID: a whole number from 1 written in decimal without a sign or a leading "
                "zero, not \"%s\"",
                pin.source, escapeControls(text)));
  pin.id = U256(*value);
  return std::optional<PinnedChain>(std::move(pin));
}

// Without a pin every chain is accepted. `whose` opens the refusal, so the same check can serve
// the node or another source of a chain ID.
Status checkPinnedChain(const std::optional<PinnedChain>& pinned, const U256& actual, std::string_view whose) {
  if (!pinned || pinned->id == actual) return {};
  return fail(formatf("%s is for chain ID %s, but the chain is pinned to chain ID %s (%s): nothing was signed", whose,
                      actual.str(), pinned->id.str(), pinned->source));
}

// Compares the typed nonce with two counts from the node. With 5 mined and 7 as the next nonce, 4
// is refused as used, 8 is refused as a gap, 5 and 6 pass with a note about replacement, and 7
// passes silently.
Status checkGivenNonce(std::ostream& err, eth::RpcClient& client, const eth::Address& sender, std::uint64_t nonce) {
  const std::string who = sender.checksum();
  // Both counts travel in one batch, and their order matters: index 0 is the mined count and index
  // 1 the count with waiting transactions included.
  const eth::BatchCall calls[] = {
      {"eth_getTransactionCount", eth::Json::array({sender.lowerHex(), eth::kLatest})},
      {"eth_getTransactionCount", eth::Json::array({sender.lowerHex(), eth::kPending})},
  };
  auto answers = client.batchCall(eth::Context(), calls);
  auto count = [&](std::size_t i) -> Result<std::uint64_t> {
    // A batch answer shorter than the request becomes an error here instead of a read past its
    // end.
    if (i >= answers.size()) return fail("no answer in batch");
    return andThen(answers[i], [](const eth::Json& v) { return eth::parseQuantity64(v); });
  };
  auto mined = count(0);
  if (!mined) return fail("failed to retrieve account nonce: " + mined.error().message());
  auto next = count(1);
  if (!next) return fail("failed to retrieve account nonce: " + next.error().message());
  // Nonces start at 0, so the mined count is also the lowest nonce not yet used.
  if (nonce < *mined)
    return fail(
        formatf("--nonce %d is already used: %s has %d mined transactions, so this transaction could never be "
                "mined; the node's next nonce for it is %d. Nothing was signed.",
                nonce, who, *mined, *next));
  if (nonce > *next)
    return fail(
        formatf("--nonce %d leaves a gap: the node's next nonce for %s is %d, and this transaction would wait "
                "until the nonces between are used, then go through when nobody expects it. Nothing was "
                "signed.",
                nonce, who, *next));
  // Here the nonce is known to be at least the mined count, so it belongs to a waiting
  // transaction. Replacing that one can be intended, hence a note and no refusal.
  if (nonce < *next) {
    printJoined(
        err,
        formatf("Note: a transaction of %s with nonce %d is already waiting at the node: this one replaces it only if "
                "it pays at least 10%% more in fees.",
                who, nonce));
  }
  return {};
}

Result<U256> maxGasPriceCeiling(CLIRecord& cli) {
  const std::string text = cli.settings.GetString(ConfigKeyMaxGasPrice);
  const std::string from = usedSource(cli.settings, ConfigKeyMaxGasPrice);
  // As with the chain ID, an empty text falls back, here to the default ceiling, unless it came
  // from the flag.
  if (text.empty() && cli.settings.Source(ConfigKeyMaxGasPrice) != SettingSource::Flag) return kDefaultMaxGasPrice;
  auto value = ParseDecimal(text);
  if (!value || *value > maxValue)
    return fail(formatf("%s must be a whole number of WEI, not \"%s\"", from, escapeControls(text)));
  return U256(*value);
}

// ---- Node client and wallet handle ------------------------------------------------------------

Status CLIRecord::BuildClient() {
  // An existing client is kept, so repeated calls do not dial again. After a failed dial the
  // member stays null and a later call tries anew.
  if (client) return {};
  auto dialed = eth::RpcClient::dial(rpcURL);
  if (!dialed) return fail(formatf("Failed to connect to the Orlichain client: %v", dialed.error()));
  client = std::move(*dialed);
  return {};
}

// Builds a new handle and replaces the stored one on each successful call; GetSimpleRegistry is
// the way to reuse it. The node is dialed before the address is examined, so a connection failure
// is reported first.
Result<std::shared_ptr<SimpleRegistry>> CLIRecord::buildSimpleRegistry() {
  if (!client) {
    if (auto st = BuildClient(); !st) return std::unexpected(st.error());
  }
  if (contractAddress.empty()) {
    printHint(err(), kHintNoWallet);
    return fail("no wallet is configured");
  }
  // Tested ahead of the general address check so that a likely typo gets its own hint and the name
  // of the setting it came from.
  if (eth::hasWrongChecksum(contractAddress)) {
    hintChecksum(err(), contractAddress);
    return fail(formatf("the wallet address %s (set by %s) fails its EIP-55 checksum", contractAddress,
                        settings.SourceOf(ConfigKeyContractAddress)));
  }
  if (!eth::isHexAddress(contractAddress)) return fail("contract address is invalid");
  auto at = eth::parseAddress(contractAddress);
  if (!at) return fail("contract address is invalid");
  auto binding = NewTallyvaneWithDailyLimit(*at, client);
  // The binding fails only on a malformed interface text, and ours is checked by the tests; a
  // null handle must still never be dereferenced.
  if (!binding) return std::unexpected(binding.error());
  simpleRegistry = std::make_shared<SimpleRegistry>(**binding);
  return simpleRegistry;
}

// Once a handle is stored, it is returned without reading contractAddress again, so a later change
// of the address takes effect only through buildSimpleRegistry.
Result<std::shared_ptr<SimpleRegistry>> CLIRecord::GetSimpleRegistry() {
  if (simpleRegistry) return simpleRegistry;
  return buildSimpleRegistry();
}

}  // namespace tallyvane

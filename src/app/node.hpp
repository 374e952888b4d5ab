// The node: its chain ID and the ceiling on the gas price taken from it.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "base/bigint.hpp"
#include "base/result.hpp"

namespace tallyvane {

class CLIRecord;
namespace eth {
class RpcClient;
struct Address;
}  // namespace eth

/// The chain ID of `client`'s node: eth_chainId, or the network ID (net_version) when the node has
/// no eth_chainId method. The two differ on some chains, and only the chain ID protects a signed
/// transaction from being replayed elsewhere.
Result<U256> nodeChainID(eth::RpcClient& client, const Result<U256>* asked = nullptr);

/// A chain ID the owner pinned, and where it was set ("--chain-id", "TALLYVANE_CHAIN_ID", "the
/// configuration's chainid").
struct PinnedChain {
  U256 id;
  std::string source;
};

/// The chain ID of `client`'s node (`nodeChainID`), to sign transactions for. On failure prints
/// "NetworkID Error: " with the reason on `out` and returns it. With a `pinned` chain ID, a node of
/// another chain is refused (`checkPinnedChain`). `asked`, when not null, is the node's answer to
/// eth_chainId asked already (with the rest of what a transaction needs).
Result<U256> useNodeNetworkID(std::ostream& out, eth::RpcClient& client,
                              const std::optional<PinnedChain>& pinned = std::nullopt,
                              const Result<U256>* asked = nullptr);

/// The chain ID that every signature must be for, when the owner pinned one: --chain-id, else
/// TALLYVANE_CHAIN_ID, else the configuration's chainid; none when none of them is set (an empty
/// variable or key counts as unset). A value that is not a chain ID (decimal digits without a
/// sign or a leading zero, from 1 to 2^256 - 1) is an error that names where it came from.
Result<std::optional<PinnedChain>> pinnedChainID(const CLIRecord& cli);

/// Refuses `actual`, the chain ID that `whose` ("the node", "the transaction file") is for, when a
/// chain is pinned and it is another one; the message names both chain IDs and nothing is signed.
Status checkPinnedChain(const std::optional<PinnedChain>& pinned, const U256& actual, std::string_view whose);

/// Whether `nonce`, given by the owner for a transaction of `sender`, is one the node can mine
/// next: not below the count of the sender's mined transactions (used) and not above the count
/// with those waiting (a gap, which would hold the transaction back until the nonces between are
/// used, and then let it through when nobody expects it). The refusal names the node's next nonce.
/// A nonce of a waiting transaction is let through with a note on standard error: the node
/// replaces that one only for high enough fees. One batch request of two calls.
Status checkGivenNonce(std::ostream& err, eth::RpcClient& client, const eth::Address& sender, std::uint64_t nonce);

/// The ceiling on a gas price suggested by the node when nobody set one: 1000 gwei.
inline const U256 kDefaultMaxGasPrice{1'000'000'000'000ULL};
/// The highest gas price in WEI that a command takes from the node: the command's --maxGasPrice,
/// else the configuration's maxGasPrice, else kDefaultMaxGasPrice. An invalid value is an error.
Result<U256> maxGasPriceCeiling(CLIRecord& cli);

}  // namespace tallyvane

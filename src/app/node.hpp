// The node: its chain ID and the ceiling on the gas price taken from it.
#pragma once

#include "base/bigint.hpp"
#include "base/result.hpp"

namespace tallyvane {

class CLIRecord;
namespace eth {
class RpcClient;
}  // namespace eth

/// The chain ID of `client`'s node: eth_chainId, or the network ID (net_version) when the node has
/// no eth_chainId method. The two differ on some chains, and only the chain ID protects a signed
/// transaction from being replayed elsewhere.
Result<U256> nodeChainID(eth::RpcClient& client, const Result<U256>* asked = nullptr);

/// Takes the chain ID of `client`'s node (`nodeChainID`) as the one transactions are signed for.
/// On failure prints "NetworkID Error: " with the reason and returns it. `asked`, when not null,
/// is the node's answer to eth_chainId asked already (with the rest of what a transaction needs).
Status useNodeNetworkID(eth::RpcClient& client, const Result<U256>* asked = nullptr);

/// The ceiling on a gas price suggested by the node when nobody set one: 1000 gwei.
inline const U256 kDefaultMaxGasPrice{1'000'000'000'000ULL};
/// The highest gas price in WEI that a command takes from the node: the command's --maxGasPrice,
/// else the configuration's maxGasPrice, else kDefaultMaxGasPrice. An invalid value is an error.
Result<U256> maxGasPriceCeiling(CLIRecord& cli);

}  // namespace tallyvane

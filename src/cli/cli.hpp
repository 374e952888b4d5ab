// Everything a command file needs: the `CLI` record, the command tree, the configuration store
// and the application's vocabulary.
#pragma once

#include "cli/cmd.hpp"
#include "cli/config.hpp"
#include "cli/utils.hpp"
#include "eth/keystore.hpp"
#include "tallyvane/tallyvane.hpp"

namespace tallyvane {

/// The chain ID of `client`'s node: eth_chainId, or the network ID (net_version) when the node has
/// no eth_chainId method. The two differ on some chains, and only the chain ID protects a signed
/// transaction from being replayed elsewhere.
Result<U256> nodeChainID(eth::RpcClient& client);

/// Takes the chain ID of `client`'s node (`nodeChainID`) as the one transactions are signed for.
/// On failure prints "NetworkID Error: " with the reason and returns it.
Status useNodeNetworkID(eth::RpcClient& client);

/// Names on standard error, one line each, the files of the key store that hold no usable key or
/// repeat an address, with the reason.
void reportKeyFileProblems(const std::vector<eth::KeyFileProblem>& problems);

/// The ceiling on a gas price suggested by the node when nobody set one: 1000 gwei.
inline const U256 kDefaultMaxGasPrice{1'000'000'000'000ULL};
/// The highest gas price in WEI that a command takes from the node: the command's --maxGasPrice,
/// else the configuration's maxGasPrice, else kDefaultMaxGasPrice. An invalid value is an error.
Result<U256> maxGasPriceCeiling(CLI& cli);

}  // namespace tallyvane

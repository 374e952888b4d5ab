// Everything a command file needs: the `CLI` record, the command tree, the configuration store
// and the application's vocabulary.
#pragma once

#include "cli/cmd.hpp"
#include "cli/config.hpp"
#include "cli/utils.hpp"
#include "tallyvane/tallyvane.hpp"

namespace tallyvane {

/// Takes the network ID `client`'s node reports as the one transactions are signed for. On
/// failure prints "NetworkID Error: " with the reason and returns it.
Status useNodeNetworkID(eth::RpcClient& client);

}  // namespace tallyvane

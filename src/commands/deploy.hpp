// The deployment of a new wallet.
#pragma once

#include <string_view>
#include <vector>

#include "base/bigint.hpp"
#include "eth/address.hpp"

namespace tallyvane {

class CLIRecord;

/// Deploys a new wallet from `from` with the owners, the required number and the daily limit in
/// WEI, prints its address and creation hash, and waits (180 s at most, sending included) until
/// it is mined and has code. Only then does the new address become the record's and the
/// configuration store's wallet; returns whether it did.
bool Deploy(CLIRecord& cli, std::string_view from, const std::vector<eth::Address>& owners, const BigInt& required,
            const BigInt& dailyLimit);

}  // namespace tallyvane

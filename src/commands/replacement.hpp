// Replacing a transaction that waits at the node: the same nonce again with higher fees, either
// the same transaction (speedup) or a zero-value transfer of the sender to itself (cancel).
#pragma once

#include <string_view>

#include "base/bigint.hpp"

namespace tallyvane {

class CLIRecord;

/// What a replacement sends instead of the waiting transaction.
enum class Replacement { speedup, cancel };

/// The least fee that replaces a waiting transaction's `old` one: 10% more, rounded up, and at
/// least 1 WEI more (nodes take a replacement only when each fee is raised by 10% or more).
[[nodiscard]] U256 replacementFee(const U256& old);

/// Replaces the waiting transaction `hashText` of an account in the key store: refused (said in
/// one sentence, command failed) when the node does not know it, when it is mined or its nonce is
/// used, when a fee flag is below what a replacement needs; otherwise sends the replacement and
/// prints its hash without waiting.
void replaceTransaction(CLIRecord& cli, std::string_view hashText, Replacement what);

}  // namespace tallyvane

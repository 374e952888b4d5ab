// Replacing a transaction that waits at the node: the same nonce again with higher fees, either
// the same transaction (speedup) or a zero-value transfer of the sender to itself (cancel).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "app/failure.hpp"
#include "base/bigint.hpp"

namespace tallyvane {

class CLIRecord;
class Command;

/// What a replacement sends instead of the waiting transaction.
enum class Replacement { speedup, cancel };

/// The least fee that replaces a waiting transaction's `old` one: 10% more, rounded up, and at
/// least 1 WEI more (nodes take a replacement only when each fee is raised by 10% or more).
[[nodiscard]] U256 replacementFee(const U256& old);

/// Replaces the waiting transaction `hashText` of an account in the key store: refused (the
/// failure says why in one sentence) when the node does not know it, when it is mined or its nonce
/// is used, when a fee flag is below what a replacement needs; otherwise sends the replacement,
/// prints its hash and waits for its receipt unless --no-wait is given.
[[nodiscard]] Done replaceTransaction(CLIRecord& cli, std::string_view hashText, Replacement what);

/// The command `use` (one argument, the waiting transaction's hash) that replaces it by `what`:
/// the JSON, passphrase-file, wait and fee flags (no --nonce: the nonce is the waiting
/// transaction's), one value per flag.
[[nodiscard]] std::unique_ptr<Command> replacementCommand(CLIRecord& cli, const std::string& use,
                                                          const std::string& summary, const std::string& details,
                                                          Replacement what);

}  // namespace tallyvane

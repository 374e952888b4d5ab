// Waiting for a sent transaction's receipt and reading the new wallet transaction ID from it (the
// wallet's events themselves: receipt_events).
#pragma once

#include <iosfwd>
#include <optional>
#include <string_view>

#include "base/bigint.hpp"
#include "base/result.hpp"
#include "bind/wait_limits.hpp"
#include "eth/address.hpp"
#include "eth/keccak.hpp"
#include "eth/rpc/client.hpp"

namespace tallyvane {

namespace eth {
class Context;
struct Tx;
using LegacyTx = Tx;
}  // namespace eth

/// Waits for the receipt of `hash` as the facility's `WaitMined` does (at once, then once a
/// second), over `client`: ends with the receipt, with the context's error, or with an error that
/// names the hash when the node gives a receipt of another transaction, has been unreachable for
/// `limits.unreachable` (a minute), or no longer knows the transaction. Makes at least one query
/// even when the context has already ended.
[[nodiscard]] Result<eth::Receipt> waitMined(const eth::Context& ctx, eth::RpcClient& client, const eth::Hash32& hash,
                                             const bind::WaitLimits& limits = {});
/// The same for a signed transaction, which also ends when another transaction of its sender with
/// its nonce was mined (it was replaced).
[[nodiscard]] Result<eth::Receipt> waitMined(const eth::Context& ctx, eth::RpcClient& client, const eth::LegacyTx& tx,
                                             const bind::WaitLimits& limits = {});

/// The ID of the wallet transaction that the receipt's first log announces: the log must come
/// from `wallet` and be its Submission event (at least two topics, topic 0 the Submission topic,
/// topic 1 the ID). None otherwise.
[[nodiscard]] std::optional<BigInt> submittedID(const eth::Receipt& receipt, const eth::Address& wallet);

/// When `submittedID` finds an ID, prints on `out` "TransferID: " joined with it in decimal and returns
/// true; otherwise (no receipt, no logs, another first log, a log of another address) prints
/// nothing and returns false.
bool showSubmitID(std::ostream& out, const eth::Receipt* txp, const eth::Address& wallet);

}  // namespace tallyvane

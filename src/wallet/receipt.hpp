// Waiting for a sent transaction's receipt and reading the new wallet transaction ID from it (the
// wallet's other events: receipt_events).
#pragma once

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

/// Topic 0 of the wallet's Submission event in hexadecimal: Keccak-256 of "Submission(uint256)".
inline constexpr std::string_view SubmissionTopic =
    "0xc0ba8fe4b176c1714197d43b9cc6bcf797a4a7461c5fe8d0ef6e184ae7601e51";

/// The wallet's events about one wallet transaction; each has the ID as topic 1.
enum class WalletEvent { Submission, Execution, ExecutionFailure };
/// Topic 0 of a wallet event: Keccak-256 of its signature ("Submission(uint256)",
/// "Execution(uint256)", "ExecutionFailure(uint256)").
[[nodiscard]] const eth::Hash32& walletEventTopic(WalletEvent event);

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

/// When `submittedID` finds an ID, prints "TransferID: " joined with it in decimal and returns
/// true; otherwise (no receipt, no logs, another first log, a log of another address) prints
/// nothing and returns false.
bool showSubmitID(const eth::Receipt* txp, const eth::Address& wallet);

}  // namespace tallyvane

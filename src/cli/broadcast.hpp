// Waiting for a sent transaction's receipt and reading the new wallet transaction ID from it.
#pragma once

#include "eth/common.hpp"
#include "eth/context.hpp"
#include "eth/keccak.hpp"
#include "eth/rpc.hpp"

namespace tallyvane {

/// Topic 0 of the wallet's Submission event: Keccak-256 of "Submission(uint256)".
inline constexpr std::string_view SubmissionTopic = "0xc0ba8fe4b176c1714197d43b9cc6bcf797a4a7461c5fe8d0ef6e184ae7601e51";

/// Polls the node for the receipt of `hash` (eth_getTransactionReceipt): at once, then once a
/// second (a query slower than a second is followed at once by the next). Missing receipts and
/// failed queries are passed over; ends only with the receipt or with the context's error, and
/// makes at least one query even when the context has already ended.
[[nodiscard]] Result<eth::Receipt> waitMined(const eth::Context& ctx, eth::RpcClient& client, const eth::Hash32& hash);

/// When the receipt's first log is the wallet's Submission event (at least two topics, topic 0
/// the Submission topic), prints "TransferID: " joined with topic 1 in decimal and returns true;
/// otherwise (no receipt, no logs, another first log) prints nothing and returns false.
bool showSubmitID(const eth::Receipt* txp);

}  // namespace tallyvane

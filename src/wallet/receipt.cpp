/*
 * Waits for a sent transaction to be mined and takes the new wallet transaction's ID out of its
 * receipt. Both waitMined overloads lend the caller's client to the bind library's wait through
 * one template. The ID comes from the receipt's first log alone, and printing it builds on that
 * reading.
 */
#include "wallet/receipt.hpp"

#include <cstdint>
#include <memory>

#include "bind/bind.hpp"
#include "eth/transaction.hpp"
#include "term/print.hpp"
#include "wallet/receipt_events.hpp"

namespace tallyvane {

namespace {

/// The facility's wait over a client the caller keeps.
template <class Sent>
Result<eth::Receipt> waitOver(const eth::Context& ctx, eth::RpcClient& client, const Sent& sent,
                              const bind::WaitLimits& limits) {
  // The empty owner makes a shared_ptr that points at client without ever deleting it, so client
  // has to outlive the wait.
  bind::RpcBackend backend(std::shared_ptr<eth::RpcClient>(std::shared_ptr<eth::RpcClient>(), &client));
  return bind::WaitMined(ctx, backend, sent, limits);
}

}  // namespace

Result<eth::Receipt> waitMined(const eth::Context& ctx, eth::RpcClient& client, const eth::Hash32& hash,
                               const bind::WaitLimits& limits) {
  return waitOver(ctx, client, hash, limits);
}

Result<eth::Receipt> waitMined(const eth::Context& ctx, eth::RpcClient& client, const eth::LegacyTx& tx,
                               const bind::WaitLimits& limits) {
  return waitOver(ctx, client, tx, limits);
}

std::optional<BigInt> submittedID(const eth::Receipt& receipt, const eth::Address& wallet) {
  if (receipt.logs.empty()) return std::nullopt;
  const eth::Log& first = receipt.logs.front();
  // Only the wallet itself speaks for the wallet: the same event from another contract is not its.
  if (first.address != wallet) return std::nullopt;
  // The size test comes first because topics 0 and 1 are read after it.
  if (first.topics.size() < 2 || first.topics[0] != walletEventTopic(WalletLogEvent::Kind::Submission))
    return std::nullopt;
  BigInt id = 0;
  // Big-endian: final bytes 01 02 give 1, then 1 * 256 + 2 = 258.
  for (std::uint8_t b : first.topics[1]) id = (id << 8) | b;
  return id;
}

bool showSubmitID(std::ostream& out, const eth::Receipt* txp, const eth::Address& wallet) {
  if (txp == nullptr) return false;
  auto id = submittedID(*txp, wallet);
  if (!id) return false;
  printJoined(out, "TransferID: ", *id);
  return true;
}

}  // namespace tallyvane

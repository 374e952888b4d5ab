#include "wallet/receipt.hpp"

#include <cstdint>
#include <memory>

#include "bind/bind.hpp"
#include "eth/transaction.hpp"
#include "term/print.hpp"

namespace tallyvane {

namespace {

/// The facility's wait over a client the caller keeps.
template <class Sent>
Result<eth::Receipt> waitOver(const eth::Context& ctx, eth::RpcClient& client, const Sent& sent,
                              const bind::WaitLimits& limits) {
  bind::RpcBackend backend(std::shared_ptr<eth::RpcClient>(std::shared_ptr<eth::RpcClient>(), &client));
  return bind::WaitMined(ctx, backend, sent, limits);
}

}  // namespace

const eth::Hash32& walletEventTopic(WalletEvent event) {
  static const eth::Hash32 submission = eth::keccak256(std::string_view("Submission(uint256)"));
  static const eth::Hash32 execution = eth::keccak256(std::string_view("Execution(uint256)"));
  static const eth::Hash32 failure = eth::keccak256(std::string_view("ExecutionFailure(uint256)"));
  switch (event) {
    case WalletEvent::Submission: return submission;
    case WalletEvent::Execution: return execution;
    case WalletEvent::ExecutionFailure: break;
  }
  return failure;
}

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
  if (first.topics.size() < 2 || first.topics[0] != walletEventTopic(WalletEvent::Submission)) return std::nullopt;
  BigInt id = 0;
  for (std::uint8_t b : first.topics[1]) id = (id << 8) | b;
  return id;
}

bool showSubmitID(const eth::Receipt* txp, const eth::Address& wallet) {
  if (txp == nullptr) return false;
  auto id = submittedID(*txp, wallet);
  if (!id) return false;
  printJoined("TransferID: ", *id);
  return true;
}

}  // namespace tallyvane

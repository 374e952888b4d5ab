#include "wallet/receipt.hpp"

#include <chrono>
#include <iostream>

#include "bind/bind.hpp"
#include "eth/hex.hpp"
#include "term/print.hpp"

namespace tallyvane {

namespace {

const eth::Hash32& submissionTopic() {
  static const eth::Hash32 topic = [] {
    eth::Hash32 h{};
    auto bytes = eth::fromHex(SubmissionTopic);
    if (bytes && bytes->size() == h.size()) std::copy(bytes->begin(), bytes->end(), h.begin());
    return h;
  }();
  return topic;
}

}  // namespace

Result<eth::Receipt> waitMined(const eth::Context& ctx, eth::RpcClient& client, const eth::Hash32& hash) {
  // The facility's wait, over a client the caller keeps.
  bind::RpcBackend backend(std::shared_ptr<eth::RpcClient>(std::shared_ptr<eth::RpcClient>(), &client));
  return bind::WaitMined(ctx, backend, hash);
}

Result<eth::Receipt> waitMined(const eth::Context& ctx, eth::RpcClient& client, const eth::LegacyTx& tx) {
  bind::RpcBackend backend(std::shared_ptr<eth::RpcClient>(std::shared_ptr<eth::RpcClient>(), &client));
  return bind::WaitMined(ctx, backend, tx);
}

std::optional<BigInt> submittedID(const eth::Receipt& receipt, const eth::Address& wallet) {
  if (receipt.logs.empty()) return std::nullopt;
  const eth::Log& first = receipt.logs.front();
  // Only the wallet itself speaks for the wallet: the same event from another contract is not its.
  if (first.address != wallet) return std::nullopt;
  if (first.topics.size() < 2 || first.topics[0] != submissionTopic()) return std::nullopt;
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

// ---- The broadcast command ------------------------------------------------------------------------

}  // namespace tallyvane

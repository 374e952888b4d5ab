// Waiting for a transaction to be mined and for a contract to be deployed.
#include <chrono>

#include "bind/bind.hpp"
#include "term/progress.hpp"

namespace tallyvane::bind {

namespace {

std::unexpected<Error> contextError(const eth::Context& ctx) {
  auto st = ctx.err();
  return std::unexpected(st ? eth::errContextCanceled : st.error());
}

}  // namespace

Result<eth::Receipt> WaitMined(const eth::Context& ctx, DeployBackend& backend, const eth::Hash32& txHash) {
  using Clock = eth::Context::Clock;
  constexpr auto period = std::chrono::seconds(1);
  // A ticker of one second: queries at the ticks; a query that overruns its tick is followed at
  // once by the next one, then the ticks go on in step.
  auto nextTick = Clock::now() + period;
  // A person at a terminal sees that the wait goes on; pipes and files see nothing.
  term::Progress progress("Waiting for the receipt");
  while (true) {
    auto receipt = backend.transactionReceipt(ctx, txHash);
    if (receipt && receipt->has_value()) return std::move(**receipt);
    // A failed query and a receipt not there yet are both only reasons to ask again.
    const auto now = Clock::now();
    if (now < nextTick) {
      if (ctx.sleepFor(nextTick - now)) return contextError(ctx);
    } else if (ctx.done()) {
      return contextError(ctx);
    }
    const auto after = Clock::now();
    while (nextTick <= after) nextTick += period;
  }
}

Result<eth::Receipt> WaitMined(const eth::Context& ctx, DeployBackend& backend, const eth::LegacyTx& tx) {
  return WaitMined(ctx, backend, tx.hash());
}

Result<eth::Address> WaitDeployed(const eth::Context& ctx, DeployBackend& backend, const eth::LegacyTx& tx) {
  if (tx.to) return fail(errNotContractCreation);
  auto receipt = WaitMined(ctx, backend, tx);
  if (!receipt) return std::unexpected(receipt.error());
  if (!receipt->contractAddress || receipt->contractAddress->isZero()) return fail(errZeroAddress);
  const eth::Address address = *receipt->contractAddress;
  // A creation whose constructor failed is mined too: only code at the address shows success.
  auto code = backend.codeAt(ctx, address, eth::kLatest);
  if (!code) return std::unexpected(code.error());
  if (code->empty()) return fail(errNoCodeAfterDeploy);
  return address;
}

}  // namespace tallyvane::bind

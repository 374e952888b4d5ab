// Waiting for a transaction to be mined and for a contract to be deployed.
#include <algorithm>
#include <chrono>
#include <string>

#include "base/slow_work.hpp"
#include "base/text.hpp"
#include "bind/bind.hpp"
#include "eth/hex.hpp"

namespace tallyvane::bind {

namespace {

std::unexpected<Error> contextError(const eth::Context& ctx) {
  auto st = ctx.err();
  return std::unexpected(st ? eth::errContextCanceled : st.error());
}

/// What a wait knows of the transaction it waits for.
struct Awaited {
  eth::Hash32 hash;
  std::optional<eth::Address> from;
  std::optional<std::uint64_t> nonce;
  /// A creation's new address: its code is asked with the receipt, into `code`.
  std::optional<eth::Address> created;
  std::optional<Result<Bytes>>* code = nullptr;
};

/// A receipt is taken only for the transaction that was asked about.
Result<eth::Receipt> ownReceipt(eth::Receipt receipt, const eth::Hash32& hash) {
  if (receipt.txHash != hash)
    return fail("the node answered with the receipt of transaction " + eth::toHex0x(receipt.txHash) +
                " when asked for " + eth::toHex0x(hash) + "; that receipt is not taken");
  return receipt;
}

/// The pause after the `k`-th question (from 0) that found no receipt: 50 ms, doubling up to 1 s.
/// A node that mines at once has the receipt at the first question, sent right after the
/// transaction; one that mines soon after is asked again soon.
std::chrono::milliseconds backOff(unsigned k) {
  constexpr std::chrono::milliseconds first{50};
  constexpr std::chrono::milliseconds most{1000};
  return k >= 5 ? most : std::min(most, first * (1U << k));
}

/// The receipt of `tx`, and for a creation the code at its new address with it.
Result<std::optional<eth::Receipt>> askReceipt(const eth::Context& ctx, DeployBackend& backend, const Awaited& tx) {
  if (!tx.created || tx.code == nullptr) return backend.transactionReceipt(ctx, tx.hash);
  auto both = backend.receiptWithCode(ctx, tx.hash, *tx.created);
  if (!both) return std::unexpected(both.error());
  *tx.code = std::move(both->code);
  return std::move(both->receipt);
}

/// With a new-block subscription, the longest pause without news before the receipt is asked
/// anyway (a block announcement may be lost).
constexpr std::chrono::seconds kHeadsFallback{4};

Result<eth::Receipt> waitFor(const eth::Context& ctx, DeployBackend& backend, Awaited tx, const WaitLimits& limits) {
  using Clock = eth::Context::Clock;
  const std::string hash = eth::toHex0x(tx.hash);
  std::optional<Clock::time_point> failingSince;  // first of the receipt queries failing in a row
  // First of the answers "no such transaction" in a row, while the last answer was one (a flag and
  // a time point rather than an optional, which g++ 12 wrongly takes for maybe uninitialized here).
  bool unknown = false;
  Clock::time_point unknownSince{};
  // On a node that announces new blocks, a new block is when to ask again; asked for once, after
  // the first question found nothing.
  std::shared_ptr<eth::Subscription> heads;
  bool headsAsked = false;
  unsigned misses = 0;
  // A person at a terminal sees that the wait goes on; pipes and files see nothing.
  SlowWork progress("Waiting for the receipt");
  while (true) {
    const auto asked = Clock::now();
    auto receipt = askReceipt(ctx, backend, tx);
    // The node answered, but not with a receipt: asking again would only take the same answer for
    // "not mined yet".
    if (!receipt && eth::isUndecodableReceipt(receipt.error()))
      return fail(receipt.error().message() + "; whether it was mined is not known: look it up later by its hash");
    if (!receipt) {
      if (!failingSince) failingSince = asked;
      if (Clock::now() - *failingSince >= limits.unreachable && !ctx.done())
        return fail("no answer from the node for " + spacedDuration(limits.unreachable) +
                    " while waiting for the receipt of transaction " + hash + " (" + receipt.error().message() +
                    "); it may still be mined: look it up later by its hash");
    } else if (receipt->has_value()) {
      return ownReceipt(std::move(**receipt), tx.hash);
    } else {
      failingSince.reset();
      // Not mined: is it still waiting at the node? A lookup that fails tells nothing.
      auto lookup = backend.transactionByHash(ctx, tx.hash);
      if (lookup && lookup->known) {
        unknown = false;
        if (!tx.from && lookup->from && lookup->nonce) {
          tx.from = lookup->from;
          tx.nonce = lookup->nonce;
        }
      } else if (lookup) {
        if (!unknown) {
          unknown = true;
          unknownSince = asked;
        }
        if (tx.from && tx.nonce) {
          auto mined = backend.nonceAt(ctx, *tx.from);
          if (mined && *mined > *tx.nonce) {
            // Mined after all, between the two questions?
            auto again = backend.transactionReceipt(ctx, tx.hash);
            if (again && again->has_value()) return ownReceipt(std::move(**again), tx.hash);
            return fail("transaction " + hash + " was replaced: another transaction from " + tx.from->checksum() +
                        " with the same nonce " + std::to_string(*tx.nonce) + " was mined instead");
          }
        }
        if (Clock::now() - unknownSince >= limits.unknown)
          return fail("transaction " + hash + " is not known to the node (for " + spacedDuration(limits.unknown) +
                      "): it was dropped and will not be mined; send it again if it is still wanted");
      }
      if (!headsAsked && !ctx.done()) {
        headsAsked = true;
        // A block may have come while subscribing: the receipt is asked again at once.
        if (auto sub = backend.subscribeNewHeads(ctx)) {
          heads = std::move(*sub);
          continue;
        }
      }
    }
    if (heads) {
      // Until the next block, or the fallback pause; several blocks announced at once count once.
      auto head = heads->next(ctx.withTimeout(kHeadsFallback));
      if (head) {
        const eth::Context drained = eth::Context().withCancel();
        drained.cancel();
        while (heads->next(drained)) {
        }
      } else if (ctx.done()) {
        return contextError(ctx);
      } else if (!(head.error() == eth::errDeadlineExceeded)) {
        heads.reset();  // the subscription ended: back to asking on a back-off
      }
      continue;
    }
    const auto next = asked + backOff(misses++);
    const auto now = Clock::now();
    if (now < next) {
      if (ctx.sleepFor(next - now)) return contextError(ctx);
    } else if (ctx.done()) {
      return contextError(ctx);
    }
  }
}

}  // namespace

Result<eth::Receipt> WaitMined(const eth::Context& ctx, DeployBackend& backend, const eth::Hash32& txHash,
                               const WaitLimits& limits) {
  return waitFor(ctx, backend, Awaited{txHash, std::nullopt, std::nullopt, std::nullopt, nullptr}, limits);
}

Result<eth::Receipt> WaitMined(const eth::Context& ctx, DeployBackend& backend, const eth::LegacyTx& tx,
                               const WaitLimits& limits) {
  Awaited awaited{tx.hash(), std::nullopt, std::nullopt, std::nullopt, nullptr};
  if (tx.isSigned()) {
    if (auto from = eth::recoverSender(tx)) {
      awaited.from = *from;
      awaited.nonce = tx.nonce;
    }
  }
  return waitFor(ctx, backend, awaited, limits);
}

Result<eth::Address> WaitDeployed(const eth::Context& ctx, DeployBackend& backend, const eth::LegacyTx& tx,
                                  const WaitLimits& limits) {
  if (tx.to) return fail(errNotContractCreation);
  Awaited awaited{tx.hash(), std::nullopt, std::nullopt, std::nullopt, nullptr};
  // The code at the new address is asked with the receipt: code there once the creation is
  // mined can only be the creation's, as no other transaction can take its sender's nonce.
  std::optional<Result<Bytes>> codeWithReceipt;
  if (tx.isSigned()) {
    if (auto from = eth::recoverSender(tx)) {
      awaited.from = *from;
      awaited.nonce = tx.nonce;
      awaited.created = eth::contractAddress(*from, tx.nonce);
      awaited.code = &codeWithReceipt;
    }
  }
  auto receipt = waitFor(ctx, backend, awaited, limits);
  if (!receipt) return std::unexpected(receipt.error());
  if (!receipt->contractAddress || receipt->contractAddress->isZero()) return fail(errZeroAddress);
  const eth::Address address = *receipt->contractAddress;
  if (address == awaited.created && codeWithReceipt && *codeWithReceipt && !(*codeWithReceipt)->empty()) return address;
  // A creation whose constructor failed is mined too: only code at the address shows success.
  auto code = backend.codeAt(ctx, address, eth::kLatest);
  if (!code) return std::unexpected(code.error());
  if (code->empty()) return fail(errNoCodeAfterDeploy);
  return address;
}

}  // namespace tallyvane::bind

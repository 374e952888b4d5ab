// Receipts of sent transactions: the wait for one and the wallet transaction ID it carries.
#include "cli/broadcast.hpp"

#include <chrono>

#include "cli/utils.hpp"
#include "eth/hex.hpp"
#include "term/progress.hpp"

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
  using Clock = std::chrono::steady_clock;
  constexpr auto period = std::chrono::seconds(1);
  auto ended = [&ctx]() -> Error {
    auto err = ctx.err();
    return err ? eth::errContextCanceled : err.error();
  };
  auto nextTick = Clock::now() + period;  // the ticker's grid
  // A person at a terminal sees that the wait goes on; pipes and files see nothing.
  term::Progress progress("Waiting for the receipt");
  for (;;) {
    auto receipt = client.transactionReceipt(ctx, hash);
    if (receipt && receipt->has_value()) return std::move(**receipt);
    // Not mined yet, or the query failed: ask again at the next tick. A tick that passed while
    // the query ran is taken at once (the ticker holds one), later ones are dropped.
    const auto now = Clock::now();
    if (now < nextTick) {
      if (ctx.sleepFor(nextTick - now)) return std::unexpected(ended());
    } else if (ctx.done()) {
      return std::unexpected(ended());
    }
    const auto taken = Clock::now();
    do nextTick += period;
    while (nextTick <= taken);
  }
}

bool showSubmitID(const eth::Receipt* txp) {
  if (txp == nullptr || txp->logs.empty()) return false;
  const eth::Log& first = txp->logs.front();
  if (first.topics.size() < 2 || first.topics[0] != submissionTopic()) return false;
  BigInt id = 0;
  for (std::uint8_t b : first.topics[1]) id = (id << 8) | b;
  printJoined("TransferID: ", id);
  return true;
}

}  // namespace tallyvane

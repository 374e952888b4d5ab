// Receipts of sent transactions: the wait for one and the wallet transaction ID it carries.
#include "cli/broadcast.hpp"

#include <chrono>

#include "cli/build_utils.hpp"
#include "cli/cli.hpp"
#include "cli/utils.hpp"
#include "eth/hex.hpp"
#include "eth/transaction.hpp"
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

// ---- The broadcast command ------------------------------------------------------------------------

namespace {

/// Hex text as the broadcast reads it: an optional 0x, an odd count padded with a leading 0; text
/// that is not hexadecimal gives no bytes.
Bytes lenientHex(std::string_view line) {
  std::string digits(eth::strip0x(line));
  if (digits.size() % 2 != 0) digits.insert(digits.begin(), '0');
  auto bytes = eth::fromHex(digits);
  return bytes ? std::move(*bytes) : Bytes{};
}

}  // namespace

std::unique_ptr<Command> CLI::buildBroadcastCmd() {
  auto cmd = std::make_unique<Command>();
  cmd->Use = "broadcast <signTxFilePath>";
  cmd->Short = "Broadcast sign transacion hex in the signTxFilePath to blockchain";
  cmd->MinArgs = 1;
  cmd->DisableFlagsInUseLine = true;
  cmd->Run = [this](Command&, const Args& args) {
    auto line = readLineFromFile(args[0]);
    if (!line) {
      printJoined(line.error());
      failCommand();
      return;
    }
    printJoined(*line);
    auto tx = eth::decodeSignedTx(lenientHex(*line));
    if (!tx) {
      printJoined("DecodeBytes signTxHex error: ", tx.error());
      failCommand();
      return;
    }
    auto conn = eth::RpcClient::dial(rpcURL);
    if (!conn) {
      printJoined("DialContext: ", conn.error());
      failCommand();
      return;
    }
    // The line goes to the node exactly as the file holds it.
    if (auto sent = (*conn)->call(eth::Context(), "eth_sendRawTransaction", nlohmann::json::array({*line})); !sent) {
      printJoined("CallContext Error: ", sent.error());
      failCommand();
      return;
    }
    printJoined("Waiting for transaction receipt...");
    const eth::Hash32 hash = tx->hash();
    auto receipt = waitMined(eth::Context(), **conn, hash);
    if (!receipt) {
      std::cout << formatf("Error: wait tx mined error(%v)\n", receipt.error()) << std::flush;
      failCommand();
      return;
    }
    showTransactionReceipt(rpcURL, eth::toHex0x(hash));
    (void)showSubmitID(&*receipt);
    // A transaction that was mined but failed is not a done job for a script.
    if (receipt->status == 0) failCommand();
  };
  return cmd;
}

}  // namespace tallyvane

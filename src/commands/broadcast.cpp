// The broadcast command: a signed transaction sent to the node, its receipt awaited.
#include <iostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/command_support.hpp"
#include "app/fees.hpp"
#include "app/json_output.hpp"
#include "app/node.hpp"
#include "app/receipt_display.hpp"
#include "app/record.hpp"
#include "app/transaction_file.hpp"
#include "app/waiting.hpp"
#include "base/bytes.hpp"
#include "base/result_chain.hpp"
#include "base/text.hpp"
#include "commands/commands.hpp"
#include "eth/hex.hpp"
#include "eth/rpc/client.hpp"
#include "eth/transaction.hpp"
#include "term/print.hpp"
#include "wallet/receipt.hpp"

namespace tallyvane {

namespace {

/// Hex text as the broadcast reads it: an optional 0x, an odd count padded with a leading 0; text
/// that is not hexadecimal gives no bytes.
Bytes lenientHex(std::string_view line) {
  std::string digits(eth::strip0x(line));
  if (digits.size() % 2 != 0) digits.insert(digits.begin(), '0');
  auto bytes = eth::fromHex(digits);
  return bytes ? std::move(*bytes) : Bytes{};
}

/// Whether `tx` may go to the node behind `client`: signed for the chain the node serves, or
/// signed without a chain ID (valid on every chain; said on standard error). The failure that
/// says why not. `asked`, when not null, is the node's answer to eth_chainId asked already.
Done signedForNodeChain(CLIRecord& cli, eth::RpcClient& client, const eth::LegacyTx& tx,
                        const Result<U256>* asked = nullptr) {
  auto signedFor = tx.signedChainId();
  if (!signedFor) return failWith("DecodeBytes signTxHex error: ", signedFor.error());
  if (!*signedFor) {
    cli.out() << std::flush;
    printJoined(cli.err(),
                "Note: this transaction is signed without a chain ID (before EIP-155): it is valid on every chain.");
    return {};
  }
  auto served = nodeChainID(client, asked);
  if (!served) return failWith("ChainID Error: ", served.error());
  if (**signedFor != *served) {
    return failWith(
        formatf("Error: the transaction is signed for chain ID %s, but the node serves chain ID %s; nothing "
                "was sent.",
                (**signedFor).str(), served->str()));
  }
  return {};
}

/// What the node knows of a signed transaction before anything is sent, asked in one batch.
struct NodeView {
  std::optional<eth::Receipt> receipt;  ///< the transaction itself is mined
  bool waiting = false;                 ///< the node holds it, not mined yet
  std::uint64_t mined = 0;              ///< the sender's mined transactions
  std::uint64_t known = 0;              ///< the same with those waiting at the node
};

/// Asks the node, in one batch, the chain it serves, whether `tx` (of `sender`) is mined or
/// waiting, and the sender's counts. A transaction signed for another chain is not sent: it would
/// fail here and stay replayable there. The failure when the chain does not match or an answer is
/// missing or cannot be taken.
Failable<NodeView> askNode(CLIRecord& cli, eth::RpcClient& client, const eth::LegacyTx& tx,
                           const eth::Address& sender) {
  const std::string hash = eth::toHex0x(tx.hash());
  const std::vector<eth::BatchCall> calls{
      {"eth_getTransactionReceipt", eth::Json::array({hash})},
      {"eth_getTransactionByHash", eth::Json::array({hash})},
      {"eth_getTransactionCount", eth::Json::array({sender.lowerHex(), eth::kLatest})},
      {"eth_getTransactionCount", eth::Json::array({sender.lowerHex(), eth::kPending})},
      {"eth_chainId", eth::Json::array()},
  };
  auto answers = client.batchCall(eth::Context(), calls);
  const Result<U256> chainId = andThen(answers[4], [](const eth::Json& v) { return eth::parseQuantity(v); });
  if (auto chain = signedForNodeChain(cli, client, tx, &chainId); !chain) return passOn(std::move(chain));
  NodeView view;
  if (!answers[0] || !answers[1]) {
    return failWith("Error: transaction query failed:",
                    escapeControls((!answers[0] ? answers[0] : answers[1]).error().message()));
  }
  if (!answers[0]->is_null()) {
    auto receipt = eth::parseReceipt(*answers[0]);
    if (!receipt) {
      return failWith(formatf("Error: the node's receipt of %s cannot be read (%s); nothing was sent.", hash,
                              escapeControls(receipt.error().message())));
    }
    if (receipt->txHash != tx.hash()) {
      return failWith(
          formatf("Error: the node answered with the receipt of transaction %s; it is not taken, and "
                  "nothing was sent.",
                  eth::toHex0x(receipt->txHash)));
    }
    view.receipt = std::move(*receipt);
    return view;
  }
  view.waiting = !answers[1]->is_null();
  auto mined = andThen(answers[2], [](const eth::Json& v) { return eth::parseQuantity64(v); });
  auto known = andThen(answers[3], [](const eth::Json& v) { return eth::parseQuantity64(v); });
  if (!mined || !known) return failWith("Nonce Error: ", mined ? known.error() : mined.error());
  view.mined = *mined;
  view.known = *known;
  return view;
}

/// Whether `tx`'s nonce is one the node can still mine for its sender: not below the count of the
/// sender's mined transactions (used, by another transaction: this one is not mined) and not above
/// the count with those waiting (a gap, which would hold the transaction back until the nonces
/// between are used, and then let it through when nobody expects it any more). The failure that
/// says why not; nothing is sent then. A nonce of a waiting transaction is let through: the node
/// replaces it when the fees are high enough.
Done nonceFitsNode(CLIRecord& cli, const NodeView& view, const eth::LegacyTx& tx, const eth::Address& sender) {
  const std::string who = sender.checksum();
  if (tx.nonce < view.mined) {
    return failWith(
        formatf("Error: nonce %d is already used: %s has %d mined transactions, so this one can never be mined; build "
                "and sign it again with nonce %d. Nothing was sent.",
                tx.nonce, who, view.mined, view.known));
  }
  if (tx.nonce > view.known) {
    return failWith(
        formatf("Error: nonce %d leaves a gap: the node expects nonce %d next from %s, and this transaction would "
                "wait until the nonces between are used, then go through when nobody expects it; build and sign it "
                "again with nonce %d. Nothing was sent.",
                tx.nonce, view.known, who, view.known));
  }
  if (tx.nonce < view.known) {
    cli.out() << std::flush;
    printJoined(
        cli.err(),
        formatf("Note: a transaction of %s with nonce %d is already waiting at the node: this one replaces it only if "
                "it pays at least 10%% more in fees.",
                who, tx.nonce));
  }
  return {};
}

/// A transaction mined before this run: says so with the receipt's summary (status, block, the
/// new wallet transaction's ID). Sending it again could only fail; building and signing it again
/// would pay twice. The failure of one that failed.
Done reportAlreadyMined(CLIRecord& cli, const eth::LegacyTx& tx, const eth::Receipt& receipt) {
  const std::string hash = eth::toHex0x(tx.hash());
  printJoined(cli.out(), formatf("Transaction %s is already mined: nothing was sent.", hash));
  const bool reverted = receipt.status && *receipt.status == 0;
  const char* status = !receipt.status ? nullptr : reverted ? "failed" : "success";
  printJoined(cli.out(), "Status:", status ? status : "not reported by the node");
  printJoined(cli.out(), "Block number:", receipt.blockNumber);
  jsonSet(cli, "hash", jsonHex(tx.hash()));
  jsonSet(cli, "outcome", reverted ? "failed" : "mined");
  jsonSet(cli, "sent", false);
  jsonSet(cli, "status", status ? JsonValue(status) : JsonValue());
  jsonSet(cli, "blockNumber", receipt.blockNumber);
  jsonSet(cli, "gasUsed", receipt.gasUsed);
  if (tx.to && showSubmitID(cli.out(), &receipt, *tx.to))
    jsonSet(cli, "transferId", jsonId(*submittedID(receipt, *tx.to)));
  if (reverted) {
    return failWith(
        formatf("Transaction %s was mined but failed (status 0): it changed nothing but the fees it cost.", hash));
  }
  return {};
}

/// An optional 0x and hexadecimal digits only: what a signed transaction file holds, and the only
/// kind of line shown back to the user (anything else may be a passphrase or another secret).
bool isHexLine(std::string_view line) noexcept {
  for (char c : eth::strip0x(line))
    if (!eth::isHexDigit(c)) return false;
  return true;
}

/// A line that opens a JSON object: a transaction file as `build` writes it, not yet signed.
bool opensJsonObject(std::string_view line) noexcept {
  const auto first = line.find_first_not_of(" \t");
  return first != std::string_view::npos && line[first] == '{';
}

}  // namespace

std::unique_ptr<Command> buildBroadcastCmd(CLIRecord& cli) {
  auto cmd = newCommand("broadcast <signTxFilePath>",
                        "Broadcast sign transacion hex in the signTxFilePath to blockchain", "", 1, true);
  cmd->MaxArgs = 1;
  cmd->OneValuePerFlag = true;
  cmd->Run = reporting(cli, [&cli](Command&, const Args& args) -> Done {
    const std::string shown = escapeControls(args[0]);
    auto line = readLineFromFile(args[0]);
    if (!line) return failWith(line.error());
    if (opensJsonObject(*line)) {
      return failWith(
          formatf("%s holds a transaction that is not signed yet: sign it first with `tallyvane sign "
                  "%s`, then broadcast the file that writes.",
                  shown, shown));
    }
    if (isHexLine(*line)) {
      printJoined(cli.out(), *line);
    } else {
      cli.out() << std::flush;
      printJoined(cli.err(),
                  formatf("%s does not hold a signed transaction (0x and hexadecimal digits); its line is not "
                          "shown, as it may hold a secret.",
                          shown));
    }
    auto tx = eth::decodeSignedTx(lenientHex(*line));
    if (!tx) return failWith("DecodeBytes signTxHex error: ", tx.error());
    auto conn = eth::RpcClient::dial(cli.rpcURL);
    if (!conn) return failWith("DialContext: ", conn.error());
    auto sender = eth::recoverSender(*tx);
    if (!sender) {
      // Said after the chain, as a transaction of another chain is refused for that first.
      if (auto chain = signedForNodeChain(cli, **conn, *tx); !chain) return chain;
      return failWith("DecodeBytes signTxHex error: ", sender.error());
    }
    // A transaction for another chain is not sent, nor one that the node already has: mined, it
    // is reported; waiting, its receipt is awaited.
    auto view = askNode(cli, **conn, *tx, *sender);
    if (!view) return passOn(std::move(view));
    if (view->receipt) return reportAlreadyMined(cli, *tx, *view->receipt);
    const eth::Hash32 hash = tx->hash();
    if (view->waiting) {
      printJoined(cli.out(), formatf("Transaction %s is already at the node, not mined yet: nothing was sent.",
                                     eth::toHex0x(hash)));
      jsonSet(cli, "sent", false);
    } else {
      if (auto fits = nonceFitsNode(cli, *view, *tx, *sender); !fits) return fits;
      // The line goes to the node exactly as the file holds it.
      if (auto sent = (*conn)->call(eth::Context(), "eth_sendRawTransaction", eth::Json::array({*line})); !sent) {
        return failWith("CallContext Error: ", sent.error()).thenPrint([&](std::ostream& err) {
          hintNodeRefusal(err, sent.error());
        });
      }
    }
    jsonSet(cli, "hash", jsonHex(hash));
    jsonSet(cli, "outcome", "sent");
    const WaitChoice wait = waitChoice(cli);
    if (wait.noWait) {
      reportNotWaiting(cli.out(), eth::toHex0x(hash));
      return {};
    }
    printJoined(cli.out(), "Waiting for transaction receipt...");
    const eth::Context waiting = waitContext(wait);
    auto receipt = waitMined(waiting, **conn, *tx, wait.limits);
    if (!receipt && wait.timeout && waitTimedOut(waiting)) return timedOut(eth::toHex0x(hash), *wait.timeout);
    if (!receipt) return failWith(formatf("Error: wait tx mined error(%v)", receipt.error()));
    if (jsonMode(cli)) {
      // The receipt's values in the document instead of the node's whole answer.
      const bool reverted = receipt->status && *receipt->status == 0;
      jsonSet(cli, "outcome", reverted ? "failed" : "mined");
      jsonSet(cli, "status", !receipt->status ? JsonValue() : JsonValue(reverted ? "failed" : "success"));
      jsonSet(cli, "blockNumber", receipt->blockNumber);
      jsonSet(cli, "gasUsed", receipt->gasUsed);
      if (receipt->contractAddress && !receipt->contractAddress->isZero())
        jsonSet(cli, "contractAddress", jsonAddress(*receipt->contractAddress));
    } else {
      showTransactionReceipt(cli.out(), receipt->raw);
    }
    if (tx->to && showSubmitID(cli.out(), &*receipt, *tx->to))
      jsonSet(cli, "transferId", jsonId(*submittedID(*receipt, *tx->to)));
    // A receipt without a status comes from a node before EIP-658, which does not say; status 0
    // says the transaction failed, and that is not a done job for a script.
    if (receipt->status && *receipt->status == 0) {
      return failWith(
          formatf("Transaction %s was mined but failed (status 0): it changed nothing but the fees it cost.",
                  eth::toHex0x(hash)));
    }
    return {};
  });
  addWaitFlags(*cmd);
  addJsonFlag(*cmd);
  return cmd;
}

}  // namespace tallyvane

// The broadcast command: a signed transaction sent to the node, its receipt awaited.
#include <iostream>
#include <string>
#include <string_view>
#include <utility>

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

/// What the node is asked before a signed transaction goes to it, in one request where it takes
/// batches: its chain ID (when the transaction is signed for one) and the sender's count of mined
/// transactions and of those with the ones waiting (when the sender is known).
struct NodeAnswers {
  std::optional<Result<U256>> chainId;
  std::optional<Result<std::uint64_t>> mined;
  std::optional<Result<std::uint64_t>> known;
};

NodeAnswers askNode(eth::RpcClient& client, const eth::LegacyTx& tx) {
  auto signedFor = tx.signedChainId();
  auto sender = eth::recoverSender(tx);
  const bool chainId = signedFor && *signedFor;
  std::vector<eth::BatchCall> calls;
  if (chainId) calls.push_back({"eth_chainId", eth::Json::array()});
  if (sender) {
    calls.push_back({"eth_getTransactionCount", eth::Json::array({sender->lowerHex(), eth::kLatest})});
    calls.push_back({"eth_getTransactionCount", eth::Json::array({sender->lowerHex(), eth::kPending})});
  }
  auto answers = client.batchCall(eth::Context(), calls);
  auto count = [](const Result<eth::Json>& a) {
    return andThen(a, [](const eth::Json& v) { return eth::parseQuantity64(v); });
  };
  NodeAnswers out;
  std::size_t k = 0;
  if (chainId) out.chainId = andThen(answers[k++], [](const eth::Json& v) { return eth::parseQuantity(v); });
  if (sender) {
    out.mined = count(answers[k++]);
    out.known = count(answers[k++]);
  }
  return out;
}

/// Whether `tx` may go to the node behind `client`: signed for the chain the node serves, or
/// signed without a chain ID (valid on every chain; said on standard error). Prints why not.
/// `asked`: the node's answer to eth_chainId.
bool signedForNodeChain(eth::RpcClient& client, const eth::LegacyTx& tx, const NodeAnswers& asked) {
  auto signedFor = tx.signedChainId();
  if (!signedFor) {
    printJoined("DecodeBytes signTxHex error: ", signedFor.error());
    return false;
  }
  if (!*signedFor) {
    std::cout << std::flush;
    printJoinedErr("Note: this transaction is signed without a chain ID (before EIP-155): it is valid on every chain.");
    return true;
  }
  auto served = nodeChainID(client, asked.chainId ? &*asked.chainId : nullptr);
  if (!served) {
    printJoined("ChainID Error: ", served.error());
    return false;
  }
  if (**signedFor != *served) {
    printJoined(
        formatf("Error: the transaction is signed for chain ID %s, but the node serves chain ID %s; nothing "
                "was sent.",
                (**signedFor).str(), served->str()));
    return false;
  }
  return true;
}

/// Whether `tx`'s nonce is one the node can still mine for its sender: not below the count of the
/// sender's mined transactions (used) and not above the count with those waiting (a gap, which
/// would hold the transaction back until the nonces between are used, and then let it through
/// when nobody expects it any more). Prints why not; nothing is sent then. A nonce of a waiting
/// transaction is let through: the node replaces it when the fees are high enough.
bool nonceFitsNode(const eth::LegacyTx& tx, const NodeAnswers& asked) {
  auto sender = eth::recoverSender(tx);
  if (!sender) {
    printJoined("DecodeBytes signTxHex error: ", sender.error());
    return false;
  }
  if (!asked.mined || !asked.known) return false;  // (asked whenever the sender is known)
  const auto& mined = *asked.mined;
  const auto& known = *asked.known;
  if (!mined || !known) {
    printJoined("Nonce Error: ", mined ? known.error() : mined.error());
    return false;
  }
  const std::string who = sender->checksum();
  if (tx.nonce < *mined) {
    printJoined(
        formatf("Error: nonce %d is already used: %s has %d mined transactions, so this one can never be mined; build "
                "and sign it again with nonce %d. Nothing was sent.",
                tx.nonce, who, *mined, *known));
    return false;
  }
  if (tx.nonce > *known) {
    printJoined(
        formatf("Error: nonce %d leaves a gap: the node expects nonce %d next from %s, and this transaction would "
                "wait until the nonces between are used, then go through when nobody expects it; build and sign it "
                "again with nonce %d. Nothing was sent.",
                tx.nonce, *known, who, *known));
    return false;
  }
  if (tx.nonce < *known) {
    std::cout << std::flush;
    printJoinedErr(
        formatf("Note: a transaction of %s with nonce %d is already waiting at the node: this one replaces it only if "
                "it pays at least 10%% more in fees.",
                who, tx.nonce));
  }
  return true;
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
  cmd->Run = [&cli](Command&, const Args& args) {
    auto line = readLineFromFile(args[0]);
    if (!line) return cli.failWith(line.error());
    if (opensJsonObject(*line)) {
      return cli.failWith(
          formatf("%s holds a transaction that is not signed yet: sign it first with `tallyvane sign "
                  "%s`, then broadcast the file that writes.",
                  args[0], args[0]));
    }
    if (isHexLine(*line)) {
      printJoined(*line);
    } else {
      std::cout << std::flush;
      printJoinedErr(
          formatf("%s does not hold a signed transaction (0x and hexadecimal digits); its line is not "
                  "shown, as it may hold a secret.",
                  args[0]));
    }
    auto tx = eth::decodeSignedTx(lenientHex(*line));
    if (!tx) return cli.failWith("DecodeBytes signTxHex error: ", tx.error());
    auto conn = eth::RpcClient::dial(cli.rpcURL);
    if (!conn) return cli.failWith("DialContext: ", conn.error());
    // A transaction signed for another chain is not sent: it would fail here and stay replayable
    // there.
    const NodeAnswers asked = askNode(**conn, *tx);
    if (!signedForNodeChain(**conn, *tx, asked)) return cli.failCommand();
    if (!nonceFitsNode(*tx, asked)) return cli.failCommand();
    // The line goes to the node exactly as the file holds it.
    if (auto sent = (*conn)->call(eth::Context(), "eth_sendRawTransaction", eth::Json::array({*line})); !sent) {
      cli.failWith("CallContext Error: ", sent.error());
      return hintNodeRefusal(sent.error());
    }
    const eth::Hash32 hash = tx->hash();
    jsonSet(cli, "hash", jsonHex(hash));
    jsonSet(cli, "outcome", "sent");
    const WaitChoice wait = waitChoice(cli);
    if (wait.noWait) return reportNotWaiting(eth::toHex0x(hash));
    printJoined("Waiting for transaction receipt...");
    const eth::Context waiting = waitContext(wait);
    auto receipt = waitMined(waiting, **conn, *tx);
    if (!receipt && wait.timeout && waitTimedOut(waiting))
      return reportTimedOut(cli, eth::toHex0x(hash), *wait.timeout);
    if (!receipt) return cli.failWith(formatf("Error: wait tx mined error(%v)", receipt.error()));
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
      showTransactionReceipt(cli.rpcURL, eth::toHex0x(hash));
    }
    if (tx->to && showSubmitID(&*receipt, *tx->to)) jsonSet(cli, "transferId", jsonId(*submittedID(*receipt, *tx->to)));
    // A receipt without a status comes from a node before EIP-658, which does not say; status 0
    // says the transaction failed, and that is not a done job for a script.
    if (receipt->status && *receipt->status == 0) {
      cli.failWith(formatf("Transaction %s was mined but failed (status 0): it changed nothing but the fees it cost.",
                           eth::toHex0x(hash)));
    }
  };
  addWaitFlags(*cmd);
  addJsonFlag(*cmd);
  return cmd;
}

}  // namespace tallyvane

// The receipt command: what became of a transaction, looked up by its hash, and what the
// configured wallet did within it.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "app/command_support.hpp"
#include "app/json_output.hpp"
#include "app/record.hpp"
#include "app/waiting.hpp"
#include "base/text.hpp"
#include "commands/commands.hpp"
#include "eth/address.hpp"
#include "eth/hex.hpp"
#include "eth/keccak.hpp"
#include "eth/rpc/client.hpp"
#include "term/print.hpp"
#include "wallet/receipt_events.hpp"

namespace tallyvane {

namespace {

/// How long the node may take over the two questions: an answer, never a wait for the chain.
constexpr std::chrono::seconds kAnswerTime{60};

/// The configured wallet, when there is a valid one; a configured address that is not valid gets
/// a hint (the receipt is shown without the wallet's events).
std::optional<eth::Address> configuredWallet(CLIRecord& cli) {
  // Having no address configured is a normal case and gives no hint, unlike an address that cannot
  // be read.
  if (cli.contractAddress.empty()) return std::nullopt;
  auto wallet = eth::isHexAddress(cli.contractAddress) ? eth::parseAddress(cli.contractAddress) : fail("invalid");
  if (wallet) return *wallet;
  // The hint goes to the error stream, so the receipt on standard output is the same with or
  // without it.
  printHint(cli.err(), "the configured contract address is not a valid address: the wallet's events are not read");
  return std::nullopt;
}

/// One line for an event of the wallet, and its JSON object.
void showEvent(CLIRecord& cli, const WalletLogEvent& event, JsonValue& events) {
  using Kind = WalletLogEvent::Kind;
  JsonValue item = JsonValue::object();
  item["event"] = std::string(walletEventName(event.kind));
  // These optional fields become empty strings when the event lacks them, so the cases below can
  // format them without testing each one. Numbers are kept as text, which lets large values pass
  // through JSON without loss of precision.
  const std::string id = event.transferId ? event.transferId->str() : std::string();
  const std::string account = event.account ? event.account->checksum() : std::string();
  const std::string amount = event.amount ? event.amount->str() : std::string();
  // Each case adds the keys that suit its kind and prints one line. Kinds with the same fields
  // share a case and differ only in the word chosen inside it.
  switch (event.kind) {
    case Kind::Submission:
    case Kind::Execution:
    case Kind::ExecutionFailure:
      item["transferId"] = id;
      printJoined(cli.out(), formatf("TransferID %s: %s", id,
                                     event.kind == Kind::Submission  ? "submitted"
                                     : event.kind == Kind::Execution ? "executed"
                                                                     : "execution failed"));
      break;
    case Kind::Confirmation:
    case Kind::Revocation:
      item["owner"] = account;
      item["transferId"] = id;
      printJoined(cli.out(), formatf("TransferID %s: %s by %s", id,
                                     event.kind == Kind::Confirmation ? "confirmed" : "confirmation revoked", account));
      break;
    case Kind::Deposit:
      item["sender"] = account;
      item["value"] = amount;
      printJoined(cli.out(), formatf("Deposit: %s WEI from %s", amount, account));
      break;
    case Kind::OwnerAddition:
    case Kind::OwnerRemoval:
      item["owner"] = account;
      printJoined(cli.out(),
                  formatf("%s: %s", event.kind == Kind::OwnerAddition ? "Owner added" : "Owner removed", account));
      break;
    case Kind::RequirementChange:
      // `amount` carries the new confirmation count here, while for a deposit or a daily limit it
      // is a sum in WEI. The JSON key tells them apart.
      item["required"] = amount;
      printJoined(cli.out(), formatf("Required confirmations changed to %s", amount));
      break;
    case Kind::DailyLimitChange:
      item["dailyLimit"] = amount;
      printJoined(cli.out(), formatf("Daily limit changed to %s WEI", amount));
      break;
  }
  // The object is appended after the switch, so a case that leaves early with `return` instead of
  // `break` would print its line but lose its JSON entry.
  events.push_back(std::move(item));
}

void showReceipt(CLIRecord& cli, const eth::Receipt& receipt) {
  // There are three outcomes: no status gives a null pointer, 1 gives "success" and any other
  // value, such as 0, gives "failed". The null pointer becomes a sentence in the text and null in
  // the JSON, so a missing status is not mistaken for a failure.
  const char* status = !receipt.status ? nullptr : *receipt.status == 1 ? "success" : "failed";
  printJoined(cli.out(), "Status:", status ? status : "not reported by the node");
  printJoined(cli.out(), "Block number:", receipt.blockNumber);
  printJoined(cli.out(), "Gas used:", receipt.gasUsed);
  jsonSet(cli, "status", status ? JsonValue(status) : JsonValue());
  jsonSet(cli, "blockNumber", receipt.blockNumber);
  jsonSet(cli, "gasUsed", receipt.gasUsed);
  // A zero address is treated like an absent one, so no created contract is announced for it.
  if (receipt.contractAddress && !receipt.contractAddress->isZero()) {
    printJoined(cli.out(), "Contract created:", receipt.contractAddress->checksum());
    jsonSet(cli, "contractAddress", receipt.contractAddress->checksum());
  }
  // The wallet is looked up after the receipt's own facts are out, so a missing or invalid wallet
  // address costs only the events.
  auto wallet = configuredWallet(cli);
  if (!wallet) return;
  JsonValue events = JsonValue::array();
  for (const WalletLogEvent& event : walletEvents(receipt, *wallet)) showEvent(cli, event, events);
  // "wallet" and "events" are set together. An empty "events" array means the wallet was looked
  // for and had no events, while absent keys mean that no valid wallet was configured.
  jsonSet(cli, "wallet", wallet->checksum());
  jsonSet(cli, "events", std::move(events));
}

}  // namespace

std::unique_ptr<Command> buildReceiptCmd(CLIRecord& cli) {
  auto cmd = newCommand(
      "receipt <txHash>", "Show the receipt of a transaction by its hash and what the wallet did in it",
      "Show the receipt of a transaction by its hash (0x and 64 hexadecimal digits): its status, block and gas used, "
      "and the events of the configured wallet in it (TransferIDs submitted, confirmed, revoked, executed or failed "
      "to execute; owners, requirement and daily limit changed; deposits).\n"
      "Answers at once: \"not mined yet\" while the node holds the transaction without a receipt (exit status 0), "
      "\"unknown to the node\" when it knows neither (exit status 1).",
      1, true);
  cmd->MaxArgs = 1;
  addJsonFlag(*cmd);
  cmd->Run = reporting(cli, [&cli](Command&, const Args& args) -> Done {
    jsonHoldText(cli);
    // The hash is parsed before a client is built, so a mistyped one is refused without contacting
    // the node.
    auto hash = parseTxHash(args[0]);
    if (!hash) {
      // The argument is echoed to the terminal, so control characters in it are escaped first.
      // Error texts that may come from the node get the same treatment below.
      return failWith(
          formatf("Error: a transaction hash is 0x and 64 hexadecimal digits, not \"%s\"", escapeControls(args[0])));
    }
    const std::string hashText = eth::toHex0x(*hash);
    jsonSet(cli, "hash", hashText);
    if (auto built = cli.BuildClient(); !built) return failWith(escapeControls(built.error().message()));
    // One deadline covers both questions. If the receipt query takes 45 of the 60 seconds, the
    // transaction query has 15 left.
    const eth::Context ctx = eth::Context::background().withTimeout(kAnswerTime);
    auto receipt = cli.client->transactionReceipt(ctx, *hash);
    if (!receipt) return failWith("Error: receipt query failed:", escapeControls(receipt.error().message()));
    // The result has two layers: the outer one says whether the query worked, the inner one
    // whether a receipt exists. An empty inner value is not an error and leads on to the second
    // question.
    if (*receipt) {
      // The receipt must name the hash that was asked for. Without this comparison, another
      // transaction's status and events could be shown under the typed hash.
      if ((*receipt)->txHash != *hash) {
        return failWith(formatf("Error: the node answered with the receipt of transaction %s; it is not taken",
                                eth::toHex0x((*receipt)->txHash)));
      }
      showReceipt(cli, **receipt);
      return {};
    }
    // No receipt: is the transaction waiting at the node, or does the node not know it?
    auto known = cli.client->call(ctx, "eth_getTransactionByHash", eth::Json::array({hashText}));
    if (!known) return failWith("Error: transaction query failed:", escapeControls(known.error().message()));
    // Null is the node's way of saying it does not know the hash. The JSON status is set before
    // the failure is returned, so it records "unknown" as well.
    if (known->is_null()) {
      jsonSet(cli, "status", "unknown");
      return failWith("Status: unknown to the node");
    }
    // A transaction without a receipt is an ordinary answer, so the command succeeds. The JSON
    // word is "pending", while the text says "not mined yet".
    jsonSet(cli, "status", "pending");
    printJoined(cli.out(), "Status: not mined yet");
    return {};
  });
  return cmd;
}

}  // namespace tallyvane

// The watch command: the wallet's events as they happen, one line each, until Ctrl-C.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "app/amounts.hpp"
#include "app/command_support.hpp"
#include "app/json_output.hpp"
#include "app/record.hpp"
#include "base/decimal.hpp"
#include "base/result_chain.hpp"
#include "base/text.hpp"
#include "bind/events.hpp"
#include "bind/follow.hpp"
#include "commands/commands.hpp"
#include "eth/hex.hpp"
#include "eth/rpc/client.hpp"
#include "eth/rpc/http.hpp"
#include "term/print.hpp"
#include "wallet/binding.hpp"
#include "wallet/calldata_display.hpp"
#include "wallet/receipt_events.hpp"

namespace tallyvane {

namespace {

/// Set by Ctrl-C while a watch runs (the handler does nothing else).
std::atomic<bool> gInterrupted{false};
// A signal handler may touch an atomic only when its operations take no lock, so the build stops
// here on a platform where that does not hold.
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void onInterrupt(int) { gInterrupted.store(true); }

/// For its lifetime Ctrl-C (SIGINT) ends the watch instead of the process, unless the host program
/// handles SIGINT itself (then its own handler stays, and it ends the watch with `CLI::Stop`).
class InterruptGuard {
public:
  // Clears what an earlier watch may have left in the flag, then installs the handler only where
  // SIGINT still has its default action. An ignored SIGINT (SIG_IGN) counts as handled by the host
  // too, and `installed_` then stays false.
  InterruptGuard() {
    gInterrupted.store(false);
    struct sigaction now{};
    // With a null new action this call only reads the current one into `old_`, so nothing has been
    // changed yet when the constructor returns early.
    if (sigaction(SIGINT, nullptr, &old_) != 0 || old_.sa_handler != SIG_DFL) return;
    now.sa_handler = onInterrupt;
    sigemptyset(&now.sa_mask);
    installed_ = sigaction(SIGINT, &now, nullptr) == 0;
  }
  ~InterruptGuard() {
    // Puts the old action back only when this guard replaced it; otherwise a handler that the host
    // set in the meantime would be overwritten.
    if (installed_) sigaction(SIGINT, &old_, nullptr);
    gInterrupted.store(false);
  }
  // A copy would restore the old action as well, and the first of the two to go would end the
  // Ctrl-C handling while the other still lives.
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

private:
  struct sigaction old_{};
  bool installed_ = false;
};

std::string amountText(const BigInt& wei) { return getWeiAmountTextUnitByUnit(wei, "ORL"); }

/// The call a submitted wallet transaction makes, on one line; the JSON members go into `doc`.
std::string callText(const Bytes& data, JsonValue& doc) {
  if (data.empty()) return "";
  // Three outcomes are told apart: an error, a decoded call, and a success without a call, which
  // falls through to the message and hex forms below.
  auto shown = decodeCallForDisplay(data);
  if (!shown)
    return ", call data that cannot be shown in full (" + shown.error().message() + "): " + eth::toHex0x(data);
  if (*shown) {
    const WalletCallShown& call = **shown;
    std::string args;
    JsonValue arguments = JsonValue::object();
    // Both bounds are tested, so the shorter of the two lists decides how many arguments are shown
    // and neither is indexed past its end.
    for (std::size_t i = 0; i < call.args.size() && i < call.method->inputs.size(); ++i) {
      const eth::AbiArgument& in = call.method->inputs[i];
      const eth::AbiValue& v = call.args[i];
      // Bytes are shown as 0x hex. Other values may hold text from the chain, so control
      // characters are escaped before they can reach the terminal or split the line.
      const std::string text = v.bytes() != nullptr ? eth::toHex0x(*v.bytes()) : escapeControls(v.toString());
      args += (i == 0 ? "" : ", ") + in.name + " " + text;
      arguments[in.name] = text;
    }
    doc["function"] = call.method->name;
    doc["arguments"] = std::move(arguments);
    return ", call " + call.method->name + "(" + args + ")";
  }
  // Data that is no known call is shown as a message when it is valid UTF-8: the bytes 68 69 give
  // "hi", while ff fe is not UTF-8 and goes out as 0xfffe.
  if (isValidUtf8(data)) return ", message \"" + escapeControls(std::string(data.begin(), data.end())) + "\"";
  return ", data " + eth::toHex0x(data);
}

/// The line of one of the wallet's logs, and its JSON document in `doc`.
std::string eventText(const bind::BoundContract& contract, const eth::Log& log, JsonValue& doc) {
  // The position is written before the first return, so a log that does not decode can still be
  // found by its document.
  doc["block"] = log.blockNumber;
  doc["blockHash"] = jsonHex(log.blockHash);
  doc["transactionHash"] = jsonHex(log.txHash);
  doc["logIndex"] = log.logIndex;
  std::string where = formatf("block %d tx %s: ", log.blockNumber, jsonHex(log.txHash));
  // Removal only adds a mark. Decoding goes on below, so the line still says which event was taken
  // back.
  if (log.removed) {
    doc["removed"] = true;
    where += "removed by a chain reorganisation: ";
  }
  std::string why;
  const auto event = walletLogEvent(log, contract.address(), &why);
  if (!event) {
    doc["event"] = nullptr;
    doc["error"] = why;
    return where + "a log that does not decode (" + escapeControls(why) + ")";
  }
  using Kind = WalletLogEvent::Kind;
  const std::string name(walletEventName(event->kind));
  doc["event"] = name;
  // A kind carries only some of these fields. An absent one becomes an empty text, so the cases
  // below can use both without testing them.
  const std::string id = event->transferId ? event->transferId->str() : "";
  const std::string account = event->account ? event->account->checksum() : "";
  switch (event->kind) {
    case Kind::Confirmation:
    case Kind::Revocation:
      doc["transactionId"] = id;
      doc["sender"] = account;
      return where + name + " of ID " + id + " by " + account;
    case Kind::Execution:
    case Kind::ExecutionFailure: doc["transactionId"] = id; return where + name + " of ID " + id;
    case Kind::Deposit:
      doc["sender"] = account;
      // The document gets the plain decimal number as text, because many JSON readers hold numbers
      // as doubles and would lose digits of a 256-bit value; the line gets the form with units.
      doc["value"] = event->amount->str();
      return where + "Deposit of " + amountText(*event->amount) + " from " + account;
    case Kind::OwnerAddition:
    case Kind::OwnerRemoval: doc["owner"] = account; return where + name + " of " + account;
    case Kind::RequirementChange:
      doc["required"] = event->amount->str();
      return where + "RequirementChange to " + event->amount->str();
    case Kind::DailyLimitChange:
      doc["dailyLimit"] = event->amount->str();
      return where + "DailyLimitChange to " + amountText(*event->amount);
    // This kind needs a further read from the contract, so it is handled after the switch.
    case Kind::Submission: break;
  }
  doc["transactionId"] = id;
  std::string line = where + "Submission of ID " + id;
  // After a reorganisation the wallet may hold no transaction, or a different one, under this ID,
  // so its details are not read.
  if (log.removed) return line;
  // What was submitted: the wallet's record of it (destination, value and data never change).
  auto record = andThen(contract.call(nullptr, "transactions", {*event->transferId}),
                        [&](const eth::AbiList& outputs) { return unpackTransactions(contract.abi(), outputs); });
  // A failed read does not lose the event: the line and the document keep the ID and give the
  // reason.
  if (!record) {
    doc["detailsError"] = record.error().message();
    return line + " (its details could not be read: " + escapeControls(record.error().message()) + ")";
  }
  doc["destination"] = jsonAddress(record->Destination);
  doc["value"] = jsonAmount(record->Value);
  doc["data"] = jsonHex(record->Data);
  return line + ": " + amountText(record->Value) + " to " + record->Destination.checksum() +
         callText(record->Data, doc);
}

}  // namespace

// The run checks the flag, finds the wallet, prepares the dialer and the hooks, and then blocks in
// `FollowLogs` on the calling thread while a helper thread polls for a reason to stop. The command
// keeps a reference to `cli`, which must outlive it.
std::unique_ptr<Command> buildWatchCmd(CLIRecord& cli) {
  auto cmd = newCommand("watch [--from-block N] [--json]", "Follow the wallet's events as they happen",
                        "Prints the wallet's events as they happen, one line each: submissions with the call they "
                        "make, confirmations, revocations, executions and failed executions, deposits, owner and "
                        "rule changes. With --from-block the past events from that block come first. Over a "
                        "WebSocket or IPC node it subscribes to them, over HTTP it asks once a second; a dropped "
                        "connection is made again and nothing is lost or shown twice. Ctrl-C ends it.",
                        0, true);
  cmd->MaxArgs = 0;
  // Kept as text so that the run can check its form. Whether it was given is asked with `Changed`,
  // so block 0 remains a usable start.
  cmd->Flags().String("from-block", 0, "", "show the wallet's events from this block `number` on first");
  addJsonFlag(*cmd);
  cmd->Run = reporting(cli, [&cli](Command& c, const Args&) -> Done {
    // One document a line as the events come, not one document at the end.
    const bool json = cli.output().json();
    // The mode was copied into `json` first; from here on the hooks write to `cli.out()`
    // themselves and use that copy to choose the form.
    cli.output().leaveJson();
    // Under --json the failure is a document of its own, in the line of the events.
    auto failed = [json](const std::string& message) {
      if (json) return Failed(Failure{Failure::Where::Text, jsonText(JsonValue{{"error", message}}), message, {}});
      return failWith(message);
    };

    bind::FollowOpts opts;
    if (c.Changed("from-block")) {
      const std::string text = c.GetString("from-block");
      auto n = IsUintString(text) ? ParseDecimalU64(text) : fail("not a number");
      if (!n) {
        return failed(formatf("Error: --from-block: \"%s\" is not a block number (decimal digits, no leading zero)",
                              escapeControls(text)))
            .withUsage(c);
      }
      opts.fromBlock = *n;
    }
    auto registry = cli.GetSimpleRegistry();
    if (!registry) return failed("GetSimpleRegistry Error: " + registry.error().message());
    const eth::Address wallet = (*registry)->Contract()->address();
    auto query = bind::AllEventsQuery(*(*registry)->Contract());
    if (!query) return failed("Error: " + query.error().message());

    const std::string endpoint = cli.rpcURL;
    // Holds its own copies of the endpoint and the address, and makes a new client and binding on
    // each call, so a reconnect takes over nothing from the broken connection.
    bind::ContractDialer dial = [endpoint, wallet]() -> Result<std::shared_ptr<bind::BoundContract>> {
      auto client = eth::RpcClient::dial(endpoint);
      if (!client) return std::unexpected(client.error());
      auto binding = NewTallyvaneWithDailyLimit(wallet, *client);
      if (!binding) return std::unexpected(binding.error());
      return (*binding)->Contract();
    };
    bind::FollowHooks hooks;
    hooks.log = [json, &cli](const bind::BoundContract& contract, const eth::Log& log) {
      JsonValue doc = JsonValue::object();
      const std::string line = eventText(contract, log, doc);
      if (json) {
        // Flushed for each event, so a program reading through a pipe gets it at once and not when
        // a buffer fills.
        cli.out() << jsonText(doc) << std::flush;
      } else {
        cli.out() << line << "\n" << std::flush;
      }
    };
    hooks.note = [&cli](const std::string& note) {
      // Notes go to the error stream, which keeps the normal output to events alone.
      cli.err() << "watch: " << escapeControls(note) << "\n" << std::flush;
    };

    hooks.started = [&](std::uint64_t firstBlock) {
      cli.err() << "watch: following the wallet " << wallet.checksum() << " on "
                << escapeControls(eth::shownEndpoint(endpoint)) << " from block " << firstBlock << "; Ctrl-C ends\n"
                << std::flush;
    };
    // Ctrl-C, or the host's `CLI::Stop`, ends the watch.
    InterruptGuard interrupts;
    const eth::Context stop = eth::Context().withCancel();
    // Turns the flag or the host's request into a cancelled context by polling, since a signal
    // handler could not cancel it directly. A request is noticed after about 50 ms at most, plus
    // scheduling delay.
    std::jthread stopper([&cli, stop](std::stop_token done) {
      while (!done.stop_requested()) {
        if (gInterrupted.load() || cli.StopRequested()) {
          stop.cancel();
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
    auto st = bind::FollowLogs(dial, (*registry)->Contract(), *query, opts, hooks, stop);
    // `FollowLogs` can also return with an error while the helper still polls. Joining it here
    // ensures that it no longer calls `StopRequested` when this thread does so next.
    stopper.request_stop();
    stopper.join();
    (void)cli.StopRequested(true);
    if (!st) return failed("Error: " + st.error().message());
    cli.err() << "watch: stopped\n" << std::flush;
    return {};
  });
  return cmd;
}

}  // namespace tallyvane

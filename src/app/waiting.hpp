// Waits for a receipt that the command line bounds: --timeout <duration> and --no-wait, on every
// command that waits for the receipt of what it sent.
#pragma once

#include <chrono>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "app/failure.hpp"
#include "bind/wait_limits.hpp"
#include "eth/rpc/context.hpp"

namespace tallyvane {

class CLIRecord;
class Command;

/// A duration as --timeout takes it: whole hours, minutes and seconds, each a number with its
/// unit, in that order and each at most once ("90s", "5m", "1h", "1m30s", "2h0m5s"); more than
/// zero and at most 10,000 hours. None for anything else, a number without a unit among them.
[[nodiscard]] std::optional<std::chrono::seconds> parseWaitDuration(std::string_view text);

inline constexpr std::string_view kTimeoutFlag = "timeout";
inline constexpr std::string_view kNoWaitFlag = "no-wait";

/// Adds --timeout and --no-wait to `cmd`; the parser refuses a bad duration and the two together.
void addWaitFlags(Command& cmd);

/// What the running command's flags ask of its wait (no flags: a wait as the command's own), and
/// how long the wait goes on without news (the record's).
struct WaitChoice {
  bool noWait = false;
  std::optional<std::chrono::seconds> timeout;
  bind::WaitLimits limits;
};
[[nodiscard]] WaitChoice waitChoice(const CLIRecord& cli);

/// `base`, bounded by the chosen time-out when there is one.
[[nodiscard]] eth::Context waitContext(const WaitChoice& choice, const eth::Context& base = eth::Context());

/// The command that looks up the transaction `hash` ("0x" and 64 hex digits) later.
[[nodiscard]] std::string receiptLookup(std::string_view hash);

/// After sending under --no-wait: says that the receipt is not awaited and how to look it up.
void reportNotWaiting(std::ostream& out, std::string_view hash);

/// Whether a wait under `ctx` ended because its time ran out (rather than for what it failed with).
[[nodiscard]] bool waitTimedOut(const eth::Context& ctx);

/// The failure of a wait for `hash` that ran out of its `limit`: it says so with the way to look
/// it up later.
[[nodiscard]] Failed timedOut(std::string_view hash, std::chrono::seconds limit);

}  // namespace tallyvane

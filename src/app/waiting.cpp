/*
 * Turns --timeout and --no-wait into a bounded, unbounded or skipped wait for a receipt. The flag
 * checks refuse bad text and contradictory pairs during parsing; waitChoice then gathers the
 * parsed settings from the record, and waitContext makes the context that the wait runs under.
 * When a wait fails, waitTimedOut must be given that same context, and timedOut words the failure.
 * The messages for a skipped and an expired wait share one lookup command.
 */
#include "app/waiting.hpp"

#include <cstdint>
#include <limits>

#include "app/record.hpp"
#include "base/text.hpp"
#include "cmdline/command.hpp"
#include "term/print.hpp"

namespace tallyvane {

namespace {

// 36,000,000 seconds. Capping each number at this before it is scaled keeps the largest product,
// 36,000,000 * 3600, well inside 64 bits.
constexpr std::int64_t kMaxSeconds = 10'000LL * 3600;

constexpr const char* kDurationRefusal =
    "not a duration: give hours, minutes and seconds with their units, such as 90s, 5m, 1h or 1m30s (a "
    "number without a unit is ambiguous)";

}  // namespace

std::optional<std::chrono::seconds> parseWaitDuration(std::string_view text) {
  constexpr std::string_view kUnits = "hms";
  constexpr std::int64_t kScale[] = {3600, 60, 1};
  std::size_t nextUnit = 0;  // units must come in the order h, m, s, each once
  std::int64_t total = 0;
  std::size_t i = 0;
  if (text.empty()) return std::nullopt;
  while (i < text.size()) {
    const std::size_t start = i;
    std::int64_t number = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      number = number * 10 + (text[i] - '0');
      // Tested at every digit, so a long run of digits is refused before `number` can overflow.
      if (number > kMaxSeconds) return std::nullopt;
      ++i;
    }
    if (i == start || i == text.size()) return std::nullopt;  // no digits, or digits without a unit
    // Searching from `nextUnit` enforces the order: in "1m30s", m is found at 1 and s at 2, giving
    // 60 + 30 = 90; in "30s1m" the search for m starts past the end and fails.
    const auto unit = kUnits.find(text[i], nextUnit);
    if (unit == std::string_view::npos) return std::nullopt;
    total += number * kScale[unit];
    if (total > kMaxSeconds) return std::nullopt;
    nextUnit = unit + 1;
    ++i;
  }
  if (total == 0) return std::nullopt;
  return std::chrono::seconds(total);
}

void addWaitFlags(Command& cmd) {
  // The checks keep this pointer, so the command must stay at its address for as long as its flags
  // can be parsed.
  Command* owner = &cmd;
  cmd.Flags()
      .String(std::string(kTimeoutFlag), 0, "",
              "wait at most this `duration` for the receipt (such as 90s, 5m, 1h or 1m30s), then print how to look "
              "it up")
      .CheckWith([owner](const std::string& value) -> std::optional<std::string> {
        if (!parseWaitDuration(value)) return kDurationRefusal;
        // An explicit --no-wait=false still asks for a wait, so it may accompany --timeout.
        if (owner->Changed(kNoWaitFlag) && owner->GetBool(kNoWaitFlag))
          return "--no-wait waits for nothing; give one of the two";
        return std::nullopt;
      });
  cmd.Flags()
      .Bool(std::string(kNoWaitFlag), 0, false,
            "do not wait for the receipt: print the transaction hash and how to look it up")
      .CheckWith([owner](const std::string& value) -> std::optional<std::string> {
        if (value == "true" && owner->Changed(kTimeoutFlag))
          return "--timeout bounds a wait that --no-wait skips; give one of the two";
        return std::nullopt;
      });
}

WaitChoice waitChoice(const CLIRecord& cli) {
  WaitChoice choice;
  choice.noWait = cli.sending.noWait;
  choice.timeout = cli.sending.timeout;
  choice.limits = cli.waitLimits;
  return choice;
}

eth::Context waitContext(const WaitChoice& choice, const eth::Context& base) {
  return choice.timeout ? base.withTimeout(*choice.timeout) : base;
}

std::string receiptLookup(std::string_view hash) { return "tallyvane receipt " + std::string(hash); }

void reportNotWaiting(std::ostream& out, std::string_view hash) {
  printJoined(out, formatf("Not waiting for the receipt: look it up later with `%s`", receiptLookup(hash)));
}

bool waitTimedOut(const eth::Context& ctx) {
  auto ended = ctx.err();
  // `ended` converts to false when it holds an error, so `!ended` means that the context is over;
  // cancellation or another error does not count as a time-out.
  return !ended && ended.error() == eth::errDeadlineExceeded;
}

Failed timedOut(std::string_view hash, std::chrono::seconds limit) {
  return failWith(formatf("No receipt for transaction %s after %s: it may still be mined; look it up later with `%s`",
                          hash, compactDuration(limit), receiptLookup(hash)));
}

}  // namespace tallyvane

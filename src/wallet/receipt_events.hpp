// The wallet's events, in one table: their names, signatures, topics and shapes. Every reader of
// the wallet's logs (a receipt's outcome lines, the receipt command, watch, the submitted ID)
// decodes them here.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "base/bigint.hpp"
#include "eth/address.hpp"
#include "eth/keccak.hpp"

namespace tallyvane {

namespace eth {
struct Log;
struct Receipt;
}  // namespace eth

/// One event of the wallet, decoded from a log of the wallet's own address.
struct WalletLogEvent {
  enum class Kind {
    Submission,         ///< transferId
    Confirmation,       ///< account (the owner), transferId
    Revocation,         ///< account (the owner), transferId
    Execution,          ///< transferId
    ExecutionFailure,   ///< transferId
    Deposit,            ///< account (the sender), amount in WEI
    OwnerAddition,      ///< account
    OwnerRemoval,       ///< account
    RequirementChange,  ///< amount: the number of confirmations required
    DailyLimitChange,   ///< amount: the daily limit in WEI
  };
  Kind kind = Kind::Submission;
  std::optional<BigInt> transferId;
  std::optional<eth::Address> account;
  std::optional<BigInt> amount;
};

/// The event's name as the wallet's interface spells it ("Submission", "ExecutionFailure", ...).
[[nodiscard]] std::string_view walletEventName(WalletLogEvent::Kind kind);

/// Topic 0 of the event: Keccak-256 of its signature ("Submission(uint256)", ...).
[[nodiscard]] const eth::Hash32& walletEventTopic(WalletLogEvent::Kind kind);

/// The wallet's event that `log` carries: none unless the log comes from `wallet` itself, has one
/// of the wallet's event topics and exactly the shape of that event (topics and data). Whether a
/// reorganisation removed the log is the caller's to see. `why`, when given, says what is wrong with a log of the
/// wallet that is none of its events.
[[nodiscard]] std::optional<WalletLogEvent> walletLogEvent(const eth::Log& log, const eth::Address& wallet,
                                                           std::string* why = nullptr);

/// The wallet's events in `receipt`, in log order: only logs of `wallet` itself that have one of
/// the wallet's event topics and exactly the shape of that event (topics and data); other logs,
/// and logs a reorganisation removed, are passed over.
[[nodiscard]] std::vector<WalletLogEvent> walletEvents(const eth::Receipt& receipt, const eth::Address& wallet);

}  // namespace tallyvane

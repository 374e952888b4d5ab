// Every event of the wallet that a receipt holds, read in the order of its logs: what the wallet
// did within one transaction.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "base/bigint.hpp"
#include "eth/address.hpp"

namespace tallyvane {

namespace eth {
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

/// The wallet's events in `receipt`, in log order: only logs of `wallet` itself that have one of
/// the wallet's event topics and exactly the shape of that event (topics and data); other logs,
/// and logs a reorganisation removed, are passed over.
[[nodiscard]] std::vector<WalletLogEvent> walletEvents(const eth::Receipt& receipt, const eth::Address& wallet);

}  // namespace tallyvane

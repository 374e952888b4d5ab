// How long a wait for a receipt goes on without news.
#pragma once

#include <chrono>

namespace tallyvane::bind {

/// How long a wait for a receipt goes on without news; each wait is given its own.
struct WaitLimits {
  /// Receipt queries failing (no connection, an error answer) for this long in a row end the wait.
  std::chrono::milliseconds unreachable{std::chrono::seconds(60)};
  /// The node answering for this long in a row that it does not know the transaction (no receipt,
  /// eth_getTransactionByHash null) ends the wait: the transaction was dropped.
  std::chrono::milliseconds unknown{std::chrono::seconds(30)};
};

}  // namespace tallyvane::bind

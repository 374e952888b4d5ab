// The flags that the commands sending a transaction share, read once per run into one struct.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace tallyvane {

class Command;

/// What the running command's command line gave of the sending flags (fees, gas, nonce, --legacy,
/// the wait and the passphrase file); a flag the command does not take, or that was not given,
/// stays empty. Filled once by the root's pre-run hook (`readSendingFlags`).
struct SendingFlags {
  /// --gas-price, --max-fee, --priority-fee, --gas-limit and --nonce as typed; `readSendOverrides`
  /// checks them.
  std::optional<std::string> gasPrice;
  std::optional<std::string> maxFee;
  std::optional<std::string> priorityFee;
  std::optional<std::string> gasLimit;
  std::optional<std::string> nonce;
  std::optional<bool> legacy;  ///< --legacy as given
  bool noWait = false;         ///< --no-wait
  /// --timeout (the parser refuses a duration that `parseWaitDuration` does not read).
  std::optional<std::chrono::seconds> timeout;
  std::optional<std::string> passwordFile;  ///< --password-file
  /// Whether the command takes the fee flags: it shows what the transaction can cost before a
  /// passphrase is asked.
  bool takesFees = false;
};

/// The sending flags of `cmd` as its command line gave them.
[[nodiscard]] SendingFlags readSendingFlags(const Command& cmd);

}  // namespace tallyvane

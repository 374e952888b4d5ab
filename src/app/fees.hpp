// What the owner says about fees, gas and nonce on a sending command, the most a transaction can
// cost, and plain words for the node's refusals of a transaction.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "base/bigint.hpp"
#include "base/result.hpp"

namespace tallyvane {

class Command;
class Error;
struct SendingFlags;
namespace bind {
struct TransactOpts;
}  // namespace bind

// The fee, gas and nonce flags.
inline constexpr std::string_view kGasPriceFlag = "gas-price";
inline constexpr std::string_view kMaxFeeFlag = "max-fee";
inline constexpr std::string_view kPriorityFeeFlag = "priority-fee";
inline constexpr std::string_view kGasLimitFlag = "gas-limit";
inline constexpr std::string_view kNonceFlag = "nonce";

/// Adds --gas-price, --max-fee, --priority-fee, --gas-limit and, `withNonce`, --nonce to a
/// sending command.
void addFeeFlags(Command& cmd, bool withNonce = true);

/// The overrides a sending command was given (--gas-price, --max-fee, --priority-fee,
/// --gas-limit, --nonce); none set: the node decides as before.
struct SendOverrides {
  std::optional<U256> gasPrice;     ///< legacy: this gas price, and a legacy transaction
  std::optional<U256> maxFee;       ///< type 2: the most paid per unit of gas
  std::optional<U256> priorityFee;  ///< type 2: the tip per unit of gas
  std::optional<std::uint64_t> gasLimit;
  std::optional<std::uint64_t> nonce;
};

/// The overrides of the running command's sending flags, checked: each value by its own rules and
/// the combination (a gas price with a type-2 fee, a priority fee above the max fee, type-2 fees
/// with --legacy). The error is one sentence naming the flags.
[[nodiscard]] Result<SendOverrides> readSendOverrides(const SendingFlags& flags);

/// A fee the owner typed is bounded by the same ceiling (maxGasPrice) as the node's figures: the
/// refusal names the flag and how to raise the ceiling.
[[nodiscard]] Status checkTypedFees(const SendOverrides& overrides, const U256& ceiling);

/// The refusal of a fee above the ceiling: `what` names it ("the gas price", "--max-fee", ...),
/// followed by "of <fee> WEI is above the ceiling ...", nothing signed, and how to pay it anyway.
[[nodiscard]] Error feeAboveCeiling(std::string_view what, const U256& fee, const U256& ceiling);

/// Puts the overrides into the options of a transaction.
void applyOverrides(const SendOverrides& overrides, bind::TransactOpts& opts);

/// The line shown before the passphrase is asked: the most the transaction can cost in fees,
/// gas limit times the max fee (or the gas price), in ORL.
[[nodiscard]] std::string mostItCostsLine(std::uint64_t gasLimit, const U256& feePerGas, bool maxFee);

/// When the node's refusal of a transaction is one a user can act on ("nonce too low", "already
/// known", "replacement transaction underpriced", as nodes word them, in any letter case), says on
/// standard error what it means and what to do; nothing otherwise. The caller has printed the
/// node's own error line.
void hintNodeRefusal(std::ostream& err, const Error& error);

/// The smallest gas limit of any transaction.
inline constexpr std::uint64_t kLeastGasLimit = 21000;

}  // namespace tallyvane

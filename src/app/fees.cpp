// Fees, gas and nonce as the owner sets them, the most a transaction can cost, and the node's
// refusals in plain words.
#include "app/fees.hpp"

#include <array>
#include <string>

#include "app/amounts.hpp"
#include "app/command_support.hpp"
#include "app/sending_flags.hpp"
#include "base/decimal.hpp"
#include "base/text.hpp"
#include "bind/bind.hpp"
#include "cmdline/command.hpp"
#include "term/print.hpp"

namespace tallyvane {

namespace {

/// A fee flag's value, or the sentence that refuses it.
Result<std::optional<U256>> feeFlag(const std::optional<std::string>& text, std::string_view name) {
  // A flag that was not given is a success holding an empty optional, so callers can tell it from
  // a typed zero and from a refusal.
  if (!text) return std::optional<U256>();
  auto fee = parseFeeAmount(*text);
  if (!fee)
    return fail(formatf("--%s \"%s\" is not a fee: %s (for example 30000000000 or 30gwei).", name,
                        escapeControls(*text), fee.error()));
  return std::optional<U256>(*fee);
}

/// A whole-number flag's value (digits, no leading zero), or the sentence that refuses it.
Result<std::optional<std::uint64_t>> countFlag(const std::optional<std::string>& text, std::string_view name) {
  if (!text) return std::optional<std::uint64_t>();
  // The digit check comes first because it is what refuses a sign or a leading zero; the parse
  // then refuses what does not fit in 64 bits.
  auto n = IsUintString(*text) ? ParseDecimalU64(*text) : fail("not a whole number");
  if (!n)
    return fail(formatf("--%s \"%s\" must be a whole number without a sign or a leading zero, below 2^64.", name,
                        escapeControls(*text)));
  return std::optional<std::uint64_t>(*n);
}

}  // namespace

// Each flag is registered as text with an empty default. Parsing waits for readSendOverrides,
// which can therefore take units such as 30gwei and word its own refusals.
void addFeeFlags(Command& cmd, bool withNonce) {
  cmd.Flags().String(std::string(kGasPriceFlag), 0, "",
                     "gas `price` of a legacy transaction, in WEI or with a unit (30gwei); the node's when not given");
  cmd.Flags().String(std::string(kMaxFeeFlag), 0, "",
                     "the most paid per unit of gas in a type-2 transaction: a `fee` in WEI or with a unit (30gwei)");
  cmd.Flags().String(std::string(kPriorityFeeFlag), 0, "",
                     "the tip per unit of gas in a type-2 transaction: a `fee` in WEI or with a unit (2gwei)");
  cmd.Flags().String(std::string(kGasLimitFlag), 0, "",
                     "gas `limit` of the transaction; the node's estimate when not given");
  if (withNonce)
    cmd.Flags().String(std::string(kNonceFlag), 0, "",
                       "`nonce` of the transaction; the account's next one when not given");
}

// Works in two passes: each flag is parsed by itself and the first bad one ends the call, then the
// combinations are checked. The ceiling is not known here, so checkTypedFees has to be called
// separately.
Result<SendOverrides> readSendOverrides(const SendingFlags& flags) {
  SendOverrides o;
  auto gasPrice = feeFlag(flags.gasPrice, kGasPriceFlag);
  if (!gasPrice) return std::unexpected(gasPrice.error());
  auto maxFee = feeFlag(flags.maxFee, kMaxFeeFlag);
  if (!maxFee) return std::unexpected(maxFee.error());
  auto priorityFee = feeFlag(flags.priorityFee, kPriorityFeeFlag);
  if (!priorityFee) return std::unexpected(priorityFee.error());
  auto gasLimit = countFlag(flags.gasLimit, kGasLimitFlag);
  if (!gasLimit) return std::unexpected(gasLimit.error());
  auto nonce = countFlag(flags.nonce, kNonceFlag);
  if (!nonce) return std::unexpected(nonce.error());
  // The values are copied only once all five have parsed, so the checks below can compare them
  // without looking at errors again.
  o.gasPrice = *gasPrice;
  o.maxFee = *maxFee;
  o.priorityFee = *priorityFee;
  o.gasLimit = *gasLimit;
  o.nonce = *nonce;

  if (o.gasPrice && (o.maxFee || o.priorityFee))
    return fail(
        "--gas-price sets the fee of a legacy transaction and --max-fee/--priority-fee those of a type-2 "
        "transaction: give one kind only.");
  // Equal values pass: a tip of 2 gwei under a max fee of 2 gwei is accepted, 3 gwei is refused. A
  // priority fee given alone has nothing to be compared with here.
  if (o.maxFee && o.priorityFee && *o.priorityFee > *o.maxFee)
    return fail(
        formatf("--priority-fee (%s WEI) is above --max-fee (%s WEI): the tip is part of the most paid per "
                "unit of gas, so it cannot be higher.",
                o.priorityFee->str(), o.maxFee->str()));
  if ((o.maxFee || o.priorityFee) && flags.legacy)
    return fail(
        "--max-fee and --priority-fee are fees of a type-2 transaction, and --legacy asks for a legacy one: for a "
        "legacy transaction give --gas-price.");
  // This is a lower bound only: 20999 is refused and 21000 passes, though a transaction that calls
  // a contract needs more than that.
  if (o.gasLimit && *o.gasLimit < kLeastGasLimit)
    return fail(formatf("--gas-limit %d is below %d, the gas of the simplest transaction: no node would take it.",
                        *o.gasLimit, kLeastGasLimit));
  return o;
}

// The refused fee is also the value suggested for --maxGasPrice. That is enough to get it through,
// because checkTypedFees refuses only a fee strictly above the ceiling.
Error feeAboveCeiling(std::string_view what, const U256& fee, const U256& ceiling) {
  return Error(
      formatf("%s of %s WEI is above the ceiling of %s WEI (maxGasPrice), nothing was signed; to pay it anyway, give "
              "--maxGasPrice %s or set maxGasPrice in the configuration file",
              what, fee.str(), ceiling.str(), fee.str()));
}

// Must run before signing, since its refusal says that nothing was signed. A fee equal to the
// ceiling passes, and fees that were not typed are not looked at.
Status checkTypedFees(const SendOverrides& o, const U256& ceiling) {
  if (o.gasPrice && *o.gasPrice > ceiling) return std::unexpected(feeAboveCeiling("--gas-price", *o.gasPrice, ceiling));
  if (o.maxFee && *o.maxFee > ceiling) return std::unexpected(feeAboveCeiling("--max-fee", *o.maxFee, ceiling));
  // With both type-2 fees set, readSendOverrides has already kept the tip at or below the max fee,
  // so this test matters when the tip was given alone.
  if (o.priorityFee && *o.priorityFee > ceiling)
    return std::unexpected(feeAboveCeiling("--priority-fee", *o.priorityFee, ceiling));
  return {};
}

// Only the overrides that are set are written; for the others `opts` keeps what it held, which
// leaves those figures to be decided elsewhere.
void applyOverrides(const SendOverrides& o, bind::TransactOpts& opts) {
  if (o.gasPrice) opts.gasPrice = o.gasPrice;
  if (o.maxFee) opts.maxFeePerGas = o.maxFee;
  if (o.priorityFee) opts.maxPriorityFeePerGas = o.priorityFee;
  if (o.gasLimit) opts.gasLimit = *o.gasLimit;
  if (o.nonce) opts.nonce = o.nonce;
}

std::string mostItCostsLine(std::uint64_t gasLimit, const U256& feePerGas, bool maxFee) {
  // The product is taken in BigInt because a 64-bit limit times a 256-bit fee can exceed 256 bits.
  // For example, 21000 gas at 30000000000 WEI gives 630000000000000 WEI, which is 0.00063 ORL.
  const BigInt most = BigInt(gasLimit) * BigInt(feePerGas);
  return formatf("The most this transaction can cost in fees: %s ORL (gas limit %d x %s %s WEI)",
                 getWeiAmountTextByUnit(most, "ORL"), gasLimit, maxFee ? "max fee" : "gas price", feePerGas.str());
}

void hintNodeRefusal(std::ostream& err, const Error& error) {
  // `words` must be written in lower case, since it is searched for in a lower-cased message;
  // `meaning` is the hint printed when it is found.
  struct Refusal {
    std::string_view words;
    std::string_view meaning;
  };
  static constexpr std::array<Refusal, 3> refusals{{
      {"nonce too low",
       "the account has already used this nonce in a mined transaction, so this one can never be mined: send it "
       "again with the account's next nonce (online commands take it from the node when --nonce is not given; "
       "an offline file must be built again)"},
      {"already known",
       "the node already holds this very transaction, sent before and waiting to be mined: nothing new was sent; "
       "wait for it, or raise its fees with `tallyvane speedup <hash>`"},
      {"replacement transaction underpriced",
       "another transaction of this account with the same nonce is waiting at the node, and this one does not pay "
       "enough more to replace it: raise each fee by at least 10% (`tallyvane speedup <hash>` does that), or wait "
       "for the other one to be mined"},
  }};
  const std::string text = asciiLower(error.message());
  // The phrase may stand anywhere in the message, so text a node puts around it does not matter.
  // The first match returns, so at most one hint is printed; a message with none of the phrases
  // prints nothing.
  for (const auto& r : refusals) {
    if (text.find(r.words) != std::string::npos) return printHint(err, r.meaning);
  }
}

}  // namespace tallyvane

// Replacing a waiting transaction: speedup and cancel.
#include "commands/replacement.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "app/command_support.hpp"
#include "app/fees.hpp"
#include "app/record.hpp"
#include "app/signer.hpp"
#include "base/result_chain.hpp"
#include "base/text.hpp"
#include "bind/bind.hpp"
#include "eth/address.hpp"
#include "eth/hex.hpp"
#include "eth/rpc/client.hpp"
#include "term/print.hpp"

namespace tallyvane {

U256 replacementFee(const U256& old) {
  U256 raised = old + (old + 9) / 10;
  return raised > old ? raised : old + 1;
}

namespace {

/// The fields of a waiting transaction that a replacement takes over, as the node reports them.
struct Waiting {
  eth::Address from;
  std::uint64_t nonce = 0;
  std::optional<eth::Address> to;
  U256 value = 0;
  Bytes data;
  std::uint64_t gas = 0;
  /// The most it pays per gas: its gas price, or its max fee (type 2).
  U256 feeCap = 0;
  /// Its tip per gas (type 2); its gas price for a legacy one.
  U256 tip = 0;
  bool typeTwo = false;
};

Result<Waiting> readWaiting(const eth::Json& t) {
  auto text = [&](const char* key) -> std::string {
    return t.contains(key) && t[key].is_string() ? t[key].get<std::string>() : std::string();
  };
  Waiting w;
  auto from = eth::parseAddress(text("from"));
  if (!from) return fail("the node's answer has no sender");
  w.from = *from;
  auto nonce = eth::parseQuantity64(t.value("nonce", eth::Json()));
  auto gas = eth::parseQuantity64(t.value("gas", eth::Json()));
  auto value = eth::parseQuantity(t.value("value", eth::Json()));
  auto data = eth::fromHex(eth::strip0x(text("input")));
  if (!nonce || !gas || !value || !data) return fail("the node's answer lacks its nonce, gas, value or input");
  w.nonce = *nonce;
  w.gas = *gas;
  w.value = *value;
  w.data = std::move(*data);
  if (!text("to").empty()) {
    auto to = eth::parseAddress(text("to"));
    if (!to) return fail("the node's answer has an invalid destination");
    w.to = *to;
  }
  if (t.contains("maxFeePerGas") && !t["maxFeePerGas"].is_null()) {
    auto cap = eth::parseQuantity(t["maxFeePerGas"]);
    auto tip = eth::parseQuantity(t.value("maxPriorityFeePerGas", eth::Json()));
    if (!cap || !tip) return fail("the node's answer has unreadable fees");
    w.feeCap = *cap;
    w.tip = *tip;
    w.typeTwo = true;
  } else {
    auto price = eth::parseQuantity(t.value("gasPrice", eth::Json()));
    if (!price) return fail("the node's answer has no gas price");
    w.feeCap = *price;
    w.tip = *price;
  }
  return w;
}

}  // namespace

void replaceTransaction(CLIRecord& cli, std::string_view hashText, Replacement what) {
  const bool cancel = what == Replacement::cancel;
  const char* doing = cancel ? "cancelled" : "sped up";
  auto hashValue = parseTxHash(hashText);
  if (!hashValue)
    return cli.failWith(
        formatf("Error: %s is not a transaction hash (0x and 64 hexadecimal digits).", escapeControls(hashText)));
  const std::string hash = eth::toHex0x(*hashValue);

  // What a fee flag asks must be enough to replace; the nonce is the waiting transaction's.
  auto overrides = readSendOverrides(cli);
  if (!overrides) return cli.failWith("Error: ", overrides.error());

  if (auto st = cli.BuildClient(); !st) return cli.failWith("Error: ", st.error());
  auto found = cli.client->call(eth::Context(), "eth_getTransactionByHash", eth::Json::array({hash}));
  if (!found) return cli.failWith("Error: ", found.error());
  if (found->is_null() || !found->is_object())
    return cli.failWith(formatf(
        "Error: the node does not know transaction %s, so it cannot be %s (it may have been dropped, or sent to "
        "another node).",
        hash, doing));
  if (found->contains("blockNumber") && !(*found)["blockNumber"].is_null())
    return cli.failWith(formatf("Error: transaction %s is already mined, so it can no longer be %s.", hash, doing));
  auto waiting = readWaiting(*found);
  if (!waiting) return cli.failWith("Error: ", waiting.error());

  auto mined = andThen(cli.client->call(eth::Context(), "eth_getTransactionCount",
                                        eth::Json::array({waiting->from.lowerHex(), eth::kLatest})),
                       [](const eth::Json& v) { return eth::parseQuantity64(v); });
  if (!mined) return cli.failWith("Error: ", mined.error());
  if (*mined > waiting->nonce)
    return cli.failWith(
        formatf("Error: nonce %d of %s is already used by a mined transaction, so %s can no longer be mined and "
                "there is nothing to replace.",
                waiting->nonce, waiting->from.checksum(), hash));

  if (!waiting->typeTwo && (overrides->maxFee || overrides->priorityFee))
    return cli.failWith(formatf(
        "Error: %s is a legacy transaction, replaced by a legacy one: give its new fee with --gas-price.", hash));

  // Each fee 10% up from the waiting transaction's (both its max fee and its tip, which a legacy
  // gas price stands for at once), and never below what the node suggests now.
  const U256 least = std::max(replacementFee(waiting->feeCap), replacementFee(waiting->tip));
  U256 price = least;
  // A type-2 transaction is replaced by a type-2 one, unless a gas price is given.
  std::optional<std::pair<U256, U256>> dynamicFees;  // max fee, tip
  if (waiting->typeTwo && !overrides->gasPrice) {
    const U256 leastTip = replacementFee(waiting->tip);
    const U256 leastCap = replacementFee(waiting->feeCap);
    U256 tip = leastTip;
    if (overrides->priorityFee) {
      if (*overrides->priorityFee < leastTip)
        return cli.failWith(
            formatf("Error: --priority-fee %s WEI is too low to replace the waiting transaction: "
                    "nodes take a replacement only at 10%% more, here at least %s WEI.",
                    overrides->priorityFee->str(), leastTip.str()));
      tip = *overrides->priorityFee;
    } else {
      auto suggested = cli.client->suggestGasTipCap(eth::Context());
      if (!suggested) return cli.failWith("Error: ", suggested.error());
      tip = std::max(tip, *suggested);
    }
    U256 cap = std::max(leastCap, tip);
    if (overrides->maxFee) {
      if (*overrides->maxFee < cap)
        return cli.failWith(
            formatf("Error: --max-fee %s WEI is too low to replace the waiting transaction: nodes "
                    "take a replacement only at 10%% more, here at least %s WEI.",
                    overrides->maxFee->str(), cap.str()));
      cap = *overrides->maxFee;
    } else {
      auto base = cli.client->latestBaseFee(eth::Context());
      if (!base) return cli.failWith("Error: ", base.error());
      if (*base) cap = std::max(cap, **base * 2 + tip);
    }
    dynamicFees = std::make_pair(cap, tip);
  } else if (overrides->gasPrice) {
    if (*overrides->gasPrice < least)
      return cli.failWith(formatf(
          "Error: --gas-price %s WEI is too low to replace the waiting transaction: nodes take a replacement only "
          "at 10%% more, here at least %s WEI.",
          overrides->gasPrice->str(), least.str()));
    price = *overrides->gasPrice;
  } else {
    auto suggested = cli.client->suggestGasPrice(eth::Context());
    if (!suggested) return cli.failWith("Error: ", suggested.error());
    price = std::max(price, *suggested);
  }

  auto opts = cli.getTransactOpts(waiting->from.checksum());
  if (!opts) return cli.failWith("GetTransactOpts: ", opts.error());
  opts->nonce = waiting->nonce;
  opts->maxGasPrice.reset();
  opts->maxFeePerGas.reset();
  opts->maxPriorityFeePerGas.reset();
  if (dynamicFees) {
    opts->gasPrice.reset();
    opts->maxFeePerGas = dynamicFees->first;
    opts->maxPriorityFeePerGas = dynamicFees->second;
  } else {
    opts->gasPrice = price;
  }
  std::optional<eth::Address> to = waiting->to;
  Bytes data = waiting->data;
  opts->value = waiting->value;
  opts->gasLimit = overrides->gasLimit.value_or(waiting->gas);
  if (cancel) {
    to = waiting->from;
    data.clear();
    opts->value = U256(0);
    opts->gasLimit = overrides->gasLimit.value_or(kLeastGasLimit);
  }
  const std::string fees = dynamicFees
                               ? formatf("a max fee of %s WEI and a priority fee of %s WEI (it offered %s and %s WEI)",
                                         dynamicFees->first.str(), dynamicFees->second.str(), waiting->feeCap.str(),
                                         waiting->tip.str())
                               : formatf("a gas price of %s WEI (it offered %s WEI)", price.str(),
                                         waiting->feeCap.str());
  printJoined(
      formatf("%s transaction %s (nonce %d) at %s", cancel ? "Cancelling" : "Speeding up", hash, waiting->nonce, fees));
  auto backend = bind::NewRpcBackend(cli.client);
  auto sent = bind::SendTransaction(*backend, *opts, to, std::move(data));
  if (!sent) {
    cli.failWith(sendFailureLabel(sent.error(), "SendTransaction error: "), sent.error());
    return hintNodeRefusal(sent.error());
  }
  printJoined("Transaction hash is: ", eth::toHex0x(sent->hash()));
  printJoined(formatf("Only one of %s and the new transaction can be mined: whichever is mined first.", hash));
}

}  // namespace tallyvane

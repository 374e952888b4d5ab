// Replacing a waiting transaction: speedup and cancel.
#include "commands/replacement.hpp"

#include <algorithm>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "app/amounts.hpp"
#include "app/command_support.hpp"
#include "app/fees.hpp"
#include "app/json_output.hpp"
#include "app/node.hpp"
#include "app/record.hpp"
#include "app/signer.hpp"
#include "app/waiting.hpp"
#include "base/result_chain.hpp"
#include "base/text.hpp"
#include "bind/bind.hpp"
#include "eth/address.hpp"
#include "eth/hex.hpp"
#include "eth/rpc/client.hpp"
#include "eth/transaction.hpp"
#include "term/print.hpp"
#include "wallet/calldata_display.hpp"
#include "wallet/receipt.hpp"

namespace tallyvane {

// Adding 9 before dividing by 10 rounds the tenth up, so the result is not below a 10% rise. 100
// gives 100 + 109/10 = 110, and 101 gives 101 + 110/10 = 112. For 0 the tenth is 0 as well, so the
// fallback returns 1 and the new fee is still higher than the old.
U256 replacementFee(const U256& old) {
  U256 raised = old + (old + 9) / 10;
  return raised > old ? raised : old + 1;
}

namespace {

/// A field of the node's description of a transaction, read strictly.
class TxFields {
public:
  // Only a reference is kept, so the JSON value must outlive this reader.
  explicit TxFields(const eth::Json& t) : t_(t) {}
  // A key whose value is null counts as absent, since nodes write null for fields that do not
  // apply, such as the destination of a contract creation.
  [[nodiscard]] bool has(const char* key) const {
    auto it = t_.find(key);
    return it != t_.end() && !it->is_null();
  }
  // The error texts in this class are fragments such as "it has no nonce". They are written to
  // stand in the brackets of the caller's "cannot be read (...)" message.
  [[nodiscard]] Result<U256> quantity(const char* key) const {
    if (!has(key)) return fail(std::string("it has no ") + key);
    auto v = eth::parseQuantity(t_[key]);
    if (!v) return fail(std::string("its ") + key + ": " + v.error().message());
    return *v;
  }
  [[nodiscard]] Result<std::uint64_t> quantity64(const char* key) const {
    auto v = quantity(key);
    if (!v) return std::unexpected(v.error());
    // The value is read at full width and compared before it is narrowed. 2^64 is therefore
    // refused, where a bare cast would turn it into 0.
    if (*v > std::numeric_limits<std::uint64_t>::max()) return fail(std::string("its ") + key + " is above 2^64-1");
    return static_cast<std::uint64_t>(*v);
  }
  [[nodiscard]] Result<std::string> text(const char* key) const {
    if (!has(key) || !t_[key].is_string()) return fail(std::string("it has no ") + key);
    return t_[key].get<std::string>();
  }
  // This takes the value itself and not a key, so it serves the destination and the access list
  // entries alike; `what` only names the field in the error. The string test comes first because
  // the calls after it need a string. The length of 42 is "0x" plus 40 digits.
  [[nodiscard]] Result<eth::Address> address(const eth::Json& v, const char* what) const {
    auto a = v.is_string() && v.get_ref<const std::string&>().starts_with("0x") &&
                     v.get_ref<const std::string&>().size() == 42
                 ? eth::parseAddress(v.get<std::string>())
                 : fail("not 0x and 40 hexadecimal digits");
    if (!a) return fail(std::string("its ") + what + " is not an address");
    return *a;
  }
  [[nodiscard]] Result<Bytes> data(const char* key) const {
    auto s = text(key);
    if (!s) return std::unexpected(s.error());
    // The prefix is required and then cut off, so the decoder gets digits only.
    if (!s->starts_with("0x")) return fail(std::string("its ") + key + " is not 0x and hexadecimal digits");
    auto b = eth::fromHex(std::string_view(*s).substr(2));
    if (!b) return fail(std::string("its ") + key + " is not 0x and hexadecimal digits");
    return std::move(*b);
  }
  [[nodiscard]] const eth::Json& json() const { return t_; }

private:
  const eth::Json& t_;
};

/// Assigns `from` to `to`, or returns the error from the enclosing function.
#define TV_TAKE(to, from)                                \
  do {                                                   \
    auto taken_ = (from);                                \
    if (!taken_) return std::unexpected(taken_.error()); \
    (to) = std::move(*taken_);                           \
  } while (false)

/// The waiting transaction exactly as it was signed, rebuilt from the node's description of it
/// (legacy or type 2): every field that its hash and signature cover.
Result<eth::Tx> rebuildSigned(const eth::Json& json) {
  const TxFields f(json);
  eth::Tx tx;
  // A description without a type is read as type 0, the legacy form. Type 1 is refused below,
  // because its fields would not be rebuilt in full and the hash could not match.
  std::uint64_t type = 0;
  if (f.has("type")) TV_TAKE(type, f.quantity64("type"));
  if (type != 0 && type != 2)
    return fail("it is a transaction of type " + std::to_string(type) + ", which this program does not replace");
  tx.type = type == 2 ? eth::TxType::dynamicFee : eth::TxType::legacy;
  TV_TAKE(tx.nonce, f.quantity64("nonce"));
  TV_TAKE(tx.gasLimit, f.quantity64("gas"));
  TV_TAKE(tx.value, f.quantity("value"));
  TV_TAKE(tx.data, f.data("input"));
  // Without a destination `tx.to` stays empty, which marks a contract creation. That differs from
  // a transfer to the zero address and hashes differently.
  if (f.has("to")) {
    eth::Address to;
    TV_TAKE(to, f.address(json["to"], "destination"));
    tx.to = to;
  }
  TV_TAKE(tx.r, f.quantity("r"));
  TV_TAKE(tx.s, f.quantity("s"));
  if (tx.isDynamicFee()) {
    TV_TAKE(tx.chainId, f.quantity("chainId"));
    TV_TAKE(tx.maxFeePerGas, f.quantity("maxFeePerGas"));
    TV_TAKE(tx.maxPriorityFeePerGas, f.quantity("maxPriorityFeePerGas"));
    // yParity, and v as older nodes give it: where both are given they agree.
    if (f.has("yParity")) TV_TAKE(tx.v, f.quantity("yParity"));
    // Either name is enough for the signature's parity. With yParity 1 and v 1 the value is 1;
    // with yParity 1 and v 0 the description contradicts itself and is refused.
    if (f.has("v")) {
      U256 v;
      TV_TAKE(v, f.quantity("v"));
      if (f.has("yParity") && v != tx.v) return fail("its v and yParity differ");
      tx.v = v;
    }
    if (!f.has("v") && !f.has("yParity")) return fail("it has no yParity");
    // The access list is part of what a type-2 signature covers. A list that is left out stays
    // empty here, and if the real transaction had one, the caller's hash comparison fails.
    if (f.has("accessList")) {
      const eth::Json& list = json["accessList"];
      if (!list.is_array()) return fail("its accessList is not a list");
      for (const auto& entry : list) {
        if (!entry.is_object() || !entry.contains("address") || !entry.contains("storageKeys") ||
            !entry["storageKeys"].is_array())
          return fail("an entry of its accessList is not an address with storage keys");
        eth::AccessTuple tuple;
        TV_TAKE(tuple.address, f.address(entry["address"], "access list address"));
        for (const auto& key : entry["storageKeys"]) {
          eth::Hash32 h;
          TV_TAKE(h, eth::parseHash(key));
          tuple.storageKeys.push_back(h);
        }
        // Entries and their keys are appended in the order given, because the hash depends on that
        // order.
        tx.accessList.push_back(std::move(tuple));
      }
    }
  } else {
    // The legacy branch reads no chain id: under EIP-155 it is folded into `v`, which is taken
    // over unchanged.
    TV_TAKE(tx.gasPrice, f.quantity("gasPrice"));
    TV_TAKE(tx.v, f.quantity("v"));
  }
  return tx;
}

#undef TV_TAKE

/// "10 ORL (10000000000000000000 WEI)".
std::string valueText(const U256& wei) {
  // The exact WEI figure stands beside the ORL amount, so the user can check the value without
  // relying on the conversion.
  return formatf("%s ORL (%s WEI)", getWeiAmountTextByUnit(BigInt(wei), "ORL"), wei.str());
}

}  // namespace

// The work runs in a fixed order: check the typed input, fetch the waiting transaction and prove
// its identity, choose fees, show what will be signed, unlock the key, send, wait. Every check
// that can refuse the replacement because of the old transaction or its fees comes before the key
// is unlocked. The replacement works because it reuses the sender and nonce of the waiting
// transaction, of which a chain can mine just one.
Done replaceTransaction(CLIRecord& cli, std::string_view hashText, Replacement what) {
  const bool cancel = what == Replacement::cancel;
  const char* doing = cancel ? "cancelled" : "sped up";
  auto hashValue = parseTxHash(hashText);
  if (!hashValue)
    return failWith(
        formatf("Error: %s is not a transaction hash (0x and 64 hexadecimal digits).", escapeControls(hashText)));
  const std::string hash = eth::toHex0x(*hashValue);
  jsonSet(cli, "replaces", hash);

  // What a fee flag asks must be enough to replace and within the ceiling; the nonce is the
  // waiting transaction's.
  auto ceiling = maxGasPriceCeiling(cli);
  if (!ceiling) return failWith("Error: ", ceiling.error());
  auto overrides = readSendOverrides(cli.sending);
  if (!overrides) return failWith("Error: ", overrides.error());
  // Fees typed as flags are tested against the ceiling before the node is contacted. Whether they
  // suffice to replace can be judged only later, once the old fees are known.
  if (auto st = checkTypedFees(*overrides, *ceiling); !st) return failWith("Error: ", st.error());

  if (auto st = cli.BuildClient(); !st) return failWith("Error: ", st.error());
  auto found = cli.client->call(eth::Context(), "eth_getTransactionByHash", eth::Json::array({hash}));
  if (!found) return failWith("Error: ", found.error());
  if (found->is_null() || !found->is_object())
    return failWith(formatf(
        "Error: the node does not know transaction %s, so it cannot be %s (it may have been dropped, or sent to "
        "another node).",
        hash, doing));
  // A block number in the description means the transaction is already in a block, so its nonce is
  // spent.
  if (found->contains("blockNumber") && !(*found)["blockNumber"].is_null())
    return failWith(formatf("Error: transaction %s is already mined, so it can no longer be %s.", hash, doing));

  // Only the node's word says what the transaction was: it is taken only when it is the very
  // transaction whose hash was typed, signed by the key that signs its replacement.
  auto waiting = rebuildSigned(*found);
  if (!waiting)
    return failWith(
        formatf("Error: the node's description of transaction %s cannot be read (%s); nothing was "
                "signed.",
                hash, escapeControls(waiting.error().message())));
  // The hash is computed from the rebuilt fields and compared with the typed one. A changed value,
  // destination or fee gives a different hash, so after this test the fields can be used as the
  // ones that were signed.
  if (waiting->hash() != *hashValue)
    return failWith(formatf(
        "Error: the node describes transaction %s as a transaction whose hash is %s: its destination, value, data, "
        "gas or fees are not those of the transaction asked for. Nothing was signed; do not trust this node.",
        hash, eth::toHex0x(waiting->hash())));
  // The sender is derived from the signature and not read from the description. This address is
  // then used for the nonce query, the key lookup and the destination of a cancellation.
  auto sender = eth::recoverSender(*waiting);
  if (!sender)
    return failWith(
        formatf("Error: the signature of transaction %s as the node describes it is not valid (%s); "
                "nothing was signed.",
                hash, sender.error()));
  // "from" is not covered by the hash, so it is compared on its own. It may be absent, but if
  // present it must be the recovered sender.
  if (TxFields(*found).has("from")) {
    auto named = eth::parseAddress((*found)["from"].is_string() ? (*found)["from"].get<std::string>() : "");
    if (!named || *named != *sender)
      return failWith(formatf(
          "Error: the node names %s as the sender of transaction %s, but it was signed by %s. Nothing was signed; "
          "do not trust this node.",
          named ? named->checksum() : escapeControls((*found)["from"].dump()), hash, sender->checksum()));
  }
  const bool typeTwo = waiting->isDynamicFee();
  const U256 oldCap = waiting->feeCap();
  // A legacy transaction has one price, which counts as both its cap and its tip in the
  // comparisons below.
  const U256 oldTip = typeTwo ? waiting->maxPriorityFeePerGas : waiting->gasPrice;

  // The count at the latest block is the number of the sender's mined transactions, which is also
  // the next free nonce. For a waiting nonce of 7, a count of 7 leaves it open, while 8 means that
  // nonce 7 is used.
  auto mined = andThen(
      cli.client->call(eth::Context(), "eth_getTransactionCount", eth::Json::array({sender->lowerHex(), eth::kLatest})),
      [](const eth::Json& v) { return eth::parseQuantity64(v); });
  if (!mined) return failWith("Error: ", mined.error());
  if (*mined > waiting->nonce)
    return failWith(
        formatf("Error: nonce %d of %s is already used by a mined transaction, so %s can no longer be mined and "
                "there is nothing to replace.",
                waiting->nonce, sender->checksum(), hash));

  // This test has to wait until the description is read, because the type of the old transaction
  // is not known before.
  if (!typeTwo && (overrides->maxFee || overrides->priorityFee))
    return failWith(formatf(
        "Error: %s is a legacy transaction, replaced by a legacy one: give its new fee with --gas-price.", hash));

  // Each fee 10% up from the waiting transaction's (both its max fee and its tip, which a legacy
  // gas price stands for at once), and never below what the node suggests now; all of it within
  // the ceiling, as for any transaction.
  const U256 least = std::max(replacementFee(oldCap), replacementFee(oldTip));
  auto aboveCeiling = [](const Error& e) { return failWith("Error: ", e); };
  U256 price = least;
  // A type-2 transaction is replaced by a type-2 one, unless a gas price is given.
  std::optional<std::pair<U256, U256>> dynamicFees;  // max fee, tip
  // Giving a gas price for a type-2 transaction skips this branch, leaves `dynamicFees` empty and
  // so produces a legacy replacement.
  if (typeTwo && !overrides->gasPrice) {
    const U256 leastTip = replacementFee(oldTip);
    const U256 leastCap = replacementFee(oldCap);
    U256 tip = leastTip;
    if (overrides->priorityFee) {
      // A typed tip that is too low is refused and not raised quietly, so the user does not pay
      // more than was asked for. The typed max fee and gas price are handled the same way.
      if (*overrides->priorityFee < leastTip)
        return failWith(
            formatf("Error: --priority-fee %s WEI is too low to replace the waiting transaction: "
                    "nodes take a replacement only at 10%% more, here at least %s WEI.",
                    overrides->priorityFee->str(), leastTip.str()));
      tip = *overrides->priorityFee;
    } else {
      auto suggested = cli.client->suggestGasTipCap(eth::Context());
      if (!suggested) return failWith("Error: ", suggested.error());
      // A suggestion above the ceiling ends the command instead of being cut down to it.
      if (*suggested > *ceiling) return aboveCeiling(feeAboveCeiling("the node's priority fee", *suggested, *ceiling));
      tip = std::max(tip, *suggested);
    }
    // If even the least replacement fees exceed the ceiling, no choice can satisfy both limits,
    // and the message names the larger of the two.
    if (leastCap > *ceiling || leastTip > *ceiling)
      return aboveCeiling(feeAboveCeiling(
          formatf("the least max fee that replaces it (10%% above the %s WEI it offered)", oldCap.str()),
          std::max(leastCap, leastTip), *ceiling));
    // The cap must also cover the tip, since a max fee below the priority fee is invalid. With a
    // least cap of 110 and a tip of 150 the cap starts at 150.
    U256 cap = std::max(leastCap, tip);
    if (overrides->maxFee) {
      if (*overrides->maxFee < cap)
        return failWith(
            formatf("Error: --max-fee %s WEI is too low to replace the waiting transaction: nodes "
                    "take a replacement only at 10%% more, here at least %s WEI.",
                    overrides->maxFee->str(), cap.str()));
      cap = *overrides->maxFee;
    } else {
      // The base fee is optional: if the latest block has none, the cap stays at the least that
      // replaces.
      auto base = cli.client->latestBaseFee(eth::Context());
      if (!base) return failWith("Error: ", base.error());
      if (*base) {
        // Twice the base fee plus the tip leaves room for the base fee to rise while the
        // transaction waits. With a base fee of 50, a tip of 22 and a least cap of 110, 122 is
        // wanted and becomes the cap. The sum is done in `BigInt` so that doubling cannot overflow
        // 256 bits.
        const BigInt wanted = BigInt(**base) * 2 + BigInt(tip);
        if (wanted > BigInt(*ceiling)) {
          // The figure is limited to the largest 256-bit value just for the message, as the wider
          // sum may not fit.
          const U256 shown = wanted > BigInt(std::numeric_limits<U256>::max()) ? std::numeric_limits<U256>::max()
                                                                               : U256(wanted);
          return aboveCeiling(bind::maxFeeAboveCeiling(shown, **base, tip, *ceiling));
        }
        // The narrowing cannot lose digits here, because `wanted` has just been found to be no
        // higher than the ceiling, itself a `U256`.
        cap = std::max(cap, U256(wanted));
      }
    }
    dynamicFees = std::make_pair(cap, tip);
  } else if (overrides->gasPrice) {
    if (*overrides->gasPrice < least)
      return failWith(formatf(
          "Error: --gas-price %s WEI is too low to replace the waiting transaction: nodes take a replacement only "
          "at 10%% more, here at least %s WEI.",
          overrides->gasPrice->str(), least.str()));
    price = *overrides->gasPrice;
  } else {
    // The ceiling is tested before the node is asked for a price, since no suggestion could lower
    // the least price that replaces.
    if (least > *ceiling)
      return aboveCeiling(feeAboveCeiling(
          formatf("the least gas price that replaces it (10%% above the %s WEI it offered)", oldCap.str()), least,
          *ceiling));
    auto suggested = cli.client->suggestGasPrice(eth::Context());
    if (!suggested) return failWith("Error: ", suggested.error());
    if (*suggested > *ceiling) return aboveCeiling(bind::gasPriceAboveCeiling(*suggested, *ceiling));
    price = std::max(price, *suggested);
  }

  std::optional<eth::Address> to = waiting->to;
  Bytes data = waiting->data;
  U256 value = waiting->value;
  std::uint64_t gasLimit = overrides->gasLimit.value_or(waiting->gasLimit);
  // A cancellation is a transfer of 0 from the sender to itself without data, which uses up the
  // nonce and does nothing else. The old gas limit is dropped for the least one, unless the user
  // typed a limit.
  if (cancel) {
    to = *sender;
    data.clear();
    value = 0;
    gasLimit = overrides->gasLimit.value_or(kLeastGasLimit);
  }
  // What is signed, shown in full before the passphrase: call data that cannot be is not signed.
  auto dataLines = describeCallDataStrictly(data, !to, "  ");
  if (!dataLines)
    return failWith(
        formatf("Error: transaction %s is not sped up: %s. Nothing was signed; `tallyvane cancel "
                "%s` replaces it with a transfer of nothing instead.",
                hash, dataLines.error(), hash));

  const std::string fees = dynamicFees
                               ? formatf("a max fee of %s WEI and a priority fee of %s WEI (it offered %s and %s WEI)",
                                         dynamicFees->first.str(), dynamicFees->second.str(), oldCap.str(),
                                         oldTip.str())
                               : formatf("a gas price of %s WEI (it offered %s WEI)", price.str(), oldCap.str());
  printJoined(cli.out(), formatf("%s transaction %s (nonce %d) at %s", cancel ? "Cancelling" : "Speeding up", hash,
                                 waiting->nonce, fees));
  printJoined(cli.out(), "From:", sender->checksum());
  printJoined(cli.out(),
              "To:", to ? to->checksum() + (cancel ? " (the sender itself)" : "") : "none (creates a contract)");
  printJoined(cli.out(), "Value:", valueText(value));
  if (dataLines->empty()) {
    printJoined(cli.out(), "Data: none");
  } else {
    // The stream is flushed so that the whole description is visible before the passphrase is
    // asked for.
    cli.out() << "Data:\n" << *dataLines << std::flush;
  }

  auto opts = cli.getTransactOpts(sender->checksum());
  if (!opts) return failWith("GetTransactOpts: ", opts.error());
  // The key that was unlocked must belong to the recovered sender. A transaction from another
  // account would have its own nonce sequence and would replace nothing.
  if (opts->from != *sender)
    return failWith(
        formatf("Error: the key unlocked is that of %s, not of %s, the sender of %s; nothing was "
                "signed.",
                opts->from.checksum(), sender->checksum(), hash));
  opts->nonce = waiting->nonce;
  // Fee fields that the options already carry are cleared, so that exactly one kind of fee is
  // left: either the cap and tip or the gas price. The kind that is set decides the type of the
  // new transaction.
  opts->maxFeePerGas.reset();
  opts->maxPriorityFeePerGas.reset();
  if (dynamicFees) {
    opts->gasPrice.reset();
    opts->maxFeePerGas = dynamicFees->first;
    opts->maxPriorityFeePerGas = dynamicFees->second;
  } else {
    opts->gasPrice = price;
  }
  opts->value = value;
  opts->gasLimit = gasLimit;
  auto backend = bind::NewRpcBackend(cli.client);
  // `data` is moved away here and must not be read afterwards. `to` stays empty when the old
  // transaction created a contract.
  auto sent = bind::SendTransaction(*backend, *opts, to, std::move(data));
  if (!sent) {
    return failWith(sendFailureLabel(sent.error(), "SendTransaction error: "), sent.error())
        .thenPrint([&](std::ostream& err) { hintNodeRefusal(err, sent.error()); });
  }
  const std::string sentHash = eth::toHex0x(sent->hash());
  printJoined(cli.out(), "Transaction hash is: ", sentHash);
  printJoined(cli.out(),
              formatf("Only one of %s and the new transaction can be mined: whichever is mined first.", hash));
  jsonSet(cli, "hash", sentHash);
  // "sent" is a provisional outcome. It stays if the command does not wait or times out, and is
  // overwritten below once a receipt is found.
  jsonSet(cli, "outcome", "sent");

  const WaitChoice wait = waitChoice(cli);
  if (wait.noWait) {
    reportNotWaiting(cli.out(), sentHash);
    return {};
  }
  printJoined(cli.out(), "Waiting for transaction receipt...");
  const eth::Context waitingCtx = waitContext(wait);
  auto receipt = waitMined(waitingCtx, *cli.client, *sent, wait.limits);
  // A timeout the user set is handled before the other errors, because it says nothing about which
  // of the two transactions was mined.
  if (!receipt && wait.timeout && waitTimedOut(waitingCtx)) return timedOut(sentHash, *wait.timeout);
  if (!receipt) {
    // The waiting transaction may have been mined first.
    auto original = cli.client->transactionReceipt(eth::Context(), *hashValue);
    if (original && *original && (*original)->txHash == *hashValue) {
      jsonSet(cli, "outcome", "originalMined");
      jsonSet(cli, "blockNumber", (*original)->blockNumber);
      const std::string line = formatf(
          "Transaction %s was mined first, in block %d; the new transaction %s never will be.", hash,
          (*original)->blockNumber, sentHash);
      // If the old transaction won, a cancellation has missed its aim and fails. A speedup
      // succeeds, because what the user wanted done has been mined.
      if (cancel) return failWith(line);
      printJoined(cli.out(), line);
      return {};
    }
    return failWith("WaitMined error: ", receipt.error())
        .withHint("look it up later with `" + receiptLookup(sentHash) + "`");
  }
  // Only a reported status of 0 counts as failed. A receipt without a status is treated as mined.
  const bool reverted = receipt->status && *receipt->status == 0;
  jsonSet(cli, "outcome", reverted ? "failed" : "mined");
  jsonSet(cli, "blockNumber", receipt->blockNumber);
  const std::string minedLine = formatf("Transaction %s was mined in block %d%s; %s never will be.", sentHash,
                                        receipt->blockNumber, reverted ? " but failed (status 0)" : "", hash);
  printJoined(cli.out(), minedLine);
  // A replacement that was mined but failed makes the command fail too, even though the nonce is
  // used and the old transaction is out of the running.
  if (reverted) return failShown(minedLine);
  return {};
}

std::unique_ptr<Command> replacementCommand(CLIRecord& cli, const std::string& use, const std::string& summary,
                                            const std::string& details, Replacement what) {
  // Speedup and cancel are both built here and differ in their texts and in `what`, which the
  // closure copies. `cli` is held by reference and must outlive the command.
  auto cmd = newCommand(use, summary, details, 1, true);
  cmd->MaxArgs = 1;
  addJsonFlag(*cmd);
  addPasswordFileFlag(*cmd);
  addWaitFlags(*cmd);
  cmd->OneValuePerFlag = true;
  addFeeFlags(*cmd, false);  // the nonce is the waiting transaction's
  cmd->Run = reporting(cli,
                       [&cli, what](Command&, const Args& args) { return replaceTransaction(cli, args[0], what); });
  return cmd;
}

}  // namespace tallyvane

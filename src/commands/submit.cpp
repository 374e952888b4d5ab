// The submit command (alias pay): pay an amount from the wallet to an address.
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/amounts.hpp"
#include "app/command_support.hpp"
#include "app/hints.hpp"
#include "app/json_output.hpp"
#include "app/record.hpp"
#include "app/token_info.hpp"
#include "app/typed_call.hpp"
#include "app/vocabulary.hpp"
#include "app/wallet_actions.hpp"
#include "base/bytes.hpp"
#include "base/decimal.hpp"
#include "base/text.hpp"
#include "commands/commands.hpp"
#include "eth/address.hpp"
#include "term/print.hpp"
#include "wallet/binding.hpp"
#include "wallet/calldata_display.hpp"

namespace tallyvane {

namespace {

/// The token's symbol as shown, or a note that it was not read.
std::string symbolShown(const std::optional<TokenInfo>& info) {
  return info && info->symbol ? escapeControls(*info->symbol) : std::string("(symbol not read)");
}

/// pay --token: an ERC-20 transfer (amount in the token's units) or, with --nft, an ERC-721
/// safeTransferFrom of one token, made by the wallet. The token is read first (code, decimals,
/// symbol) unless --raw-units, and refused when it does not answer; what will be paid is shown
/// before the passphrase is asked.
Done payToken(CLIRecord& cli, Command& c, const Args& args, const std::string& from, const eth::Address& target) {
  const bool nft = c.Changed("nft");
  const bool raw = c.GetBool("raw-units");
  const std::string tokenText = c.GetString("token");
  auto token = eth::isHexAddress(tokenText) ? eth::parseAddress(tokenText) : fail("illegal");
  if (!token) {
    return failWith(formatf("Error: token address(%s) illegal", escapeControls(tokenText)))
        .thenPrint([&](std::ostream& err) { hintChecksum(err, tokenText); })
        .withUsage(c);
  }
  if (c.Changed("unit") || c.Changed("data")) {
    return failWith(
               "Error: --unit and --data are for ORL payments: a token amount is typed in the token's own units, "
               "and the call data is the token's transfer")
        .withUsage(c);
  }
  if (nft != args.empty()) {
    return failWith(nft ? "Error: --nft pays the one token it names: give no amount"
                        : "Error: give the amount to pay, in the token's units")
        .withUsage(c);
  }
  std::optional<BigInt> nftId;
  if (nft) {
    nftId = parseTransactionID(c.GetString("nft"));
    if (!nftId) {
      return failWith(formatf("Error: token ID(%s) illegal: a whole number in decimal, at most 2^256-1",
                              escapeControls(c.GetString("nft"))))
          .withUsage(c);
    }
  }
  // The raw figure of an ERC-20 payment needs no reading of the token.
  std::optional<BigInt> amount;
  if (!nft && raw) {
    auto parsed = IsUintString(args[0]) ? ParseDecimal(args[0]) : fail("not digits");
    if (!parsed || *parsed > maxValue) {
      return failWith(
                 formatf("Error: amount(%s) illegal: with --raw-units it is a whole number of the token's smallest "
                         "units without a leading zero, at most 2^256-1",
                         escapeControls(args[0])))
          .withUsage(c);
    }
    amount = *parsed;
  }
  auto opened = openWallet(cli);
  if (!opened) return passOn(std::move(opened));
  const std::shared_ptr<SimpleRegistry>& wallet = *opened;
  std::optional<TokenInfo> info;
  if (!raw) {
    auto read = readTokenInfo(*cli.client, *token);
    if (!read) return failWith("Error: the token could not be read:", read.error());
    info = std::move(*read);
    const bool usable = nft ? info->hasCode : info->complete();
    if (!usable) {
      return failWith(formatf("Error: token %s refused: %s", token->checksum(), info->problem))
          .withHint(nft ? "--raw-units sends it all the same, without looking at the token"
                        : "--raw-units pays the amount as a whole number of the token's smallest units, without "
                          "reading the token");
    }
  }
  if (!nft && !amount) {
    auto parsed = parseTokenAmount(args[0], *info->decimals);
    if (!parsed) {
      return failWith("Error:", parsed.error()).withUsage(c);
    }
    amount = *parsed;
  }
  const eth::Address& walletAddress = wallet->Contract()->address();
  auto data = nft ? tokenCallData("safeTransferFrom(address,address,uint256)", {walletAddress, target, *nftId})
                  : tokenCallData("transfer(address,uint256)", {target, *amount});
  if (!data) return failWith("Error:", data.error());

  // What the owner signs for, before the passphrase.
  printJoined(cli.out(), nft ? "Token transfer (ERC-721) from the wallet:" : "Token payment (ERC-20) from the wallet:");
  printJoined(cli.out(), "\tToken:", (raw ? std::string("(not read: --raw-units)") : symbolShown(info)),
              token->checksum());
  if (nft) {
    printJoined(cli.out(), "\tToken ID:", nftId->str());
  } else if (raw) {
    printJoined(cli.out(), "\tAmount:", amount->str(), "(raw units; the token's decimals were not read)");
  } else {
    printJoined(cli.out(), "\tAmount:", tokenUnitsText(*amount, *info->decimals), symbolShown(info),
                "(" + amount->str() + " raw, " + std::to_string(*info->decimals) + " decimals)");
  }
  printJoined(cli.out(), "\tTo:", target.checksum());
  jsonSet(cli, "token", jsonAddress(*token));
  if (info && info->symbol) jsonSet(cli, "symbol", escapeControls(*info->symbol));
  if (info && info->decimals) jsonSet(cli, "decimals", *info->decimals);
  if (nft) jsonSet(cli, "tokenId", jsonId(*nftId));
  if (amount) jsonSet(cli, "amount", jsonAmount(*amount));
  jsonSet(cli, "to", jsonAddress(target));
  return SubmitTransaction(cli, from, *token, BigInt(0), *data);
}

/// "10 ORL (10000000000000000000 WEI)".
std::string valueText(const BigInt& wei) {
  return formatf("%s ORL (%s WEI)", getWeiAmountTextByUnit(wei, "ORL"), wei.str());
}

/// The target of --to; or the refusal (a short or garbled text would pay another account).
Failable<eth::Address> typedTarget(Command& c) {
  std::string to = c.GetString("to");
  auto target = eth::isHexAddress(to) ? eth::parseAddress(to) : fail("illegal");
  if (!target) {
    return failWith(formatf("Error: target address(%s) illegal", escapeControls(to)))
        .thenPrint([&](std::ostream& err) { hintChecksum(err, to); })
        .withUsage(c);
  }
  return *target;
}

/// submit --call: the call of `--call`'s signature with the words as its arguments and, after
/// them, an optional amount; shown in full, then submitted through the wallet.
Done submitCall(CLIRecord& cli, Command& c, const Args& args) {
  if (c.Changed("data")) {
    return failWith(
               "Error: --call and --data together: the call data is either encoded from --call or given as a message "
               "with --data, not both")
        .withUsage(c);
  }
  auto signature = eth::parseCallSignature(c.GetString("call"));
  if (!signature) {
    return failWith("Error: --call:", signature.error()).withUsage(c);
  }
  const std::size_t n = signature->inputs.size();
  if (args.size() != n && args.size() != n + 1) {
    return failWith(formatf("Error: --call: %s takes %d argument(s), then an optional amount; %d word(s) are given",
                            escapeControls(signature->canonical()), n, args.size()))
        .withUsage(c);
  }
  // The amount, when given, follows the call's arguments; the unit is checked either way.
  auto amount = typedAmount(c, args.size() == n + 1 ? args.back() : std::string("0"));
  if (!amount) return passOn(std::move(amount));
  auto from = requireFrom(cli, c);
  if (!from) return passOn(std::move(from));
  auto target = typedTarget(c);
  if (!target) return passOn(std::move(target));
  const std::vector<std::string> words(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(n));
  auto call = encodeTypedCall(c.GetString("call"), words);
  if (!call) return failWith("Error: --call:", call.error().message() + "; nothing was sent");
  // A call whose selector is one of the wallet's own is one the wallet makes in turn: it must be
  // one that can be shown in full as such.
  if (auto shown = decodeCallForDisplay(call->data); !shown)
    return failWith("Error: --call:", shown.error().message() + "; nothing was sent");
  auto lines = describeTypedCall(*call, "  ");
  if (!lines) return failWith("Error: --call:", lines.error().message() + "; nothing was sent");
  // What is signed, shown in full before the passphrase.
  printJoined(cli.out(), "To:", target->checksum());
  printJoined(cli.out(), "Value:", valueText(*amount));
  cli.out() << "Call:\n" << *lines << std::flush;
  jsonSet(cli, "callData", jsonHex(call->data));
  return SubmitTransaction(cli, *from, *target, *amount, call->data);
}

}  // namespace

std::unique_ptr<Command> buildTxSubmitCmd(CLIRecord& cli) {
  auto cmd = newCommand("submit <amount> <-t target> [-u ORL,WEI] [-f source]",
                        "Submit a transaction, pay amount in unit to target address",
                        "Allows an owner to submit and confirm a transaction", 1, true);
  cmd->Aliases = {"pay"};
  cmd->Flags().String("to", 't', "", "target account address or name");
  cmd->Flags().String("unit", 'u', "ORL", formatf("unit for pay amount. %s.", AvailableUnits));
  cmd->Flags().String("data", 0, "", "custom data message (use quotes if there are spaces)");
  cmd->Flags().String("token", 0, "", "pay a token: the token contract's `address` (the amount in its own units)");
  cmd->Flags().String("nft", 0, "", "with --token: transfer the ERC-721 token of this `id` (no amount)");
  cmd->Flags().Bool("raw-units", 0, false,
                    "with --token: the amount is a whole number of the token's smallest units, and the token is not "
                    "read");
  cmd->Flags().String(std::string(kCallFlag), 0, "", std::string(kCallFlagUsage));
  cmd->MarkFlagRequired("to");
  // One amount; with --call the call's arguments come first, as many as its signature takes.
  // With --nft, no amount: the token it names is what is paid.
  cmd->ArgRange = [](const Command& c) {
    using Range = std::pair<std::size_t, std::size_t>;
    if (c.Changed(kCallFlag)) return Range(0, std::numeric_limits<std::size_t>::max());
    return c.Changed("nft") ? Range(0, 1) : Range(1, 1);
  };
  cmd->Run = reporting(cli, [&cli](Command& c, const Args& args) -> Done {
    if (c.Changed(kCallFlag)) {
      if (c.Changed("token") || c.Changed("nft") || c.Changed("raw-units")) {
        return failWith("Error: --call and --token together: a token payment's call is the token's transfer")
            .withUsage(c);
      }
      return submitCall(cli, c, args);
    }
    const bool token = c.Changed("token") || c.Changed("nft") || c.Changed("raw-units");
    if (token && !c.Changed("token")) {
      return failWith("Error: --nft and --raw-units go with --token <address>").withUsage(c);
    }
    std::optional<BigInt> amount;
    if (!token) {
      auto typed = typedAmount(c, args[0]);
      if (!typed) return passOn(std::move(typed));
      amount = std::move(*typed);
    }
    auto from = requireFrom(cli, c);
    if (!from) return passOn(std::move(from));
    auto target = typedTarget(c);
    if (!target) return passOn(std::move(target));
    if (token) return payToken(cli, c, args, *from, *target);
    const std::string text = c.GetString("data");
    Bytes data(text.begin(), text.end());
    // Data that reads as a wallet call is a call the wallet makes in turn: sent only when every
    // one of its arguments can be shown.
    if (auto shown = decodeCallForDisplay(data); !shown)
      return failWith("Error: --data holds a wallet call that cannot be shown in full:",
                      shown.error().message() + "; nothing was sent");
    return SubmitTransaction(cli, *from, *target, *amount, data);
  });
  addSendingFlags(*cmd);
  return cmd;
}

}  // namespace tallyvane

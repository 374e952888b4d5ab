// The build command: an unsigned wallet transaction saved as a transaction file.
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/amounts.hpp"
#include "app/command_support.hpp"
#include "app/hints.hpp"
#include "app/record.hpp"
#include "app/transaction_file.hpp"
#include "app/typed_call.hpp"
#include "app/vocabulary.hpp"
#include "base/text.hpp"
#include "bind/bind.hpp"
#include "commands/build_guide.hpp"
#include "commands/commands.hpp"
#include "eth/keys/keystore.hpp"
#include "term/print.hpp"
#include "wallet/binding.hpp"
#include "wallet/calldata_display.hpp"

namespace tallyvane {

using guide::actionCallData;
using guide::defaultTxFileName;
using guide::idParam;
using guide::prompt;

namespace {

/// Keys of the input file that build does not read, and so does not write: said on standard error.
void hintUnreadKeys(CLIRecord& cli, const Transaction& tran, const std::string& in) {
  // At most three keys are named, each cut to 40 bytes before escaping; the rest are only counted.
  // Five unread keys give three names and "and 2 more".
  if (tran.UnknownKeys.empty()) return;
  std::string names;
  for (std::size_t i = 0; i < tran.UnknownKeys.size() && i < 3; ++i)
    names += (i == 0 ? "\"" : ", \"") + escapeControls(tran.UnknownKeys[i].substr(0, 40)) + "\"";
  if (tran.UnknownKeys.size() > 3) names += " and " + std::to_string(tran.UnknownKeys.size() - 3) + " more";
  // Standard output is flushed first so that the hint on standard error does not overtake text
  // printed before it.
  cli.out() << std::flush;
  printHint(cli.err(), escapeControls(in) + ": " + names + " not read, and not written to the new file");
}

/// build --call: the submission of the call of `--call`'s signature with the words as its
/// arguments to --to, with the amount that may follow them (in --unit); shown in full. Or the
/// refusal.
Failable<eth::AbiList> typedSubmission(CLIRecord& cli, Command& c, const Args& args) {
  if (!c.Changed("to"))
    return failWith("Error: --call needs the contract it calls: give its address with -t").withUsage(c);
  auto signature = eth::parseCallSignature(c.GetString("call"));
  if (!signature) return failWith("Error: --call:", signature.error()).withUsage(c);
  const std::size_t n = signature->inputs.size();
  // The signature fixes the count: with two inputs, two words are the arguments and three are the
  // arguments plus an amount. Any other count is refused here, as the command's own word limit is
  // open with --call.
  if (args.size() != n && args.size() != n + 1) {
    return failWith(formatf("Error: --call: %s takes %d argument(s), then an optional amount; %d word(s) are given",
                            escapeControls(signature->canonical()), n, args.size()))
        .withUsage(c);
  }
  // Without the extra word the amount is "0", read the same way as a typed one.
  auto amount = typedAmount(c, args.size() == n + 1 ? args.back() : std::string("0"));
  if (!amount) return passOn(std::move(amount));
  const std::string to = c.GetString("to");
  // Checked before any use of the address: the parseAddress results below are dereferenced without
  // a check of their own.
  if (!eth::isHexAddress(to)) {
    return failWith(formatf("Error: target address(%s) illegal", escapeControls(to)))
        .thenPrint([&](std::ostream& err) { hintChecksum(err, to); })
        .withUsage(c);
  }
  // Only the first n words are encoded, so a trailing amount never becomes an argument of the
  // call.
  const std::vector<std::string> words(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(n));
  auto call = encodeTypedCall(c.GetString("call"), words);
  if (!call) return failWith("Error: --call:", call.error());
  // The decoded form is not used, only whether decoding works: a call that cannot be decoded for
  // display is refused. This and the description below come before the first print, so a refusal
  // leaves no half-shown call.
  if (auto shown = decodeCallForDisplay(call->data); !shown) return failWith("Error: --call:", shown.error());
  auto lines = describeTypedCall(*call, "  ");
  if (!lines) return failWith("Error: --call:", lines.error());
  printJoined(cli.out(), "To:", eth::parseAddress(to)->checksum());
  printJoined(cli.out(), "Value:",
              formatf("%s ORL (%s WEI)", getWeiAmountTextByUnit(std::optional<BigInt>(*amount), "ORL"), amount->str()));
  cli.out() << "Call:\n" << *lines << std::flush;
  // The order is a contract with the submit case of the command, which reads address, amount and
  // bytes from positions 0, 1 and 2. The data is moved out last, after the description has been
  // made from it.
  return eth::AbiList{*eth::parseAddress(to), *amount, std::move(call->data)};
}

}  // namespace

// ---- The command --------------------------------------------------------------------------------

std::unique_ptr<Command> buildBuildCmd(CLIRecord& cli) {
  auto cmd = newCommand("build [--out outfile]", "Build transaction", "Build transaction in guide", 0, true);
  cmd->OneValuePerFlag = true;
  cmd->Flags().String("out", 0, "", "file `path` to save built transaction");
  cmd->Flags().String("in", 0, "", "file `path` to load transaction to be built");
  cmd->Flags().Bool("noguide", 0, false, "disable guide to build transaction");
  cmd->Flags().Bool("offline", 0, false, "build offline transaction");
  cmd->Flags().Bool("dynamic-fee", 0, false,
                    "an EIP-1559 (type 2) transaction instead of one with a gas price: online with the node's fees, "
                    "offline the guide asks for the max fee and the priority fee");
  // typedSubmission reads this flag back by the literal name "call", so kCallFlag has to keep that
  // spelling.
  cmd->Flags().String(std::string(kCallFlag), 0, "", std::string(kCallFlagUsage));
  cmd->Flags().String("to", 't', "", "with --call: the `address` of the contract called");
  cmd->Flags().String("unit", 'u', "ORL", formatf("with --call: unit for the amount. %s.", AvailableUnits));
  // Words only with --call: the call's arguments, then an optional amount.
  cmd->ArgRange = [](const Command& c) {
    // How many words fit depends on the signature, which is not parsed yet; typedSubmission does
    // the exact count. Without --call no word is accepted.
    return std::pair<std::size_t, std::size_t>(
        0, c.Changed(kCallFlag) ? std::numeric_limits<std::size_t>::max() : std::size_t{0});
  };
  cmd->Run = reporting(cli, [&cli](Command& c, const Args& args) -> Done {
    // Stays empty without --call. It is filled before the transaction is touched, so a bad call
    // ends the command before the input file is read or the node is asked.
    std::optional<eth::AbiList> submission;
    if (c.Changed(kCallFlag)) {
      auto typed = typedSubmission(cli, c, args);
      if (!typed) return passOn(std::move(typed));
      submission = std::move(*typed);
    } else if (c.Changed("to") || c.Changed("unit")) {
      // The test is whether the flags were given, not their values, since --unit has a default and
      // would otherwise look set every time.
      return failWith("Error: --to and --unit go with --call: the guide asks for the destination and the amount")
          .withUsage(c);
    }
    if (!cli.tran) {
      cli.tran = std::make_shared<Transaction>();
      (void)cli.applyTranDefault();
    }
    Transaction& tran = *cli.tran;
    // Each build chooses its own action.
    tran.action = TxAction::none;
    // Parameters belong to one action; left over from an earlier one, they could be read by
    // position as this action's.
    tran.params.clear();

    const bool offline = c.GetBool("offline");
    // The file has a gas price, which every signer reads, unless a type-2 transaction is asked for.
    const bool dynamicFee = c.GetBool("dynamic-fee");
    if (c.Changed("in")) {
      const std::string in = c.GetString("in");
      if (auto st = cli.applyTxFile(in); !st)
        return failWith(formatf("Error: apply infile(%s): %v", escapeControls(in), st.error()));
      // A passphrase the file carried is for sign; build never uses or writes it.
      eth::wipe(tran.Password);
      hintUnreadKeys(cli, tran, in);
      // Offline the file's fees are kept as they are, so they must be of the form asked for.
      if (offline && tran.Type == 2 && !dynamicFee) {
        return failWith(
            formatf("Error: %s is a type-2 transaction (\"type\": 2): build it with --dynamic-fee, or remove \"type\", "
                    "\"maxFeePerGas\" and \"maxPriorityFeePerGas\" to build one with a gas price",
                    escapeControls(in)));
      }
    }
    // The flag decides, not the file: online, a type-2 file without --dynamic-fee becomes type 0
    // here. Offline that combination was refused above.
    tran.Type = dynamicFee ? 2 : 0;
    if (c.Changed("noguide")) {
      // An explicit --noguide=false is an error, not a way to ask for the guide.
      if (!c.GetBool("noguide")) return failWith("Error: flag noguide changed but is false");
      // Without the guide only --call supplies an action. If the action is still none, the offline
      // path below leaves the transaction's data and value as they are.
      if (submission) {
        tran.action = TxAction::submit;
        tran.params = *submission;
      }
    } else if (auto st = applyTxGuide(cli, offline, submission ? &*submission : nullptr); !st) {
      return failWith("Error:", st.error());
    }

    if (!offline) {
      auto opts = getNoSignTransactOpts(cli);
      if (!opts) return failWith("Error:", opts.error());
      opts->legacy = !dynamicFee;
      auto registry = cli.GetSimpleRegistry();
      if (!registry) return failWith("Error: GetSimpleRegistry Error: ", registry.error());
      const auto& p = tran.params;
      const SimpleRegistry& registryRef = **registry;
      // The result that stands when no case below replaces it, as with action none.
      Result<eth::LegacyTx> sent = fail("unsupported function");
      switch (tran.action) {
        case TxAction::submit:
          // The size is checked before the positions are read; std::get also needs the types in
          // this order, and throws on another.
          sent = p.size() < 3
                     ? fail("submitTransaction params length error")
                     : registryRef.SubmitTransaction(*opts, std::get<eth::Address>(p[0].value),
                                                     std::get<BigInt>(p[1].value), std::get<Bytes>(p[2].value));
          break;
        case TxAction::confirm:
          sent = p.empty() ? fail("confirmTransaction params length error")
                           : registryRef.ConfirmTransaction(*opts, idParam(p));
          break;
        case TxAction::revoke:
          sent = p.empty() ? fail("revokeConfirmation params length error")
                           : registryRef.RevokeConfirmation(*opts, idParam(p));
          break;
        case TxAction::execute:
          sent = p.empty() ? fail("executeTransaction params length error")
                           : registryRef.ExecuteTransaction(*opts, idParam(p));
          break;
        case TxAction::none: break;
      }
      // The options carry no signer, so success is the unexpected outcome here.
      if (sent) return failWith("ERROR");
      // errNoSignTransactor is the normal end of the online path: the call got as far as signing
      // and stopped there. Every other error is a real failure.
      if (!(sent.error() == errNoSignTransactor)) return failWith("Error: ", sent.error());
      // The binding makes a legacy transaction where the node has no base fee.
      if (dynamicFee && tran.Type != 2) {
        return failWith(
            "Error: --dynamic-fee: the node reports no base fee, so it takes no type-2 transaction; build without "
            "--dynamic-fee for one with a gas price");
      }
    } else if (tran.action != TxAction::none) {
      // Offline the wallet call is encoded here, as the node-backed path does: to the wallet,
      // value 0, the action's call as data.
      auto data = actionCallData(tran.action, tran.params);
      if (!data) return failWith("Error:", data.error());
      tran.Data = std::move(*data);
      // For a submission, the amount travels inside the encoded call: submitting 1 ORL still gives
      // a transaction value of 0, with the 1 ORL among the action's parameters.
      tran.Value = BigInt(0);
    }

    auto json = tran.MarshalJSON(true);
    if (!json) return failWith(json.error());
    printJoined(cli.out(), "Transaction details are as follows:");
    printJoined(cli.out(), *json);

    // Taken once, so the name offered in the prompt is the one used for saving.
    const std::string defaultName = defaultTxFileName();
    std::string name;
    if (c.Changed("out")) {
      name = c.GetString("out");
    } else {
      // Asked whenever --out is absent, even with --noguide. An answer that cannot be read is
      // reported but does not end the command: the name stays empty and the default applies.
      auto answer = prompt(cli, "Enter file to save transaction (default: " + defaultName + "): ");
      if (!answer) {
        printJoined(cli.out(), "Error:", answer.error());
      } else {
        name = *answer;
      }
    }
    // Covers an empty answer, a failed prompt and an empty --out alike.
    if (name.empty()) name = defaultName;
    if (auto st = cli.saveTranToFile(name); !st) return failWith(escapeControls(st.error().message()));
    printJoined(cli.out(), "Successfully save transaction to file", escapeControls(name));
    return {};
  });
  return cmd;
}

}  // namespace tallyvane

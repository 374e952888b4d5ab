// The owner command: list, add, remove, replace and check the wallet's owners.
#include <memory>
#include <optional>
#include <string>

#include "app/command_support.hpp"
#include "app/hints.hpp"
#include "app/json_output.hpp"
#include "app/record.hpp"
#include "app/wallet_actions.hpp"
#include "base/result_chain.hpp"
#include "bind/bind.hpp"
#include "commands/commands.hpp"
#include "eth/address.hpp"
#include "term/print.hpp"
#include "wallet/binding.hpp"

namespace tallyvane {

namespace {

// A missing argument becomes an empty string instead of a read past the end, so the address check
// that follows reports it with the same message as a malformed one.
std::string argumentAt(const Args& args, std::size_t i) { return i < args.size() ? args[i] : std::string(); }

/// An owner argument as an address; or the failure `message`, with the checksum hint and the
/// usage text joined.
Failable<eth::Address> requireAddress(Command& cmd, const std::string& text, const char* message) {
  // The format test runs first and stands in for the parser's own error. Whichever of the two
  // steps fails, the user sees the caller's `message`, so the inner reason is dropped here.
  auto address = eth::isHexAddress(text) ? eth::parseAddress(text) : fail("not an address");
  if (!address)
    return failWith(message).thenPrint([&](std::ostream& err) { hintChecksum(err, text); }).withUsageJoined(cmd);
  return *address;
}

/// Whether `owner` (typed as `text`) is an owner when `mustBeOwner`, or is not one otherwise,
/// asked in the same request as everything the transaction needs: the failure that says why not.
WalletCheck ownerCheck(CLIRecord& cli, const SimpleRegistry& wallet, const eth::Address& owner, const std::string& text,
                       bool mustBeOwner) {
  // The two closures below are separate objects, so the position of the question in the batch
  // lives on the heap and both share it. A plain captured number would stay 0 in the second
  // closure whatever the first one stored.
  auto at = std::make_shared<std::size_t>(0);
  // The first closure must run before the second, since it fills in the index that the second
  // reads. `owner` and `text` are copied into the closures, but `wallet` is kept as a pointer and
  // `cli` as a reference, so both must outlive the returned check.
  return WalletCheck{
      &wallet, [at, owner](bind::CallBatch& batch) { *at = batch.add("isOwner", {owner}); },
      [&cli, at, text, mustBeOwner](const bind::CallBatch& batch) -> Done {
        // Unpacking runs only if the call itself gave a result. A failed call and an undecodable
        // answer therefore both reach `ownerAnswer` as errors.
        auto isOwner = ownerAnswer(cli, andThen(batch.result(*at), unpackBool));
        // A question that got no answer is passed on as its own failure and is not read as "not an
        // owner".
        if (!isOwner) return passOn(std::move(isOwner));
        // For remove, `mustBeOwner` is true and an answer of false gives "is NOT owner". For add
        // it is false and an answer of true gives "is one of the owners". When the two values
        // agree, the transaction may go on.
        if (*isOwner != mustBeOwner)
          return failWith(formatf(mustBeOwner ? "Address[%s] is NOT owner" : "Address[%s] is one of the owners", text));
        return {};
      }};
}

/// The run function of add (`mustBeOwner` false) and remove (true).
Done addOrRemove(CLIRecord& cli, Command& cmd, const Args& args, bool mustBeOwner) {
  // The sender is settled first, then the address, then the wallet. With several things wrong,
  // this order decides which error the user sees.
  auto from = requireFrom(cli, cmd);
  if (!from) return passOn(std::move(from));
  std::string text = argumentAt(args, 0);
  auto owner = requireAddress(cmd, text, "Error: not set owners or invalid");
  if (!owner) return passOn(std::move(owner));
  auto wallet = openWallet(cli);
  if (!wallet) return passOn(std::move(wallet));
  // The check is a named local because its address is handed to the submission below. It also
  // points into `wallet`, which this function keeps owning until the call returns.
  const WalletCheck check = ownerCheck(cli, **wallet, *owner, text, mustBeOwner);
  return SubmitWalletCall(cli, *from, mustBeOwner ? "removeOwner" : "addOwner", {*owner}, wallet->get(), nullptr,
                          &check);
}

}  // namespace

std::unique_ptr<Command> buildOwnerListCmd(CLIRecord& cli) {
  auto cmd = newCommand("list", "List all owners", "", 0, false);
  cmd->MaxArgs = 0;
  cmd->WarnExtraArgs = true;
  addJsonFlag(*cmd);
  // The closure holds `cli` by reference, as do the run functions of the other owner commands, so
  // the record has to outlive the command tree.
  cmd->Run = reporting(cli, [&cli](Command&, const Args&) -> Done {
    jsonHoldText(cli);
    auto wallet = openWallet(cli);
    if (!wallet) return passOn(std::move(wallet));
    const auto listed = ownersOrFatal(cli, **wallet);
    if (!listed) return passOn(listed);
    // One loop feeds both outputs, so the printed lines and the JSON array list the owners in the
    // same order. With no owners nothing is printed, but "owners" is still set, to an empty array.
    JsonValue owners = JsonValue::array();
    for (const auto& owner : *listed) {
      printJoined(cli.out(), owner.checksum());
      owners.push_back(jsonAddress(owner));
    }
    jsonSet(cli, "owners", std::move(owners));
    return {};
  });
  return cmd;
}

std::unique_ptr<Command> buildOwnerAddCmd(CLIRecord& cli) {
  auto cmd = newCommand("add <owner>", "Allows to add a new owner. Transaction has to be sent by wallet", "", 1, true);
  cmd->MaxArgs = 1;
  // False means that the address must not be an owner yet.
  cmd->Run = reporting(cli, [&cli](Command& c, const Args& args) { return addOrRemove(cli, c, args, false); });
  addSendingFlags(*cmd);
  return cmd;
}

std::unique_ptr<Command> buildOwnerRemoveCmd(CLIRecord& cli) {
  auto cmd = newCommand("remove <owner>", "Allows to remove an owner. Transaction has to be sent by wallet", "", 1,
                        true);
  cmd->MaxArgs = 1;
  // True means that the address must already be an owner.
  cmd->Run = reporting(cli, [&cli](Command& c, const Args& args) { return addOrRemove(cli, c, args, true); });
  addSendingFlags(*cmd);
  return cmd;
}

std::unique_ptr<Command> buildOwnerReplaceCmd(CLIRecord& cli) {
  auto cmd = newCommand("replace <owner> <newOwner>",
                        "Allows to replace an owner with a new owner. Transaction has to be sent by wallet", "", 2,
                        true);
  cmd->MaxArgs = 2;
  cmd->Run = reporting(cli, [&cli](Command& c, const Args& args) -> Done {
    auto from = requireFrom(cli, c);
    if (!from) return passOn(std::move(from));
    std::string text = argumentAt(args, 0);
    auto owner = requireAddress(c, text, "Error: not set owner or owner invalid");
    if (!owner) return passOn(std::move(owner));
    // Both addresses are parsed before the wallet is opened, so a typing mistake is reported
    // without that work. The text of the new owner is not kept, as no later message quotes it.
    auto newOwner = requireAddress(c, argumentAt(args, 1), "Error: not set new owner or new owner invalid");
    if (!newOwner) return passOn(std::move(newOwner));
    auto wallet = openWallet(cli);
    if (!wallet) return passOn(std::move(wallet));
    // The precheck asks about the first address, which has to be a current owner. The contract
    // call then takes the old owner first and the new one second.
    const WalletCheck check = ownerCheck(cli, **wallet, *owner, text, true);
    return SubmitWalletCall(cli, *from, "replaceOwner", {*owner, *newOwner}, wallet->get(), nullptr, &check);
  });
  addSendingFlags(*cmd);
  return cmd;
}

std::unique_ptr<Command> buildOwnerCheckCmd(CLIRecord& cli) {
  auto cmd = newCommand("check <owner>", "Check whether an address is owner", "", 1, false);
  cmd->MaxArgs = 1;
  cmd->WarnExtraArgs = true;
  addJsonFlag(*cmd);
  cmd->Run = reporting(cli, [&cli](Command& c, const Args& args) -> Done {
    jsonHoldText(cli);
    auto owner = requireAddress(c, argumentAt(args, 0), "Error: not set owners or invalid");
    if (!owner) return passOn(std::move(owner));
    auto wallet = openWallet(cli);
    if (!wallet) return passOn(std::move(wallet));
    auto isOwner = askIsOwner(cli, **wallet, *owner);
    // Only a question that could not be answered is a failure. An address that is not an owner
    // prints "false" and the command still succeeds.
    if (!isOwner) return passOn(std::move(isOwner));
    printJoined(cli.out(), *isOwner ? "true" : "false");
    jsonSet(cli, "address", jsonAddress(*owner));
    // The JSON value is a real boolean, unlike the words printed above.
    jsonSet(cli, "isOwner", *isOwner);
    return {};
  });
  return cmd;
}

std::unique_ptr<Command> buildOwnerCmd(CLIRecord& cli) {
  auto cmd = newCommand("owner [list|add|check|remove|replace]", "Manage contract owners", "", 1, false);
  // The parent has no work of its own: a run that reaches it, and not one of the children added
  // below, is handled as an unknown subcommand.
  cmd->Run = reporting(cli, unknownSubcommand);
  cmd->AddCommand(buildOwnerListCmd(cli));
  cmd->AddCommand(buildOwnerAddCmd(cli));
  cmd->AddCommand(buildOwnerRemoveCmd(cli));
  cmd->AddCommand(buildOwnerReplaceCmd(cli));
  cmd->AddCommand(buildOwnerCheckCmd(cli));
  return cmd;
}

}  // namespace tallyvane

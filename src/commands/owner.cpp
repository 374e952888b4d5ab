// The owner command: list, add, remove, replace and check the wallet's owners.
#include <iostream>

#include "wallet/binding.hpp"
#include "app/record.hpp"
#include "app/amounts.hpp"
#include "app/hints.hpp"
#include "app/node.hpp"
#include "app/signer.hpp"
#include "app/vocabulary.hpp"
#include "term/print.hpp"
#include "wallet/calldata.hpp"
#include "app/command_support.hpp"
#include "app/wallet_actions.hpp"

namespace tallyvane {

void OwnerList(CLIRecord& cli) {
  auto wallet = openWallet(cli);
  if (!wallet) return;
  for (const auto& owner : ownersOrFatal(cli, *wallet)) printJoined(owner.checksum());
}

void OwnerCheck(CLIRecord& cli, const eth::Address& owner) {
  auto wallet = openWallet(cli);
  if (!wallet) return;
  auto isOwner = askIsOwner(cli, *wallet, owner);
  if (isOwner) printJoined(*isOwner ? "true" : "false");
}


namespace {

std::string firstArg(const Args& args, std::size_t i) { return i < args.size() ? args[i] : std::string(); }

/// An owner argument as an address, or (after `message`, the usage text joined and the failure
/// mark) none.
std::optional<eth::Address> requireAddress(CLIRecord& cli, Command& cmd, const std::string& text, const char* message) {
  if (text.empty() || !eth::isHexAddress(text)) {
    printJoined(message);
    hintChecksum(text);
    usageJoined(cmd);
    cli.failCommand();
    return std::nullopt;
  }
  auto a = eth::parseAddress(text);
  return a ? std::optional(*a) : std::nullopt;
}

/// The wallet, once `owner` (typed as `text`) is an owner when `mustBeOwner`, or is not one
/// otherwise; null after printing why not.
std::shared_ptr<SimpleRegistry> walletWhereOwner(CLIRecord& cli, const eth::Address& owner, const std::string& text,
                                                 bool mustBeOwner) {
  auto wallet = openWallet(cli);
  if (!wallet) return nullptr;
  auto isOwner = askIsOwner(cli, *wallet, owner);
  if (!isOwner) return nullptr;
  if (*isOwner != mustBeOwner) {
    std::cout << formatf(mustBeOwner ? "Address[%s] is NOT owner\n" : "Address[%s] is one of the owners\n", text);
    cli.failCommand();
    return nullptr;
  }
  return wallet;
}

/// The run function of add (`mustBeOwner` false) and remove (true).
void addOrRemove(CLIRecord& cli, Command& cmd, const Args& args, bool mustBeOwner) {
  auto from = requireFrom(cli, cmd);
  if (!from) return;
  std::string text = firstArg(args, 0);
  auto owner = requireAddress(cli, cmd, text, "Error: not set owners or invalid");
  if (!owner) return;
  auto wallet = walletWhereOwner(cli, *owner, text, mustBeOwner);
  if (!wallet) return;
  SubmitWalletCall(cli, *from, mustBeOwner ? "removeOwner" : "addOwner", {*owner}, wallet.get());
}

std::unique_ptr<Command> subcommand(const char* use, const char* shortText, std::size_t minArgs, bool plainUseLine) {
  return newCommand(use, shortText, "", minArgs, plainUseLine);
}

}  // namespace

std::unique_ptr<Command> buildOwnerListCmd(CLIRecord& cli) {
  auto cmd = subcommand("list", "List all owners", 0, false);
  cmd->MaxArgs = 0;
  cmd->WarnExtraArgs = true;
  cmd->Run = [&cli](Command&, const Args&) { OwnerList(cli); };
  return cmd;
}

std::unique_ptr<Command> buildOwnerAddCmd(CLIRecord& cli) {
  auto cmd = subcommand("add <owner>", "Allows to add a new owner. Transaction has to be sent by wallet", 1, true);
  cmd->MaxArgs = 1;
  cmd->Run = [&cli](Command& c, const Args& args) { addOrRemove(cli, c, args, false); };
  return cmd;
}

std::unique_ptr<Command> buildOwnerRemoveCmd(CLIRecord& cli) {
  auto cmd = subcommand("remove <owner>", "Allows to remove an owner. Transaction has to be sent by wallet", 1, true);
  cmd->MaxArgs = 1;
  cmd->Run = [&cli](Command& c, const Args& args) { addOrRemove(cli, c, args, true); };
  return cmd;
}

std::unique_ptr<Command> buildOwnerReplaceCmd(CLIRecord& cli) {
  auto cmd = subcommand("replace <owner> <newOwner>",
                        "Allows to replace an owner with a new owner. Transaction has to be sent by wallet", 2, true);
  cmd->MaxArgs = 2;
  cmd->Run = [&cli](Command& c, const Args& args) {
    auto from = requireFrom(cli, c);
    if (!from) return;
    std::string text = firstArg(args, 0);
    auto owner = requireAddress(cli, c, text, "Error: not set owner or owner invalid");
    if (!owner) return;
    auto newOwner = requireAddress(cli, c, firstArg(args, 1), "Error: not set new owner or new owner invalid");
    if (!newOwner) return;
    auto wallet = walletWhereOwner(cli, *owner, text, true);
    if (!wallet) return;
    SubmitWalletCall(cli, *from, "replaceOwner", {*owner, *newOwner}, wallet.get());
  };
  return cmd;
}

std::unique_ptr<Command> buildOwnerCheckCmd(CLIRecord& cli) {
  auto cmd = subcommand("check <owner>", "Check whether an address is owner", 1, false);
  cmd->MaxArgs = 1;
  cmd->WarnExtraArgs = true;
  cmd->Run = [&cli](Command& c, const Args& args) {
    auto owner = requireAddress(cli, c, firstArg(args, 0), "Error: not set owners or invalid");
    if (owner) OwnerCheck(cli, *owner);
  };
  return cmd;
}

std::unique_ptr<Command> CLIRecord::buildOwnerCmd() {
  auto cmd = subcommand("owner [list|add|check|remove|replace]", "Manage contract owners", 1, false);
  cmd->Run = [this](Command& c, const Args& args) { unknownSubcommand(*this, c, args); };
  cmd->AddCommand(buildOwnerListCmd(*this));
  cmd->AddCommand(buildOwnerAddCmd(*this));
  cmd->AddCommand(buildOwnerRemoveCmd(*this));
  cmd->AddCommand(buildOwnerReplaceCmd(*this));
  cmd->AddCommand(buildOwnerCheckCmd(*this));
  return cmd;
}

}  // namespace tallyvane

// The build guide: the questions that make an unsigned wallet transaction, on- or offline.
#include "commands/build_guide.hpp"

#include <cstdint>
#include <ctime>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "app/amounts.hpp"
#include "app/hints.hpp"
#include "app/node.hpp"
#include "app/record.hpp"
#include "app/vocabulary.hpp"
#include "base/decimal.hpp"
#include "bind/bind.hpp"
#include "eth/address.hpp"
#include "eth/rpc/http.hpp"
#include "term/print.hpp"
#include "term/prompter.hpp"
#include "wallet/calldata.hpp"

namespace tallyvane {

namespace guide {

const Error errNothingEntered{"nothing is entered"};
const Error errConvertNumber{"convert string to number error"};
const Error errIllegalAddress{"illegal address"};

Result<std::string> prompt(CLIRecord& cli, std::string_view text) {
  return term::stdPrompter(cli.out()).promptInput(text);
}

/// An unsigned 64-bit decimal integer, nothing else.
Result<std::uint64_t> parseUint64(std::string_view s) {
  if (!IsDigits(s)) return fail("parsing \"" + std::string(s) + "\": invalid syntax");
  auto v = ParseDecimalU64(s);
  if (!v) return fail("parsing \"" + std::string(s) + "\": value out of range");
  return *v;
}

/// A whole number the chain can hold (0 to 2^256 - 1), digits only: `what` names it in the
/// error for a larger one.
Result<BigInt> parseUint256(std::string_view s, const Error& notNumber, std::string_view what) {
  auto v = ParseDecimal(s);
  if (!v) return fail(IsDigits(s) ? std::string(what) + " out of range" : notNumber.message());
  if (*v > maxValue) return fail(std::string(what) + " out of range");
  return *v;
}

/// An answer that must not be empty.
Result<std::string> promptRequired(CLIRecord& cli, std::string_view text) {
  auto answer = prompt(cli, text);
  if (!answer) {
    printJoined(cli.out(), "PromptInput err:", answer.error());
    return std::unexpected(answer.error());
  }
  if (answer->empty()) return fail(errNothingEntered);
  return answer;
}

Result<eth::Address> promptAddress(CLIRecord& cli, std::string_view text) {
  auto answer = promptRequired(cli, text);
  if (!answer) return std::unexpected(answer.error());
  if (!eth::isHexAddress(*answer)) {
    hintChecksum(cli.err(), *answer);
    return fail(errIllegalAddress);
  }
  return eth::parseAddress(*answer);
}

/// A whole number without a sign (a transaction ID or a requirement, `what`); nothing entered
/// is an error.
Result<BigInt> promptNumber(CLIRecord& cli, std::string_view text, std::string_view what) {
  auto answer = promptRequired(cli, text);
  if (!answer) return std::unexpected(answer.error());
  if (!answer->empty() && (answer->front() == '+' || answer->front() == '-')) {
    cli.out() << std::flush;
    printJoined(cli.err(), "Hint:", what, "is a whole number without a sign");
    return fail(errConvertNumber);
  }
  return parseUint256(*answer, errConvertNumber, what);
}

/// Makes `tran` a submission to the wallet of one of its own operations (`data`, its encoded
/// call), with no value.
Status submitToWallet(Transaction& tran, Result<Bytes> data) {
  if (!data) return std::unexpected(data.error());
  tran.action = TxAction::submit;
  tran.params.emplace_back(tran.To);
  tran.params.emplace_back(BigInt(0));
  tran.params.emplace_back(std::move(*data));
  return {};
}

/// Asks for an address (`question`), offering `current` as the default when it is set. The typed
/// address, or none when the answer was empty and `current` stands; `illegal` for an answer that
/// is not an address, `required` for an empty answer with nothing to fall back on.
Result<std::optional<std::string>> promptAddressOver(CLIRecord& cli, std::string_view question,
                                                     const eth::Address& current, std::string_view readError,
                                                     const Error& illegal, const Error& required) {
  auto answer = prompt(cli, current.isZero() ? std::string(question) + ": "
                                             : std::string(question) + " (default: " + current.checksum() + "): ");
  if (!answer) return fail(std::string(readError));
  if (!answer->empty()) {
    if (!eth::isHexAddress(*answer)) {
      hintChecksum(cli.err(), *answer);
      return fail(illegal);
    }
    return std::optional(std::move(*answer));
  }
  if (current.isZero()) return fail(required);
  return std::optional<std::string>();
}

/// A unit answer: empty means ORL.
Result<std::string> promptUnit(CLIRecord& cli, std::string_view text) {
  auto answer = prompt(cli, text);
  if (!answer) {
    printJoined(cli.out(), "Error: get \"unit\" error");
    return std::unexpected(answer.error());
  }
  if (answer->empty()) return std::string("ORL");
  if (!isUnit(*answer)) return fail(errIllegalUnit);
  return *answer;
}

/// An amount answer in `unit`: empty means 0.
Result<BigInt> promptAmount(CLIRecord& cli, std::string_view text, const std::string& unit) {
  auto answer = prompt(cli, text);
  if (!answer) {
    printJoined(cli.out(), "PromptInput err:", answer.error());
    return std::unexpected(answer.error());
  }
  if (answer->empty()) return BigInt(0);
  if (!IsDecimalString(*answer)) return fail(errIllegalAmount);
  return getAmountWei(*answer, unit);
}

/// The local time as YYYYMMDDhhmmss.tx.
std::string defaultTxFileName() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &tm);
  return std::string(buf) + ".tx";
}

const BigInt& idParam(const eth::AbiList& params) { return std::get<BigInt>(params[0].value); }

/// The wallet call that an action stands for, as call data (the offline build saves it).
Result<Bytes> actionCallData(TxAction action, const eth::AbiList& params) {
  switch (action) {
    case TxAction::submit:
      if (params.size() < 3) return fail("submitTransaction params length error");
      return GetMethodData("submitTransaction", {params[0], params[1], params[2]});
    case TxAction::confirm:
      if (params.empty()) return fail("confirmTransaction params length error");
      return GetMethodData("confirmTransaction", {params[0]});
    case TxAction::revoke:
      if (params.empty()) return fail("revokeConfirmation params length error");
      return GetMethodData("revokeConfirmation", {params[0]});
    case TxAction::execute:
      if (params.empty()) return fail("executeTransaction params length error");
      return GetMethodData("executeTransaction", {params[0]});
    case TxAction::none: break;
  }
  return fail("unsupported function");
}

}  // namespace guide

namespace {

using namespace guide;

// ---- The guide's steps ----------------------------------------------------------------------------

Status applyTxGuideSubmit(CLIRecord& cli) {
  if (!cli.tran) return fail(errCliTranNil);
  auto to = prompt(cli, "Enter to address: ");
  if (!to) return fail("get \"to\" error");
  if (to->empty()) return fail(errRequiredToAddress);
  if (!eth::isHexAddress(*to)) {
    hintChecksum(cli.err(), *to);
    return fail(errToAddressIllegal);
  }
  const eth::Address destination = *eth::parseAddress(*to);

  auto unit = promptUnit(cli, "Enter unit for amount (ORL or WEI, default ORL): ");
  if (!unit) return std::unexpected(unit.error());
  auto value = promptAmount(
      cli, "Enter amount to pay in " + *unit + " (default: " + getWeiAmountTextByUnit(BigInt(0), *unit) + "): ", *unit);
  if (!value) return std::unexpected(value.error());
  if (*value > maxValue) return fail(errValueExceeds);

  auto message = prompt(cli, "Enter text message (default is empty): ");
  if (!message) return std::unexpected(message.error());
  Bytes data(message->begin(), message->end());

  cli.tran->action = TxAction::submit;
  cli.tran->params.emplace_back(destination);
  cli.tran->params.emplace_back(*value);
  cli.tran->params.emplace_back(std::move(data));
  return {};
}

Status applyTxGuideID(CLIRecord& cli, std::string_view text, TxAction action) {
  if (!cli.tran) return fail(errCliTranNil);
  auto id = promptNumber(cli, std::string(text) + ": ", "a transaction ID");
  if (!id) return std::unexpected(id.error());
  cli.tran->action = action;
  cli.tran->params.emplace_back(*id);
  return {};
}

Status applyTxGuideAddress(CLIRecord& cli, std::string_view text, std::string_view method) {
  if (!cli.tran) return fail(errCliTranNil);
  auto addr = promptAddress(cli, text);
  if (!addr) return std::unexpected(addr.error());
  return submitToWallet(*cli.tran, GetMethodData(method, {*addr}));
}

Status applyTxGuideOwnerAdd(CLIRecord& cli) {
  return applyTxGuideAddress(cli, "Enter the address to add: ", "addOwner");
}

Status applyTxGuideOwnerRemove(CLIRecord& cli) {
  return applyTxGuideAddress(cli, "Enter the address to remove: ", "removeOwner");
}

Status applyTxGuideOwnerReplace(CLIRecord& cli) {
  if (!cli.tran) return fail(errCliTranNil);
  auto oldOwner = promptAddress(cli, "Enter the old address of owner: ");
  if (!oldOwner) return std::unexpected(oldOwner.error());
  auto newOwner = promptAddress(cli, "Enter the new address of owner: ");
  if (!newOwner) return std::unexpected(newOwner.error());
  return submitToWallet(*cli.tran, GetMethodData("replaceOwner", {*oldOwner, *newOwner}));
}

Status applyTxGuideDailyLimit(CLIRecord& cli) {
  if (!cli.tran) return fail(errCliTranNil);
  auto unit = promptUnit(cli, "Enter unit for daily limit (ORL or WEI, default ORL): ");
  if (!unit) return std::unexpected(unit.error());
  auto limit = promptAmount(cli, "Enter daily limit to change in " + *unit + " (default: 0): ", *unit);
  if (!limit) return std::unexpected(limit.error());
  return submitToWallet(*cli.tran, GetMethodData("changeDailyLimit", {*limit}));
}

Status applyTxGuideRequired(CLIRecord& cli) {
  if (!cli.tran) return fail(errCliTranNil);
  auto number = promptNumber(cli, "Enter the required number to change: ", "the required number");
  if (!number) return std::unexpected(number.error());
  return submitToWallet(*cli.tran, GetMethodData("changeRequirement", {*number}));
}

/// The gas limit the offline guide offers for each action of its menu (1 to 9), with headroom.
/// Measured on anvil as the receipts' gasUsed of the wallet's transactions, worst case of wallets
/// with 2 and with 50 owners (the wallet walks its owners to count confirmations):
///   1 payment: 161106 when it executes at once, 395312 pending in a 50-owner wallet; a message
///     adds about 726 gas a byte (347061 with 256 bytes), so kGuideGasPerDataByte is added for
///     each byte of the call's data. A destination that runs code of its own needs more.
///   2 confirm: 100112 when it executes the payment, 309163 in a 50-owner wallet
///   3 revoke: 28046
///   4 execute: 77554 after a failed execution (it counts confirmations as confirm does)
///   5 add owner: 229502   6 remove owner: 188555   7 replace owner: 234701
///   8 daily limit: 203442   9 required: 181682 (each executing at once; pending they cost as a
///     pending payment)
/// tests/fees_test.cpp checks on anvil that each default is enough.
constexpr std::uint64_t kGuideGasLimit[] = {450'000, 450'000, 60'000,  450'000, 450'000,
                                            450'000, 450'000, 450'000, 450'000};
constexpr std::uint64_t kGuideGasPerDataByte = 800;

/// The gas limit offered for menu action `action` whose wallet call carries `params`.
std::uint64_t guideGasLimit(std::uint64_t action, const eth::AbiList& params) {
  if (action < 1 || action > std::size(kGuideGasLimit)) return kMinGasLimit;
  std::uint64_t gas = kGuideGasLimit[action - 1];
  if (params.size() >= 3) {
    if (const auto* data = std::get_if<Bytes>(&params[2].value)) gas += kGuideGasPerDataByte * data->size();
  }
  return gas;
}

/// Offline, the gas price of a legacy transaction in WEI. No price is offered unless one was given
/// (a file's): 1 WEI, the old placeholder, is below the base fee of every chain that has one, and
/// only the chain knows today's price.
Status promptGasPrice(CLIRecord& cli, Transaction& tran) {
  if (tran.GasPrice && *tran.GasPrice <= 1) tran.GasPrice.reset();
  auto price = prompt(cli, tran.GasPrice ? "Enter gasPrice (default: " + tran.GasPrice->str() + " WEI): "
                                         : std::string("Enter gasPrice in WEI (the chain's current gas price): "));
  if (!price) {
    printJoined(cli.out(), "get gasPrice error");
    return std::unexpected(price.error());
  }
  if (price->empty() && !tran.GasPrice)
    return fail(
        "no gasPrice entered: offline the guide cannot ask the node, so type the chain's gas price in WEI "
        "(a node tells it with eth_gasPrice, e.g. `cast gas-price`)");
  if (!price->empty()) {
    if (!IsDecimalString(*price)) return fail("gasPrice invalid");
    auto p = parseUint256(*price, Error("convert gasPrice to bigInt error"), "gasPrice");
    if (!p) return std::unexpected(p.error());
    tran.GasPrice = *p;
  }
  return {};
}

/// Offline, one fee of a type-2 transaction (`name` as the file calls it), in WEI. Its value so
/// far (a file's) is offered; without one an answer is required, since only the chain knows today's
/// figures.
Status promptFee(CLIRecord& cli, std::optional<BigInt>& fee, const std::string& name, const std::string& what) {
  auto answer = prompt(cli, fee ? "Enter " + name + " (default: " + fee->str() + " WEI): "
                                : "Enter " + name + " in WEI (" + what + "): ");
  if (!answer) {
    printJoined(cli.out(), "get " + name + " error");
    return std::unexpected(answer.error());
  }
  if (answer->empty()) {
    if (fee) return {};
    return fail("no " + name +
                " entered: offline the guide cannot ask the node, so type it in WEI (a node tells its base fee "
                "and a tip, e.g. `cast base-fee` and `cast max-priority-fee`)");
  }
  if (!IsDecimalString(*answer)) return fail(name + " invalid");
  auto value = parseUint256(*answer, Error("convert " + name + " to bigInt error"), name);
  if (!value) return std::unexpected(value.error());
  fee = *value;
  return {};
}

/// Offline, what the node would have told: nonce, gas price (for a type-2 transaction the max fee
/// and the priority fee), gas limit and chain ID. `action` is the number chosen from the menu.
Status applyTxGuideNode(CLIRecord& cli, std::uint64_t action) {
  if (!cli.tran) return fail(errCliTranNil);
  Transaction& tran = *cli.tran;

  auto nonce = prompt(cli, "Enter nonce of from address (default: " + std::to_string(tran.Nonce) + "): ");
  if (!nonce) return std::unexpected(nonce.error());
  if (!nonce->empty()) {
    auto n = parseUint64(*nonce);
    if (!n) return std::unexpected(n.error());
    tran.Nonce = *n;
  }

  if (tran.Type == 2) {
    tran.GasPrice.reset();
    if (auto st = promptFee(cli, tran.MaxFeePerGas, "maxFeePerGas", "the most per gas: twice the base fee and the tip");
        !st)
      return st;
    if (*tran.MaxFeePerGas == 0) return fail("maxFeePerGas must be above 0");
    if (auto st = promptFee(cli, tran.MaxPriorityFeePerGas, "maxPriorityFeePerGas", "the tip per gas"); !st) return st;
    if (*tran.MaxPriorityFeePerGas > *tran.MaxFeePerGas) return fail("maxPriorityFeePerGas above maxFeePerGas");
  } else if (auto st = promptGasPrice(cli, tran); !st) {
    return st;
  }

  if (tran.GasLimit < kMinGasLimit) tran.GasLimit = guideGasLimit(action, tran.params);
  auto gas = prompt(cli, "Enter gasLimit (default: " + std::to_string(tran.GasLimit) + "): ");
  if (!gas) return fail("get gasLimit error");
  if (!gas->empty()) {
    auto g = parseUint64(*gas);
    if (!g) return fail("conver gasLimit error");
    // No transaction costs less: a smaller limit could only give a file no node takes.
    if (*g < kMinGasLimit) return fail("gasLimit below " + std::to_string(kMinGasLimit));
    tran.GasLimit = *g;
  }

  if (!tran.NetworkID || *tran.NetworkID == 0) tran.NetworkID = defaultNetworkID();
  auto chain = prompt(cli, "Enter ChainID (default: " + tran.NetworkID->str() + "): ");
  if (!chain) return std::unexpected(chain.error());
  if (!chain->empty()) {
    // A chain ID is positive; anything else could only give an unsignable file.
    auto id = ParseSignedDecimal(*chain);
    if (!id || *id <= 0 || *id > maxValue) return fail("chainID conver error");
    tran.NetworkID = *id;
  }
  return {};
}

}  // namespace

// ---- Refusing signer ------------------------------------------------------------------------------

Result<bind::TransactOpts> getNoSignTransactOpts(CLIRecord& cli) {
  if (!cli.tran) return fail(errCliTranNil);
  bind::TransactOpts opts;
  const eth::Address from = cli.tran->From;
  opts.from = from;
  opts.signer = [&cli, from](const eth::ChainId& chainId, const eth::Address& addr,
                             const eth::LegacyTx& tx) -> Result<eth::LegacyTx> {
    if (addr != from) return fail("not authorized to sign this account");
    cli.copyTx(tx);
    cli.tran->From = addr;
    if (chainId) {
      cli.tran->NetworkID = BigInt(*chainId);
    } else {
      cli.tran->NetworkID.reset();
    }
    return fail(errNoSignTransactor);
  };
  // The node's gas price goes into the file to be signed later: the same ceiling as for sending.
  auto ceiling = maxGasPriceCeiling(cli);
  if (!ceiling) return std::unexpected(ceiling.error());
  opts.maxGasPrice = *ceiling;
  auto built = cli.BuildClient();
  if (!cli.client) {
    Error err = built ? Error("no connection to the node at " + eth::shownEndpoint(cli.rpcURL)) : built.error();
    printJoined(cli.out(), "NetworkID Error: ", err);
    return std::unexpected(err);
  }
  auto chainId = useNodeNetworkID(cli.out(), *cli.client);
  if (!chainId) return std::unexpected(chainId.error());
  opts.chainId = *chainId;
  return opts;
}

// ---- The guide ------------------------------------------------------------------------------------

Status applyTxGuide(CLIRecord& cli, bool offline, const eth::AbiList* submission) {
  if (!cli.tran) return fail(errCliTranNil);

  // Wallet.
  auto walletAnswer = promptAddressOver(cli, "Enter contract address", cli.tran->To, "get contract address error",
                                        errContractAddressIllegal, errRequiredContractAddress);
  if (!walletAnswer) return std::unexpected(walletAnswer.error());
  if (*walletAnswer) {
    cli.tran->To = *eth::parseAddress(**walletAnswer);
    cli.contractAddress = **walletAnswer;
  }

  // Signer.
  auto from = promptAddressOver(cli, "Enter from address who sign tx", cli.tran->From, "get \"from\" error",
                                errFromAddressIllegal, errRequiredFromAddress);
  if (!from) return std::unexpected(from.error());
  if (*from) cli.tran->From = *eth::parseAddress(**from);

  // Action: given on the command line, or chosen here.
  if (submission != nullptr) {
    cli.tran->action = TxAction::submit;
    cli.tran->params = *submission;
    if (offline) return applyTxGuideNode(cli, 1);
    return {};
  }
  printJoined(cli.out(), "Which action to use? (default = submit)");
  static constexpr const char* menu[] = {
      " %d. Submit - Submit transaction, pay to address",
      " %d. Confirm - Confirm transaction ID",
      " %d. Revoke - Revoke a confirmation for a transaction",
      " %d. Execute - Execute a confirmed transaction",
      " %d. OwnerAdd - Add an owner",
      " %d. OwnerRemove - Remove an owner",
      " %d. OwnerReplace - Replace an owner",
      " %d. DailyLimit - Update the daily limit",
      " %d. Required - Update the number of required",
  };
  for (int i = 0; i < 9; ++i) showSuccess(cli.out(), menu[i], i + 1);
  auto number = prompt(cli, "Enter the number of action (default: 1): ");
  if (!number) return fail("get \"to\" error");
  std::uint64_t action = 1;
  if (!number->empty()) {
    if (!IsUintString(*number)) return fail(errIllegalAmount);
    auto n = parseUint64(*number);
    if (!n) return std::unexpected(n.error());
    action = *n;
  }
  Status st;
  switch (action) {
    case 1: st = applyTxGuideSubmit(cli); break;
    case 2: st = applyTxGuideID(cli, "Enter the ID to confirm", TxAction::confirm); break;
    case 3: st = applyTxGuideID(cli, "Enter the ID to revoke", TxAction::revoke); break;
    case 4: st = applyTxGuideID(cli, "Enter the ID to execute", TxAction::execute); break;
    case 5: st = applyTxGuideOwnerAdd(cli); break;
    case 6: st = applyTxGuideOwnerRemove(cli); break;
    case 7: st = applyTxGuideOwnerReplace(cli); break;
    case 8: st = applyTxGuideDailyLimit(cli); break;
    case 9: st = applyTxGuideRequired(cli); break;
    default: return fail(errIllegalAmount);
  }
  if (!st) return st;
  if (offline) return applyTxGuideNode(cli, action);
  return {};
}

}  // namespace tallyvane

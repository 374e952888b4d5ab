// Display of wallet call data.
#include "cli/tx_utils.hpp"

#include <iostream>
#include <string>

#include "bind/bind.hpp"
#include "cli/TallyvaneWithDailyLimit.hpp"
#include "cli/cli.hpp"
#include "cli/owner_utils.hpp"
#include "cli/tx.hpp"
#include "eth/abi.hpp"
#include "eth/hex.hpp"
#include "eth/text.hpp"

namespace tallyvane {

bool isValidUtf8(ByteView data) noexcept {
  std::size_t i = 0;
  const std::size_t n = data.size();
  while (i < n) {
    const std::uint8_t c = data[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    std::uint8_t lo = 0x80;
    std::uint8_t hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;  // no overlong forms
      if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;  // no overlong forms
      if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
      return false;
    }
    if (n - i < len) return false;
    if (data[i + 1] < lo || data[i + 1] > hi) return false;
    for (std::size_t k = 2; k < len; ++k) {
      if (data[i + k] < 0x80 || data[i + k] > 0xBF) return false;
    }
    i += len;
  }
  return true;
}

namespace {

/// Call data shown as text: it comes from whoever made the transaction, so nothing in it may act on
/// the terminal (a crafted message could otherwise redraw the lines above it).
std::string asText(ByteView data) { return eth::escapeControls(std::string(data.begin(), data.end())); }

// The lines for call data; empty when nothing is to be shown.
std::string describeData(ByteView data, std::string_view prefix) {
  std::string out;
  if (data.size() < 4) return out;
  const auto& abi = walletAbi();
  if (!abi) return "JSON err: " + abi.error().message() + "\n";

  const eth::AbiMethod* method = abi->methodBySelector(data);
  if (method == nullptr) {
    // Not a wallet call: a text message is shown as it is.
    if (isValidUtf8(data)) out.append(prefix).append(asText(data)).append("\n");
    return out;
  }
  out.append(prefix).append(method->description()).append("\n");

  auto args = method->decodeInputs(data.subspan(4));
  if (!args || args->size() != method->inputs.size()) return out;
  for (std::size_t i = 0; i < args->size(); ++i) {
    const eth::AbiArgument& input = method->inputs[i];
    const eth::AbiValue& value = (*args)[i];
    out.append(prefix).append("\t").append(input.name).append(": ");
    if (const auto* a = value.address(); a != nullptr && input.type.kind == eth::AbiType::Kind::Address) {
      out.append(a->checksum()).append(" \n");
    } else if (const auto* b = value.bytes(); b != nullptr && input.type.kind == eth::AbiType::Kind::Bytes) {
      // Inner call data is shown as it is, never decoded as a call in its turn.
      out.append("0x").append(eth::toHex(*b)).append("\n");
      if (isValidUtf8(*b)) out.append(prefix).append("\t\t").append(asText(*b)).append("\n");
    } else {
      out.append(value.toString()).append("\n");
    }
  }
  return out;
}

}  // namespace

void showDataAuto(ByteView data, std::string_view prefix) {
  const std::string text = describeData(data, prefix);
  if (text.empty()) return;
  std::cout << text << std::flush;
}

}  // namespace tallyvane

// ---- one wallet transaction: status and info -------------------------------------------------

namespace tallyvane {

namespace {

/// The answers behind the confirmation status of one wallet transaction.
struct StatusAnswers {
  Result<bool> confirmed = fail("not asked");
  Result<BigInt> count = fail("not asked");
  Result<BigInt> required = fail("not asked");
  Result<std::vector<eth::Address>> owners = fail("not asked");
};

template <class T>
Result<T> unpacked(const Result<eth::AbiList>& r, Result<T> (*unpack)(const eth::AbiList&)) {
  if (!r) return std::unexpected(r.error());
  return unpack(*r);
}

/// Adds the status calls for `id` to `batch`; `take` reads their answers after the run.
struct StatusCalls {
  std::size_t confirmed, count, required, owners;
  StatusCalls(bind::CallBatch& batch, const BigInt& id)
      : confirmed(batch.add("isConfirmed", {id})),
        count(batch.add("getConfirmationCount", {id})),
        required(batch.add("required", {})),
        owners(batch.add("getConfirmations", {id})) {}
  [[nodiscard]] StatusAnswers take(const bind::CallBatch& batch) const {
    StatusAnswers a;
    a.confirmed = unpacked(batch.result(confirmed), unpackBool);
    a.count = unpacked(batch.result(count), unpackInteger);
    a.required = unpacked(batch.result(required), unpackInteger);
    a.owners = unpacked(batch.result(owners), unpackAddresses);
    return a;
  }
};

/// Prints the status lines as the calls made one after another would: a failed answer prints its
/// line and ends the report (some of those lines stay open).
void printStatus(CLI& cli, const StatusAnswers& a) {
  if (!a.confirmed) {
    std::cout << formatf("Confirmation status: IsConfirmed Error(%v)", a.confirmed.error()) << std::flush;
    return cli.failCommand();
  }
  if (!a.count) {
    std::cout << formatf("Confirmation status: GetTransactionCount Error(%v)\n", a.count.error()) << std::flush;
    return cli.failCommand();
  }
  if (!a.required) {
    std::cout << formatf("Confirmation status: Required Error(%v)", a.required.error()) << std::flush;
    return cli.failCommand();
  }
  std::cout << formatf(*a.confirmed ? "Confirmation status: Confirmed(%s/%s)\n"
                                    : "Confirmation status: NOT confirmed(%s/%s)\n",
                       a.count->str(), a.required->str());
  if (*a.count <= 0) return;
  if (!a.owners) {
    std::cout << formatf("Confirmed owner list: GetConfirmations Error: (%v)\n", a.owners.error()) << std::flush;
    return cli.failCommand();
  }
  std::cout << formatf("Confirmed owner list (%d):\n", a.owners->size());
  for (const auto& owner : *a.owners) std::cout << formatf("\t%s\n", owner.checksum());
  std::cout << std::flush;
}

}  // namespace

void CheckTransactionStatus(CLI& cli, const BigInt& id) {
  auto wallet = cli.GetSimpleRegistry();
  if (!wallet) {
    std::cout << formatf("Confirmation status: GetSimpleRegistry Error(%v) ", wallet.error()) << std::flush;
    return cli.failCommand();
  }
  bind::CallBatch batch(*(*wallet)->Contract());
  StatusCalls calls(batch, id);
  batch.run();
  printStatus(cli, calls.take(batch));
}

void showTxInfo(CLI& cli, Command& cmd, const std::vector<std::string>& args) {
  const std::string& idText = args[0];
  auto id = parseTransactionID(idText);
  if (!id) {
    printJoined("transactionId Error");
    return cli.failCommand();
  }
  std::string unit = cmd.GetString("unit");
  if (!unit.empty() && !stringInSlice(unit, DenominationList)) {
    std::cout << formatf("Unit(%s) for amount error. %s.\n", unit, AvailableUnits);
    usageToStderr(cmd);
    return cli.failCommand();
  }
  auto wallet = cli.GetSimpleRegistry();
  if (!wallet) {
    printJoined("GetSimpleRegistry Error: ", wallet.error());
    usageJoined(cmd);
    return cli.failCommand();
  }
  // Everything the report shows, asked in one request where the node takes batches.
  const bind::BoundContract& contract = *(*wallet)->Contract();
  bind::CallBatch batch(contract);
  auto iCount = batch.add("getTransactionCount", {true, true});
  auto iRecord = batch.add("transactions", {*id});
  StatusCalls status(batch, *id);
  batch.run();

  auto count = unpacked(batch.result(iCount), unpackInteger);
  if (!count) {
    std::cout << formatf("Failed to call GetTransactionCount: %v[%s]\n", count.error(), cli.contractAddress);
    return cli.failCommand();
  }
  if (*id >= *count) {
    std::cout << formatf("TxID[%s] exceeds total number[%s] of transactions\n", idText, count->str());
    return cli.failCommand();
  }
  auto outputs = batch.result(iRecord);
  auto record = outputs ? unpackTransactions(contract.abi(), *outputs)
                        : Result<TallyvaneWithDailyLimitTransactions>(std::unexpected(outputs.error()));
  if (!record) {
    std::cout << formatf("Failed to call GetConfirmations: %v[%s]\n", record.error(), cli.contractAddress);
    return cli.failCommand();
  }
  std::cout << formatf("Transaction ID %s basic information is as follows:\n", idText);
  std::string destination = record->Destination.checksum();
  if (destination == cli.contractAddress) {
    std::cout << formatf("Destination Address: %s (contract itself)\n", destination);
  } else {
    printJoined("Destination Address: ", destination);
  }
  printJoined("Value: ", getWeiAmountTextUnitByUnit(record->Value, unit));
  printStatus(cli, status.take(batch));
  printJoined("Execution status:", record->Executed ? "Executed" : "Pending");
  std::cout << formatf("Data: 0x%s\n", eth::toHex(record->Data)) << std::flush;
  showDataAuto(record->Data, "\t");
}

}  // namespace tallyvane

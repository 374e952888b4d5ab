#include "wallet/calldata_display.hpp"

#include <algorithm>
#include <iostream>
#include <string>

#include "base/text.hpp"
#include "eth/abi/abi.hpp"
#include "eth/hex.hpp"
#include "wallet/calldata.hpp"
#include "wallet/code.hpp"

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
std::string asText(ByteView data) { return escapeControls(std::string(data.begin(), data.end())); }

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

/// One line per argument of `inputs`, every byte of the values shown.
std::string describeArguments(const std::vector<eth::AbiArgument>& inputs, const eth::AbiList& args,
                              std::string_view prefix) {
  std::string out;
  for (std::size_t i = 0; i < args.size() && i < inputs.size(); ++i) {
    const eth::AbiArgument& input = inputs[i];
    const eth::AbiValue& value = args[i];
    out.append(prefix).append("\t").append(input.name).append(": ");
    if (const auto* a = value.address(); a != nullptr && input.type.kind == eth::AbiType::Kind::Address) {
      out.append(a->checksum()).append("\n");
    } else if (const auto* b = value.bytes(); b != nullptr && input.type.kind == eth::AbiType::Kind::Bytes) {
      out.append(b->empty() ? std::string("(none)") : "0x" + eth::toHex(*b)).append("\n");
      if (!b->empty() && isValidUtf8(*b)) out.append(prefix).append("\t\t").append(asText(*b)).append("\n");
    } else {
      out.append(escapeControls(value.toString())).append("\n");
    }
  }
  return out;
}

}  // namespace

Result<std::string> describeCallDataStrictly(ByteView data, bool creation, std::string_view prefix) {
  const auto& abi = walletAbi();
  if (!abi) return fail("the wallet's interface does not parse: " + abi.error().message());
  if (creation) {
    static const Bytes code = eth::fromHex(TallyvaneWithDailyLimitBin.substr(2)).value_or(Bytes());
    const eth::AbiMethod* ctor = abi->constructor();
    if (code.empty() || ctor == nullptr || data.size() < code.size() ||
        !std::equal(code.begin(), code.end(), data.begin()))
      return fail("it creates a contract that is not this program's wallet, whose code cannot be shown");
    const ByteView rest = data.subspan(code.size());
    auto args = eth::abiDecode(ctor->inputTypes(), rest);
    auto again = args ? ctor->encodeCall(*args) : Result<Bytes>(std::unexpected(args.error()));
    if (!again || !std::equal(again->begin(), again->end(), rest.begin(), rest.end()))
      return fail("the wallet's constructor arguments are not in the standard encoding");
    return std::string(prefix) + "creates the wallet contract with\n" + describeArguments(ctor->inputs, *args, prefix);
  }
  if (data.empty()) return std::string();
  const eth::AbiMethod* method = abi->methodBySelector(data);
  if (method == nullptr)
    return fail("its " + std::to_string(data.size()) +
                " bytes of call data are not a call of a wallet function, so they cannot be shown");
  auto args = method->decodeInputs(data.subspan(4));
  if (!args) return fail("its call of " + method->name + " does not decode: " + args.error().message());
  // Only the one standard encoding of the decoded values is taken: bytes the display would not
  // show (past the end, in padding, between arguments) cannot be signed unseen.
  auto again = method->encodeCall(*args);
  if (!again || !std::equal(again->begin(), again->end(), data.begin(), data.end()))
    return fail("its call of " + method->name +
                " is not in the standard encoding (bytes past the arguments, unpadded or out of place), so not "
                "every byte of it can be shown");
  return std::string(prefix) + method->description() + "\n" + describeArguments(method->inputs, *args, prefix);
}

Result<std::optional<WalletCallShown>> decodeCallForDisplay(ByteView data) {
  if (data.size() < 4) return std::optional<WalletCallShown>();
  const auto& abi = walletAbi();
  if (!abi) return fail("JSON err: " + abi.error().message());
  const eth::AbiMethod* method = abi->methodBySelector(data);
  if (method == nullptr) return std::optional<WalletCallShown>();
  auto args = method->decodeInputsExactly(data.subspan(4));
  if (!args) return fail("the call data of " + method->name + " does not decode exactly: " + args.error().message());
  // A call that the wallet makes in turn is shown as hexadecimal digits only: it must at least
  // be one that a reader of those digits can take apart.
  for (std::size_t i = 0; i < args->size(); ++i) {
    const Bytes* inner = (*args)[i].bytes();
    if (inner == nullptr || method->inputs[i].type.kind != eth::AbiType::Kind::Bytes) continue;
    const eth::AbiMethod* innerMethod = abi->methodBySelector(*inner);
    if (innerMethod == nullptr) continue;
    if (auto innerArgs = innerMethod->decodeInputsExactly(ByteView(*inner).subspan(4)); !innerArgs) {
      return fail("the call data of " + method->name + " carries in its argument \"" + method->inputs[i].name +
                  "\" a call of " + innerMethod->name +
                  " that does not decode exactly: " + innerArgs.error().message());
    }
  }
  return std::optional<WalletCallShown>(WalletCallShown{method, std::move(*args)});
}

void showDataAuto(ByteView data, std::string_view prefix) {
  const std::string text = describeData(data, prefix);
  if (text.empty()) return;
  std::cout << text << std::flush;
}

}  // namespace tallyvane

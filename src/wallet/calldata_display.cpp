/*
 * Turns raw call data into lines a person can read before signing, and collects warnings about
 * what a call would do. Bytes are matched by selector against the wallet's interface first, then
 * against a small token interface built in here; what matches neither is shown as text or as bare
 * 32-byte words. The describeData path shows as much as it can, while describeCallDataStrictly
 * gives an error when some byte would stay unseen. Both interfaces are parsed once into
 * function-local statics, and the methods in the decoded results refer to them. Text taken from
 * call data goes through escapeControls before it is shown as a message.
 */
#include "wallet/calldata_display.hpp"

#include <algorithm>
#include <ostream>
#include <string>

#include "base/text.hpp"
#include "eth/abi/abi.hpp"
#include "eth/hex.hpp"
#include "wallet/calldata.hpp"
#include "wallet/code.hpp"

namespace tallyvane {

// Walks the bytes one character at a time: the lead byte fixes the length and the range of the
// second byte, and later bytes must lie in 0x80 to 0xBF. For example E2 82 AC has a lead for three
// bytes and two continuations in range, so it passes. Empty input is valid, and so are control
// characters, which is why asText escapes them before display.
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
      // Reached by a continuation byte with no lead (0x80 to 0xBF), by 0xC0 and 0xC1, which could
      // only begin overlong forms, and by 0xF5 and above.
      return false;
    }
    // A character cut off at the end is refused here, before the reads at i + 1 and beyond. Since
    // i < n, the subtraction cannot wrap.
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

/// The token functions shown by name. transferFrom and approve are one selector for ERC-20 and
/// ERC-721 alike: the third argument is an amount or a token ID, which the token's decimals tell.
constexpr std::string_view kTokenAbi = R"([
{"type":"function","name":"transfer","stateMutability":"nonpayable","inputs":[{"name":"to","type":"address"},{"name":"amount","type":"uint256"}],"outputs":[{"name":"","type":"bool"}]},
{"type":"function","name":"approve","stateMutability":"nonpayable","inputs":[{"name":"spender","type":"address"},{"name":"amount","type":"uint256"}],"outputs":[{"name":"","type":"bool"}]},
{"type":"function","name":"transferFrom","stateMutability":"nonpayable","inputs":[{"name":"from","type":"address"},{"name":"to","type":"address"},{"name":"amount","type":"uint256"}],"outputs":[{"name":"","type":"bool"}]},
{"type":"function","name":"safeTransferFrom","stateMutability":"nonpayable","inputs":[{"name":"from","type":"address"},{"name":"to","type":"address"},{"name":"tokenId","type":"uint256"}],"outputs":[]},
{"type":"function","name":"safeTransferFrom","stateMutability":"nonpayable","inputs":[{"name":"from","type":"address"},{"name":"to","type":"address"},{"name":"tokenId","type":"uint256"},{"name":"data","type":"bytes"}],"outputs":[]},
{"type":"function","name":"setApprovalForAll","stateMutability":"nonpayable","inputs":[{"name":"operator","type":"address"},{"name":"approved","type":"bool"}],"outputs":[]}
])";

// Null when the built-in text does not parse, so callers test the pointer before they look
// anything up.
const eth::Abi* tokenAbi() {
  static const Result<eth::Abi> abi = eth::Abi::parse(kTokenAbi);
  return abi ? &*abi : nullptr;
}

/// 2^256 - 1: the approval that never runs out.
const BigInt& maxU256() {
  static const BigInt v = (BigInt(1) << 256) - 1;
  return v;
}

/// An approval this large is as good as unlimited: no token has that many units in circulation.
const BigInt& kVeryLargeApproval() {
  // The largest value, maxU256, is above this bound too, so a caller that tells the two apart must
  // test for it first.
  static const BigInt v = BigInt(1) << 128;
  return v;
}

/// The token's symbol fit to show, or empty.
std::string symbolText(const TokenInfo* token) {
  // A missing symbol and an empty one give the same result, so code that needs to know whether the
  // symbol was read tests token->symbol itself.
  if (token == nullptr || !token->symbol) return {};
  return escapeControls(*token->symbol);
}

/// An amount argument of a token call: in the token's units with its raw figure, or the raw figure.
std::string amountText(const BigInt& raw, const TokenInfo* token) {
  // Tested before the token is looked at, so an unlimited amount is named even when decimals and
  // symbol are unknown. Otherwise raw 1500000 with 6 decimals and symbol ABC gives "1.5 ABC
  // (1500000 raw)", and without those details "1500000 (raw)".
  if (raw == maxU256()) return "unlimited (2^256-1, " + raw.str() + ")";
  if (token != nullptr && token->decimals && token->symbol)
    return tokenUnitsText(raw, *token->decimals) + " " + symbolText(token) + " (" + raw.str() + " raw)";
  return raw.str() + " (raw)";
}

/// The lines of a known token call.
std::string describeTokenCall(const TokenCallShown& call, const TokenInfo* token, std::string_view prefix) {
  // Both decimals and symbol are needed: with just one of them the amounts stay raw and the
  // closing note is added.
  const bool known = token != nullptr && token->decimals && token->symbol;
  const std::string& name = call.method->name;
  std::string out(prefix);
  out.append("token call ").append(call.method->signature());
  if (known)
    out.append(" on ")
        .append(symbolText(token))
        .append(" (")
        .append(std::to_string(*token->decimals))
        .append(" decimals)");
  out.append("\n");
  // transferFrom and approve: an ERC-20 amount when the token has decimals, else (ERC-721) a token ID.
  const bool erc20Shape = name == "transfer" || ((name == "transferFrom" || name == "approve") && known);
  // The heading is followed by one line per argument, and the form of each line depends on the
  // kind of value decoded.
  for (std::size_t i = 0; i < call.args.size() && i < call.method->inputs.size(); ++i) {
    const eth::AbiArgument& input = call.method->inputs[i];
    const eth::AbiValue& value = call.args[i];
    std::string label = input.name;
    out.append(prefix).append("\t");
    if (const auto* a = value.address()) {
      out.append(label).append(": ").append(a->checksum()).append("\n");
    } else if (const auto* n = value.integer(); n != nullptr && input.name == "amount") {
      if (erc20Shape) {
        out.append("amount: ").append(amountText(*n, token)).append("\n");
      } else {
        // transferFrom or approve on a token whose details are not known: the number could mean
        // either, so the label says so.
        out.append("amount or token ID: ").append(n->str()).append("\n");
      }
    } else if (const auto* b = value.bytes()) {
      out.append(label).append(": ").append(b->empty() ? std::string("(none)") : "0x" + eth::toHex(*b)).append("\n");
    } else {
      out.append(label).append(": ").append(escapeControls(value.toString())).append("\n");
    }
  }
  // Without known details erc20Shape can be true for transfer alone, so this covers the three
  // functions that have an "amount" input. The reason given separates a token that was never
  // looked up (null), one whose reading failed without a message, and one with a message in
  // problem.
  if (!known && (erc20Shape || name == "transferFrom" || name == "approve")) {
    out.append(prefix).append("\t(raw figures: the token's ");
    out.append(token == nullptr         ? std::string("decimals and symbol were not read")
               : token->problem.empty() ? std::string("decimals and symbol could not be read")
                                        : escapeControls(token->problem));
    out.append(")\n");
  }
  return out;
}

/// Call data that is no known call: its selector and its 32-byte words, every byte shown.
std::string describeWords(ByteView data, std::string_view prefix) {
  // Needs at least the 4 selector bytes, which describeData has checked.
  std::string out(prefix);
  out.append("call of selector 0x").append(eth::toHex(data.subspan(0, 4)));
  // describeData comes here only after decodeTokenCall has failed, so a selector found now belongs
  // to a token function whose arguments did not decode exactly.
  const eth::AbiMethod* token = tokenAbi() != nullptr ? tokenAbi()->methodBySelector(data) : nullptr;
  if (token != nullptr) {
    out.append(" (that of ").append(token->signature()).append(", but not in its encoding), ");
  } else {
    out.append(" (unknown function), ");
  }
  const ByteView rest = data.subspan(4);
  out.append(std::to_string(rest.size())).append(" bytes of arguments\n");
  for (std::size_t at = 0, i = 0; at < rest.size(); at += 32, ++i) {
    // The last piece may be shorter than 32 bytes. With 70 bytes of arguments, words 0 and 1 are
    // full and word 2 holds 6 bytes, marked "6 bytes only".
    const ByteView word = rest.subspan(at, std::min<std::size_t>(32, rest.size() - at));
    out.append(prefix).append("\tword ").append(std::to_string(i)).append(": 0x").append(eth::toHex(word));
    if (word.size() < 32) out.append(" (").append(std::to_string(word.size())).append(" bytes only)");
    out.append("\n");
  }
  return out;
}

// The lines for call data; empty when nothing is to be shown.
std::string describeData(ByteView data, std::string_view prefix, const TokenInfo* token) {
  std::string out;
  if (data.size() < 4) return out;
  const auto& abi = walletAbi();
  // The result is plain text, so the parse error becomes the shown line instead of an error value.
  if (!abi) return "JSON err: " + abi.error().message() + "\n";

  const eth::AbiMethod* method = abi->methodBySelector(data);
  if (method == nullptr) {
    // A token call is tried before the text reading, so bytes that decode as a call are never
    // presented as a message. The decoding must be exact: a token selector with odd arguments goes
    // on to the readings below.
    if (auto call = decodeTokenCall(data)) return describeTokenCall(*call, token, prefix);
    // Not a wallet call: a text message is shown as it is, anything else word by word.
    if (isValidUtf8(data)) return out.append(prefix).append(asText(data)).append("\n");
    return describeWords(data, prefix);
  }
  out.append(prefix).append(method->description()).append("\n");

  auto args = method->decodeInputs(data.subspan(4));
  // When the arguments do not decode, the description line stands alone; describeCallDataStrictly
  // gives an error in that case.
  if (!args || args->size() != method->inputs.size()) return out;
  for (std::size_t i = 0; i < args->size(); ++i) {
    const eth::AbiArgument& input = method->inputs[i];
    const eth::AbiValue& value = (*args)[i];
    out.append(prefix).append("\t").append(input.name).append(": ");
    if (const auto* a = value.address(); a != nullptr && input.type.kind == eth::AbiType::Kind::Address) {
      out.append(a->checksum()).append(" \n");
    } else if (const auto* b = value.bytes(); b != nullptr && input.type.kind == eth::AbiType::Kind::Bytes) {
      // Inner call data is shown as it is; a token call in it is named too (the token's units are
      // not known here).
      out.append("0x").append(eth::toHex(*b)).append("\n");
      if (isValidUtf8(*b)) out.append(prefix).append("\t\t").append(asText(*b)).append("\n");
      if (auto call = decodeTokenCall(*b)) out.append(describeTokenCall(*call, nullptr, std::string(prefix) + "\t\t"));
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
      // The emptiness test matters because isValidUtf8 accepts empty input, which would otherwise
      // add a blank line under "(none)".
      if (!b->empty() && isValidUtf8(*b)) out.append(prefix).append("\t\t").append(asText(*b)).append("\n");
    } else {
      out.append(escapeControls(value.toString())).append("\n");
    }
  }
  return out;
}

}  // namespace

// Succeeds only if encoding the decoded arguments again gives back the same bytes, so that the
// text accounts for the whole input. Creation data must start with the built-in wallet code,
// followed by the constructor arguments; other data must be empty or a call of a wallet function.
Result<std::string> describeCallDataStrictly(ByteView data, bool creation, std::string_view prefix) {
  const auto& abi = walletAbi();
  if (!abi) return fail("the wallet's interface does not parse: " + abi.error().message());
  if (creation) {
    // Decoded once and kept. The first two characters are skipped, and text that is not valid
    // hexadecimal becomes empty code, which the check below refuses.
    static const Bytes code = eth::fromHex(TallyvaneWithDailyLimitBin.substr(2)).value_or(Bytes());
    const eth::AbiMethod* ctor = abi->constructor();
    // The size is compared first because this form of std::equal reads code.size() bytes from data
    // without knowing where data ends.
    if (code.empty() || ctor == nullptr || data.size() < code.size() ||
        !std::equal(code.begin(), code.end(), data.begin()))
      return fail("it creates a contract that is not this program's wallet, whose code cannot be shown");
    const ByteView rest = data.subspan(code.size());
    auto args = eth::abiDecode(ctor->inputTypes(), rest);
    // A decoding error is carried over into again, so the single test below covers both steps and
    // args holds a value once it has passed.
    auto again = args ? ctor->encodeCall(*args) : Result<Bytes>(std::unexpected(args.error()));
    if (!again || !std::equal(again->begin(), again->end(), rest.begin(), rest.end()))
      return fail("the wallet's constructor arguments are not in the standard encoding");
    return std::string(prefix) + "creates the wallet contract with\n" + describeArguments(ctor->inputs, *args, prefix);
  }
  // No call data is a valid case with nothing to describe, so the result is an empty string and
  // not an error.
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
  // With both ends given, std::equal compares the lengths too. A call with one uint256 takes 4 +
  // 32 = 36 bytes, so one extra byte makes 37 against 36 and the call is refused.
  if (!again || !std::equal(again->begin(), again->end(), data.begin(), data.end()))
    return fail("its call of " + method->name +
                " is not in the standard encoding (bytes past the arguments, unpadded or out of place), so not "
                "every byte of it can be shown");
  return std::string(prefix) + method->description() + "\n" + describeArguments(method->inputs, *args, prefix);
}

// Has three outcomes: an empty optional when the data is no wallet call (under 4 bytes or an
// unknown selector), an error when it is one but does not decode exactly, and otherwise the method
// with its arguments.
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
    // Only arguments declared as bytes can carry a further call; one whose selector is not a
    // wallet function is passed over and does not fail the whole.
    if (inner == nullptr || method->inputs[i].type.kind != eth::AbiType::Kind::Bytes) continue;
    const eth::AbiMethod* innerMethod = abi->methodBySelector(*inner);
    if (innerMethod == nullptr) continue;
    // The check goes one level deep: bytes arguments inside the inner call are not examined in
    // turn.
    if (auto innerArgs = innerMethod->decodeInputsExactly(ByteView(*inner).subspan(4)); !innerArgs) {
      return fail("the call data of " + method->name + " carries in its argument \"" + method->inputs[i].name +
                  "\" a call of " + innerMethod->name +
                  " that does not decode exactly: " + innerArgs.error().message());
    }
  }
  return std::optional<WalletCallShown>(WalletCallShown{method, std::move(*args)});
}

// Places the decimal point by working on the digit string, so no precision is lost. Raw 1500000
// with 6 decimals splits into "1" and "500000", and dropping the trailing zeros gives "1.5".
// Expects raw not to be negative, since a minus sign would be counted as a digit.
std::string tokenUnitsText(const BigInt& raw, unsigned decimals) {
  std::string digits = raw.str();
  if (decimals == 0) return digits;
  // Pads to decimals + 1 digits so that at least one is left before the point and the subtraction
  // below cannot wrap. Raw 5 with 3 decimals becomes "0005" and then "0.005".
  if (digits.size() <= decimals) digits.insert(0, decimals + 1 - digits.size(), '0');
  std::string whole = digits.substr(0, digits.size() - decimals);
  std::string fraction = digits.substr(digits.size() - decimals);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  // An all-zero fraction has been stripped to nothing, so raw 2000000 with 6 decimals shows as "2"
  // without a point.
  return fraction.empty() ? whole : whole + "." + fraction;
}

// Every failure, from a selector that is not known to inexact arguments, gives nullopt, which lets
// callers go on to another reading of the same bytes.
std::optional<TokenCallShown> decodeTokenCall(ByteView data) {
  const eth::Abi* abi = tokenAbi();
  if (abi == nullptr || data.size() < 4) return std::nullopt;
  const eth::AbiMethod* method = abi->methodBySelector(data);
  if (method == nullptr) return std::nullopt;
  auto args = method->decodeInputsExactly(data.subspan(4));
  if (!args) return std::nullopt;
  return TokenCallShown{method, std::move(*args)};
}

Result<Bytes> tokenCallData(std::string_view signature, eth::AbiList args) {
  const eth::Abi* abi = tokenAbi();
  if (abi == nullptr) return fail("the token interface does not parse");
  // Compares whole signatures because the interface has two safeTransferFrom functions that share
  // a name. The arguments are moved at most once, as the first match returns.
  for (const eth::AbiMethod& m : abi->methods())
    if (m.signature() == signature) return m.encodeCall(std::move(args));
  return fail("no token function " + std::string(signature));
}

// Each check adds its own line, so one call can give several warnings; an empty result means that
// none of these checks applied. A null destination means nothing is known about the code there,
// and the check that depends on it stays silent.
std::vector<std::string> callWarnings(const eth::Address& wallet, const eth::Address& destinationAddress,
                                      const BigInt& value, ByteView data, const TokenInfo* destination) {
  std::vector<std::string> out;
  if (destinationAddress == wallet)
    out.emplace_back(
        "the destination is the wallet itself: this changes the wallet (its owners, its rules or its "
        "transactions)");
  // A text message to a person is what --data is for; call data is meant for code.
  const auto& abi = walletAbi();
  // Data counts as a message only if it is valid UTF-8 and decodes neither as a token call nor as
  // a wallet selector. Testing !abi first keeps the lookup from using an interface that did not
  // parse.
  const bool textMessage = isValidUtf8(data) && !decodeTokenCall(data) &&
                           (!abi || abi->methodBySelector(data) == nullptr);
  if (value > 0 && !data.empty() && !textMessage && destination != nullptr && !destination->hasCode)
    out.push_back("ORL are sent together with call data to " + destinationAddress.checksum() +
                  ", which has no code: nothing there runs the call, and the ORL go all the same");
  auto call = decodeTokenCall(data);
  if (!call) return out;
  const std::string& name = call->method->name;
  if (name == "approve") {
    // Indexes 0 and 1 follow the input order in kTokenAbi, spender then amount, and an exact
    // decoding supplies both.
    const BigInt* amount = call->args[1].integer();
    const std::string spender = call->args[0].address() ? call->args[0].address()->checksum() : std::string();
    // Equality is tested first because the largest value also meets the next condition. An
    // approval of exactly 2^128 gets the "very large" text, and 2^128 - 1 gets no warning.
    if (amount != nullptr && *amount == maxU256())
      out.push_back("an unlimited approval: " + spender +
                    " may take every unit of this token the wallet holds, now "
                    "and later");
    else if (amount != nullptr && *amount >= kVeryLargeApproval())
      out.push_back("a very large approval (" + amount->str() + " raw units): " + spender +
                    " may take as good as every unit of this token the wallet holds");
  }
  // Only approved = true warns; false takes the operator's right away. The pointer from boolean()
  // is tested before it is read.
  if (name == "setApprovalForAll" && call->args[1].boolean() && *call->args[1].boolean()) {
    const std::string op = call->args[0].address() ? call->args[0].address()->checksum() : std::string();
    out.push_back("setApprovalForAll(true): " + op +
                  " may move every token of this collection the wallet holds, now "
                  "and later");
  }
  return out;
}

void printCallWarnings(std::ostream& err, const std::vector<std::string>& warnings) {
  if (warnings.empty()) return;
  for (const std::string& w : warnings) err << "Warning: " << w << "\n";
  // Flushed once after the last line, so the warnings are written out before the caller goes on.
  err << std::flush;
}

std::string describeCallData(ByteView data, std::string_view prefix, const TokenInfo* token) {
  return describeData(data, prefix, token);
}

void showDataAuto(std::ostream& out, ByteView data, std::string_view prefix, const TokenInfo* token) {
  const std::string text = describeData(data, prefix, token);
  // Data under 4 bytes gives no text, and then the stream is not touched at all.
  if (text.empty()) return;
  out << text << std::flush;
}

}  // namespace tallyvane

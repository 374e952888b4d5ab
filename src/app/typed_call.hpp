// A call of any contract typed on the command line (--call '<signature>' with its argument words),
// encoded and shown in full before anything is signed.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "eth/abi/signature.hpp"

namespace tallyvane {

/// The flag that gives the signature of a call of any contract (submit, build).
inline constexpr std::string_view kCallFlag = "call";
inline constexpr std::string_view kCallFlagUsage =
    "the `signature` of a call the wallet makes, such as 'transfer(address,uint256)'; its arguments follow the "
    "command's other words, the amount last";

/// A typed call: its signature and its call data.
struct TypedCall {
  eth::CallSignature signature;
  Bytes data;
};

/// The call of `signatureText` with `words` as its arguments, read strictly (see
/// eth/abi/signature.hpp). The error says what is wrong, naming the argument.
[[nodiscard]] Result<TypedCall> encodeTypedCall(std::string_view signatureText, std::span<const std::string> words);

/// The lines that show `call` in full, each starting with `prefix`: the signature with its
/// selector, one line per argument as the call data holds it (decoded back from the bytes that are
/// signed, not taken from the words typed), and the call data in hexadecimal. Text is shown with
/// its controls escaped. An error when the bytes do not decode back to the arguments (never for
/// what `encodeTypedCall` made).
[[nodiscard]] Result<std::string> describeTypedCall(const TypedCall& call, std::string_view prefix);

}  // namespace tallyvane

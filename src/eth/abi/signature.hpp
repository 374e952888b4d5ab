// Calls typed by a person: a function signature such as "transfer(address,uint256)" and its
// arguments as words of a command line, read strictly and encoded with the ABI codec.
//
//   auto sig = parseCallSignature("f(uint8[],(address,bytes)[2],string)");
//   auto data = encodeCallWords(*sig, {"[1,2]", "[(0x..,0x),(0x..,0x01)]", "hi"});
//
// Argument words:
//   address    40 hexadecimal digits with "0x", all lower case, all upper case, or mixed case that
//              is the address's EIP-55 checksum (a typo in a checksummed address is refused)
//   bool       true or false
//   uintN      decimal digits without a leading zero ("0" alone is fine), or "0x" and hexadecimal
//              digits; below 2^N
//   intN       the same with an optional leading "-"; from -2^(N-1) to 2^(N-1)-1. A hexadecimal
//              word is a magnitude, never two's complement: int8 0xff is refused, not read as -1
//   bytesN     "0x" and exactly 2N hexadecimal digits
//   bytes      "0x" and an even number of hexadecimal digits ("0x" alone is empty)
//   string     the word as it is; inside brackets it may be written in double quotes, which it
//              must be when it holds a comma, a bracket, a quote or blanks at its ends
//   T[], T[k]  "[a,b,...]" (exactly k elements for T[k]); blanks around elements are allowed
//   tuples     "(a,b,...)" with one element per component
// A refusal names the argument's position, its type and what is wrong with the word.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "eth/abi/abi.hpp"

namespace tallyvane::eth {

/// A function signature as a person writes it: a name and the input types.
struct CallSignature {
  std::string name;
  std::vector<AbiType> inputs;

  /// "name(type1,type2)" with canonical types ("uint" becomes "uint256").
  [[nodiscard]] std::string canonical() const;
  /// The first four bytes of the Keccak-256 hash of `canonical()`.
  [[nodiscard]] Selector selector() const;
};

/// Parses "name(type,...)": a Solidity identifier, then the input types in parentheses; tuples in
/// parentheses, arrays with [] and [k]; blanks around the types are allowed. Parameter names,
/// return types, "function " and "tuple" are not. The error says what is wrong.
[[nodiscard]] Result<CallSignature> parseCallSignature(std::string_view text);

/// Reads one argument word for `type` by the rules at the top of this file. The error is the
/// reason alone ("\"010\" has a leading zero: ..."), with the element's place inside an array or
/// tuple when it is there.
[[nodiscard]] Result<AbiValue> parseCallArgument(const AbiType& type, std::string_view word);

/// The call data of `signature` with `words` as its arguments: the selector followed by the
/// encoded arguments. Errors: "<name> takes 2 arguments, and 3 are given", or "argument 2
/// (uint256): <reason>".
[[nodiscard]] Result<Bytes> encodeCallWords(const CallSignature& signature, std::span<const std::string> words);

}  // namespace tallyvane::eth

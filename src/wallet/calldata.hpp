// Call data of the wallet's own functions by name (the self-administration calls that a
// submitTransaction carries to the wallet's address).
#pragma once

#include <string_view>

#include "base/bigint.hpp"
#include "base/bytes.hpp"
#include "base/result.hpp"
#include "eth/abi/abi.hpp"

namespace tallyvane {

/// The wallet's interface, parsed from the built-in text once, on first use (thread-safe), and only
/// read after; an error when that text does not parse.
[[nodiscard]] const Result<eth::Abi>& walletAbi();

/// Encodes a call of wallet function `name` (exact, case-sensitive; functions only) with `args`
/// given in the order of its inputs: the 4-byte selector followed by the ABI-encoded arguments.
/// Errors, nothing printed: "JSON err: %v" when the interface text does not parse, "method '%s' not
/// found", or the encoder's error unchanged ("argument count mismatch: %d for %d", "abi: cannot use
/// %v as type %v as argument", an integer out of range).
[[nodiscard]] Result<Bytes> GetMethodData(std::string_view name, const eth::AbiList& args);

}  // namespace tallyvane

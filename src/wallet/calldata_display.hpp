// Display of wallet call data.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "eth/abi/abi.hpp"

namespace tallyvane {

/// A wallet call decoded in full: the function and every one of its arguments.
struct WalletCallShown {
  const eth::AbiMethod* method = nullptr;
  eth::AbiList args;
};

/// Call data decoded for display, all of it or not at all; what may be signed or sent is what this
/// accepts, since only then can every argument be shown:
/// - no value: not a wallet call (shorter than 4 bytes, or no wallet function's selector), which
///   is shown as text or as its hexadecimal digits;
/// - a wallet call: the function and all its arguments, taken only from their one standard
///   encoding (`abiDecodeExact`). A bytes argument that itself begins with a wallet function's
///   selector (a call the wallet makes in turn) must be such a call too;
/// - an error: why not every argument can be shown ("the call data of submitTransaction does not
///   decode exactly: argument 3 \"data\" (bytes) is 5 bytes long but not padded ..."), or
///   "JSON err: %v" when the interface text does not parse.
[[nodiscard]] Result<std::optional<WalletCallShown>> decodeCallForDisplay(ByteView data);

/// Prints call data readably on standard output, every line starting with `prefix`:
/// - shorter than 4 bytes: nothing;
/// - a wallet function's selector: the function's description, then one line per argument
///   (an address in checksum form followed by one blank; bytes as 0x hex and, when they are valid
///   UTF-8, a second line with the text; other values plain); arguments that do not decode print
///   nothing more;
/// - otherwise the data as text when it is valid UTF-8, else nothing.
/// Never fails; only an interface text that does not parse prints "JSON err: %v".
void showDataAuto(ByteView data, std::string_view prefix);

/// The lines that show call data in full before it is signed again, each starting with `prefix`,
/// or the reason it cannot be shown in full. Empty data gives no lines. A call of a wallet
/// function gives the function's description and one line per argument (inner bytes in full as
/// 0x hex, and as text when they are valid UTF-8); `creation` data (no destination) must be the
/// wallet's creation code followed by its constructor's arguments. Decoding is strict: the data
/// must be exactly the standard encoding of what it decodes to (no trailing bytes, no unpadded or
/// misplaced argument), so that what is shown is all that is signed. Anything else is refused.
[[nodiscard]] Result<std::string> describeCallDataStrictly(ByteView data, bool creation, std::string_view prefix);

/// True when `data` is well-formed UTF-8 (shortest forms only, no surrogates, at most U+10FFFF).
[[nodiscard]] bool isValidUtf8(ByteView data) noexcept;

}  // namespace tallyvane

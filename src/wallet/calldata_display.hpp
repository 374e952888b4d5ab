// Display of wallet call data.
#pragma once

#include <string_view>

#include "base/bytes.hpp"

namespace tallyvane {

/// Prints call data readably on standard output, every line starting with `prefix`:
/// - shorter than 4 bytes: nothing;
/// - a wallet function's selector: the function's description, then one line per argument
///   (an address in checksum form followed by one blank; bytes as 0x hex and, when they are valid
///   UTF-8, a second line with the text; other values plain); arguments that do not decode print
///   nothing more;
/// - otherwise the data as text when it is valid UTF-8, else nothing.
/// Never fails; only an interface text that does not parse prints "JSON err: %v".
void showDataAuto(ByteView data, std::string_view prefix);

/// True when `data` is well-formed UTF-8 (shortest forms only, no surrogates, at most U+10FFFF).
[[nodiscard]] bool isValidUtf8(ByteView data) noexcept;

}  // namespace tallyvane

// Display of wallet call data.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
/// What a token contract says of itself, read from the chain: whether it has code, its
/// `decimals()` and `symbol()` when it answers them, and a holder's `balanceOf` when asked.
struct TokenInfo {
  eth::Address address;
  bool hasCode = false;
  /// None: no usable answer to decimals() (`problem` says why).
  std::optional<unsigned> decimals;
  /// As the token gives it; escape it before showing it. None: no usable answer to symbol().
  std::optional<std::string> symbol;
  std::optional<BigInt> balance;
  /// Why decimals or symbol are missing ("it has no code", "it does not answer decimals()").
  std::string problem;
  /// Both decimals and symbol are known.
  [[nodiscard]] bool complete() const { return hasCode && decimals && symbol; }
};

/// A raw token amount in whole units with `decimals` places: 1500000 with 6 is "1.5" (trailing
/// zeros of the fraction and a point with nothing after it left out).
[[nodiscard]] std::string tokenUnitsText(const BigInt& raw, unsigned decimals);

/// A call of a well-known token function (ERC-20 transfer, approve, transferFrom; ERC-721
/// safeTransferFrom with and without data, setApprovalForAll), decoded from its one standard
/// encoding. transferFrom and approve have the same selector in both standards.
struct TokenCallShown {
  const eth::AbiMethod* method = nullptr;
  eth::AbiList args;
};
/// None: no token function's selector, or arguments that are not exactly its encoding (such data
/// is shown word by word).
[[nodiscard]] std::optional<TokenCallShown> decodeTokenCall(ByteView data);
/// The call data of token function `signature` ("transfer(address,uint256)") with `args`.
[[nodiscard]] Result<Bytes> tokenCallData(std::string_view signature, eth::AbiList args);

/// Prints call data readably on standard output, every line starting with `prefix`:
/// - shorter than 4 bytes: nothing;
/// - a wallet function's selector: the function's description, then one line per argument
///   (an address in checksum form followed by one blank; bytes as 0x hex and, when they are valid
///   UTF-8, a second line with the text; other values plain); arguments that do not decode print
///   nothing more;
/// - a known token call: the function and its arguments, amounts in the token's units when
///   `token` tells its decimals and symbol, else the raw figures with a line saying so;
/// - otherwise the data as text when it is valid UTF-8, else its selector and its 32-byte words.
/// Never fails; only an interface text that does not parse prints "JSON err: %v".
void showDataAuto(std::ostream& out, ByteView data, std::string_view prefix, const TokenInfo* token = nullptr);

/// The lines `showDataAuto` prints, as text.
[[nodiscard]] std::string describeCallData(ByteView data, std::string_view prefix, const TokenInfo* token = nullptr);

/// What an owner should stop and look at before confirming or signing the wallet transaction
/// (destination, value, data) of wallet `wallet`, one sentence each: an unlimited or very large
/// approval, setApprovalForAll(true), value with call data (not a text message) to an address
/// without code (when `destination` tells), the wallet itself as destination.
[[nodiscard]] std::vector<std::string> callWarnings(const eth::Address& wallet, const eth::Address& destinationAddress,
                                                    const BigInt& value, ByteView data, const TokenInfo* destination);
/// Writes `callWarnings` on `err` (the error stream, the text before it already out), one
/// "Warning: " line each.
void printCallWarnings(std::ostream& err, const std::vector<std::string>& warnings);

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

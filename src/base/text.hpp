// Showing text that came from outside (files, nodes, call data) without letting it act on the
// terminal, and describing errors about such text without quoting it.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace tallyvane {

/// The hexadecimal digits, lower case: digit `n` is `kHexDigits[n]`.
inline constexpr std::string_view kHexDigits = "0123456789abcdef";

/// `text` without the blanks (by default spaces and tabs) at either end.
[[nodiscard]] std::string_view trimBlanks(std::string_view text, std::string_view blanks = " \t");

/// A duration as a user types one: "1h2m3s", "5m", "90s" read back as "1m30s", "0s".
[[nodiscard]] std::string compactDuration(std::chrono::seconds d);
/// A duration as a limit is named in a message: "60 s", or "1500 ms" when not whole seconds.
[[nodiscard]] std::string spacedDuration(std::chrono::milliseconds d);

/// `text` with the ASCII letters A-Z in lower case; every other byte as it is.
[[nodiscard]] std::string asciiLower(std::string_view text);

/// `text` with every character that could act on a terminal written as an escape: C0 controls
/// (\n, \t, \r and the like by name, the others as \xHH), DEL (\x7f), C1 controls and the
/// bidirectional and line-separating format characters (\uHHHH), and each byte that is not part
/// of valid UTF-8 (\xHH). Printable text, ASCII or not, comes out byte for byte the same.
[[nodiscard]] std::string escapeControls(std::string_view text);

/// `escapeControls` that keeps line ends, for multi-line displays that we lay out ourselves
/// (an indented JSON document, a receipt).
[[nodiscard]] std::string escapeControlsKeepLines(std::string_view text);

/// The message of a JSON reader's parse error (nlohmann's `what()`) with the excerpt of the input
/// it quotes ("last read: '...'") taken out: what went wrong and where (line, column) remain.
/// The excerpt can hold a passphrase or anything else the input carried.
[[nodiscard]] std::string jsonErrorWithoutExcerpt(std::string_view what);

}  // namespace tallyvane

// Showing text that came from outside (files, nodes, call data) without letting it act on the
// terminal, and describing errors about such text without quoting it.
#pragma once

#include <string>
#include <string_view>

namespace tallyvane {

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

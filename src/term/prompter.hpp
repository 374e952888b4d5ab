// The terminal prompter: a line-input prompt and a hidden passphrase prompt.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "base/bigint.hpp"
#include "base/bytes.hpp"
#include "base/result.hpp"

namespace tallyvane::term {

/// End of input before a line was read.
inline const Error errEndOfInput{"EOF"};

/// The line the prompter prints, once, before reading a passphrase from something that is not a
/// terminal.
inline constexpr std::string_view kUnsupportedTerminal = "!! Unsupported terminal, password will be echoed.";

/// Prompts on an output stream and reads lines from a file descriptor.
///
/// Input is read one byte at a time with read(2), so a prompt never takes more than its own line
/// from a pipe: several prompts (in this process or in the next one) read successive lines. All
/// reading of standard input should go through the one process-wide prompter, `stdPrompter()`.
class Prompter {
public:
  /// Reads from `inFd`, writes prompts to `out` (flushed before each read).
  Prompter(int inFd, std::ostream& out);

  /// Shows `prompt` and returns the line typed, without its line end (LF or CRLF). On a terminal (standard
  /// input only) the line is read with libedit's line editing. End of input before any character
  /// is `errEndOfInput`; a last line without a line end is returned as it is.
  [[nodiscard]] Result<std::string> promptInput(std::string_view prompt);

  /// Shows `prompt` and reads one line without echo. When the input is not a terminal it first
  /// says, once per prompter, "!! Unsupported terminal, password will be echoed." and reads a
  /// plain line. Wipe the returned text when done with it (`eth::wipe`).
  /// When the input is a terminal and standard output is not (redirected to a file or a pipe),
  /// the prompts of the standard prompter go to the terminal (/dev/tty) instead.
  [[nodiscard]] Result<std::string> promptPassword(std::string_view prompt);

  /// Shows `line` and a line end where `promptPassword` shows its prompt: the heading that says
  /// what a passphrase is asked for.
  void showPasswordHeading(std::string_view line);

  [[nodiscard]] bool isTerminal() const noexcept;

private:
  friend Prompter& stdPrompter(std::ostream& out);
  [[nodiscard]] Result<std::string> readPlainLine();
  void showPasswordPrompt(std::string_view text);

  int fd_;
  std::ostream* out_;
  bool warned_ = false;
};

/// The process-wide prompter on standard input, its prompts on `out` (a run's text stream).
[[nodiscard]] Prompter& stdPrompter(std::ostream& out);

}  // namespace tallyvane::term

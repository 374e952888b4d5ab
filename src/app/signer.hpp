// The passphrase prompt and the reports of the key store.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "eth/keys/keystore.hpp"

namespace tallyvane {

class CLIRecord;

// ---- Passphrases and the key store's reports -------------------------------------------------
/// Prints `prompt` joined when it is not empty, then reads a passphrase at the hidden prompt
/// "Enter passphrase (empty for no passphrase): " and, with `confirmation`, again at "Enter same
/// passphrase again: "; "Passphrases do not match" when the two differ. An empty passphrase is a
/// valid answer. Reads standard input through the process-wide prompter, so piped passphrases
/// are taken one line per prompt; the prompt lines go to the terminal when one is typed at and
/// standard output is redirected. End of input is `term::errEndOfInput`: no answer, not an empty
/// one.
[[nodiscard]] Result<std::string> getPassPhrase(std::ostream& out, std::string_view prompt, bool confirmation);

/// What a failed passphrase prompt is reported as ("no passphrase: end of input at the prompt").
[[nodiscard]] std::string passphraseReadError(const Error& error);

/// The label a sending command prints before the error of a failed send: "GetTransactOpts: " when
/// the error is the sender's key failing to unlock (a sending command asks for the passphrase
/// only once its transaction is made, inside the send), else `label`.
[[nodiscard]] std::string_view sendFailureLabel(const Error& error, std::string_view label);

/// Names on standard error, one line each, the files of the key store that hold no usable key or
/// repeat an address, with the reason.
void reportKeyFileProblems(std::ostream& err, const std::vector<eth::KeyFileProblem>& problems);

// ---- Passphrases from a file (--password-file) ---------------------------------------------
/// The first line of the password file at `path`, without its line end (LF or CRLF). Refused when
/// group or others may read or write it (mode & 077; the message names the mode and `chmod 600`),
/// when it is neither a regular file nor a pipe, when it is empty, or when it is longer than
/// 64 KiB before its first line end. The text read is wiped; wipe the result when done with it.
[[nodiscard]] Result<std::string> readPasswordFile(const std::string& path);

/// The whole text of a file holding a raw private key, under the same rules as a password file
/// (only its owner may read or write it). Wipe the result when done with it.
[[nodiscard]] Result<std::string> readPrivateKeyFile(const std::string& path);
/// A raw private key from standard input: typed at a hidden prompt on a terminal, else all of it
/// up to its end (at most 64 KiB). Wipe the result when done with it.
[[nodiscard]] Result<std::string> readPrivateKeyFromStdin(std::ostream& out);
/// A raw private key typed or read: 64 hexadecimal digits, with or without "0x", blanks and line
/// ends around them passed over, nothing else. A zero key or one not below the curve order is
/// refused. Errors never quote the text.
[[nodiscard]] Result<eth::DecryptedKey> parsePrivateKeyText(std::string_view text);

/// The passphrase of the running command's --password-file, wiped when it goes away.
class GivenPassphrase {
public:
  GivenPassphrase() = default;
  GivenPassphrase(const GivenPassphrase&) = delete;
  GivenPassphrase& operator=(const GivenPassphrase&) = delete;
  ~GivenPassphrase();
  /// Reads the file when the running command was given --password-file; nothing otherwise.
  [[nodiscard]] Status load(const CLIRecord& cli);
  /// The passphrase, or null when the command was given no password file.
  [[nodiscard]] std::string* get() noexcept { return text_ ? &*text_ : nullptr; }

private:
  std::optional<std::string> text_;
};

/// Decrypts key-file text as the sender's key is unlocked: the passphrase in memory (when there
/// is one) silently, then `given` (a password file's passphrase, one try) when not null, else up
/// to three prompts "Unlocking account <shown> | Attempt i/3". The error is the last attempt's.
[[nodiscard]] Result<eth::DecryptedKey> decryptKeyText(CLIRecord& cli, std::string_view shown, std::string_view text,
                                                       std::string* given);

}  // namespace tallyvane

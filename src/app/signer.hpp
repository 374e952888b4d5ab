// The passphrase prompt and the reports of the key store.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "eth/keys/keystore.hpp"

namespace tallyvane {

// ---- Passphrases and the key store's reports -------------------------------------------------
/// Prints `prompt` joined when it is not empty, then reads a passphrase at the hidden prompt
/// "Enter passphrase (empty for no passphrase): " and, with `confirmation`, again at "Enter same
/// passphrase again: "; "Passphrases do not match" when the two differ. An empty passphrase is a
/// valid answer. Reads standard input through the process-wide prompter, so piped passphrases
/// are taken one line per prompt; the prompt lines go to the terminal when one is typed at and
/// standard output is redirected. End of input is `term::errEndOfInput`: no answer, not an empty
/// one.
[[nodiscard]] Result<std::string> getPassPhrase(std::string_view prompt, bool confirmation);

/// What a failed passphrase prompt is reported as ("no passphrase: end of input at the prompt").
[[nodiscard]] std::string passphraseReadError(const Error& error);

/// Names on standard error, one line each, the files of the key store that hold no usable key or
/// repeat an address, with the reason.
void reportKeyFileProblems(const std::vector<eth::KeyFileProblem>& problems);

}  // namespace tallyvane

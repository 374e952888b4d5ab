// Machine-readable output: the --json flag, how values are written in it, and the one document a
// run prints on standard output.
//
// In JSON mode everything a command would print as text goes to the error stream instead, and at
// the end of the run the text stream receives exactly one JSON document: the members the command
// set with `jsonSet` (or `jsonDocument`), and on a failure an "error" member holding the message
// of the run's first failure, as `Output::report` records it in the outcome.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/output.hpp"
#include "base/bigint.hpp"
#include "base/bytes.hpp"

namespace tallyvane {

class CLIRecord;
class Command;
namespace eth {
struct Address;
}  // namespace eth

/// Adds the --json flag to `cmd` (a reading command, broadcast; the sending commands get it
/// through addSendingFlags).
void addJsonFlag(Command& cmd);

/// Whether `cmd`'s command line asked for JSON output: --json given and true (read once per run
/// into `RunSession::json`).
[[nodiscard]] bool readJsonFlag(const Command& cmd);
/// Whether the command being run was asked for JSON output.
[[nodiscard]] bool jsonMode(const CLIRecord& cli);

// ---- values ------------------------------------------------------------------------------------
/// An amount: decimal WEI as a string (no unit, no sign, no leading zeros).
[[nodiscard]] std::string jsonAmount(const BigInt& wei);
/// An address: EIP-55 checksum form with "0x".
[[nodiscard]] std::string jsonAddress(const eth::Address& address);
/// A wallet transaction ID (or another unbounded count): decimal as a string.
[[nodiscard]] std::string jsonId(const BigInt& id);
/// A hash or other bytes: "0x" and lower-case hexadecimal.
[[nodiscard]] std::string jsonHex(ByteView bytes);

/// `value` as compact JSON text with a newline. Text that is not valid UTF-8 has the bad bytes
/// replaced (U+FFFD); control characters are escaped. Never throws for a document built here.
[[nodiscard]] std::string jsonText(const JsonValue& value);

// ---- the document of a run ---------------------------------------------------------------------
/// The document the current run will print; null outside JSON mode.
[[nodiscard]] JsonValue* jsonDocument(CLIRecord& cli);
/// Sets member `key` of the run's document (nothing outside JSON mode).
void jsonSet(CLIRecord& cli, const std::string& key, JsonValue value);
/// For a command that only reads: in JSON mode its text report is held back, and shown on
/// standard error only when the command fails (never use before a prompt).
void jsonHoldText(CLIRecord& cli);

/// The root's pre-run hook calls this once the command is known: starts JSON mode when the command
/// was asked for it.
void beginJsonRun(CLIRecord& cli);
/// Called when the run has ended with the record's status: in JSON mode, prints the document on
/// the run's text stream (with "error" on a failure). A command line refused before
/// any command ran prints an error document when it asked for --json.
void endJsonRun(CLIRecord& cli, const std::vector<std::string>& args);

}  // namespace tallyvane

// Machine-readable output: the --json flag, how values are written in it, and the one document a
// run prints on standard output.
//
// In JSON mode everything a command would print on standard output goes to standard error
// instead, and at the end of the run standard output receives exactly one JSON document: the
// members the command set with `jsonSet` (or `jsonDocument`), and on a failure an "error" member
// holding the failure's message (set with `jsonFailure`, else the last line the command printed).
#pragma once

#include <memory>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/bigint.hpp"
#include "base/bytes.hpp"

namespace tallyvane {

class CLIRecord;
class Command;
namespace eth {
struct Address;
}  // namespace eth

/// A JSON value; objects keep their members in the order they were set.
using JsonValue = nlohmann::ordered_json;

/// Adds the --json flag to `cmd` (a reading command, broadcast; the sending commands get it
/// through addSendingFlags).
void addJsonFlag(Command& cmd);

/// Whether the command being run was asked for JSON output (--json given and true).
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
/// The message of the run's "error" member when it fails, unless one was given already (the
/// first failure of a run is its cause; `failWith` gives its message too). Nothing outside JSON
/// mode. Without any, the last line the command printed is the message.
void jsonFailure(CLIRecord& cli, std::string message);

/// The state of a run in JSON mode: standard output's stream buffer set aside, the lines it would
/// have received passed on to standard error (the last one kept), and the document.
class JsonRun {
public:
  JsonRun();
  ~JsonRun();
  JsonRun(const JsonRun&) = delete;
  JsonRun& operator=(const JsonRun&) = delete;

  JsonValue document = JsonValue::object();
  std::string failure;  ///< the error message, when the command said it

  /// The last line (not blank) written to standard output during the run.
  [[nodiscard]] std::string lastLine() const;
  /// Gives standard output its buffer back (once).
  void restore();
  /// Holds the text back from now on (`jsonHoldText`).
  void hold() { tee_.hold = true; }
  /// Passes the text held back on to standard error.
  void release() { tee_.release(); }

private:
  class Tee : public std::streambuf {
  public:
    explicit Tee(std::streambuf* target) : target_(target) {}
    std::string line, last;
    bool hold = false;  ///< keep the text in `held` instead of passing it on
    std::string held;
    /// Passes on what was held back.
    void release();

  protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

  private:
    void take(char c);
    std::streambuf* target_;
  };
  Tee tee_;
  std::streambuf* saved_ = nullptr;
};

/// The root's pre-run hook calls this once the command is known: starts JSON mode when the command
/// was asked for it.
void beginJsonRun(CLIRecord& cli);
/// Called when the run has ended with the record's status: in JSON mode, gives standard output
/// back and prints the document there (with "error" on a failure). A command line refused before
/// any command ran prints an error document when it asked for --json.
void endJsonRun(CLIRecord& cli, const std::vector<std::string>& args);

}  // namespace tallyvane

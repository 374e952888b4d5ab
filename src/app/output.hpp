// What one run prints and how it ended: the text stream, the error stream, the JSON document of
// --json and the outcome. `Execute` gives a run the process's standard streams, `Run` a buffer for
// the text; nothing here touches the process's descriptors or swaps a stream's buffer.
#pragma once

#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tallyvane {

struct Failure;

/// A JSON value; objects keep their members in the order they were set.
using JsonValue = nlohmann::ordered_json;

/// How a run ended: its exit status and the message of its first failure.
struct Outcome {
  int status = 0;       ///< 0 done, 1 error or refusal, 255 the bare root
  std::string failure;  ///< the first failure's message (without its line end); empty when none was given

  /// Marks the run as failed with `status` and keeps `message` when it is the first one given.
  void fail(std::string_view message, int status = 1);
};

/// The streams, the document and the outcome of one run.
class Output {
public:
  /// A run that prints its text on `text` and its errors, hints and warnings on `err`.
  Output(std::ostream& text, std::ostream& err);
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  /// Where the run's text goes: the text stream, or in JSON mode the error stream (or, held back,
  /// nowhere yet).
  [[nodiscard]] std::ostream& text() noexcept;
  /// The error stream.
  [[nodiscard]] std::ostream& err() noexcept { return *err_; }
  /// The error stream, once the text written so far is out: what follows comes after it.
  [[nodiscard]] std::ostream& errAfterText();

  Outcome outcome;
  /// The one place a failure is shown and recorded: prints it where it says (nothing when it
  /// was shown already), then what follows it on the error stream, and marks the outcome
  /// failed (status 1, its message when it is the run's first).
  void report(const Failure& failure);

  // ---- JSON mode --------------------------------------------------------------------------------
  /// From now on the text goes to the error stream and the run ends by printing its document on
  /// the text stream.
  void startJson();
  /// Leaves JSON mode without a document at the end (a command that prints its own documents).
  void leaveJson();
  [[nodiscard]] bool json() const noexcept { return json_ != nullptr; }
  /// The run's document; null outside JSON mode.
  [[nodiscard]] JsonValue* document() noexcept;
  /// Holds the text back from now on; it reaches the error stream only when the run fails.
  void holdText();

  /// Ends the run: in JSON mode prints the document on the text stream, with an "error" member
  /// holding the outcome's failure when the run failed (and the text held back on the error
  /// stream first).
  void finish();

private:
  /// In JSON mode: the text passed on to the error stream, or held back.
  class Tee : public std::streambuf {
  public:
    explicit Tee(std::ostream& target) : target_(target) {}
    bool hold = false;  ///< keep the text in `held` instead of passing it on
    std::string held;
    /// Passes on what was held back.
    void release();

  protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

  private:
    std::ostream& target_;
  };
  struct Json {
    explicit Json(std::ostream& err) : tee(err), stream(&tee) {}
    Tee tee;
    std::ostream stream;
    JsonValue document = JsonValue::object();
  };

  std::ostream* text_;
  std::ostream* err_;
  std::unique_ptr<Json> json_;
};

}  // namespace tallyvane

// A failure as a value: what a command (or a helper of one) says when it stops, handed back to
// the one place that prints it and records it in the run's outcome (`Output::report`).
//
//   if (!id) return failWith("transactionId Error").withUsage(cmd);  // printed when it is reported
//   auto from = requireFrom(cli, cmd);                               // a helper returns it
//   if (!from) return passOn(std::move(from));                       // the caller passes it on
#pragma once

#include <expected>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "term/print.hpp"

namespace tallyvane {

class Command;

/// Why a command stopped, and how that is shown.
struct Failure {
  /// Where the failure is printed.
  enum class Where {
    Text,       ///< `text` on the text stream, as it is
    ErrStream,  ///< `text` on the error stream, as it is (where the usage goes)
    Fatal,      ///< "YYYY/MM/DD HH:MM:SS <message>" on the error stream
    Shown,      ///< nowhere: it was shown already (a line of the report, reasons on the error stream)
  };
  Where where = Where::Shown;
  std::string text;     ///< what is printed (Text, ErrStream)
  std::string message;  ///< what the outcome records: the JSON "error" (without its line end)
  /// A piece printed after it: the usage text, a hint.
  struct Then {
    bool onText = false;  ///< on the text stream; else on the error stream
    std::string text;
  };
  /// What follows it once it is printed, in order.
  std::vector<Then> after;
};

/// A failure on its way back, as any `Failable<T>` takes it; it can carry what follows it (the
/// usage text, hints).
class Failed : public std::unexpected<Failure> {
public:
  explicit Failed(Failure failure) : std::unexpected<Failure>(std::move(failure)) {}

  /// Then `cmd`'s usage text on the error stream, exactly as generated.
  Failed&& withUsage(Command& cmd) &&;
  /// Then `cmd`'s usage text and a newline on the text stream ("joined").
  Failed&& withUsageJoined(Command& cmd) &&;
  /// Then "hint: <text>" (as `printHint` writes it).
  Failed&& withHint(std::string_view text) && {
    return std::move(*this).thenPrint([&](std::ostream& err) { printHint(err, text); });
  }
  /// Then, on the error stream, whatever `print` writes on the stream it is given.
  template <class Print>
  Failed&& thenPrint(Print&& print) && {
    std::ostringstream err;
    std::forward<Print>(print)(err);
    error().after.push_back({false, std::move(err).str()});
    return std::move(*this);
  }
};

/// A value, or the failure that stopped its making.
template <class T>
using Failable = std::expected<T, Failure>;
/// What a command's run function (or a step of one) gives back: done, or the failure.
using Done = Failable<void>;

/// The pieces joined by blanks with a newline (as `printJoined` writes them) on the text stream;
/// the outcome records them.
template <class... T>
[[nodiscard]] Failed failWith(const T&... pieces);
/// `text` on the text stream exactly as it is (nothing joined, no newline added).
[[nodiscard]] inline Failed failText(std::string text) {
  std::string message = text;
  return Failed(Failure{Failure::Where::Text, std::move(text), std::move(message), {}});
}
template <class... T>
Failed failWith(const T&... pieces) {
  return failText(joined(pieces...));
}
/// `text` on the error stream exactly as it is: a failure said where the usage goes.
[[nodiscard]] inline Failed failOnErr(std::string text) {
  std::string message = text;
  return Failed(Failure{Failure::Where::ErrStream, std::move(text), std::move(message), {}});
}
/// A failure whose `message` was shown already; nothing more is printed.
[[nodiscard]] inline Failed failShown(std::string message) {
  return Failed(Failure{Failure::Where::Shown, {}, std::move(message), {}});
}
/// A fatal failure: "YYYY/MM/DD HH:MM:SS <message>" on the error stream when it is reported.
[[nodiscard]] inline Failed failFatal(std::string message) {
  return Failed(Failure{Failure::Where::Fatal, {}, std::move(message), {}});
}
/// Hands on the failure of `result` (a `Failable` that holds one).
template <class Holding>
[[nodiscard]] Failed passOn(Holding&& result) {
  return Failed(std::forward<Holding>(result).error());
}

}  // namespace tallyvane

// Progress on a terminal: a spinner with the elapsed seconds while slow work goes on.
//
//   {
//     term::Progress progress("Decrypting key");   // draws only when standard error is a terminal
//     auto key = slowDecrypt(...);
//   }                                               // stopped and erased here
//
// Nothing is ever written when the file descriptor is not a terminal, so the output of a
// program whose standard error goes to a pipe or a file is unchanged.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <unistd.h>

namespace tallyvane::term {

/// While it lives, shows "<frame> <label> <seconds>s" on one line of a terminal, redrawn by a
/// thread of its own, and erases that line (leaving the cursor at its start) when destroyed.
///
/// The line appears only after `delay`, so quick work shows nothing. Only one progress line is
/// shown at a time in the process: a guard made while another one is showing stays silent. The
/// thread writes with write(2) only; the owner should not write to the same terminal while the
/// guard lives (prompts belong before or after it).
class Progress {
public:
  static constexpr std::chrono::milliseconds kDefaultDelay{300};
  static constexpr std::chrono::milliseconds kInterval{100};

  /// Starts the spinner on standard error if standard error is a terminal.
  explicit Progress(std::string label, std::chrono::milliseconds delay = kDefaultDelay);
  /// Starts the spinner on `fd` if `fd` is a terminal.
  Progress(int fd, std::string label, std::chrono::milliseconds delay = kDefaultDelay);
  /// Stops the spinner and erases its line.
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  Progress(Progress&&) = delete;
  Progress& operator=(Progress&&) = delete;

  /// Whether this guard draws (its descriptor is a terminal and no other guard was showing).
  [[nodiscard]] bool active() const noexcept { return state_ != nullptr; }

private:
  struct State;
  std::unique_ptr<State> state_;
};

/// Makes every `SlowWork` guard of the process show a `Progress` line on standard error (when it
/// is a terminal).
void showSlowWorkAsProgress() noexcept;

}  // namespace tallyvane::term

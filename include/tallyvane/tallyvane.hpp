// Tallyvane embedding interface: run Tallyvane command lines inside a host program.
//
//   auto cli = tallyvane::NewCLI();
//   cli->SetPassword(passphrase);                 // optional: spares the passphrase prompts
//   std::string out = cli->Run({"info"});         // what the command printed on standard output
//   int status = cli->LastStatus();               // 0 done, 1 error or refusal, 255 no command
//
// A run never ends the host process. `Run` gives the command a buffer of its own for what it
// prints; the process's standard output is not touched, so what the host's other threads write
// there stays there. Runs on one record must not overlap (one thread at a time). Standard error is
// not captured.
//
// Secrets: the program makes itself non-dumpable (no core file, no ptrace by other processes)
// before anything is read; the library does not change the host's process, so a host that handles
// keys should do the same (prctl(PR_SET_DUMPABLE, 0)). Passphrases typed at a prompt are dropped as
// soon as the key is derived; one given with SetPassword stays until replaced or the record ends.
//
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tallyvane {

/// The application record as a host sees it: the entry points that run command lines.
class CLI {
public:
  virtual ~CLI();
  CLI(const CLI&) = delete;
  CLI& operator=(const CLI&) = delete;

  /// Runs the command line given to the process (`argv[0]` is the program name and skipped).
  /// Returns the exit status for `main` to return.
  int Execute(int argc, const char* const* argv);
  /// Runs one command line (without the program name) on the current command tree.
  int Execute(const std::vector<std::string>& args);
  /// Runs one command line (without the program name) and returns everything the command printed
  /// on its standard output (any length), which goes to a buffer instead of the process's. The
  /// command tree is rebuilt afterwards, so every flag is back at its default for the next run.
  std::string Run(const std::vector<std::string>& args);
  /// `Run` of `command` split at runs of white space.
  std::string TestCommand(std::string_view command);
  /// This record, for chaining.
  CLI& Embeddable() noexcept { return *this; }
  /// Keeps the passphrase in memory for unlocking accounts and for new accounts.
  CLI& SetPassword(std::string passPhrase);
  /// Exit status of the last `Execute` or `Run`: 0 done, 1 error or refusal, 255 (-1) when the
  /// root command ran without a subcommand.
  [[nodiscard]] int LastStatus() const noexcept { return status_; }
  /// Asks a command that runs until it is stopped (`watch`) to end cleanly, as Ctrl-C does for the
  /// program; its run then returns with status 0. Safe from any thread and from a signal handler.
  /// A request made while no such command runs is kept for the next one.
  void Stop() noexcept { stop_.store(true); }
  /// Whether `Stop` was asked and not yet taken up; `take` clears it.
  [[nodiscard]] bool StopRequested(bool take = false) noexcept { return take ? stop_.exchange(false) : stop_.load(); }

private:
  friend class CLIRecord;  // the application's own record, the only kind there is
  CLI() = default;
  int status_ = 0;
  std::atomic<bool> stop_{false};
};

/// A new record: Name "Tallyvane", version "v0.3.1", everything else empty, command tree built.
[[nodiscard]] std::unique_ptr<CLI> NewCLI();

}  // namespace tallyvane

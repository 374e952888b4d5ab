#include "term/prompter.hpp"

#include <editline/readline.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "base/files.hpp"

namespace tallyvane::term {

namespace {

// The terminal state to put back if a signal ends the process while echo is off.
struct termios gSavedTermios;
volatile std::sig_atomic_t gSavedFd = -1;

extern "C" void restoreTerminalAndReraise(int sig) {
  if (gSavedFd >= 0) ::tcsetattr(gSavedFd, TCSANOW, &gSavedTermios);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

/// Turns echo off on a terminal for its lifetime and puts the old state back afterwards, also when
/// the process is interrupted meanwhile.
class EchoOff {
public:
  explicit EchoOff(int fd) : fd_(fd) {
    if (::tcgetattr(fd, &old_) != 0) return;
    struct termios noEcho = old_;
    noEcho.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    noEcho.c_lflag |= static_cast<tcflag_t>(ECHONL) | static_cast<tcflag_t>(ICANON);
    gSavedTermios = old_;
    gSavedFd = fd;
    struct sigaction sa{};
    sa.sa_handler = restoreTerminalAndReraise;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, &oldInt_);
    ::sigaction(SIGTERM, &sa, &oldTerm_);
    ::sigaction(SIGHUP, &sa, &oldHup_);
    ::sigaction(SIGQUIT, &sa, &oldQuit_);
    active_ = ::tcsetattr(fd, TCSANOW, &noEcho) == 0;
  }
  ~EchoOff() {
    if (gSavedFd < 0) return;
    if (active_) ::tcsetattr(fd_, TCSANOW, &old_);
    ::sigaction(SIGINT, &oldInt_, nullptr);
    ::sigaction(SIGTERM, &oldTerm_, nullptr);
    ::sigaction(SIGHUP, &oldHup_, nullptr);
    ::sigaction(SIGQUIT, &oldQuit_, nullptr);
    gSavedFd = -1;
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

private:
  int fd_;
  bool active_ = false;
  struct termios old_{};
  struct sigaction oldInt_{}, oldTerm_{}, oldHup_{}, oldQuit_{};
};

/// A line from a file written with CRLF line ends carries the CR: it is part of the line end, not
/// of the answer (a passphrase "pw\r" would lock a key under a passphrase nobody types).
std::string withoutCarriageReturn(std::string line) {
  if (!line.empty() && line.back() == '\r') {
    line.back() = '\0';
    line.pop_back();
  }
  return line;
}

}  // namespace

Prompter::Prompter(int inFd, std::ostream& out) : fd_(inFd), out_(&out) {}

void Prompter::showPasswordPrompt(std::string_view text) {
  // Someone types at the terminal while standard output goes elsewhere (a file, a pipe): the
  // prompt goes where they look, and the output stays free of it.
  // A prompt meant for a run's captured text goes to the terminal too.
  if (isTerminal() && (out_ != &std::cout || ::isatty(STDOUT_FILENO) != 1)) {
    const int tty = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (tty >= 0) {
      out_->flush();
      writeAllQuietly(tty, text);
      ::close(tty);
      return;
    }
  }
  *out_ << text;
  out_->flush();
}

void Prompter::showPasswordHeading(std::string_view line) {
  std::string text(line);
  text += '\n';
  showPasswordPrompt(text);
}

bool Prompter::isTerminal() const noexcept { return ::isatty(fd_) == 1; }

Result<std::string> Prompter::readPlainLine() {
  std::string line;
  for (;;) {
    char c = 0;
    const ssize_t n = ::read(fd_, &c, 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      OPENSSL_cleanse(line.data(), line.size());
      return fail(std::string("read: ") + std::strerror(err));
    }
    if (n == 0) {
      if (line.empty()) return std::unexpected(errEndOfInput);
      return withoutCarriageReturn(std::move(line));
    }
    if (c == '\n') return withoutCarriageReturn(std::move(line));
    if (line.size() == line.capacity()) {
      // Grow by hand so that no copy of a passphrase is left behind unwiped.
      std::string bigger;
      bigger.reserve(line.capacity() * 2 + 32);
      bigger.assign(line);
      OPENSSL_cleanse(line.data(), line.size());
      line.swap(bigger);
    }
    line.push_back(c);
  }
}

Result<std::string> Prompter::promptInput(std::string_view prompt) {
  // Line editing writes its prompt on the process's standard output: only for a prompter on it.
  if (fd_ == STDIN_FILENO && out_ == &std::cout && isTerminal() && ::isatty(STDOUT_FILENO) == 1) {
    out_->flush();
    std::fflush(stdout);
    const std::string p(prompt);
    char* raw = ::readline(p.c_str());
    if (raw == nullptr) {
      std::fputc('\n', stdout);  // end the prompt's line
      std::fflush(stdout);
      return std::unexpected(errEndOfInput);
    }
    std::string line(raw);
    std::free(raw);
    if (!line.empty()) ::add_history(line.c_str());
    return line;
  }
  *out_ << prompt;
  out_->flush();
  return readPlainLine();
}

Result<std::string> Prompter::promptPassword(std::string_view prompt) {
  if (!isTerminal()) {
    if (!warned_) {
      *out_ << kUnsupportedTerminal << '\n';
      warned_ = true;
    }
    *out_ << prompt;
    out_->flush();
    return readPlainLine();
  }
  // Echo goes off before the prompt shows: what is typed (or pasted) at once is not shown either.
  Result<std::string> line = [&] {
    EchoOff guard(fd_);
    showPasswordPrompt(prompt);
    return readPlainLine();
  }();
  return line;
}

Prompter& stdPrompter(std::ostream& out) {
  static Prompter prompter(STDIN_FILENO, std::cout);
  prompter.out_ = &out;
  return prompter;
}

}  // namespace tallyvane::term

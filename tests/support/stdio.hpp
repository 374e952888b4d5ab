// Standard input and output of the test process, for commands run in-process:
//
//   StdinFeed in("secret\nsecret\n");      // prompts read these lines (one per prompt)
//   FdCapture err(STDERR_FILENO);          // collects what is written to standard error
//   cli->Run({"account", "new"});
//   std::string text = err.text();         // restores standard error and returns the text
//
// Both work on the file descriptors, so C stdio, iostreams and the prompter are all covered.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

namespace tallyvane::testsupport {

/// The line the prompter writes once per process before reading a passphrase that is not typed
/// at a terminal.
inline constexpr std::string_view kUnsupportedTerminalLine = "!! Unsupported terminal, password will be echoed.\n";

/// `s` without that line, so tests need not know which of them saw it first.
inline std::string withoutTerminalWarning(std::string s) {
  for (auto p = s.find(kUnsupportedTerminalLine); p != std::string::npos; p = s.find(kUnsupportedTerminalLine))
    s.erase(p, kUnsupportedTerminalLine.size());
  return s;
}

/// Puts a file holding `text` in place of standard input for its lifetime.
class StdinFeed {
public:
  explicit StdinFeed(const std::string& text) {
    std::FILE* f = std::tmpfile();
    if (f == nullptr) throw std::runtime_error("tmpfile failed");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fflush(f);
    std::rewind(f);
    saved_ = ::dup(STDIN_FILENO);
    ::dup2(::fileno(f), STDIN_FILENO);
    std::fclose(f);
  }
  ~StdinFeed() {
    ::dup2(saved_, STDIN_FILENO);
    ::close(saved_);
  }
  StdinFeed(const StdinFeed&) = delete;
  StdinFeed& operator=(const StdinFeed&) = delete;

private:
  int saved_ = -1;
};

/// Collects what is written to a file descriptor (1 or 2) for its lifetime or until `text`.
class FdCapture {
public:
  explicit FdCapture(int fd) : fd_(fd) {
    flushAll();
    file_ = std::tmpfile();
    if (file_ == nullptr) throw std::runtime_error("tmpfile failed");
    saved_ = ::dup(fd);
    ::dup2(::fileno(file_), fd);
  }
  ~FdCapture() { text(); }
  FdCapture(const FdCapture&) = delete;
  FdCapture& operator=(const FdCapture&) = delete;

  /// Restores the descriptor (on the first call) and returns everything written meanwhile.
  std::string text() {
    if (file_ != nullptr) {
      flushAll();
      ::dup2(saved_, fd_);
      ::close(saved_);
      std::rewind(file_);
      char buf[4096];
      for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, file_)) > 0;) text_.append(buf, n);
      std::fclose(file_);
      file_ = nullptr;
    }
    return text_;
  }

private:
  static void flushAll() {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(stdout);
    std::fflush(stderr);
  }
  int fd_;
  int saved_ = -1;
  std::FILE* file_ = nullptr;
  std::string text_;
};

}  // namespace tallyvane::testsupport

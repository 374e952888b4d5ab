// The terminal prompter over pipes (as scripts feed it) and over a pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include "term/prompter.hpp"

namespace tallyvane::term {
namespace {

/// A pipe whose write end has been filled with `data` and closed.
struct FilledPipe {
  int readFd = -1;
  explicit FilledPipe(const std::string& data) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    EXPECT_EQ(::write(fds[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
    ::close(fds[1]);
    readFd = fds[0];
  }
  ~FilledPipe() { ::close(readFd); }
};

std::string readRest(int fd) {
  std::string out;
  char buf[256];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

TEST(Prompter, PipedInputIsReadLineByLine) {
  FilledPipe pipe("./config.toml\n\nfirst pass \nsecond\nlast without newline");
  std::ostringstream out;
  Prompter p(pipe.readFd, out);
  EXPECT_FALSE(p.isTerminal());

  auto file = p.promptInput("Enter file in which to save (./config.toml): ");
  ASSERT_TRUE(file);
  EXPECT_EQ(*file, "./config.toml");
  auto empty = p.promptInput("Next: ");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "");

  auto pass1 = p.promptPassword("Enter passphrase (empty for no passphrase): ");
  ASSERT_TRUE(pass1);
  EXPECT_EQ(*pass1, "first pass ");  // blanks are kept
  auto pass2 = p.promptPassword("Enter same passphrase again: ");
  ASSERT_TRUE(pass2);
  EXPECT_EQ(*pass2, "second");
  // The warning comes once, before the first hidden prompt; prompts end without a newline.
  EXPECT_EQ(out.str(),
            "Enter file in which to save (./config.toml): Next: "
            "!! Unsupported terminal, password will be echoed.\n"
            "Enter passphrase (empty for no passphrase): Enter same passphrase again: ");

  auto last = p.promptInput("> ");
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, "last without newline");
  for (int i = 0; i < 2; ++i) {
    auto eof = p.promptInput("> ");
    ASSERT_FALSE(eof);
    EXPECT_EQ(eof.error(), errEndOfInput);
    EXPECT_EQ(p.promptPassword("pw: ").error(), errEndOfInput);
  }
}

// A prompt takes its own line and no more, so whatever reads the same input next (another
// prompter, or another process sharing the pipe) gets the following lines.
TEST(Prompter, NeverReadsPastItsLine) {
  FilledPipe pipe("one\ntwo\nthree\nrest of the input\n");
  std::ostringstream out;
  Prompter a(pipe.readFd, out);
  Prompter b(pipe.readFd, out);
  EXPECT_EQ(*a.promptPassword(""), "one");
  EXPECT_EQ(*b.promptPassword(""), "two");
  EXPECT_EQ(*a.promptInput(""), "three");
  EXPECT_EQ(readRest(pipe.readFd), "rest of the input\n");
  // Each prompter warns once.
  EXPECT_EQ(out.str(),
            "!! Unsupported terminal, password will be echoed.\n"
            "!! Unsupported terminal, password will be echoed.\n");
}

TEST(Prompter, HiddenPromptTurnsEchoOffOnATerminal) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  struct termios before{};
  ASSERT_EQ(::tcgetattr(slave, &before), 0);
  ASSERT_TRUE(before.c_lflag & ECHO);

  std::ostringstream out;
  Prompter p(slave, out);
  EXPECT_TRUE(p.isTerminal());
  Result<std::string> got = std::unexpected(Error("not run"));
  std::thread reader([&] { got = p.promptPassword("Enter passphrase (empty for no passphrase): "); });
  // Type only once echo is off, as a person would after seeing the prompt.
  bool echoOff = false;
  for (int i = 0; i < 500 && !echoOff; ++i) {
    struct termios now{};
    ::tcgetattr(slave, &now);
    echoOff = (now.c_lflag & ECHO) == 0;
    if (!echoOff) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(echoOff);
  ASSERT_EQ(::write(master, "hunter2\n", 8), 8);
  reader.join();
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, "hunter2");
  EXPECT_EQ(out.str(), "Enter passphrase (empty for no passphrase): ");  // no warning on a terminal

  // What the terminal showed: at most the newline, never the passphrase.
  std::string shown;
  struct pollfd pfd{master, POLLIN, 0};
  while (::poll(&pfd, 1, 50) > 0 && (pfd.revents & POLLIN)) {
    char buf[256];
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;
    shown.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(shown.find("hunter2"), std::string::npos) << shown;

  struct termios after{};
  ASSERT_EQ(::tcgetattr(slave, &after), 0);
  EXPECT_TRUE(after.c_lflag & ECHO);
  ::close(slave);
  ::close(master);
}

}  // namespace
}  // namespace tallyvane::term

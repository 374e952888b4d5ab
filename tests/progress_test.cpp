// The progress line: drawn on a terminal only, erased when the work is done, silent elsewhere.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "term/progress.hpp"

using tallyvane::term::Progress;
using namespace std::chrono_literals;

namespace {

/// A pseudo-terminal: the program side is `slave`, what it shows is read from `master`.
struct Pty {
  int master = -1;
  int slave = -1;
  Pty() {
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  }
  ~Pty() {
    ::close(master);
    ::close(slave);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  /// Everything written to the terminal so far.
  std::string drain() const {
    std::string out;
    char buf[4096];
    for (;;) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) break;
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }
};

/// What a one-line terminal shows after `bytes`: carriage returns move to the start of the line,
/// other characters overwrite. Returns the visible line with trailing blanks removed, and the
/// cursor's column.
std::pair<std::string, std::size_t> screen(const std::string& bytes) {
  std::string line;
  std::size_t col = 0;
  for (char c : bytes) {
    if (c == '\r') {
      col = 0;
      continue;
    }
    if (col < line.size())
      line[col] = c;
    else
      line += c;
    ++col;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return {line, col};
}

}  // namespace

TEST(Progress, OnATerminalItSpinsWithSecondsAndIsErasedAfterwards) {
  Pty pty;
  std::string during;
  {
    Progress progress(pty.slave, "Decrypting key", 0ms);
    EXPECT_TRUE(progress.active());
    std::this_thread::sleep_for(1300ms);
    during = pty.drain();
  }
  std::string after = pty.drain();

  EXPECT_NE(during.find("Decrypting key (0s)"), std::string::npos) << during;
  EXPECT_NE(during.find("Decrypting key (1s)"), std::string::npos) << during;
  EXPECT_EQ(during.find('\n'), std::string::npos) << "the spinner stays on one line";
  // Several frames of the spinner were drawn over one another.
  EXPECT_GE(std::count(during.begin(), during.end(), '\r'), 5);
  auto [shown, col] = screen(during);
  EXPECT_TRUE(shown.ends_with("Decrypting key (1s)")) << shown;

  // Erased: the line is blank again and the cursor at its start, so what the command prints
  // next starts on a clean line.
  ASSERT_FALSE(after.empty());
  auto [left, cursor] = screen(during + after);
  EXPECT_EQ(left, "");
  EXPECT_EQ(cursor, 0u);
}

TEST(Progress, QuickWorkShowsNothing) {
  Pty pty;
  {
    Progress progress(pty.slave, "Waiting for the receipt", 2s);
    EXPECT_TRUE(progress.active());
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(pty.drain(), "");
}

TEST(Progress, PipesAndFilesGetNothing) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    Progress progress(fds[1], "Decrypting key", 0ms);
    EXPECT_FALSE(progress.active());
    std::this_thread::sleep_for(300ms);
  }
  ::close(fds[1]);
  char c;
  EXPECT_EQ(::read(fds[0], &c, 1), 0) << "nothing may be written to a pipe";
  ::close(fds[0]);

  Progress closed(-1, "x", 0ms);
  EXPECT_FALSE(closed.active());
}

TEST(Progress, OneLineAtATime) {
  Pty pty;
  {
    Progress outer(pty.slave, "Outer", 0ms);
    {
      Progress inner(pty.slave, "Inner", 0ms);
      EXPECT_TRUE(outer.active());
      EXPECT_FALSE(inner.active());
      std::this_thread::sleep_for(250ms);
    }
    // The outer line goes on after the silent inner guard ended.
    std::this_thread::sleep_for(250ms);
  }
  std::string all = pty.drain();
  EXPECT_EQ(all.find("Inner"), std::string::npos);
  EXPECT_NE(all.find("Outer"), std::string::npos);
  EXPECT_EQ(screen(all).first, "");
  Progress again(pty.slave, "Again", 0ms);
  EXPECT_TRUE(again.active()) << "a new line may start once the last one is gone";
}

/*
 * Shows a spinner with a label and the elapsed seconds on a terminal while slow work runs. The
 * constructor claims the process-wide flag and starts a thread that redraws the line; the
 * destructor stops the thread, blanks the line and releases the flag, in that order.
 */
#include "term/progress.hpp"

#include "base/files.hpp"
#include "base/slow_work.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace tallyvane::term {
namespace {

// At most one progress line in the process at a time.
std::atomic<bool> gShowing{false};

}  // namespace

struct Progress::State {
  int fd;
  std::string label;
  std::chrono::milliseconds delay;
  std::mutex mutex;
  std::condition_variable_any wake;
  std::size_t drawn = 0;  // width of the line on the terminal, 0 when nothing is shown
  std::jthread thread;    // last: starts after the rest is ready, joins first

  State(int f, std::string l, std::chrono::milliseconds d) : fd(f), label(std::move(l)), delay(d) {}

  void run(const std::stop_token& stop) {
    static constexpr std::array<char, 4> kFrames{'|', '/', '-', '\\'};
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock lock(mutex);
    // The predicate is constantly false, so the wait ends only on timeout or stop. Work that
    // finishes within the delay therefore never draws anything.
    if (wake.wait_for(lock, stop, delay, [] { return false; }) || stop.stop_requested()) return;
    for (std::size_t frame = 0; !stop.stop_requested(); ++frame) {
      auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
      std::string line;
      line += kFrames[frame % kFrames.size()];
      line += ' ';
      line += label;
      line += " (" + std::to_string(seconds) + "s)";
      std::string out = "\r" + line;
      // Blanks cover what a longer earlier line would leave behind.
      if (line.size() < drawn) out.append(drawn - line.size(), ' ');
      writeAllQuietly(fd, out);
      drawn = std::max(drawn, line.size());
      wake.wait_for(lock, stop, kInterval, [] { return false; });
    }
  }

  // Takes no lock, so it may run only after the thread has been joined.
  void erase() {
    if (drawn == 0) return;
    std::string out = "\r";
    out.append(drawn, ' ');
    out += '\r';
    writeAllQuietly(fd, out);
    drawn = 0;
  }
};

Progress::Progress(std::string label, std::chrono::milliseconds delay)
    : Progress(STDERR_FILENO, std::move(label), delay) {}

Progress::Progress(int fd, std::string label, std::chrono::milliseconds delay) {
  // Without a terminal, or when another line is showing, state_ stays null; the destructor then
  // leaves the flag to its owner.
  if (fd < 0 || ::isatty(fd) != 1) return;
  bool expected = false;
  if (!gShowing.compare_exchange_strong(expected, true)) return;
  try {
    state_ = std::make_unique<State>(fd, std::move(label), delay);
    // Started only once state_ is set, since the thread works on that State through a raw pointer.
    state_->thread = std::jthread([s = state_.get()](std::stop_token stop) { s->run(stop); });
  } catch (...) {  // no thread, no progress: the work itself goes on
    state_.reset();
    gShowing.store(false);
  }
}

Progress::~Progress() {
  if (!state_) return;
  state_->thread.request_stop();
  // Joining before erasing keeps the thread from redrawing a line that was just blanked.
  if (state_->thread.joinable()) state_->thread.join();
  state_->erase();
  state_.reset();
  gShowing.store(false);
}

// The reporter returns a Progress as an opaque handle; the line disappears when the last copy of
// the handle is released.
void showSlowWorkAsProgress() noexcept {
  setSlowWorkReporter(
      [](std::string label) -> std::shared_ptr<void> { return std::make_shared<Progress>(std::move(label)); });
}

}  // namespace tallyvane::term

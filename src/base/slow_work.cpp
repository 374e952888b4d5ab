/*
 * Hands a label to one process-wide atomic reporter; the shared_ptr it returns is held until the
 * guard is destroyed.
 */
#include "base/slow_work.hpp"

#include <atomic>

namespace tallyvane {

namespace {
std::atomic<SlowWorkReporter> installed{nullptr};
}  // namespace

void setSlowWorkReporter(SlowWorkReporter reporter) noexcept { installed.store(reporter); }

SlowWork::SlowWork(std::string label) {
  if (auto reporter = installed.load()) shown_ = reporter(std::move(label));
}

SlowWork::~SlowWork() = default;

}  // namespace tallyvane

// Telling a person that slow work goes on (deriving a key, waiting for a receipt) without the
// layer doing the work knowing how that is shown: the application installs a reporter, and each
// piece of slow work holds a `SlowWork` guard while it lasts.
#pragma once

#include <memory>
#include <string>

namespace tallyvane {

/// Starts showing `label` and returns what keeps it shown; dropping the result stops it.
using SlowWorkReporter = std::shared_ptr<void> (*)(std::string label);

/// Installs the process-wide reporter (null: slow work is shown nowhere, the default).
void setSlowWorkReporter(SlowWorkReporter reporter) noexcept;

/// While it lives, slow work named `label` is shown by the installed reporter, if any.
class SlowWork {
public:
  explicit SlowWork(std::string label);
  ~SlowWork();
  SlowWork(const SlowWork&) = delete;
  SlowWork& operator=(const SlowWork&) = delete;

private:
  std::shared_ptr<void> shown_;
};

}  // namespace tallyvane

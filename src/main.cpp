// The tallyvane program: one command line, one CLI record.
#include <sys/prctl.h>
#include <sys/resource.h>

#include <tallyvane/tallyvane.hpp>

int main(int argc, char** argv) {
  // Keys and passphrases pass through this process's memory: no core dump may hold them, and no
  // other process of the user may read them (ptrace, /proc/<pid>/mem). A host program that embeds
  // the library decides this for its own process.
  (void)::prctl(PR_SET_DUMPABLE, 0L, 0L, 0L, 0L);
  const struct rlimit noCore{0, 0};
  (void)::setrlimit(RLIMIT_CORE, &noCore);

  auto cli = tallyvane::NewCLI();
  return cli->Execute(argc, argv);
}

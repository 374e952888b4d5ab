// The tallyvane program: one command line, one CLI record.
#include <tallyvane/tallyvane.hpp>

int main(int argc, char** argv) {
  auto cli = tallyvane::NewCLI();
  return cli->Execute(argc, argv);
}

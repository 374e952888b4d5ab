/*
 * Gives tests their paths from macros fixed at compile time, and creates, reads and removes
 * temporary files for them.
 */
#include "support/paths.hpp"

#include <fstream>
#include <sstream>

#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace tallyvane::testsupport {

std::filesystem::path sourceDir() { return TALLYVANE_SOURCE_DIR; }
std::filesystem::path vectorsDir() { return TALLYVANE_VECTORS_DIR; }
std::filesystem::path programPath() { return TALLYVANE_BINARY; }
std::filesystem::path npmTool(const std::string& name) {
  // CTest runs the unit tier with TALLYVANE_TEST_LABEL=unit (tests/CMakeLists.txt); a test there
  // that reaches for anvil or cast is labelled wrong.
  if (const char* label = std::getenv("TALLYVANE_TEST_LABEL"); label != nullptr && std::string_view(label) == "unit")
    throw std::runtime_error("a unit test may not run " + name + ": label the test chain in tests/CMakeLists.txt");
  return sourceDir() / "node_modules" / ".bin" / name;
}

std::filesystem::path makeTempDir(const std::string& prefix) {
  // mkdtemp needs exactly this run of X at the end and overwrites it in place, so the string
  // returned below already holds the name of the created directory.
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The overload with an error code reports failure without throwing; an exception leaving a
  // destructor would terminate the test process.
  std::filesystem::remove_all(path_, ec);
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace tallyvane::testsupport

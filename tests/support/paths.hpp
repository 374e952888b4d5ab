// Where the tests find the source tree, the vectors, the built program and the npm tools.
#pragma once

#include <filesystem>
#include <string>

namespace tallyvane::testsupport {

std::filesystem::path sourceDir();
std::filesystem::path vectorsDir();
/// The built `tallyvane` executable.
std::filesystem::path programPath();
/// A development tool installed from npm (anvil, cast, solcjs). Throws in a test of the unit tier.
std::filesystem::path npmTool(const std::string& name);
/// A fresh, empty directory under the system's temporary directory, removed by the caller's
/// `TempDir` or left for inspection when the test fails.
std::filesystem::path makeTempDir(const std::string& prefix);

/// The whole content of a file, bytes as they are; empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);

/// A temporary directory removed when it goes out of scope.
class TempDir {
public:
  explicit TempDir(const std::string& prefix = "tv") : path_(makeTempDir(prefix)) {}
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
};

}  // namespace tallyvane::testsupport

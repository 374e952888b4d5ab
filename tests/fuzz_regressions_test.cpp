// Replays every kept fuzz crash input (fuzz/regressions/<target>/) and every seed of the corpora
// (fuzz/corpus/<target>/) through the fuzz targets' own functions, in the normal build. A target
// aborts on a crash or a broken property, which fails this test.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "../fuzz/targets.hpp"
#include "base/bytes.hpp"
#include "support/paths.hpp"

namespace tallyvane {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputsOf(const std::string& target) {
  std::vector<fs::path> files;
  for (const char* kind : {"regressions", "corpus"}) {
    const fs::path dir = testsupport::sourceDir() / "fuzz" / kind / target;
    if (!fs::is_directory(dir)) continue;
    for (const auto& entry : fs::directory_iterator(dir))
      if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

Bytes readAll(const fs::path& path) {
  const std::string s = testsupport::readFile(path);
  return Bytes(s.begin(), s.end());
}

class FuzzRegressions : public ::testing::TestWithParam<fuzz::Target> {};

TEST_P(FuzzRegressions, KeptInputsRunClean) {
  const fuzz::Target& target = GetParam();
  const auto files = inputsOf(target.name);
  // Every target has a seed corpus; an empty list means the files went missing.
  ASSERT_FALSE(files.empty()) << "no inputs for fuzz target " << target.name;
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    const Bytes input = readAll(file);
    EXPECT_EQ(target.fn(input.data(), input.size()), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzRegressions, ::testing::ValuesIn(fuzz::targets()),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tallyvane

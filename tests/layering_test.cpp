// The layers of src/ depend one way. The build already refuses an include of a higher layer's
// header by its usual name; this test also catches the ways around that (a relative path, the
// public header from a low layer) and names every offending line at once.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/paths.hpp"

namespace {

namespace fs = std::filesystem;

// What each layer may include besides itself.
const std::map<std::string, std::set<std::string>> kMayUse = {
    {"base", {}},
    {"term", {"base"}},
    {"cmdline", {"base"}},
    {"eth", {"base"}},
    {"bind", {"eth", "base"}},
    {"wallet", {"bind", "eth", "base", "term"}},
    {"app", {"wallet", "bind", "eth", "base", "term", "cmdline", "tallyvane"}},
    {"commands", {"app", "wallet", "bind", "eth", "base", "term", "cmdline", "tallyvane"}},
};

TEST(Layering, EveryIncludeGoesDownward) {
  const fs::path src = tallyvane::testsupport::sourceDir() / "src";
  const std::regex include(R"re(^\s*#\s*include\s*"([^"]*)")re");
  std::vector<std::string> wrong;
  std::size_t files = 0;
  for (const auto& [layer, others] : kMayUse) {
    ASSERT_TRUE(fs::is_directory(src / layer)) << layer;
    for (const auto& entry : fs::recursive_directory_iterator(src / layer)) {
      if (!entry.is_regular_file()) continue;
      const auto ext = entry.path().extension();
      if (ext != ".hpp" && ext != ".cpp") continue;
      ++files;
      std::ifstream in(entry.path());
      std::string line;
      for (int n = 1; std::getline(in, line); ++n) {
        std::smatch m;
        if (!std::regex_search(line, m, include)) continue;
        const std::string target = m[1];
        const auto slash = target.find('/');
        const std::string top = slash == std::string::npos ? "" : target.substr(0, slash);
        const bool ok = target.find("..") == std::string::npos && (top == layer || others.contains(top));
        if (!ok) wrong.push_back(fs::relative(entry.path(), src).string() + ":" + std::to_string(n) + ": " + line);
      }
    }
  }
  EXPECT_GT(files, 50U);
  std::string all;
  for (const auto& w : wrong) all += w + "\n";
  EXPECT_TRUE(wrong.empty()) << all;
}

TEST(Layering, EveryFolderIsALayer) {
  const fs::path src = tallyvane::testsupport::sourceDir() / "src";
  for (const auto& entry : fs::directory_iterator(src)) {
    if (!entry.is_directory()) continue;
    EXPECT_TRUE(kMayUse.contains(entry.path().filename().string()))
        << entry.path().filename() << " is not one of the layers (CMakeLists.txt, TALLYVANE_LAYERS)";
  }
}

}  // namespace

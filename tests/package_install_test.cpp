// `cmake --install` into a fresh prefix: the program, completions, manual page, library, header
// and CMake package configuration land there, and a host program finds the package with
// find_package, builds against it and runs Tallyvane commands against a local chain.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/anvil.hpp"
#include "support/paths.hpp"

using namespace tallyvane::testsupport;
namespace fs = std::filesystem;

namespace {

/// The first file under `root` whose path ends with `suffix`, or empty.
fs::path findUnder(const fs::path& root, const std::string& suffix) {
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.path().string().ends_with(suffix)) return e.path();
  return {};
}

}  // namespace

TEST(PackageInstall, InstalledTreeWorksAndEmbedsThroughFindPackage) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "packages are made from a normal build; a sanitizer build links the sanitizers' run-time libraries";
#endif
  TempDir dir("tvinstall");
  const fs::path prefix = dir.path() / "prefix";
  auto install = runProcess({TALLYVANE_CMAKE, "--install", TALLYVANE_BUILD_DIR, "--prefix", prefix.string()}, "",
                            std::chrono::seconds(300));
  ASSERT_EQ(install.exitCode, 0) << install.out << install.err;

  // What a user and a host project need, each where its tools look for it.
  for (const char* want :
       {"/bin/tallyvane", "/share/bash-completion/completions/tallyvane", "/share/zsh/vendor-completions/_tallyvane",
        "/share/man/man1/tallyvane.1", "/share/doc/tallyvane/README.md", "/share/doc/tallyvane/SECURITY.md",
        "/include/tallyvane/tallyvane.hpp", "/libtallyvane.a", "/cmake/tallyvane/tallyvaneConfig.cmake",
        "/cmake/tallyvane/tallyvaneConfigVersion.cmake", "/examples/embed/main.cpp"})
    EXPECT_FALSE(findUnder(prefix, want).empty()) << want;
  // Only the public header is installed: the application's internals stay private.
  EXPECT_TRUE(findUnder(prefix / "include", "cmd.hpp").empty());

  auto version = runProcess({(prefix / "bin/tallyvane").string(), "version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, "v0.3.1\n");

  // The example as installed, built on its own against the installed package.
  const fs::path example = findUnder(prefix, "/examples/embed/CMakeLists.txt").parent_path();
  ASSERT_FALSE(example.empty());
  const fs::path build = dir.path() / "example-build";
  auto configure = runProcess({TALLYVANE_CMAKE, "-S", example.string(), "-B", build.string(), "-G", "Ninja",
                               "-DCMAKE_PREFIX_PATH=" + prefix.string(),
                               std::string("-DCMAKE_CXX_COMPILER=") + TALLYVANE_CXX, "-DCMAKE_BUILD_TYPE=Release"},
                              "", std::chrono::seconds(300));
  ASSERT_EQ(configure.exitCode, 0) << configure.out << configure.err;
  auto compile = runProcess({TALLYVANE_CMAKE, "--build", build.string(), "-j1"}, "", std::chrono::seconds(600));
  ASSERT_EQ(compile.exitCode, 0) << compile.out << compile.err;
  // It was found through the installed configuration, not the build tree.
  const std::string cacheText = readFile(build / "CMakeCache.txt");
  EXPECT_NE(cacheText.find("tallyvane_DIR:PATH=" + prefix.string()), std::string::npos);

  AnvilNode node;
  const fs::path keys = dir.path() / "keys";
  auto run = runProcess({"/usr/bin/env", "TALLYVANE_PASSPHRASE=install test", (build / "tallyvane-embed").string(),
                         keys.string(), node.httpUrl()});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_TRUE(run.out.starts_with("Tallyvane v0.3.1\nnew account: 0x")) << run.out;
  EXPECT_NE(run.out.find("Balance[0 WEI]"), std::string::npos) << run.out;
}

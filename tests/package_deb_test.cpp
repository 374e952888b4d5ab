// The Debian packages made by CPack: their control fields, that the program's shared libraries
// are all covered by the declared dependencies (and installed here), the program run from the
// unpacked package, and the program package installed on this machine with dpkg and run from
// /usr/bin against a local chain.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <thread>

#include "support/anvil.hpp"
#include "support/paths.hpp"

using namespace tallyvane::testsupport;
namespace fs = std::filesystem;

namespace {

std::string trim(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  return s;
}

std::string field(const fs::path& deb, const std::string& name) {
  auto r = runProcess({"/usr/bin/dpkg-deb", "-f", deb.string(), name});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return trim(r.out);
}

/// Package names of a Depends field; each alternative group as its list of names.
std::vector<std::vector<std::string>> dependencies(const std::string& depends) {
  std::vector<std::vector<std::string>> out;
  std::istringstream groups(depends);
  for (std::string group; std::getline(groups, group, ',');) {
    std::vector<std::string> names;
    std::istringstream alts(group);
    for (std::string alt; std::getline(alts, alt, '|');) {
      std::istringstream words(alt);
      std::string name;
      words >> name;
      names.push_back(name);
    }
    out.push_back(names);
  }
  return out;
}

bool installed(const std::string& package) {
  auto r = runProcess({"/usr/bin/dpkg-query", "-W", "-f=${Status}", package});
  return r.exitCode == 0 && r.out == "install ok installed";
}

/// The Debian package that holds a shared library file, trying the usual merged-/usr spellings.
std::string owner(const std::string& path) {
  std::vector<std::string> candidates{path};
  std::error_code ec;
  auto real = fs::canonical(path, ec);
  if (!ec) candidates.push_back(real.string());
  for (std::string p : std::vector<std::string>(candidates)) {
    if (p.starts_with("/usr/lib/")) candidates.push_back(p.substr(4));
    if (p.starts_with("/lib/")) candidates.push_back("/usr" + p);
  }
  for (const auto& c : candidates) {
    auto r = runProcess({"/usr/bin/dpkg", "-S", c});
    if (r.exitCode == 0) {
      std::string name = r.out.substr(0, r.out.find(':'));
      return name;
    }
  }
  return "";
}

/// Holds an exclusive lock on a file while it lives, so two runs of this test on one machine do not
/// install and remove the package under each other.
class FileLock {
public:
  explicit FileLock(const char* path) : fd_(::open(path, O_CREAT | O_RDWR | O_CLOEXEC, 0600)) {
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

private:
  int fd_;
};

/// dpkg with its arguments, retried while another package manager holds dpkg's lock.
ProcessResult dpkg(std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/bin/dpkg");
  ProcessResult r;
  for (int attempt = 0; attempt < 60; ++attempt) {
    r = runProcess(args, "", std::chrono::seconds(300));
    if (r.exitCode == 0 || r.err.find("lock") == std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::seconds(2));
  }
  return r;
}

}  // namespace

TEST(PackageDeb, PackagesDeclareTheirDependenciesAndTheProgramRunsFromThem) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "packages are made from a normal build; a sanitizer build links the sanitizers' run-time libraries";
#endif
  TempDir dir("tvdeb");
  auto pack = runProcess({TALLYVANE_CPACK, "-G", "DEB", "--config",
                          std::string(TALLYVANE_BUILD_DIR) + "/CPackConfig.cmake", "-B", dir.path().string()},
                         "", std::chrono::seconds(600));
  ASSERT_EQ(pack.exitCode, 0) << pack.out << pack.err;
  fs::path program, dev;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    std::string name = e.path().filename().string();
    if (name.starts_with("tallyvane_") && name.ends_with(".deb")) program = e.path();
    if (name.starts_with("libtallyvane-dev_") && name.ends_with(".deb")) dev = e.path();
  }
  ASSERT_FALSE(program.empty()) << pack.out;
  ASSERT_FALSE(dev.empty()) << pack.out;

  EXPECT_EQ(field(program, "Package"), "tallyvane");
  EXPECT_EQ(field(program, "Version"), "0.3.1");
  EXPECT_EQ(field(dev, "Package"), "libtallyvane-dev");

  // Unpack into a private root: nothing on the machine is changed.
  const fs::path root = dir.path() / "root";
  for (const auto& deb : {program, dev}) {
    auto x = runProcess({"/usr/bin/dpkg-deb", "-x", deb.string(), root.string()});
    ASSERT_EQ(x.exitCode, 0) << x.err;
  }
  const fs::path usr = root / "usr";
  for (const char* want :
       {"bin/tallyvane", "share/bash-completion/completions/tallyvane", "share/zsh/vendor-completions/_tallyvane",
        "share/man/man1/tallyvane.1", "share/doc/tallyvane/README.md", "share/doc/tallyvane/SECURITY.md",
        "include/tallyvane/tallyvane.hpp"})
    EXPECT_TRUE(fs::exists(usr / want)) << want;
  auto contents = runProcess({"/usr/bin/dpkg-deb", "-c", dev.string()});
  EXPECT_NE(contents.out.find("libtallyvane.a"), std::string::npos);
  EXPECT_NE(contents.out.find("tallyvaneConfig.cmake"), std::string::npos);
  EXPECT_EQ(runProcess({"/usr/bin/dpkg-deb", "-c", program.string()}).out.find("libtallyvane.a"), std::string::npos)
      << "the program's package carries no development files";

  // Every shared library the program loads belongs to a declared dependency, and every declared
  // dependency is installed here (so installing the package on this machine is satisfied).
  const fs::path binary = usr / "bin/tallyvane";
  auto depends = dependencies(field(program, "Depends"));
  std::set<std::string> declared;
  for (const auto& group : depends) {
    declared.insert(group.begin(), group.end());
    EXPECT_TRUE(std::any_of(group.begin(), group.end(), installed)) << group.front() << " is not installed";
  }
  auto ldd = runProcess({"/usr/bin/ldd", binary.string()});
  ASSERT_EQ(ldd.exitCode, 0) << ldd.err;
  EXPECT_EQ(ldd.out.find("not found"), std::string::npos) << ldd.out;
  // Only the libraries the program names itself (NEEDED); theirs are their packages' business.
  auto dynamic = runProcess({"/usr/bin/objdump", "-p", binary.string()});
  ASSERT_EQ(dynamic.exitCode, 0) << dynamic.err;
  std::set<std::string> needed;
  std::istringstream entries(dynamic.out);
  for (std::string kind, name; entries >> kind;)
    if (kind == "NEEDED" && entries >> name) needed.insert(name);
  ASSERT_FALSE(needed.empty());
  std::set<std::string> loaded;  // packages of the libraries the program names
  std::istringstream libs(ldd.out);
  for (std::string line; std::getline(libs, line);) {
    auto arrow = line.find("=> /");
    if (arrow == std::string::npos) continue;
    std::istringstream first(line);
    std::string soname;
    first >> soname;
    if (!needed.contains(soname)) continue;
    std::string path = line.substr(arrow + 3, line.find(' ', arrow + 3) - arrow - 3);
    std::string pkg = owner(path);
    EXPECT_TRUE(declared.contains(pkg)) << path << " comes from '" << pkg << "', which the package does not depend on";
    loaded.insert(pkg);
  }
  // And no declared dependency is left over: each one provides a library the program loads.
  for (const auto& group : depends)
    EXPECT_TRUE(std::any_of(group.begin(), group.end(), [&](const std::string& p) { return loaded.contains(p); }))
        << group.front() << " is declared but the program loads nothing of it";

  // The unpacked program works, also against a local chain.
  auto version = runProcess({binary.string(), "version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, "v0.3.1\n");
  auto help = runProcess({binary.string(), "--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("Available Commands:"), std::string::npos);

  AnvilNode node;
  const auto& rich = node.accounts().front();
  const fs::path noConfig = dir.path() / "none.toml";
  const std::string wantBalance = "Address[0xf39Fd6e51aad88F6F4ce6aB8827279cffFb92266] Balance[10000 ORL]\n";
  auto balance = runProcess(
      {binary.string(), "-c", noConfig.string(), "account", "balance", rich.address, "-i", node.httpUrl()});
  EXPECT_EQ(balance.exitCode, 0) << balance.err;
  EXPECT_EQ(balance.out, wantBalance);

  // Installed on the machine the way a user installs it: dpkg checks the declared dependencies
  // against the machine's packages and puts the files in place; the program then runs from
  // /usr/bin. A package that was not installed before is removed again afterwards.
  if (::geteuid() != 0) GTEST_SKIP() << "installing a package on this machine needs root";
  FileLock lock("/tmp/tallyvane-package-test.lock");
  const bool wasInstalled = installed("tallyvane");
  auto install = dpkg({"-i", program.string()});
  ASSERT_EQ(install.exitCode, 0) << install.out << install.err;
  struct Remove {
    bool keep;
    ~Remove() {
      if (!keep) {
        EXPECT_EQ(dpkg({"-r", "tallyvane"}).exitCode, 0);
      }
    }
  } remove{wasInstalled};
  EXPECT_TRUE(installed("tallyvane"));
  EXPECT_EQ(field(program, "Version"),
            trim(runProcess({"/usr/bin/dpkg-query", "-W", "-f=${Version}", "tallyvane"}).out));
  auto files = dpkg({"-L", "tallyvane"});
  for (const char* want : {"/usr/bin/tallyvane", "/usr/share/bash-completion/completions/tallyvane",
                           "/usr/share/zsh/vendor-completions/_tallyvane", "/usr/share/man/man1/tallyvane.1",
                           "/usr/share/doc/tallyvane/README.md", "/usr/share/doc/tallyvane/SECURITY.md"})
    EXPECT_NE(files.out.find(std::string(want) + "\n"), std::string::npos) << want << " not installed\n" << files.out;

  auto installedVersion = runProcess({"/usr/bin/tallyvane", "version"});
  EXPECT_EQ(installedVersion.exitCode, 0) << installedVersion.err;
  EXPECT_EQ(installedVersion.out, "v0.3.1\n");
  auto installedBalance = runProcess(
      {"/usr/bin/tallyvane", "-c", noConfig.string(), "-i", node.httpUrl(), "account", "balance", rich.address});
  EXPECT_EQ(installedBalance.exitCode, 0) << installedBalance.err;
  EXPECT_EQ(installedBalance.out, wantBalance);
}

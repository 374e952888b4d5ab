/*
 * Writes files, reads input up to a size limit and holds advisory locks, working directly on POSIX
 * descriptors. A write resolves links, then goes to a descriptor already open, straight into a
 * device or a file with several names, or through a temporary file that is moved into place. The
 * temporary's name carries the writer's process id, by which a later write of the same target
 * recognises and clears leftovers.
 */
#include "base/files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <iostream>
#include <limits>
#include <optional>
#include <random>

#include "base/decimal.hpp"
#include "base/text.hpp"

namespace tallyvane {

namespace fs = std::filesystem;

namespace {

std::string errnoText(std::string_view step, const std::string& path, int err) {
  return std::string(step) + " " + escapeControls(path) + ": " + std::strerror(err);
}

// `write` may take only part of the data, so the loop drops what was accepted and offers the rest:
// of 10 bytes with 4 taken, the next call gets 6.
Status writeAllTo(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

/// The descriptor that /dev/stdout, /dev/stderr, /dev/fd/N and /proc/self/fd/N stand for.
std::optional<int> namedDescriptor(std::string_view path) {
  if (path == "/dev/stdout") return STDOUT_FILENO;
  if (path == "/dev/stderr") return STDERR_FILENO;
  for (std::string_view prefix : {std::string_view("/dev/fd/"), std::string_view("/proc/self/fd/")}) {
    if (!path.starts_with(prefix)) continue;
    auto fd = ParseDecimalU64(path.substr(prefix.size()));
    if (fd && *fd <= static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return static_cast<int>(*fd);
  }
  return std::nullopt;
}

// Makes a rename or link in `dir` survive a crash; the file's own fsync covers its contents, not
// its name. Errors are ignored, since the file is already in place.
void syncDirectory(const fs::path& dir) {
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  ::fsync(dfd);
  ::close(dfd);
}

/// The process id in the part of a temporary name after ".tmp": "-<pid>-<random>".
std::optional<pid_t> tempOwner(std::string_view rest) {
  // "-1234-00ab" gives 1234. Without both dashes or a usable number there is no owner, and the
  // caller judges by age.
  if (!rest.starts_with('-')) return std::nullopt;
  rest.remove_prefix(1);
  const auto dash = rest.find('-');
  if (dash == std::string_view::npos || dash == 0) return std::nullopt;
  auto pid = ParseDecimalU64(rest.substr(0, dash));
  // `kill` takes 0 and negative numbers as process groups, so zero and values that would not fit
  // `pid_t` are refused.
  if (!pid || *pid == 0 || *pid > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max())) return std::nullopt;
  return static_cast<pid_t>(*pid);
}

// Signal 0 only tests for existence. EPERM means that the process lives under another user, so
// ESRCH alone counts as ended. This process's own temporaries may still be in use and are kept.
bool processEnded(pid_t pid) { return pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH; }

constexpr std::time_t kStaleAge = 600;

}  // namespace

fs::path resolveWriteTarget(const fs::path& path) {
  fs::path p = path;
  for (int hops = 0; hops < 40; ++hops) {
    // Following /proc/self/fd/1 further would lose the descriptor number, which `writeFileSafely`
    // needs to write at the current offset.
    if (p.string().starts_with("/proc/")) return p;
    struct stat st{};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    std::error_code ec;
    fs::path to = fs::read_symlink(p, ec);
    if (ec) return p;
    // A relative link counts from the directory that holds it: dir/a pointing to b gives dir/b.
    p = to.is_absolute() ? to : p.parent_path() / to;
  }
  return p;
}

std::string tempNameFor(std::string_view targetName) {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  char rnd[32];
  // The counter keeps names within one process apart even if the random source repeats a value.
  // `tempOwner` reads this layout back.
  std::snprintf(rnd, sizeof rnd, "%08x%08x", rd(), rd() ^ counter++);
  return "." + std::string(targetName) + ".tmp-" + std::to_string(::getpid()) + "-" + rnd;
}

void removeStaleTemps(const fs::path& dir, std::string_view targetPrefix, bool exact) {
  std::error_code ec;
  fs::directory_iterator it(dir.empty() ? fs::path(".") : dir, ec);
  if (ec) return;
  const std::string head = "." + std::string(targetPrefix);
  const std::time_t now = std::time(nullptr);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const std::string name = it->path().filename().string();
    if (!name.starts_with(head)) continue;
    std::string_view rest(name);
    if (exact) {
      rest.remove_prefix(head.size());
      if (!rest.starts_with(".tmp")) continue;
      rest.remove_prefix(4);
    } else {
      // The last ".tmp" counts and must lie after the prefix: with prefix "key",
      // ".key-1.tmp-12-ab" leaves "-12-ab".
      const auto at = rest.rfind(".tmp");
      if (at == std::string_view::npos || at < head.size()) continue;
      rest.remove_prefix(at + 4);
    }
    struct stat st{};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    const auto owner = tempOwner(rest);
    const bool stale = owner ? processEnded(*owner) : now - st.st_mtime > kStaleAge;
    if (stale) ::unlink(it->path().c_str());
  }
}

Status writeFileSafely(const std::string& path, std::string_view content, const WriteOptions& options) {
  // /dev/stdout and its kind, named or reached through a link, stand for a descriptor already
  // open (perhaps on a file the shell opened for appending): write there, at its offset.
  const fs::path target = resolveWriteTarget(path);
  if (auto fd = namedDescriptor(path).has_value() ? namedDescriptor(path) : namedDescriptor(target.string())) {
    // Text still buffered has to leave first, or it would appear after content that bypasses the
    // buffers.
    if (*fd == STDOUT_FILENO) {
      std::cout.flush();
      std::fflush(stdout);
    }
    if (auto st = writeAllTo(*fd, content); !st)
      return fail("write " + escapeControls(path) + ": " + st.error().message());
    return {};
  }

  struct stat st{};
  bool exists = ::stat(target.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return fail(errnoText("open", path, errno));
  // The name can still be a link here, as with a dangling chain longer than the hop limit; a
  // rename would replace that link instead of following it.
  if (!exists) {
    struct stat lst{};
    if (::lstat(target.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) return fail(errnoText("open", path, ELOOP));
  }

  if (exists && S_ISDIR(st.st_mode)) return fail(errnoText("open", path, EISDIR));
  if (exists && !S_ISREG(st.st_mode)) {
    // A FIFO, a terminal, a device: nothing to rename over, the data goes straight in.
    const int fd = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return fail(errnoText("open", path, errno));
    auto written = writeAllTo(fd, content);
    ::close(fd);
    if (!written) return fail("write " + escapeControls(path) + ": " + written.error().message());
    return {};
  }
  // Tested after the descriptor and device branches, so those are written even with `replace` off.
  // A file that appears after this test makes the `link` below fail.
  if (exists && !options.replace) return fail(errnoText("open", path, EEXIST));

  if (exists && st.st_nlink > 1) {
    // Renaming a new file over one of several names would split them: write in place.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return fail(errnoText("open", path, errno));
    auto done = writeAllTo(fd, content);
    // Opened without O_TRUNC, so the old tail is cut once the new bytes are in: 100 bytes written
    // over 300 leave 200 to remove.
    if (done && ::ftruncate(fd, static_cast<off_t>(content.size())) != 0) done = fail(std::strerror(errno));
    if (done && ::fsync(fd) != 0) done = fail(std::strerror(errno));
    ::close(fd);
    if (!done) return fail("write " + escapeControls(path) + ": " + done.error().message());
    return {};
  }

  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const std::string name = target.filename().string();
  removeStaleTemps(dir, name, true);
  const fs::path tmp = dir / tempNameFor(name);
  // An exact mode is set by `fchmod`, which the process mask does not reduce. Otherwise `open`
  // applies the mask: 0666 under mask 022 gives 0644.
  const bool exactMode = exists || !options.maskNewMode;
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                        exactMode ? 0600 : options.newMode);
  if (fd < 0) return fail(errnoText("open", path, errno));
  auto abandon = [&](int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return fail(errnoText("write", path, err));
  };
  // Goes before the mode because changing the owner can clear the set-user-ID and set-group-ID
  // bits. A refusal is tolerated.
  if (exists && (st.st_uid != ::geteuid() || st.st_gid != ::getegid())) (void)::fchown(fd, st.st_uid, st.st_gid);
  if (exactMode && ::fchmod(fd, exists ? (st.st_mode & 07777) : options.newMode) != 0) return abandon(errno);
  if (auto w = writeAllTo(fd, content); !w) return abandon(errno);
  // The contents must reach storage before the target's name points at them, or a crash could
  // leave it empty or partial.
  if (::fsync(fd) != 0) return abandon(errno);
  // Handled apart from `abandon`, which would close the descriptor a second time.
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return fail(errnoText("write", path, err));
  }
  if (options.replace) {
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
      const int err = errno;
      ::unlink(tmp.c_str());
      return fail(errnoText("write", path, err));
    }
  } else {
    // link, not rename: an existing file of that name is never replaced.
    if (::link(tmp.c_str(), target.c_str()) != 0) {
      const int err = errno;
      ::unlink(tmp.c_str());
      return fail(errnoText("write", path, err));
    }
    ::unlink(tmp.c_str());
  }
  syncDirectory(dir);
  return {};
}

Result<std::string> readInputFile(const fs::path& path, std::size_t maxSize,
                                  const std::function<bool(std::string_view)>& enough) {
  const std::string shown = escapeControls(path.string());
  // Opened without blocking first: a FIFO without a writer, a terminal or a device must not hold
  // the program before its kind is known.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return fail(errnoText("open", shown, errno));
  // Holds a pointer, so it closes whichever descriptor `fd` names at the end, including one
  // reopened for a pipe.
  struct Closer {
    int* fd;
    ~Closer() {
      if (*fd >= 0) ::close(*fd);
    }
  } closer{&fd};
  struct stat st{};
  if (::fstat(fd, &st) != 0) return fail(errnoText("stat", shown, errno));
  if (S_ISDIR(st.st_mode)) return fail(shown + ": is a directory");
  if (S_ISFIFO(st.st_mode)) {
    // A pipe is read as it comes: opened again to wait for its writer, then read blocking.
    ::close(fd);
    fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return fail(errnoText("open", shown, errno));
    if (::fstat(fd, &st) != 0) return fail(errnoText("stat", shown, errno));
    if (!S_ISFIFO(st.st_mode)) return fail(shown + ": not a regular file or a pipe");
  } else if (!S_ISREG(st.st_mode)) {
    return fail(shown + ": not a regular file or a pipe (a device, a socket or a terminal is not read)");
  } else if (!enough && static_cast<std::uintmax_t>(st.st_size) > maxSize) {
    return fail(shown + ": larger than " + std::to_string(maxSize) + " bytes");
  }
  std::string out;
  char buf[8192];
  for (;;) {
    // One byte past the limit tells a file that is too large from one that fits exactly: with
    // `maxSize` 10000, after 8192 bytes the next read asks for at most 1809.
    const std::size_t room = std::min(sizeof buf, maxSize + 1 - out.size());
    const ssize_t n = ::read(fd, buf, room);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errnoText("read", shown, errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > maxSize) return fail(shown + ": larger than " + std::to_string(maxSize) + " bytes");
    // Sees all the text so far, after the size test; end of input ends the reading whatever it
    // answered.
    if (enough && enough(out)) break;
  }
  return out;
}

// The kind is checked on the open descriptor, so it is the same file that gets read. Bytes are
// counted as they arrive, which bounds a growing file too. Errors give the reason without the
// path.
Result<std::string> readRegularFile(const fs::path& path, std::size_t maxSize) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return fail(std::strerror(errno));
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(std::strerror(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(S_ISDIR(st.st_mode) ? "is a directory" : "not a regular file");
  }
  std::string out;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fail(std::strerror(err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > maxSize) {
      ::close(fd);
      return fail("larger than " + std::to_string(maxSize) + " bytes");
    }
  }
  ::close(fd);
  return out;
}

// Closing the old descriptor gives up the lock held until now, and -1 in the source leaves one
// owner. Without the self test, assigning a lock to itself would drop it.
FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

Result<FileLock> lockFile(const fs::path& lockPath, std::string_view waitingFor, bool create) {
  // Read-only is enough for flock, so a lock on a file we may not write (a key file) works too.
  const int fd = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
  if (fd < 0) return fail(errnoText("lock", lockPath.string(), errno));
  FileLock lock(fd);
  // Tried first without waiting, so that the notice appears only when another holder is in the
  // way.
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return lock;
  if (errno != EWOULDBLOCK) return fail(errnoText("lock", lockPath.string(), errno));
  std::cout.flush();
  std::cerr << "Waiting: " << waitingFor << '\n' << std::flush;
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return fail(errnoText("lock", lockPath.string(), errno));
  }
  return lock;
}

// Gives no sign of failure, so the caller cannot tell whether part of `text` was left unwritten.
void writeAllQuietly(int fd, std::string_view text) noexcept {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace tallyvane

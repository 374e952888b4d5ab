// Files the program writes and reads: one safe writer, a bounded reader of small regular files,
// the cleaning of temporary files that a killed write left behind, and advisory locks.
//
//   auto st = writeFileSafely("config.toml", text, {.newMode = 0644, .maskNewMode = false});
//   auto lock = lockFile(dir / ".config.toml.lock", "another command is saving config.toml");
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/bigint.hpp"
#include "base/bytes.hpp"
#include "base/result.hpp"

namespace tallyvane {

struct WriteOptions {
  mode_t newMode = 0666;    ///< the mode of a file that did not exist
  bool maskNewMode = true;  ///< apply the process's file-creation mask to `newMode`
  bool replace = true;      ///< false: an existing file is never replaced (key files)
};

/// Writes `content` to `path`:
/// - a symbolic link is followed and its target replaced (a dangling link makes its target);
/// - a target that exists and is not a regular file (a FIFO, a terminal, /dev/null) is written
///   directly, as are /dev/stdout, /dev/stderr and /dev/fd/N (written through the open descriptor);
/// - a regular file is replaced atomically: a temporary file beside it, synced, then renamed over
///   it, keeping the old file's mode (and owner, where allowed); a file with more than one hard
///   link is rewritten in place instead, so that every name keeps seeing it;
/// - a new file gets `newMode`.
/// Temporary files of earlier killed writes of the same target are removed first. Errors name the
/// step and the path ("open x: No such file or directory").
[[nodiscard]] Status writeFileSafely(const std::string& path, std::string_view content, const WriteOptions& options);

/// Where a write of `path` lands: symbolic links followed (at most 40), a dangling link naming the
/// file it would make. Paths through /proc are left as they are.
/// Writes all of `text` to the descriptor `fd`, again after a signal; gives up in silence on any
/// other failure (for courtesy output such as a progress line or a prompt on the terminal).
void writeAllQuietly(int fd, std::string_view text) noexcept;

[[nodiscard]] std::filesystem::path resolveWriteTarget(const std::filesystem::path& path);

/// The name of a temporary file for `targetName`: ".<target>.tmp-<pid>-<random>".
[[nodiscard]] std::string tempNameFor(std::string_view targetName);

/// Removes temporary files in `dir` that an earlier write of a file whose name begins with
/// `targetPrefix` left behind (".<target>.tmp..."; with `exact`, only of the file named
/// `targetPrefix`). A temporary file counts as left behind when the process named in it has ended,
/// or, for a name without a process, when it is older than ten minutes. Only regular files owned
/// by this user are removed.
void removeStaleTemps(const std::filesystem::path& dir, std::string_view targetPrefix, bool exact);

/// Reads a regular file of at most `maxSize` bytes. A FIFO, a device or a directory is refused
/// without blocking; a larger file is refused after reading `maxSize` + 1 bytes at most.
[[nodiscard]] Result<std::string> readRegularFile(const std::filesystem::path& path, std::size_t maxSize);

/// Reads a file that the user names (a transaction file, a signed transaction): a regular file or
/// a pipe (a FIFO, /dev/stdin or /dev/fd/N on a pipe, which is read as it comes). A directory, a
/// device, a socket or a terminal is refused at once, without reading; so is a regular file larger
/// than `maxSize` (without `enough`), and any file once it gave more than `maxSize` bytes.
/// `enough`, when given, ends the reading as soon as it returns true for what was read so far. Errors name the step and
/// the path with its control characters escaped ("open x: No such file or directory", "x: larger than 1048576 bytes").
[[nodiscard]] Result<std::string> readInputFile(const std::filesystem::path& path, std::size_t maxSize,
                                                const std::function<bool(std::string_view)>& enough = {});

/// An exclusive advisory lock (flock) on a lock file, released when the lock goes away or the
/// process ends.
class FileLock {
public:
  FileLock() = default;
  explicit FileLock(int fd) : fd_(fd) {}
  FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();
  [[nodiscard]] bool held() const noexcept { return fd_ >= 0; }

private:
  int fd_ = -1;
};

/// Takes the lock on `lockPath` (any file; with `create`, made empty with mode 0600 when
/// missing), waiting as long as another process holds it; when it has to wait, says so once on
/// standard error with `waitingFor`.
[[nodiscard]] Result<FileLock> lockFile(const std::filesystem::path& lockPath, std::string_view waitingFor,
                                        bool create = true);

}  // namespace tallyvane

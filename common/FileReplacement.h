// Kelvora: replacing a file only once its new contents are completely on disk.
#pragma once

#include <csignal>
#include <cstddef>
#include <string>

namespace kelvora
{

/// A short, lower-case reason for a failed file operation, without the path: "permission denied",
/// "no space left on device", "file too large", "no such folder", ...
std::string fileErrorReason(int errorNumber);

/// A request to stop the running command (kelvora-cli sets it on SIGINT and SIGTERM). Long steps
/// check it at their progress points, and no file is replaced once it is set. Setting and reading
/// it are async-signal-safe.
void requestInterrupt();
/// True once requestInterrupt() was called (until clearInterrupt()).
bool interruptRequested();
/// Forgets an earlier request (for tests, and for a program that goes on after a cancelled step).
void clearInterrupt();
/// The reason a replacement fails with once an interrupt was requested.
constexpr const char* kInterruptedReason = "interrupted";

/// Removes the temporary files of every replacement still being written. Async-signal-safe: for a
/// signal handler that ends the program at once.
void removeTemporaryFilesNow();

/// Writes a file through a temporary file in the target's folder, so that a failed write never
/// destroys the old file.
///
/// The constructor creates a new, uniquely named temporary file next to the target (with the
/// permissions a plain create would give, or the target's own permissions when it exists). The
/// caller writes the new contents into temporaryPath() (by name, or with write()), then calls
/// commit(), which flushes the file to disk, checks it and renames it over the target. Until a
/// successful commit the target keeps its old bytes; the temporary file is removed when the write
/// fails or the object is destroyed without a commit.
///
/// A target that is a symbolic link is resolved: the file the link points to is replaced and the
/// link stays. Other hard links to the old file keep the old contents. A target that exists but is
/// not a regular file (a folder, a device, a pipe) or may not be written is refused. The folder
/// must be writable, as for creating a file.
///
/// Once an interrupt was requested, no new replacement starts and commit() fails with
/// kInterruptedReason, so that the target keeps its old contents. While the temporary file exists
/// its name is registered for removeTemporaryFilesNow().
class FileReplacement
{
public:
  explicit FileReplacement(const std::string& target);
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  /// True while the temporary file exists and nothing has failed yet.
  bool isOpen() const { return descriptor_ >= 0 && reason_.empty(); }
  /// The file to write the new contents into.
  const std::string& temporaryPath() const { return temporaryPath_; }
  /// Why the replacement failed, in one line without the path; empty while it has not failed.
  const std::string& reason() const { return reason_; }

  /// Appends bytes to the temporary file; false (with a reason) when they could not all be written.
  bool write(const char* data, std::size_t size);
  /// Records that writing the contents failed: the reason of `errorNumber` when it is set, else a
  /// reason found from the state of the file system (size limit reached, device full). The
  /// temporary file is removed; commit() then fails.
  void fail(int errorNumber = 0);
  /// Records a failure with the given reason (see fail()).
  void fail(const std::string& reason);
  /// Flushes the temporary file to disk and renames it over the target. False, with a reason and
  /// the target untouched, when anything failed before or during the commit.
  bool commit();

private:
  void removeTemporary();

  std::string target_;
  std::string temporaryPath_;
  std::string reason_;
  int descriptor_ = -1;
  int registration_ = -1; ///< the slot of temporaryPath_ in the register of temporary files
  bool committed_ = false;
};

/// Makes a write beyond the process's file size limit (ulimit -f) fail with "file too large"
/// instead of killing the program with SIGXFSZ, for its lifetime: the save then fails cleanly and
/// leaves no temporary file behind. The signal's previous handling is restored afterwards.
class ScopedFileSizeSignalIgnored
{
public:
  ScopedFileSizeSignalIgnored();
  ~ScopedFileSizeSignalIgnored();
  ScopedFileSizeSignalIgnored(const ScopedFileSizeSignalIgnored&) = delete;
  ScopedFileSizeSignalIgnored& operator=(const ScopedFileSizeSignalIgnored&) = delete;

private:
  struct sigaction previous_;
  bool changed_ = false;
};

} // namespace kelvora

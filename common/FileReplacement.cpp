// Kelvora: replacing a file only once its new contents are completely on disk.
#include "FileReplacement.h"

#include "PathFunctions.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <random>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace kelvora
{

namespace
{
// Links followed before a target counts as a link loop, as the system's own limit.
constexpr int kMaxLinkDepth = 40;
// Names tried before the temporary file is given up on (each clash is another writer's file).
constexpr int kMaxNameAttempts = 100;

// The file a (chain of) symbolic link(s) finally names; the path itself when it is no link.
// Fails with the reason when a link cannot be followed.
bool resolveLinks(const std::string& path, std::string& resolved, std::string& reason)
{
  resolved = path;
  for (int depth = 0; depth < kMaxLinkDepth; ++depth)
  {
    struct stat status;
    if (::lstat(resolved.c_str(), &status) != 0)
    {
      if (errno == ENOENT)
      {
        return true; // a new file (its folder is checked when the temporary file is made)
      }
      reason = fileErrorReason(errno);
      return false;
    }
    if (!S_ISLNK(status.st_mode))
    {
      return true;
    }
    std::string link(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : 4096), '\0');
    const ssize_t length = ::readlink(resolved.c_str(), &link[0], link.size());
    if (length < 0)
    {
      reason = fileErrorReason(errno);
      return false;
    }
    link.resize(static_cast<std::size_t>(length));
    resolved = (!link.empty() && link[0] == '/') ? link : folderOf(resolved) + link;
  }
  reason = fileErrorReason(ELOOP);
  return false;
}

// Why a write stopped when the system gave no error number (a writer that does not pass it on):
// the process's file size limit or a full device.
std::string diagnoseWriteFailure(int descriptor)
{
  struct stat status;
  struct rlimit limit;
  if (descriptor >= 0 && ::fstat(descriptor, &status) == 0 &&
    ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
    static_cast<rlim_t>(status.st_size) >= limit.rlim_cur)
  {
    return fileErrorReason(EFBIG);
  }
  struct statvfs space;
  if (descriptor >= 0 && ::fstatvfs(descriptor, &space) == 0 && space.f_bavail == 0)
  {
    return fileErrorReason(ENOSPC);
  }
  return "write error";
}

// Set by requestInterrupt(), possibly from a signal handler: it must be lock-free.
std::atomic<int> interruptFlag{ 0 };
static_assert(
  std::atomic<int>::is_always_lock_free, "the interrupt flag is set by a signal handler");

// The names of the temporary files being written, readable from a signal handler: each slot is
// free (0), being filled (1) or holds a name (2). Names that do not fit are not registered (the
// owning object still removes its file).
constexpr int kRegisteredFiles = 64;
constexpr std::size_t kRegisteredNameSize = 4096;
struct RegisteredFile
{
  std::atomic<int> state{ 0 };
  char path[kRegisteredNameSize] = {};
};
RegisteredFile registeredFiles[kRegisteredFiles];

int registerTemporary(const std::string& path)
{
  if (path.size() >= kRegisteredNameSize)
  {
    return -1;
  }
  for (int i = 0; i < kRegisteredFiles; ++i)
  {
    int expected = 0;
    if (registeredFiles[i].state.compare_exchange_strong(expected, 1))
    {
      std::memcpy(registeredFiles[i].path, path.c_str(), path.size() + 1);
      registeredFiles[i].state.store(2);
      return i;
    }
  }
  return -1;
}

void unregisterTemporary(int slot)
{
  if (slot >= 0 && slot < kRegisteredFiles)
  {
    registeredFiles[slot].state.store(0);
  }
}
} // namespace

//------------------------------------------------------------------------------
void requestInterrupt()
{
  interruptFlag.store(1);
}

//------------------------------------------------------------------------------
bool interruptRequested()
{
  return interruptFlag.load() != 0;
}

//------------------------------------------------------------------------------
void clearInterrupt()
{
  interruptFlag.store(0);
}

//------------------------------------------------------------------------------
void removeTemporaryFilesNow()
{
  for (RegisteredFile& file : registeredFiles)
  {
    if (file.state.load() == 2)
    {
      ::unlink(file.path);
    }
  }
}

//------------------------------------------------------------------------------
std::string fileErrorReason(int errorNumber)
{
  switch (errorNumber)
  {
    case EACCES:
    case EPERM:
      return "permission denied";
    case ENOENT:
      return "no such file or folder";
    case ENOTDIR:
      return "a folder in the path is a file";
    case EISDIR:
      return "is a folder";
    case ENOSPC:
      return "no space left on device";
    case EDQUOT:
      return "disk quota exceeded";
    case EFBIG:
      return "file too large";
    case EROFS:
      return "read-only file system";
    case ENAMETOOLONG:
      return "file name too long";
    case ELOOP:
      return "too many symbolic links";
    case EIO:
      return "input/output error";
    default:
    {
      std::string text = std::strerror(errorNumber);
      if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
      {
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
      }
      return text;
    }
  }
}

//------------------------------------------------------------------------------
FileReplacement::FileReplacement(const std::string& target)
{
  if (target.empty())
  {
    this->reason_ = "no file name";
    return;
  }
  if (interruptRequested())
  {
    this->reason_ = kInterruptedReason;
    return;
  }
  if (!resolveLinks(target, this->target_, this->reason_))
  {
    return;
  }
  struct stat existing;
  const bool exists = ::stat(this->target_.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode))
  {
    this->reason_ = fileErrorReason(EISDIR);
    return;
  }
  if (exists && !S_ISREG(existing.st_mode))
  {
    this->reason_ = "not a regular file";
    return;
  }
  // A file that may not be overwritten may not be replaced either.
  if (exists && ::access(this->target_.c_str(), W_OK) != 0)
  {
    this->reason_ = fileErrorReason(errno);
    return;
  }

  const std::string folder = folderOf(this->target_);
  // Long names are shortened so that the temporary name stays within the system's limit.
  constexpr std::size_t kMaxNameInTemporary = 200;
  const std::string name = this->target_.substr(folder.size(), kMaxNameInTemporary);
  std::mt19937 generator(static_cast<std::mt19937::result_type>(::getpid()) ^
    static_cast<std::mt19937::result_type>(reinterpret_cast<std::uintptr_t>(this)));
  try
  {
    std::random_device seed;
    generator.seed(seed());
  }
  catch (const std::exception&)
  {
    // No entropy source: the process id and address above still differ between writers, and a
    // clash only costs another attempt.
  }
  std::uniform_int_distribution<int> letter(0, 35);
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt)
  {
    std::string suffix;
    for (int i = 0; i < 8; ++i)
    {
      const int value = letter(generator);
      suffix += static_cast<char>(value < 10 ? '0' + value : 'a' + value - 10);
    }
    // Hidden, and ending in ".part" so that no reader takes it for a finished file. The kernel
    // applies the umask to 0666, as for any new file.
    const std::string candidate = folder + "." + name + "." + suffix + ".part";
    const int descriptor = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor >= 0)
    {
      this->descriptor_ = descriptor;
      this->temporaryPath_ = candidate;
      this->registration_ = registerTemporary(candidate);
      if (exists)
      {
        // Overwriting keeps the old file's owner and permissions; so does its replacement, as
        // far as this process may set them (the set-id bits are dropped, as a write would).
        const int owned = ::fchown(descriptor, existing.st_uid, existing.st_gid);
        static_cast<void>(owned);
        ::fchmod(descriptor, existing.st_mode & 0777);
      }
      return;
    }
    if (errno != EEXIST)
    {
      this->reason_ = errno == ENOENT ? std::string("no such folder") : fileErrorReason(errno);
      return;
    }
  }
  this->reason_ = "no unique temporary file name";
}

//------------------------------------------------------------------------------
FileReplacement::~FileReplacement()
{
  if (!this->committed_)
  {
    this->removeTemporary();
  }
}

//------------------------------------------------------------------------------
bool FileReplacement::write(const char* data, std::size_t size)
{
  if (!this->isOpen())
  {
    return false;
  }
  while (size > 0)
  {
    const ssize_t written = ::write(this->descriptor_, data, size);
    if (written < 0)
    {
      if (errno == EINTR)
      {
        continue;
      }
      this->fail(errno);
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

//------------------------------------------------------------------------------
void FileReplacement::fail(int errorNumber)
{
  if (this->reason_.empty())
  {
    this->reason_ =
      errorNumber != 0 ? fileErrorReason(errorNumber) : diagnoseWriteFailure(this->descriptor_);
  }
  this->removeTemporary();
}

//------------------------------------------------------------------------------
void FileReplacement::fail(const std::string& reason)
{
  if (this->reason_.empty())
  {
    this->reason_ = reason.empty() ? diagnoseWriteFailure(this->descriptor_) : reason;
  }
  this->removeTemporary();
}

//------------------------------------------------------------------------------
bool FileReplacement::commit()
{
  if (!this->isOpen())
  {
    this->removeTemporary();
    return false;
  }
  // A write cut short at the size limit leaves a file of exactly the limit; some writers do not
  // report the failed write, so a file that reached the limit is not trusted.
  struct rlimit limit;
  struct stat status;
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
    ::fstat(this->descriptor_, &status) == 0 &&
    static_cast<rlim_t>(status.st_size) >= limit.rlim_cur)
  {
    this->fail(EFBIG);
    return false;
  }
  // Delayed write errors (a full device, a network file system) show up here at the latest.
  if (::fsync(this->descriptor_) != 0 && errno != EINVAL)
  {
    this->fail(errno);
    return false;
  }
  const int closed = ::close(this->descriptor_);
  this->descriptor_ = -1;
  if (closed != 0 && errno != EINTR)
  {
    this->fail(errno);
    return false;
  }
  // The last moment a stop request can keep the old file.
  if (interruptRequested())
  {
    this->fail(std::string(kInterruptedReason));
    return false;
  }
  if (::rename(this->temporaryPath_.c_str(), this->target_.c_str()) != 0)
  {
    this->fail(errno == ENOENT ? std::string("the new file disappeared while it was written")
                               : fileErrorReason(errno));
    return false;
  }
  this->committed_ = true;
  unregisterTemporary(this->registration_);
  this->registration_ = -1;
  return true;
}

//------------------------------------------------------------------------------
void FileReplacement::removeTemporary()
{
  if (this->descriptor_ >= 0)
  {
    ::close(this->descriptor_);
    this->descriptor_ = -1;
  }
  if (!this->temporaryPath_.empty())
  {
    ::unlink(this->temporaryPath_.c_str());
    this->temporaryPath_.clear();
  }
  unregisterTemporary(this->registration_);
  this->registration_ = -1;
}

//------------------------------------------------------------------------------
ScopedFileSizeSignalIgnored::ScopedFileSizeSignalIgnored()
{
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  this->changed_ = ::sigaction(SIGXFSZ, &ignore, &this->previous_) == 0;
}

//------------------------------------------------------------------------------
ScopedFileSizeSignalIgnored::~ScopedFileSizeSignalIgnored()
{
  if (this->changed_)
  {
    ::sigaction(SIGXFSZ, &this->previous_, nullptr);
  }
}

} // namespace kelvora

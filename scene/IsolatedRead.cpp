// Kelvora: reading untrusted files in a child process.
#include "IsolatedRead.h"

#include "ConsoleOutput.h"
#include "DataObjectSerialization.h"
#include "PathFunctions.h"
#include "TextFunctions.h"

#include <vtkDataObject.h>
#include <vtkLogger.h>
#include <vtkNew.h>
#include <vtkObjectFactory.h>
#include <vtkOutputWindow.h>
#include <vtkSMPTools.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kelvora
{
namespace
{
// Layout of the child's report on the pipe: magic, status byte, then five length-prefixed
// blocks: standard text, error text, failure reason, first warning, serialised data.
constexpr char kMagic[4] = { 'K', 'V', 'R', '2' };
constexpr std::uint8_t kStatusData = 0;   // the data block holds the result
constexpr std::uint8_t kStatusFailed = 1; // the read failed; the text blocks say why

constexpr int kChildFailureExit = 3;
// How much of a reader's raw complaints is passed on; a damaged file can make it repeat one line
// for every missing element.
constexpr std::size_t kMaximumComplaintBytes = 4096;
// The longest reason or warning passed on, in characters.
constexpr std::size_t kMaximumSummaryLength = 200;

//------------------------------------------------------------------------------
std::string reasonOfError(int error)
{
  switch (error)
  {
    case ENOENT:
    case ENOTDIR:
      return "no such file";
    case EACCES:
    case EPERM:
      return "permission denied";
    case ELOOP:
      return "too many levels of symbolic links";
    case ENAMETOOLONG:
      return "the path is too long";
    default:
      return lowerCase(std::strerror(error));
  }
}

bool startsWith(const std::string& text, const char* prefix)
{
  return text.rfind(prefix, 0) == 0;
}

//------------------------------------------------------------------------------
bool writeAll(int fd, const void* data, std::size_t size)
{
  const char* bytes = static_cast<const char*>(data);
  while (size > 0)
  {
    const ssize_t written = ::write(fd, bytes, size);
    if (written < 0)
    {
      if (errno == EINTR)
      {
        continue;
      }
      return false;
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool writeBlock(int fd, const char* data, std::uint64_t size)
{
  return writeAll(fd, &size, sizeof(size)) && (size == 0 || writeAll(fd, data, size));
}

//------------------------------------------------------------------------------
// State of the child process: where its console text goes and the pipe to the parent.
struct ChildState
{
  int fd = -1;
  std::string path;
  std::string standardText; ///< the program's own console lines, passed on
  std::string errorText;    ///< the program's own console lines, passed on
  std::string reason;       ///< why the read failed, one line
  std::string warning;      ///< the first toolkit warning, one line
};
ChildState* childState = nullptr;

// Writes the report and ends the child. With a result, the data block is streamed straight from
// its arrays into the pipe: its size is taken in a first, counting pass.
[[noreturn]] void reportAndExit(std::uint8_t status, vtkDataObject* result = nullptr)
{
  ChildState& state = *childState;
  std::uint64_t dataSize = 0;
  if (result &&
    !serializeDataObject(result,
      [&dataSize](const char*, std::size_t size)
      {
        dataSize += size;
        return true;
      }))
  {
    status = kStatusFailed;
  }
  if (status != kStatusData)
  {
    dataSize = 0;
  }
  const int fd = state.fd;
  bool ok = writeAll(fd, kMagic, sizeof(kMagic)) && writeAll(fd, &status, sizeof(status)) &&
    writeBlock(fd, state.standardText.data(), state.standardText.size()) &&
    writeBlock(fd, state.errorText.data(), state.errorText.size()) &&
    writeBlock(fd, state.reason.data(), state.reason.size()) &&
    writeBlock(fd, state.warning.data(), state.warning.size()) &&
    writeAll(fd, &dataSize, sizeof(dataSize));
  if (ok && dataSize > 0)
  {
    ok = serializeDataObject(
      result, [fd](const char* data, std::size_t size) { return writeAll(fd, data, size); });
  }
  ::close(fd);
  // _exit: the child must not run the parent's exit handlers or flush its buffers again.
  ::_exit(ok && status == kStatusData ? 0 : kChildFailureExit);
}

//------------------------------------------------------------------------------
// The child's output window: turns the toolkit's reports into the reason and the warning line,
// and ends the read at the first error or generic warning. The legacy reader, for example, reports
// a file cut short inside the point list only as a generic warning and would otherwise hand back
// points that were never read, and the PLY reader repeats its end-of-file warning for every
// missing element.
class ChildOutputWindow : public vtkOutputWindow
{
public:
  static ChildOutputWindow* New();
  vtkTypeMacro(ChildOutputWindow, vtkOutputWindow)

  void DisplayText(const char* text) override
  {
    const std::string message = text ? text : "";
    switch (this->GetCurrentMessageType())
    {
      case MESSAGE_TYPE_ERROR:
      case MESSAGE_TYPE_GENERIC_WARNING:
        setReadFailureReason(toolkitMessageSummary(message, childState->path));
        reportAndExit(kStatusFailed);
      case MESSAGE_TYPE_WARNING:
        if (childState->warning.empty())
        {
          childState->warning = toolkitMessageSummary(message, childState->path);
        }
        break;
      default:
        childState->standardText += message;
        if (message.empty() || message.back() != '\n')
        {
          childState->standardText += '\n';
        }
        break;
    }
  }
};
vtkStandardNewMacro(ChildOutputWindow);

//------------------------------------------------------------------------------
// Reading a file takes memory in proportion to its size: the reader's output, our copy and the
// serialised copy, with integer ids several times larger than their text. A header that announces
// far more elements than the file can hold then fails its allocation at once instead of pushing
// the machine into swap or looping over the missing elements.
constexpr long long kMemoryPerFileByte = 64;
constexpr long long kBaseMemoryBytes = 1LL << 30;

long long readKiB(const char* file, const char* key)
{
  std::ifstream stream(file);
  std::string line;
  const std::string prefix = key;
  while (std::getline(stream, line))
  {
    if (line.rfind(prefix, 0) == 0)
    {
      long long value = 0;
      std::istringstream(line.substr(prefix.size())) >> value;
      return value;
    }
  }
  return 0;
}

void limitChildMemory(long long fileSize)
{
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer maps terabytes of shadow memory as it needs it; under an address-space
  // limit its own allocations fail and the child never reports. Its builds read unlimited.
  (void)fileSize;
  return;
#endif
  const long long usedBytes = readKiB("/proc/self/status", "VmSize:") * 1024;
  const long long availableBytes = readKiB("/proc/meminfo", "MemAvailable:") * 1024;
  long long allowance = kBaseMemoryBytes + kMemoryPerFileByte * std::max(0LL, fileSize);
  if (availableBytes > 0)
  {
    allowance = std::min(allowance, availableBytes);
  }
  const rlim_t limit = static_cast<rlim_t>(usedBytes + allowance);
  const rlimit addressSpace = { limit, limit };
  setrlimit(RLIMIT_AS, &addressSpace);
}

//------------------------------------------------------------------------------
[[noreturn]] void runChild(
  int fd, const std::function<vtkSmartPointer<vtkDataObject>()>& read, const std::string& path)
{
  ChildState state;
  state.fd = fd;
  state.path = path;
  childState = &state;
  // The readers parse numbers with the C library, which follows the locale the desktop program
  // takes from the user: under a comma-decimal locale "1.5" would read as 1.
  const ScopedClassicNumberFormat classicNumbers;
  setOutputHandler(
    [](OutputChannel channel, const std::string& text)
    {
      (channel == OutputChannel::Standard ? childState->standardText : childState->errorText) +=
        text;
    });
  vtkNew<ChildOutputWindow> window;
  vtkOutputWindow::SetInstance(window);
  vtkLogger::SetStderrVerbosity(vtkLogger::VERBOSITY_OFF);
  // The thread pool of the parallel backend does not survive fork(); work in this thread only.
  vtkSMPTools::SetBackend("Sequential");
  // A child whose program is gone has nobody to report to.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  std::error_code error;
  const auto fileSize = std::filesystem::file_size(path, error);
  limitChildMemory(error ? 0 : static_cast<long long>(fileSize));

  // Parts of the toolkit's parsers (PLY, VRML) print their complaints straight to stderr instead
  // of raising errors, and then go on with what they have. Collect that text: any of it means the
  // file was damaged.
  std::FILE* rawErrors = std::tmpfile();
  if (rawErrors)
  {
    std::fflush(stderr);
    ::dup2(fileno(rawErrors), STDERR_FILENO);
  }

  try
  {
    vtkSmartPointer<vtkDataObject> result = read();
    std::string complaints;
    if (rawErrors)
    {
      std::fflush(stderr);
      std::rewind(rawErrors);
      char buffer[4096];
      std::size_t count = 0;
      while ((count = std::fread(buffer, 1, sizeof(buffer), rawErrors)) > 0 &&
        complaints.size() < kMaximumComplaintBytes)
      {
        complaints.append(buffer, count);
      }
    }
    if (!complaints.empty())
    {
      setReadFailureReason(toolkitMessageSummary(complaints, path));
      reportAndExit(kStatusFailed);
    }
    if (!result)
    {
      setReadFailureReason("the file could not be read");
      reportAndExit(kStatusFailed);
    }
    reportAndExit(kStatusData, result);
  }
  catch (const std::bad_alloc&)
  {
    setReadFailureReason("not enough memory to read the file");
  }
  catch (const std::length_error&)
  {
    // A container asked for more elements than it can hold: a count in the file is bogus.
    setReadFailureReason("the element counts do not fit the file");
  }
  catch (const std::exception& exception)
  {
    setReadFailureReason(toolkitMessageSummary(exception.what(), path));
  }
  reportAndExit(kStatusFailed);
}

//------------------------------------------------------------------------------
// Reads the child's report from the pipe, waiting at most until the deadline.
class ReportReader
{
public:
  ReportReader(int fd, std::chrono::steady_clock::time_point deadline)
    : fd_(fd)
    , deadline_(deadline)
  {
  }

  bool timedOut() const { return timedOut_; }

  // Fills `size` bytes; false at end of file (the child died), on error or on timeout.
  bool readExact(char* out, std::size_t size)
  {
    while (size > 0)
    {
      const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline_ - std::chrono::steady_clock::now())
                               .count();
      if (remaining <= 0)
      {
        timedOut_ = true;
        return false;
      }
      pollfd descriptor = { fd_, POLLIN, 0 };
      const int ready =
        ::poll(&descriptor, 1, static_cast<int>(std::min<long long>(remaining, 1000)));
      if (ready < 0 && errno != EINTR)
      {
        return false;
      }
      if (ready <= 0)
      {
        continue;
      }
      const ssize_t count = ::read(fd_, out, size);
      if (count < 0 && errno == EINTR)
      {
        continue;
      }
      if (count <= 0)
      {
        return false;
      }
      out += count;
      size -= static_cast<std::size_t>(count);
    }
    return true;
  }

  template <typename T>
  bool value(T& out)
  {
    return readExact(reinterpret_cast<char*>(&out), sizeof(T));
  }

  // A length-prefixed block of at most `limit` bytes.
  bool block(std::string& out, std::uint64_t limit)
  {
    std::uint64_t size = 0;
    if (!value(size) || size > limit)
    {
      return false;
    }
    out.resize(static_cast<std::size_t>(size));
    return readExact(out.data(), out.size());
  }

  // Drains what is left so the child never blocks on a full pipe before it is reaped.
  void drain()
  {
    char buffer[4096];
    while (readExact(buffer, sizeof(buffer)))
    {
    }
  }

private:
  int fd_;
  std::chrono::steady_clock::time_point deadline_;
  bool timedOut_ = false;
};

// Console text of a child is small; a larger block means a corrupt report.
constexpr std::uint64_t kMaximumTextBytes = std::uint64_t(1) << 26;
// The largest data block accepted from a child.
constexpr std::uint64_t kMaximumDataBytes = std::uint64_t(1) << 40;
} // namespace

//------------------------------------------------------------------------------
std::string unreadableFileReason(const std::string& path)
{
  // stat first: opening a FIFO would wait for a writer, and a directory or device is no surface.
  struct stat info = {};
  if (::stat(path.c_str(), &info) != 0)
  {
    return reasonOfError(errno);
  }
  if (!S_ISREG(info.st_mode))
  {
    return "not a regular file";
  }
  // The path may have been swapped for a FIFO since: O_NONBLOCK keeps the open from waiting.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
  {
    return reasonOfError(errno);
  }
  const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  ::close(fd);
  return regular ? std::string() : "not a regular file";
}

//------------------------------------------------------------------------------
void setReadFailureReason(const std::string& reason)
{
  if (childState && childState->reason.empty() && !reason.empty())
  {
    childState->reason = reason.substr(0, kMaximumSummaryLength);
  }
}

//------------------------------------------------------------------------------
std::string toolkitMessageSummary(const std::string& text, const std::string& path)
{
  std::istringstream lines(text);
  std::string summary;
  for (std::string line; std::getline(lines, line);)
  {
    line = trimmed(line);
    if (!line.empty() && !startsWith(line, "ERROR: In ") && !startsWith(line, "Warning: In ") &&
      !startsWith(line, "Generic Warning: In "))
    {
      summary = line;
      break;
    }
  }
  // "vtkPLYReader (0x55d0c0a0): message" -> "message"
  const auto prefixEnd = summary.find("): ");
  const auto objectStart = summary.find(" (");
  if (prefixEnd != std::string::npos && objectStart != std::string::npos &&
    objectStart < prefixEnd && summary.find(' ') == objectStart)
  {
    summary.erase(0, prefixEnd + 3);
  }
  if (startsWith(summary, "(nullptr): "))
  {
    summary.erase(0, std::strlen("(nullptr): "));
  }
  if (startsWith(summary, "Algorithm ") && summary.find("returned failure") != std::string::npos)
  {
    summary = "the file could not be read";
  }
  // The front ends name the file; keep only its name where the toolkit quotes the whole path.
  if (!path.empty())
  {
    const std::string name = path.substr(folderOf(path).size());
    for (auto at = summary.find(path); at != std::string::npos;
         at = summary.find(path, at + name.size()))
    {
      summary.replace(at, path.size(), name);
    }
  }
  if (summary.size() > kMaximumSummaryLength)
  {
    summary = summary.substr(0, kMaximumSummaryLength - 3) + "...";
  }
  return summary;
}

//------------------------------------------------------------------------------
vtkSmartPointer<vtkDataObject> readIsolated(const std::string& path,
  const std::function<vtkSmartPointer<vtkDataObject>()>& read, const IsolatedReadOptions& options)
{
  std::string reason;
  return readIsolated(path, read, reason, options);
}

//------------------------------------------------------------------------------
vtkSmartPointer<vtkDataObject> readIsolated(const std::string& path,
  const std::function<vtkSmartPointer<vtkDataObject>()>& read, std::string& reason,
  const IsolatedReadOptions& options)
{
  reason = unreadableFileReason(path);
  if (!reason.empty())
  {
    return nullptr;
  }
  int fds[2];
  if (::pipe(fds) != 0)
  {
    reason = std::string("could not start the reader: ") + std::strerror(errno);
    return nullptr;
  }
  // A large pipe hands a big surface over in fewer, larger pieces (the default holds 64 kB); where
  // the system does not allow it, the default does as well, only slower.
  constexpr int kPipeBytes = 1 << 20;
  ::fcntl(fds[1], F_SETPIPE_SZ, kPipeBytes);
  const pid_t child = ::fork();
  if (child < 0)
  {
    ::close(fds[0]);
    ::close(fds[1]);
    reason = std::string("could not start the reader: ") + std::strerror(errno);
    return nullptr;
  }
  if (child == 0)
  {
    ::close(fds[0]);
    runChild(fds[1], read, path);
  }
  ::close(fds[1]);

  ReportReader report(
    fds[0], std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds));
  char magic[sizeof(kMagic)] = {};
  std::uint8_t status = kStatusFailed;
  std::string standardText, errorText, childReason, warning;
  const bool headerRead = report.readExact(magic, sizeof(magic)) &&
    std::memcmp(magic, kMagic, sizeof(kMagic)) == 0 && report.value(status) &&
    report.block(standardText, kMaximumTextBytes) && report.block(errorText, kMaximumTextBytes) &&
    report.block(childReason, kMaximumTextBytes) && report.block(warning, kMaximumTextBytes);
  writeOutput(standardText);
  writeError(errorText);
  // The data block goes straight from the pipe into the new arrays.
  std::uint64_t dataSize = 0;
  bool complete = headerRead && report.value(dataSize) && dataSize <= kMaximumDataBytes;
  vtkSmartPointer<vtkDataObject> result;
  if (complete && status == kStatusData)
  {
    std::uint64_t remaining = dataSize;
    result = deserializeDataObject(
      [&](char* out, std::size_t size)
      {
        if (remaining < size || !report.readExact(out, size))
        {
          return false;
        }
        remaining -= size;
        return true;
      });
    complete = result && remaining == 0;
  }
  if (complete)
  {
    report.drain();
  }
  const bool timedOut = report.timedOut();
  ::close(fds[0]);
  if (!complete)
  {
    // Whatever the child still does, its result is no longer wanted.
    ::kill(child, SIGKILL);
  }
  int childStatus = 0;
  while (::waitpid(child, &childStatus, 0) < 0 && errno == EINTR)
  {
  }

  if (timedOut)
  {
    reason = "reading took longer than " + std::to_string(options.timeoutSeconds) +
      " seconds and was stopped";
    return nullptr;
  }
  if (!complete)
  {
    // The child died without a report: the reader crashed (or ran out of memory) on the file.
    reason = "the file is damaged or not in the format its extension says";
    return nullptr;
  }
  if (status != kStatusData)
  {
    reason = childReason.empty() ? "the file could not be read" : childReason;
    return nullptr;
  }
  if (!warning.empty())
  {
    writeError("Warning reading " + path + ": " + warning + "\n");
  }
  return result;
}

} // namespace kelvora

// Kelvora: reading untrusted files in a child process.
#include "IsolatedRead.h"

#include "ConsoleOutput.h"

#include <vtkCharArray.h>
#include <vtkDataObject.h>
#include <vtkGenericDataObjectReader.h>
#include <vtkGenericDataObjectWriter.h>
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

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kelvora
{
namespace
{
// Layout of the child's report on the pipe: magic, status byte, then three length-prefixed
// blocks: standard text, error text, serialised data (legacy binary).
constexpr char kMagic[4] = { 'K', 'V', 'R', '1' };
constexpr std::uint8_t kStatusData = 0;   // the data block holds the result
constexpr std::uint8_t kStatusFailed = 1; // the read failed; the text blocks say why

constexpr int kChildFailureExit = 3;
// How much of a reader's raw complaints is passed on; a damaged file can make it repeat one line
// for every missing element.
constexpr std::size_t kMaximumComplaintBytes = 4096;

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
  std::string standardText;
  std::string errorText;
};
ChildState* childState = nullptr;

[[noreturn]] void reportAndExit(std::uint8_t status, const char* data, std::uint64_t size)
{
  ChildState& state = *childState;
  const bool ok = writeAll(state.fd, kMagic, sizeof(kMagic)) &&
    writeAll(state.fd, &status, sizeof(status)) &&
    writeBlock(state.fd, state.standardText.data(), state.standardText.size()) &&
    writeBlock(state.fd, state.errorText.data(), state.errorText.size()) &&
    writeBlock(state.fd, data, size);
  ::close(state.fd);
  // _exit: the child must not run the parent's exit handlers or flush its buffers again.
  ::_exit(ok && status == kStatusData ? 0 : kChildFailureExit);
}

//------------------------------------------------------------------------------
// The child's output window: passes text on to the parent, and ends the read at the first error or
// generic warning. The legacy reader, for example, reports a file cut short inside the point list
// only as a generic warning and would otherwise hand back points that were never read, and the
// PLY reader repeats its end-of-file warning for every missing element.
class ChildOutputWindow : public vtkOutputWindow
{
public:
  static ChildOutputWindow* New();
  vtkTypeMacro(ChildOutputWindow, vtkOutputWindow)

  void DisplayText(const char* text) override
  {
    std::string line = text ? text : "";
    if (line.empty() || line.back() != '\n')
    {
      line += '\n';
    }
    switch (this->GetCurrentMessageType())
    {
      case MESSAGE_TYPE_ERROR:
      case MESSAGE_TYPE_GENERIC_WARNING:
        childState->errorText += line;
        reportAndExit(kStatusFailed, nullptr, 0);
      case MESSAGE_TYPE_WARNING:
        childState->errorText += line;
        break;
      default:
        childState->standardText += line;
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
  childState = &state;
  setOutputHandler([](OutputChannel channel, const std::string& text) {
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
      state.errorText += complaints.substr(0, kMaximumComplaintBytes);
      if (complaints.back() != '\n')
      {
        state.errorText += '\n';
      }
      reportAndExit(kStatusFailed, nullptr, 0);
    }
    if (!result)
    {
      reportAndExit(kStatusFailed, nullptr, 0);
    }
    vtkNew<vtkGenericDataObjectWriter> writer;
    writer->SetInputData(result);
    writer->SetFileTypeToBinary();
    writer->WriteToOutputStringOn();
    if (writer->Write() != 1)
    {
      reportAndExit(kStatusFailed, nullptr, 0);
    }
    reportAndExit(kStatusData, writer->GetOutputString(),
      static_cast<std::uint64_t>(writer->GetOutputStringLength()));
  }
  catch (const std::bad_alloc&)
  {
    state.errorText += "Not enough memory to read " + path + "\n";
  }
  catch (const std::exception& exception)
  {
    state.errorText += path + ": " + exception.what() + "\n";
  }
  reportAndExit(kStatusFailed, nullptr, 0);
}

//------------------------------------------------------------------------------
// Reads the child's report until end of file or the deadline. False on timeout.
bool readReport(int fd, std::string& report, std::chrono::steady_clock::time_point deadline)
{
  char buffer[1 << 16];
  for (;;)
  {
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now())
                             .count();
    if (remaining <= 0)
    {
      return false;
    }
    pollfd descriptor = { fd, POLLIN, 0 };
    const int ready = ::poll(&descriptor, 1, static_cast<int>(std::min<long long>(remaining, 1000)));
    if (ready < 0 && errno != EINTR)
    {
      return true;
    }
    if (ready <= 0)
    {
      continue;
    }
    const ssize_t count = ::read(fd, buffer, sizeof(buffer));
    if (count < 0 && errno == EINTR)
    {
      continue;
    }
    if (count <= 0)
    {
      return true;
    }
    report.append(buffer, static_cast<std::size_t>(count));
  }
}

//------------------------------------------------------------------------------
// Splits a report into its parts; false when it is incomplete (the child died while writing).
bool parseReport(const std::string& report, std::uint8_t& status, std::string& standardText,
  std::string& errorText, std::string& data)
{
  std::size_t position = 0;
  auto take = [&](void* out, std::size_t size) {
    if (report.size() - position < size)
    {
      return false;
    }
    std::memcpy(out, report.data() + position, size);
    position += size;
    return true;
  };
  auto takeBlock = [&](std::string& out) {
    std::uint64_t size = 0;
    if (!take(&size, sizeof(size)) || report.size() - position < size)
    {
      return false;
    }
    out.assign(report, position, static_cast<std::size_t>(size));
    position += static_cast<std::size_t>(size);
    return true;
  };
  char magic[sizeof(kMagic)];
  return take(magic, sizeof(magic)) && std::memcmp(magic, kMagic, sizeof(kMagic)) == 0 &&
    take(&status, sizeof(status)) && takeBlock(standardText) && takeBlock(errorText) &&
    takeBlock(data);
}
} // namespace

//------------------------------------------------------------------------------
vtkSmartPointer<vtkDataObject> readIsolated(const std::string& path,
  const std::function<vtkSmartPointer<vtkDataObject>()>& read, const IsolatedReadOptions& options)
{
  int fds[2];
  if (::pipe(fds) != 0)
  {
    writeError("Could not start reading " + path + ": " + std::strerror(errno) + "\n");
    return nullptr;
  }
  const pid_t child = ::fork();
  if (child < 0)
  {
    ::close(fds[0]);
    ::close(fds[1]);
    writeError("Could not start reading " + path + ": " + std::strerror(errno) + "\n");
    return nullptr;
  }
  if (child == 0)
  {
    ::close(fds[0]);
    runChild(fds[1], read, path);
  }
  ::close(fds[1]);

  std::string report;
  const auto deadline =
    std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
  const bool finished = readReport(fds[0], report, deadline);
  ::close(fds[0]);
  if (!finished)
  {
    ::kill(child, SIGKILL);
  }
  int childStatus = 0;
  while (::waitpid(child, &childStatus, 0) < 0 && errno == EINTR)
  {
  }

  std::uint8_t status = kStatusFailed;
  std::string standardText, errorText, data;
  const bool complete = parseReport(report, status, standardText, errorText, data);
  writeOutput(standardText);
  writeError(errorText);
  if (!finished)
  {
    writeError("Reading " + path + " took longer than " + std::to_string(options.timeoutSeconds) +
      " seconds and was stopped\n");
    return nullptr;
  }
  if (!complete)
  {
    writeError("Reading " + path +
      " failed: the file is damaged or not in the format its extension says\n");
    return nullptr;
  }
  if (status != kStatusData)
  {
    return nullptr;
  }

  vtkNew<vtkGenericDataObjectReader> reader;
  reader->ReadFromInputStringOn();
  vtkNew<vtkCharArray> input;
  input->SetArray(data.data(), static_cast<vtkIdType>(data.size()), 1);
  reader->SetInputArray(input);
  reader->Update();
  vtkDataObject* output = reader->GetOutput();
  if (!output)
  {
    return nullptr;
  }
  vtkSmartPointer<vtkDataObject> result;
  result.TakeReference(output->NewInstance());
  result->DeepCopy(output);
  return result;
}

} // namespace kelvora

// Writes a fuzz input to a temporary file for readers that take a file name.
#pragma once

#include <vtkLogger.h>
#include <vtkOutputWindow.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include <unistd.h>

namespace kelvora::fuzz
{

class InputFile
{
public:
  InputFile(const std::uint8_t* data, std::size_t size, const char* extension)
  {
    // The readers' messages would flood the fuzzer's output.
    vtkOutputWindow::GetInstance()->SetDisplayModeToNever();
    vtkLogger::SetStderrVerbosity(vtkLogger::VERBOSITY_OFF);
    path_ = "/tmp/kelvora-fuzz-" + std::to_string(::getpid()) + "." + extension;
    if (std::FILE* file = std::fopen(path_.c_str(), "wb"))
    {
      std::fwrite(data, 1, size, file);
      std::fclose(file);
    }
  }
  ~InputFile() { std::remove(path_.c_str()); }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  const std::string& path() const { return path_; }

private:
  std::string path_;
};

} // namespace kelvora::fuzz

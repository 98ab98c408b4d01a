// Kelvora: reading and writing the intermediate files of the reconstruction stages.
#include "StageFiles.h"

#include "ConsoleOutput.h"
#include "FileReplacement.h"
#include "TextFunctions.h"

#include <vtkNew.h>
#include <vtkPolyData.h>
#include <vtkPolyDataReader.h>
#include <vtkPolyDataWriter.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace
{
// Loads poly data stage files and saves poly data or text. Reading goes from cheap checks to the
// full parse and hands the reason for a failure to the caller. Both writers go through a
// FileReplacement, with the commit as the last step, and report a failure here on the error stream
// before returning false.
void reportWriteFailure(const std::string& path, const std::string& reason)
{
  kelvora::writeError(
    "Could not write to " + path + (reason.empty() ? std::string() : ": " + reason) + "\n");
}
} // namespace

//------------------------------------------------------------------------------
vtkSmartPointer<vtkPolyData> ReadPolyDataStageFile(const std::string& path, std::string& reason)
{
  std::error_code error;
  // The overload with an error code does not throw. A status that cannot be determined counts as
  // not existing, so the code itself needs no test.
  const auto status = std::filesystem::status(path, error);
  if (!std::filesystem::exists(status))
  {
    reason = "no such file";
    return nullptr;
  }
  if (!std::filesystem::is_regular_file(status))
  {
    reason = "not a regular file";
    return nullptr;
  }
  kelvora::ScopedClassicNumberFormat classicNumbers;
  vtkNew<vtkPolyDataReader> reader;
  reader->SetFileName(path.c_str());
  // Looks at the file's header only, so another kind of data set is turned away before the full
  // read.
  if (!reader->IsFilePolyData())
  {
    reason = "not a poly data file";
    return nullptr;
  }
  reader->Update();
  if (reader->GetErrorCode() != 0 || !reader->GetOutput())
  {
    reason = "the file is damaged or incomplete";
    return nullptr;
  }
  reason.clear();
  vtkSmartPointer<vtkPolyData> data = vtkSmartPointer<vtkPolyData>::New();
  data->ShallowCopy(reader->GetOutput());
  return data;
}

//------------------------------------------------------------------------------
bool WritePolyDataStageFile(vtkPolyData* data, const std::string& path)
{
  kelvora::ScopedFileSizeSignalIgnored fileSizeLimit;
  kelvora::FileReplacement file(path);
  if (!file.isOpen())
  {
    reportWriteFailure(path, file.reason());
    return false;
  }
  {
    // This block ends the writer and the number format before the commit.
    kelvora::ScopedClassicNumberFormat classicNumbers;
    vtkNew<vtkPolyDataWriter> writer;
    writer->SetInputData(data);
    writer->SetFileName(file.temporaryPath().c_str());
    if (writer->Write() != 1 || writer->GetErrorCode() != 0)
    {
      // No return here: the error number goes to the replacement at once, before another call can
      // change it, and the commit below settles the outcome.
      file.fail(errno);
    }
  }
  if (!file.commit())
  {
    reportWriteFailure(path, file.reason());
    return false;
  }
  return true;
}

//------------------------------------------------------------------------------
bool WriteTextStageFile(const std::string& text, const std::string& path)
{
  kelvora::ScopedFileSizeSignalIgnored fileSizeLimit;
  kelvora::FileReplacement file(path);
  // Short-circuiting keeps the order: nothing is written unless the file is open, and nothing is
  // committed after a failed write.
  if (!file.isOpen() || !file.write(text.data(), text.size()) || !file.commit())
  {
    reportWriteFailure(path, file.reason());
    return false;
  }
  return true;
}

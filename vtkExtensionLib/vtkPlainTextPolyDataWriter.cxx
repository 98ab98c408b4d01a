// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
#include "vtkPlainTextPolyDataWriter.h"

#include "FileReplacement.h"
#include "TextFunctions.h"

#include <vtkErrorCode.h>
#include <vtkPolyData.h>

#include <cerrno>

//------------------------------------------------------------------------------
void vtkPlainTextPolyDataWriter::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
}

//------------------------------------------------------------------------------
void vtkPlainTextPolyDataWriter::WriteData()
{
  // Cleared first, so that a reason left by an earlier write does not outlast a later success.
  this->FailureReason.clear();
  vtkPolyData* input = this->GetInput();
  // A file without points would be written as an empty table that nothing can read back.
  if (!input || !input->GetPoints() || !input->GetPolys() || input->GetNumberOfPoints() == 0)
  {
    this->FailureReason = "the surface has no points";
    vtkErrorMacro(<< "No data to write!");
    this->SetErrorCode(vtkErrorCode::UnknownError);
    return;
  }
  if (!this->FileName)
  {
    this->FailureReason = "no file name";
    vtkErrorMacro(<< "Please specify FileName to write");
    this->SetErrorCode(vtkErrorCode::NoFileNameError);
    return;
  }

  // Stays in scope until this method returns, so it also covers the numbers that WriteText()
  // formats.
  kelvora::ScopedClassicNumberFormat classicNumbers;
  kelvora::FileReplacement replacement(this->FileName);
  std::FILE* file =
    replacement.isOpen() ? std::fopen(replacement.temporaryPath().c_str(), "w") : nullptr;
  if (!file)
  {
    // Also reached when the replacement itself did not open, in which case fopen was not called.
    replacement.fail(errno);
    this->FailureReason = replacement.reason();
    vtkErrorMacro(<< "Couldn't open file: " << this->FileName << " (" << this->FailureReason
                  << ")");
    this->SetErrorCode(vtkErrorCode::CannotOpenFileError);
    return;
  }

  // Without this, a WriteText() that fails without setting errno would be reported with a stale,
  // unrelated reason.
  errno = 0;
  bool ok = this->WriteText(file, input);
  // Saved before fclose, which may change errno. The file is closed even after a failed write, but
  // then the first error is the one kept.
  int errorNumber = ok ? 0 : errno;
  // Buffered text reaches the file when it is closed: a full device shows up here.
  if (std::fclose(file) != 0 && ok)
  {
    ok = false;
    errorNumber = errno;
  }
  if (ok)
  {
    // Comes after the close, so that the target is replaced only once the buffered text has
    // reached the temporary file.
    ok = replacement.commit();
  }
  else
  {
    replacement.fail(errorNumber);
  }
  if (!ok)
  {
    this->FailureReason = replacement.reason();
    // The same code stands for every failure from here on, a failed commit included; FailureReason
    // tells them apart.
    this->SetErrorCode(vtkErrorCode::OutOfDiskSpaceError);
    vtkErrorMacro(<< "Couldn't write file: " << this->FileName << " (" << this->FailureReason
                  << "); the file is left as it was");
  }
}

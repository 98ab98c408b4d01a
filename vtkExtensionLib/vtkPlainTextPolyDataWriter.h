// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
/**
 * @class   vtkPlainTextPolyDataWriter
 * @brief   Base of the plain-text poly data writers: input and file checks, writing through a
 *          temporary file and the clean-up after a failed write.
 *
 * WriteData() reports "No data to write!" for input without points, "Please specify FileName
 * to write" (no-file-name error code) without a file name and "Couldn't open file: " with the
 * name and the reason (cannot-open-file error code) when the file cannot be created. A subclass
 * writes the contents in WriteText() into a temporary file next to the target, which replaces the
 * target only when every byte was written; when a write fails the out-of-disk-space error code is
 * set, "Couldn't write file: " with the name and the reason is reported, the temporary file is
 * deleted and an existing file of that name keeps its old contents. GetFailureReason() gives the
 * reason ("file too large", "no space left on device", "permission denied", ...).
 *
 * Numbers are written in the "C" number format whatever the locale of the program.
 *
 * @sa vtkRawPolyWriter vtkARANZWriter
 */
#pragma once

#include <vtkPolyDataWriter.h>

#include <cstdio> // std::FILE in the WriteText signature
#include <string> // the failure reason

class vtkPlainTextPolyDataWriter : public vtkPolyDataWriter
{
public:
  vtkTypeMacro(vtkPlainTextPolyDataWriter, vtkPolyDataWriter)
  void PrintSelf(ostream& os, vtkIndent indent) override;

  /// Why the last Write() failed, in one line without the file name; empty after a success.
  const std::string& GetFailureReason() const { return this->FailureReason; }

protected:
  vtkPlainTextPolyDataWriter() = default;
  ~vtkPlainTextPolyDataWriter() override = default;

  void WriteData() final;

  /// Writes the contents of `input` to the open `file`; false when a write failed.
  virtual bool WriteText(std::FILE* file, vtkPolyData* input) = 0;

  std::string FailureReason;

private:
  vtkPlainTextPolyDataWriter(const vtkPlainTextPolyDataWriter&) = delete;
  void operator=(const vtkPlainTextPolyDataWriter&) = delete;
};

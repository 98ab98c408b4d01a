// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
/**
 * @class   vtkPlainTextPolyDataWriter
 * @brief   Base of the plain-text poly data writers: input and file checks, opening the file
 *          and the clean-up after a failed write.
 *
 * WriteData() reports "No data to write!" for input without points, "Please specify FileName
 * to write" (no-file-name error code) without a file name and "Couldn't open file: " with the
 * name (cannot-open-file error code) when the file cannot be created. A subclass writes the
 * contents in WriteText(); when that fails the out-of-disk-space error code is set, "Ran out of
 * disk space; deleting file: " is reported and the partial file is deleted.
 *
 * @sa vtkRawPolyWriter vtkARANZWriter
 */
#pragma once

#include <vtkPolyDataWriter.h>

#include <cstdio> // std::FILE in the WriteText signature

class vtkPlainTextPolyDataWriter : public vtkPolyDataWriter
{
public:
  vtkTypeMacro(vtkPlainTextPolyDataWriter, vtkPolyDataWriter)
  void PrintSelf(ostream& os, vtkIndent indent) override;

protected:
  vtkPlainTextPolyDataWriter() = default;
  ~vtkPlainTextPolyDataWriter() override = default;

  void WriteData() final;

  /// Writes the contents of `input` to the open `file`; false when a write failed.
  virtual bool WriteText(std::FILE* file, vtkPolyData* input) = 0;

private:
  vtkPlainTextPolyDataWriter(const vtkPlainTextPolyDataWriter&) = delete;
  void operator=(const vtkPlainTextPolyDataWriter&) = delete;
};

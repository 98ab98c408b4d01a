// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
/**
 * @class   vtkPolyDataTextReader
 * @brief   Reads point tables from plain text (".dat", ".csv", ".pts", ".txt", ".bnd", ".pse").
 *
 * One point per line with 3, 4, 6, 7 or 9 numbers. The first line decides the separator (a
 * comma if it holds one, else a semicolon, else a tab, else white space) and the meaning of the
 * columns:
 * - 3: x y z
 * - 4: x y z s, s as one-component double point scalars; for ".bnd" and ".pse" files a label
 *   and x y z (no scalars)
 * - 6: x y z nx ny nz, normals made unit length in a double array "Normals"
 * - 7: x y z nx ny nz s
 * - 9: x y z nx ny nz r g b, colours 0-1 stored as bytes (r * 255, truncated) in "Colors" as
 *   point scalars; a normal (0, 0, 0) drops the normals of the whole file
 * - any other count (fewer than 3, 5, 8, more than 9): nothing is read and the error flag is set.
 * A first line without any number in it ("x,y,z") is a header and is skipped; the next line then
 * decides. Reading stops at the first line with another number of values. Every point gets a
 * vertex cell. With a separator, a piece that is not a number counts as 0; with white space the
 * numbers of a line are read until one cannot be read. Numbers are read in the "C" format (a
 * decimal point) whatever the locale.
 *
 * Failures set the error flag (GetErrorFlag) and the reason (GetErrorMessage) and leave the
 * output empty; a read without points is a failure. Only a missing file name or a file that
 * cannot be opened also raise an error message.
 *
 * @sa vtkRawPolyWriter
 */
#pragma once

#include <vtkAbstractPolyDataReader.h>

#include <string> // for the error message

class vtkPolyDataTextReader : public vtkAbstractPolyDataReader
{
public:
  static vtkPolyDataTextReader* New();
  vtkTypeMacro(vtkPolyDataTextReader, vtkAbstractPolyDataReader)
  void PrintSelf(ostream& os, vtkIndent indent) override;

  /// True after a read that failed; cleared at the start of every read.
  vtkGetMacro(ErrorFlag, bool);

  /// Why the last read failed, in one line without the file name ("no points", "the first line
  /// holds 5 values; a point table has 3, 4, 6, 7 or 9 columns"); empty after a good read.
  const std::string& GetErrorMessage() const { return this->ErrorMessage; }

protected:
  vtkPolyDataTextReader() = default;
  ~vtkPolyDataTextReader() override = default;

  int RequestData(vtkInformation*, vtkInformationVector**, vtkInformationVector*) override;

  bool ErrorFlag = false;
  std::string ErrorMessage;

private:
  /// Sets the error flag and the message; returns 1 (the request itself went through).
  int Fail(const std::string& message);
  vtkPolyDataTextReader(const vtkPolyDataTextReader&) = delete;
  void operator=(const vtkPolyDataTextReader&) = delete;
};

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
 * - 5 or 8: nothing is read, the output is empty and no error is flagged
 * - fewer than 3 or more than 9: the error flag is set.
 * Reading stops at the first line with another number of values. Every point gets a vertex
 * cell. With a separator, a piece that is not a number counts as 0; with white space the
 * numbers of a line are read until one cannot be read.
 *
 * Failures set the error flag (GetErrorFlag) and leave the output empty; only a missing file
 * name or an unreadable file also raise an error message.
 *
 * @sa vtkRawPolyWriter
 */
#pragma once

#include <vtkAbstractPolyDataReader.h>

class vtkPolyDataTextReader : public vtkAbstractPolyDataReader
{
public:
  static vtkPolyDataTextReader* New();
  vtkTypeMacro(vtkPolyDataTextReader, vtkAbstractPolyDataReader)
  void PrintSelf(ostream& os, vtkIndent indent) override;

  /// True after a read that failed; cleared at the start of every read.
  vtkGetMacro(ErrorFlag, bool);

protected:
  vtkPolyDataTextReader() = default;
  ~vtkPolyDataTextReader() override = default;

  int RequestData(vtkInformation*, vtkInformationVector**, vtkInformationVector*) override;

  bool ErrorFlag = false;

private:
  vtkPolyDataTextReader(const vtkPolyDataTextReader&) = delete;
  void operator=(const vtkPolyDataTextReader&) = delete;
};

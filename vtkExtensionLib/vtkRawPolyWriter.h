// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
/**
 * @class   vtkRawPolyWriter
 * @brief   Writes the points of poly data as a plain text table.
 *
 * One line per point: x y z, then (with WriteNormals and point normals present) nx ny nz, then
 * (with WriteScalars and double point scalars) the scalar value, each number formatted "%.8g" and
 * separated by one blank. There is no header and cells are never written. vtkPolyDataTextReader
 * reads the table back. For a multi-component double array the value written for point i is the
 * array element with flat index i.
 *
 * Both options are off by default.
 *
 * @sa vtkPolyDataTextReader
 */
#pragma once

#include "vtkPlainTextPolyDataWriter.h"

class vtkRawPolyWriter : public vtkPlainTextPolyDataWriter
{
public:
  static vtkRawPolyWriter* New();
  vtkTypeMacro(vtkRawPolyWriter, vtkPlainTextPolyDataWriter)
  void PrintSelf(ostream& os, vtkIndent indent) override;

  ///@{
  /// Append the point scalar (double scalars only) to each line. Default 0.
  vtkSetClampMacro(WriteScalars, int, 0, 1);
  vtkGetMacro(WriteScalars, int);
  vtkBooleanMacro(WriteScalars, int);
  ///@}

  ///@{
  /// Append the point normal (when the data has normals) to each line. Default 0.
  vtkSetClampMacro(WriteNormals, int, 0, 1);
  vtkGetMacro(WriteNormals, int);
  vtkBooleanMacro(WriteNormals, int);
  ///@}

protected:
  vtkRawPolyWriter() = default;
  ~vtkRawPolyWriter() override = default;

  bool WriteText(std::FILE* file, vtkPolyData* input) override;

  int WriteScalars = 0;
  int WriteNormals = 0;

private:
  vtkRawPolyWriter(const vtkRawPolyWriter&) = delete;
  void operator=(const vtkRawPolyWriter&) = delete;
};

// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
/**
 * @class   vtkARANZWriter
 * @brief   Writes poly data as an ARANZ point cloud (ASCII): the points and, for double point
 *          scalars, one value per point.
 *
 * Normals, cells and scalars of other types are not written. Each number is formatted "%.8g" on
 * its own line. For a multi-component double array the first n values by flat index are written.
 *
 * @sa vtkARANZReader
 */
#pragma once

#include "vtkPlainTextPolyDataWriter.h"

class vtkARANZWriter : public vtkPlainTextPolyDataWriter
{
public:
  static vtkARANZWriter* New();
  vtkTypeMacro(vtkARANZWriter, vtkPlainTextPolyDataWriter)
  void PrintSelf(ostream& os, vtkIndent indent) override;

protected:
  vtkARANZWriter() = default;
  ~vtkARANZWriter() override = default;

  bool WriteText(std::FILE* file, vtkPolyData* input) override;

private:
  vtkARANZWriter(const vtkARANZWriter&) = delete;
  void operator=(const vtkARANZWriter&) = delete;
};

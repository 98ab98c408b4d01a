// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
/**
 * @class   vtkARANZReader
 * @brief   Reads ARANZ point clouds (".aranz", ASCII variant): points with optional values,
 *          gradients and triangles.
 *
 * The file starts with the line "%ARANZ-1.0"; lines up to "[index]" are ignored. The index
 * section names the blocks: "Location <word> <word> n" (n points), "Value" (one value per point),
 * "Gradient" (one 3-vector per point), "Tri <word> <word> m" (m triangles), and ends with
 * "[ascii]". The data follow as white-space separated numbers in a fixed order: points, values,
 * gradients, triangles (zero-based point indices). Line ends may be LF or CR LF.
 *
 * Output: the points; one vertex cell per point unless the file has triangles; the values as
 * one-component double point scalars; the gradients made unit length as point normals
 * ("Normals"), or, with GradientsAsLines on, as line cells from each point p to an added point
 * p + g (values repeated for the added points).
 *
 * Counts that the file cannot hold and triangle indices outside the point list are read errors.
 *
 * @sa vtkARANZWriter
 */
#pragma once

#include <vtkAbstractPolyDataReader.h>

class vtkARANZReader : public vtkAbstractPolyDataReader
{
public:
  static vtkARANZReader* New();
  vtkTypeMacro(vtkARANZReader, vtkAbstractPolyDataReader)
  void PrintSelf(ostream& os, vtkIndent indent) override;

  ///@{
  /// Show gradients as line cells instead of storing them as normals. Default 0.
  vtkSetClampMacro(GradientsAsLines, int, 0, 1);
  vtkGetMacro(GradientsAsLines, int);
  vtkBooleanMacro(GradientsAsLines, int);
  ///@}

protected:
  vtkARANZReader() = default;
  ~vtkARANZReader() override = default;

  int RequestData(vtkInformation*, vtkInformationVector**, vtkInformationVector*) override;

  int GradientsAsLines = 0;

private:
  vtkARANZReader(const vtkARANZReader&) = delete;
  void operator=(const vtkARANZReader&) = delete;
};

// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
/**
 * @class   vtk3DMDTxtReader
 * @brief   Reads the text export of a 3D surface scanner (".3dmtxt") as a point cloud.
 *
 * Lines before the first line containing "position" are skipped. Every data line contains
 * "position"; in it the characters "abcdfghijklmnopqrstuvxyz()=,:;" (lower-case letters except
 * e and w, brackets and punctuation) become blanks, so that exponents such as 1.5e-3 survive,
 * and the rest is read as: an integer, the point (3 numbers), its normal (3 numbers), a scalar
 * value, one ignored number and one ignored integer. A data line without its index and
 * position fails the read ("Read error: line n holds no position") instead of giving a point at
 * the origin; missing normal and value numbers read as 0.
 * The block ends at the first line without "position"; a last data line without its line feed
 * is not used.
 *
 * Output: points with one vertex cell each, unit normals in a double array "Normals" and the
 * values as one-component double point scalars.
 */
#pragma once

#include <vtkAbstractPolyDataReader.h>

class vtk3DMDTxtReader : public vtkAbstractPolyDataReader
{
public:
  static vtk3DMDTxtReader* New();
  vtkTypeMacro(vtk3DMDTxtReader, vtkAbstractPolyDataReader)
  void PrintSelf(ostream& os, vtkIndent indent) override;

protected:
  vtk3DMDTxtReader() = default;
  ~vtk3DMDTxtReader() override = default;

  int RequestData(vtkInformation*, vtkInformationVector**, vtkInformationVector*) override;

private:
  vtk3DMDTxtReader(const vtk3DMDTxtReader&) = delete;
  void operator=(const vtk3DMDTxtReader&) = delete;
};

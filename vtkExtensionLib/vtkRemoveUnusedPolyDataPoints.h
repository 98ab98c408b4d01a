// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
/**
 * @class   vtkRemoveUnusedPolyDataPoints
 * @brief   Drops the points no cell refers to and numbers the rest densely.
 *
 * The remaining points keep their relative order. Vertex, line, polygon and strip cells are
 * renumbered; point normals (as a double array "Normals") and double point scalars (one value per
 * point, taken at the old point's flat index) are carried. Cell data, texture coordinates and
 * other point arrays are not. Writes "UsedIDs size: n out of N input points" to the standard
 * output.
 */
#pragma once

#include <vtkPolyDataAlgorithm.h>

class vtkRemoveUnusedPolyDataPoints : public vtkPolyDataAlgorithm
{
public:
  static vtkRemoveUnusedPolyDataPoints* New();
  vtkTypeMacro(vtkRemoveUnusedPolyDataPoints, vtkPolyDataAlgorithm)
  void PrintSelf(ostream& os, vtkIndent indent) override;

protected:
  vtkRemoveUnusedPolyDataPoints() = default;
  ~vtkRemoveUnusedPolyDataPoints() override = default;

  int RequestData(vtkInformation*, vtkInformationVector**, vtkInformationVector*) override;

private:
  vtkRemoveUnusedPolyDataPoints(const vtkRemoveUnusedPolyDataPoints&) = delete;
  void operator=(const vtkRemoveUnusedPolyDataPoints&) = delete;
};

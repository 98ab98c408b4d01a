// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
/**
 * @class   vtkPolyDataRandomResamplePoint
 * @brief   Turns a surface into a point cloud of NumberOfPoints points by snapping random points
 *          of its enlarged bounding box to the surface.
 *
 * Each random point q = (x, y, z) is drawn coordinate by coordinate from vtkMath::Random over
 * the input's bounds widened by BoundsMargin on every side, then moved to its closest point on
 * the input, which becomes an output point with a vertex cell. The draws are made first and in
 * order, so the global generator's sequence fixes the result; the snapping runs on all cores.
 * With CopyNormals on and point normals on the input, each output point gets the vertex normals
 * of the triangle under it interpolated at q (three-component doubles "Normals", not
 * normalised). Points land where the surface is closest to a uniform sample of the box, so the
 * sampling favours exposed and convex regions.
 *
 * Defaults: NumberOfPoints 1000, CopyNormals off, BoundsMargin 5 (absolute, fixed).
 *
 * @warning An input without cells has nothing to snap to: the output is empty and an error is
 * raised.
 * @sa vtkPolyDataResamplePoints
 */
#pragma once

#include <vtkPolyDataAlgorithm.h>

class vtkPolyDataRandomResamplePoint : public vtkPolyDataAlgorithm
{
public:
  static vtkPolyDataRandomResamplePoint* New();
  vtkTypeMacro(vtkPolyDataRandomResamplePoint, vtkPolyDataAlgorithm)
  void PrintSelf(ostream& os, vtkIndent indent) override;

  ///@{
  /// Number of output points. Default 1000; 0 or less gives an empty output.
  vtkSetMacro(NumberOfPoints, int);
  vtkGetMacro(NumberOfPoints, int);
  ///@}

  ///@{
  /// Give output points interpolated input normals. Default off.
  vtkSetMacro(CopyNormals, int);
  vtkGetMacro(CopyNormals, int);
  vtkBooleanMacro(CopyNormals, int);
  ///@}

protected:
  vtkPolyDataRandomResamplePoint() = default;
  ~vtkPolyDataRandomResamplePoint() override = default;

  int RequestData(vtkInformation*, vtkInformationVector**, vtkInformationVector*) override;

  int NumberOfPoints = 1000;
  int CopyNormals = 0;
  /// Absolute enlargement of the bounding box on every side before sampling.
  const double BoundsMargin = 5.0;

private:
  vtkPolyDataRandomResamplePoint(const vtkPolyDataRandomResamplePoint&) = delete;
  void operator=(const vtkPolyDataRandomResamplePoint&) = delete;
};

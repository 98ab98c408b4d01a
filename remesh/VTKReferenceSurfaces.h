// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
//
// Reference surfaces of the remeshing passes backed by toolkit poly data: target edge lengths
// from a surface's point scalars, and closest points on a surface from a cell locator.
#pragma once

#include "RemeshPasses.h"

#include <vtkSmartPointer.h>

class vtkCellLocator;
class vtkDataArray;
class vtkPointLocator;
class vtkPolyData;

namespace HMesh
{

/// Target lengths from the point scalars of a poly data: the scalar of the poly data point nearest
/// to the query (a point locator with one point per bucket), read as a flat value index. A value
/// of exactly 0 is replaced by 1, and each replacement is reported on the standard error.
class PolyDataTargetLengthField : public TargetLengthField
{
public:
  /// `scalars` must hold the point scalars of `polyData` (its point data's scalars when null).
  explicit PolyDataTargetLengthField(vtkPolyData* polyData, vtkDataArray* scalars = nullptr);
  ~PolyDataTargetLengthField() override;
  double targetAt(const Vec3d& x) const override;

private:
  vtkSmartPointer<vtkPolyData> polyData_;
  vtkSmartPointer<vtkDataArray> scalars_;
  vtkSmartPointer<vtkPointLocator> locator_;
};

/// Closest points on the cells of a poly data from a vtkCellLocator (one cell per bucket),
/// answered one query after another.
class CellLocatorProjector : public ClosestPointProjector
{
public:
  explicit CellLocatorProjector(vtkPolyData* surface);
  ~CellLocatorProjector() override;
  void closestPoints(const std::vector<Vec3d>& queries, std::vector<Vec3d>& closest,
    std::vector<double>& distance2) const override;

private:
  vtkSmartPointer<vtkPolyData> surface_;
  vtkSmartPointer<vtkCellLocator> locator_;
};

} // namespace HMesh

// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
//
// Reference surfaces of the remeshing passes backed by toolkit poly data: target edge lengths
// from a surface's point scalars, and closest points on a surface (from a cell locator, or from
// the program's threaded closest-point search).
#pragma once

#include "RemeshPasses.h"

#include <vtkSmartPointer.h>

#include <memory>

class vtkCellLocator;
class vtkDataArray;
class vtkPointLocator;
class vtkPolyData;

namespace kelvora
{
class ClosestPointSearch;
}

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

/// Closest points on the cells of a poly data from kelvora::ClosestPointSearch, answered on all
/// cores (the toolkit's SMP backend). Every query gets the same closest point and squared
/// distance as CellLocatorProjector, whatever the number of threads.
class ThreadedClosestPointProjector : public ClosestPointProjector
{
public:
  explicit ThreadedClosestPointProjector(vtkPolyData* surface);
  ~ThreadedClosestPointProjector() override;
  void closestPoints(const std::vector<Vec3d>& queries, std::vector<Vec3d>& closest,
    std::vector<double>& distance2) const override;

private:
  std::unique_ptr<kelvora::ClosestPointSearch> search_;
};

} // namespace HMesh

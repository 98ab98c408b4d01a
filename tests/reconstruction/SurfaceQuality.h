// How good a reconstructed surface is against the surface it was sampled from: its shape
// (closed, manifold, connected) and its two-sided distance to the truth, measured with the
// program's own surface difference filter (the one behind the Compare command).
#pragma once

#include "SurfaceChecks.h"
#include "SurfaceStatistics.h"
#include "vtkPolyDataDifference.h"

#include <vtkDataArray.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace fixtures
{

/// The shape facts of a surface.
struct SurfaceShape
{
  bool manifold = false;       ///< no edge shared by more than two triangles
  vtkIdType boundaryEdges = 0; ///< edges of one triangle only; 0 for a closed surface
  int components = 0;          ///< connected pieces
  std::string manifoldMessage;

  bool closed() const { return boundaryEdges == 0; }
};

inline SurfaceShape shapeOf(vtkPolyData* surface)
{
  SurfaceShape shape;
  shape.manifold = CheckManifold(surface, shape.manifoldMessage);

  shape.boundaryEdges = boundaryEdgeCount(surface);
  shape.components = componentCount(surface);
  return shape;
}

/// Mean and largest of one direction of a distance measurement.
struct OneSidedDistance
{
  double mean = 0;
  double largest = 0;
};

/// Distances from every point of `points` to the closest point of `surface` (cells of any kind:
/// a cloud of vertices measures the distance to its nearest point), by vtkPolyDataDifference.
inline OneSidedDistance distanceTo(vtkPolyData* points, vtkPolyData* surface)
{
  OneSidedDistance result;
  vtkNew<vtkPolyDataDifference> difference;
  difference->SetInputData(points);
  difference->SetInputData(1, surface);
  difference->Update();
  vtkDataArray* distances = difference->GetOutput()->GetPointData()->GetScalars();
  if (!distances || distances->GetNumberOfTuples() == 0)
  {
    return result;
  }
  double sum = 0;
  for (vtkIdType i = 0; i < distances->GetNumberOfTuples(); ++i)
  {
    const double d = std::abs(distances->GetTuple1(i));
    sum += d;
    result.largest = std::max(result.largest, d);
  }
  result.mean = sum / static_cast<double>(distances->GetNumberOfTuples());
  return result;
}

/// Both directions between a result and the truth: the result's vertices to the true surface,
/// and points spread evenly by area over the true surface to the result.
struct TwoSidedDistance
{
  OneSidedDistance resultToTruth;
  OneSidedDistance truthToResult;

  /// The mean of the two mean distances.
  double mean() const { return 0.5 * (resultToTruth.mean + truthToResult.mean); }
};

inline TwoSidedDistance twoSidedDistance(
  vtkPolyData* result, vtkPolyData* trueSurface, vtkPolyData* trueSamples)
{
  TwoSidedDistance distance;
  distance.resultToTruth = distanceTo(result, trueSurface);
  distance.truthToResult = distanceTo(trueSamples, result);
  return distance;
}

} // namespace fixtures

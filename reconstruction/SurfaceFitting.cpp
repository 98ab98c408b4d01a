// Kelvora: the reconstructed surface moved onto the points it was made from.
#include "SurfaceFitting.h"

#include "CMultiTimer.h"
#include "ClosestPointSearch.h"
#include "FileReplacement.h"
#include "IsoSurfaceExtraction.h"

#include <vtkCellArray.h>
#include <vtkMath.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSMPTools.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace
{
using StageTimer = CMultiTimer::ScopedStage;

/// Rounds of averaging each vertex's offset sum and weight with its neighbours: the patch a
/// vertex's shift comes from is then about four edges across, wide enough to average the noise
/// of its points and narrow enough to follow the surface's bends.
constexpr int kAveragingRounds = 8;
/// A vertex moves when its averaged weight is at least this share of the mean weight per vertex
/// of the points used: the data's edge fades out instead of pulling the invented surface.
constexpr double kLeastWeightShare = 0.25;

/// The closest surface point of one cloud point: its triangle, the barycentric weights of the
/// triangle's corners and the signed offset along the triangle's normal.
struct Foot
{
  vtkIdType cell = -1; ///< -1: out of reach or not on a triangle
  std::array<double, 3> weights{};
  double offset = 0;
};

/// The corners of triangle `t`.
void cornersOf(
  vtkPoints* points, const std::array<vtkIdType, 3>& t, double a[3], double b[3], double c[3])
{
  points->GetPoint(t[0], a);
  points->GetPoint(t[1], b);
  points->GetPoint(t[2], c);
}

/// Barycentric weights of x, a point of the triangle a, b, c (clamped into it); equal weights for
/// a triangle without area.
std::array<double, 3> barycentric(
  const double a[3], const double b[3], const double c[3], const double x[3])
{
  double e0[3];
  double e1[3];
  double e2[3];
  vtkMath::Subtract(b, a, e0);
  vtkMath::Subtract(c, a, e1);
  vtkMath::Subtract(x, a, e2);
  const double d00 = vtkMath::Dot(e0, e0);
  const double d01 = vtkMath::Dot(e0, e1);
  const double d11 = vtkMath::Dot(e1, e1);
  const double d20 = vtkMath::Dot(e2, e0);
  const double d21 = vtkMath::Dot(e2, e1);
  const double denominator = d00 * d11 - d01 * d01;
  if (!(denominator > 0))
  {
    return { 1.0 / 3, 1.0 / 3, 1.0 / 3 };
  }
  const double v = std::clamp((d11 * d20 - d01 * d21) / denominator, 0.0, 1.0);
  const double w = std::clamp((d00 * d21 - d01 * d20) / denominator, 0.0, 1.0);
  const double sum = std::max(v + w, 1.0);
  return { 1 - (v + w) / sum, v / sum, w / sum };
}

/// Each vertex's neighbours along the triangles' edges, twice for an edge between two triangles.
struct VertexNeighbours
{
  std::vector<vtkIdType> first; ///< per vertex, into `ids`; one more entry at the end
  std::vector<vtkIdType> ids;
};

VertexNeighbours neighboursOf(const std::vector<std::array<vtkIdType, 3>>& triangles, vtkIdType n)
{
  VertexNeighbours result;
  result.first.assign(static_cast<std::size_t>(n) + 1, 0);
  for (const auto& t : triangles)
  {
    for (const vtkIdType v : t)
    {
      result.first[static_cast<std::size_t>(v) + 1] += 2;
    }
  }
  for (std::size_t v = 0; v < static_cast<std::size_t>(n); ++v)
  {
    result.first[v + 1] += result.first[v];
  }
  result.ids.resize(static_cast<std::size_t>(result.first.back()));
  std::vector<vtkIdType> next(result.first.begin(), result.first.end() - 1);
  for (const auto& t : triangles)
  {
    for (int k = 0; k < 3; ++k)
    {
      const auto v = static_cast<std::size_t>(t[k]);
      result.ids[static_cast<std::size_t>(next[v]++)] = t[(k + 1) % 3];
      result.ids[static_cast<std::size_t>(next[v]++)] = t[(k + 2) % 3];
    }
  }
  return result;
}
} // namespace

//------------------------------------------------------------------------------------------------
bool FitSurfaceToPoints(vtkPolyData* surface, vtkPolyData* cloud, double reach, double largestShift,
  SurfaceFitOutcome& outcome, std::string& message, const kelvora::ProgressCallback& progress)
{
  StageTimer timer("Fitting surface to points");
  outcome = SurfaceFitOutcome();
  const vtkIdType pointCount = cloud ? cloud->GetNumberOfPoints() : 0;
  if (!surface || !surface->GetPolys() || surface->GetNumberOfPoints() == 0 || pointCount == 0)
  {
    message = "The surface or the cloud to fit it to is empty";
    return false;
  }
  if (!(reach > 0) || !(largestShift > 0) || !std::isfinite(reach) || !std::isfinite(largestShift))
  {
    message = "The reach and the largest shift of the fit must be positive numbers";
    return false;
  }
  if (surface->GetNumberOfVerts() + surface->GetNumberOfLines() + surface->GetNumberOfStrips() > 0)
  {
    message = "Only a surface of triangles can be fitted to points";
    return false;
  }
  const vtkIdType vertexCount = surface->GetNumberOfPoints();
  std::vector<std::array<vtkIdType, 3>> triangles;
  triangles.reserve(static_cast<std::size_t>(surface->GetNumberOfPolys()));
  {
    vtkIdType size = 0;
    const vtkIdType* ids = nullptr;
    vtkCellArray* polys = surface->GetPolys();
    for (polys->InitTraversal(); polys->GetNextCell(size, ids);)
    {
      if (size != 3)
      {
        message = "Only a surface of triangles can be fitted to points";
        return false;
      }
      for (vtkIdType k = 0; k < 3; ++k)
      {
        if (ids[k] < 0 || ids[k] >= vertexCount)
        {
          message = "A triangle of the surface refers to a point it does not have";
          return false;
        }
      }
      triangles.push_back({ ids[0], ids[1], ids[2] });
    }
  }

  // Area-weighted vertex normals, and each triangle's unit normal.
  vtkPoints* points = surface->GetPoints();
  std::vector<double> vertexNormals(3 * static_cast<std::size_t>(vertexCount), 0.0);
  std::vector<double> triangleNormals(3 * triangles.size(), 0.0);
  for (std::size_t t = 0; t < triangles.size(); ++t)
  {
    double a[3];
    double b[3];
    double c[3];
    cornersOf(points, triangles[t], a, b, c);
    double e0[3];
    double e1[3];
    double normal[3];
    vtkMath::Subtract(b, a, e0);
    vtkMath::Subtract(c, a, e1);
    vtkMath::Cross(e0, e1, normal);
    for (const vtkIdType v : triangles[t])
    {
      for (int i = 0; i < 3; ++i)
      {
        vertexNormals[3 * static_cast<std::size_t>(v) + i] += normal[i];
      }
    }
    vtkMath::Normalize(normal);
    std::copy(normal, normal + 3, triangleNormals.begin() + 3 * static_cast<std::ptrdiff_t>(t));
  }
  for (vtkIdType v = 0; v < vertexCount; ++v)
  {
    vtkMath::Normalize(vertexNormals.data() + 3 * v);
  }

  // The closest surface point of every cloud point.
  std::vector<Foot> feet(static_cast<std::size_t>(pointCount));
  {
    const kelvora::ClosestPointSearch search(surface);
    const std::vector<vtkIdType> order = kelvora::spatialOrder(cloud->GetPoints());
    const double reach2 = reach * reach;
    const bool done = kelvora::forEachQuery(
      pointCount,
      [&](vtkIdType begin, vtkIdType end, kelvora::ClosestPointSearch::Scratch& scratch)
      {
        for (vtkIdType k = begin; k < end; ++k)
        {
          const vtkIdType i = order[static_cast<std::size_t>(k)];
          double x[3];
          cloud->GetPoint(i, x);
          const kelvora::ClosestPoint closest = search.find(x, scratch);
          if (!closest.found() || !(closest.distance2 <= reach2))
          {
            continue;
          }
          Foot& foot = feet[static_cast<std::size_t>(i)];
          const auto& t = triangles[static_cast<std::size_t>(closest.cellId)];
          double a[3];
          double b[3];
          double c[3];
          cornersOf(points, t, a, b, c);
          foot.cell = closest.cellId;
          foot.weights = barycentric(a, b, c, closest.point);
          double d[3];
          vtkMath::Subtract(x, closest.point, d);
          foot.offset = vtkMath::Dot(d, triangleNormals.data() + 3 * closest.cellId);
        }
      },
      [&](double fraction)
      {
        if (progress)
        {
          progress("Fitting surface to points", 0.8 * fraction);
        }
        return !kelvora::interruptRequested();
      });
    if (!done)
    {
      message = kelvora::kStoppedReason;
      return false;
    }
  }

  // Offsets and weights gathered at the corners (in the vertex normal's sense), then averaged.
  std::vector<double> sums(static_cast<std::size_t>(vertexCount), 0.0);
  std::vector<double> weights(static_cast<std::size_t>(vertexCount), 0.0);
  for (const Foot& foot : feet)
  {
    if (foot.cell < 0)
    {
      continue;
    }
    ++outcome.usedPoints;
    const auto& t = triangles[static_cast<std::size_t>(foot.cell)];
    const double* triangleNormal = triangleNormals.data() + 3 * foot.cell;
    for (int k = 0; k < 3; ++k)
    {
      const auto v = static_cast<std::size_t>(t[k]);
      const double sense =
        vtkMath::Dot(triangleNormal, vertexNormals.data() + 3 * v) < 0 ? -1.0 : 1.0;
      sums[v] += foot.weights[k] * sense * foot.offset;
      weights[v] += foot.weights[k];
    }
  }
  if (outcome.usedPoints == 0)
  {
    return true;
  }
  const VertexNeighbours neighbours = neighboursOf(triangles, vertexCount);
  std::vector<double> nextSums(sums.size());
  std::vector<double> nextWeights(weights.size());
  for (int round = 0; round < kAveragingRounds; ++round)
  {
    vtkSMPTools::For(0, vertexCount,
      [&](vtkIdType begin, vtkIdType end)
      {
        for (vtkIdType v = begin; v < end; ++v)
        {
          const auto first = static_cast<std::size_t>(neighbours.first[v]);
          const auto last = static_cast<std::size_t>(neighbours.first[v + 1]);
          double sum = sums[v];
          double weight = weights[v];
          for (std::size_t k = first; k < last; ++k)
          {
            sum += sums[neighbours.ids[k]];
            weight += weights[neighbours.ids[k]];
          }
          const double share = 1.0 / static_cast<double>(1 + last - first);
          nextSums[v] = sum * share;
          nextWeights[v] = weight * share;
        }
      });
    sums.swap(nextSums);
    weights.swap(nextWeights);
  }

  const double leastWeight =
    kLeastWeightShare * static_cast<double>(outcome.usedPoints) / static_cast<double>(vertexCount);
  double shiftSum = 0;
  for (vtkIdType v = 0; v < vertexCount; ++v)
  {
    const auto slot = static_cast<std::size_t>(v);
    if (!(weights[slot] >= leastWeight) || !(weights[slot] > 0))
    {
      continue;
    }
    const double shift = std::clamp(sums[slot] / weights[slot], -largestShift, largestShift);
    double x[3];
    points->GetPoint(v, x);
    for (int i = 0; i < 3; ++i)
    {
      x[i] += shift * vertexNormals[3 * slot + i];
    }
    points->SetPoint(v, x);
    ++outcome.movedVertices;
    shiftSum += shift;
    outcome.largestShift = std::max(outcome.largestShift, std::abs(shift));
  }
  outcome.meanShift =
    outcome.movedVertices > 0 ? shiftSum / static_cast<double>(outcome.movedVertices) : 0;
  points->Modified();
  if (surface->GetPointData()->GetNormals())
  {
    surface->DeepCopy(SurfaceWithPointNormals(surface));
  }
  if (progress)
  {
    progress("Fitting surface to points", 1);
  }
  return true;
}

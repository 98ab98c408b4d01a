// How well an oriented cloud matches the known normals of the cloud it was computed from: the
// share of points kept (of each part), of normals with the right sign and within 30 degrees of
// the true ones, and of outliers removed. Shared by the normals quality tests and benchmarks.
#pragma once

#include <vtkDataArray.h>
#include <vtkMath.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkStaticPointLocator.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace fixtures
{

/// What "the right sign" means for a cloud.
enum class NormalSign
{
  /// Against the "TrueNormals" (which point out of the solid): into a closed object.
  Inward,
  /// Along the "TrueNormals": a single-view scan whose true normals face the sensor.
  Along,
  /// An open sheet without a sensor: all on one side, either one.
  OneSide
};

struct NormalsQuality
{
  /// Share of the kept surface points whose normal has the right sign.
  double sign = 0;
  /// Share of the kept surface points whose normal has the right sign and lies within
  /// `rightAngleDegrees` of the true normal.
  double right = 0;
  /// Share of the input surface points in the output.
  double kept = 0;
  /// The smallest share kept of a part (the "Part" array, 0 or 1; the whole cloud without it).
  double keptOfPart = 0;
  /// Share of the outliers (the "Outlier" array) not in the output.
  double outliersRemoved = 1;
  /// Output points that are not input points.
  vtkIdType strangers = 0;
};

/// Compares `oriented`, computed from `input` (with "TrueNormals" and optionally "Part" and
/// "Outlier"), with the true normals. Every output point must be an input point.
inline NormalsQuality compareWithTrueNormals(
  vtkPolyData* input, vtkPolyData* oriented, NormalSign sign, double rightAngleDegrees = 30.0)
{
  NormalsQuality quality;
  vtkDataArray* trueNormals = input->GetPointData()->GetArray("TrueNormals");
  vtkDataArray* outlierFlags = input->GetPointData()->GetArray("Outlier");
  vtkDataArray* parts = input->GetPointData()->GetArray("Part");
  vtkDataArray* normals = oriented ? oriented->GetPointData()->GetNormals() : nullptr;
  const auto isOutlier = [outlierFlags](vtkIdType i)
  { return outlierFlags && outlierFlags->GetTuple1(i) != 0; };
  const auto partOf = [parts](vtkIdType i)
  { return parts && parts->GetTuple1(i) != 0 ? std::size_t{ 1 } : std::size_t{ 0 }; };
  std::array<vtkIdType, 2> partPoints = { 0, 0 };
  std::array<vtkIdType, 2> partKept = { 0, 0 };
  vtkIdType surfacePoints = 0;
  vtkIdType outliers = 0;
  for (vtkIdType i = 0; i < input->GetNumberOfPoints(); ++i)
  {
    (isOutlier(i) ? outliers : surfacePoints) += 1;
    partPoints[partOf(i)] += isOutlier(i) ? 0 : 1;
  }
  if (!trueNormals || !normals || surfacePoints == 0)
  {
    return quality;
  }
  vtkNew<vtkStaticPointLocator> locator;
  locator->SetDataSet(input);
  locator->BuildLocator();
  const double cosine = std::cos(vtkMath::RadiansFromDegrees(rightAngleDegrees));
  vtkIdType keptSurface = 0;
  vtkIdType keptOutliers = 0;
  vtkIdType alongRight = 0;
  vtkIdType againstRight = 0;
  vtkIdType alongSign = 0;
  for (vtkIdType k = 0; k < oriented->GetNumberOfPoints(); ++k)
  {
    double p[3];
    double q[3];
    oriented->GetPoint(k, p);
    const vtkIdType i = locator->FindClosestPoint(p);
    input->GetPoint(i, q);
    if (vtkMath::Distance2BetweenPoints(p, q) > 1e-20)
    {
      ++quality.strangers;
      continue;
    }
    if (isOutlier(i))
    {
      ++keptOutliers;
      continue;
    }
    ++keptSurface;
    ++partKept[partOf(i)];
    double n[3];
    double t[3];
    normals->GetTuple(k, n);
    trueNormals->GetTuple(i, t);
    vtkMath::Normalize(n);
    const double dot = vtkMath::Dot(n, t);
    alongRight += dot >= cosine ? 1 : 0;
    againstRight += -dot >= cosine ? 1 : 0;
    alongSign += dot > 0 ? 1 : 0;
  }
  const vtkIdType againstSign = keptSurface - alongSign;
  vtkIdType right = 0;
  vtkIdType rightSign = 0;
  switch (sign)
  {
    case NormalSign::Inward:
      right = againstRight;
      rightSign = againstSign;
      break;
    case NormalSign::Along:
      right = alongRight;
      rightSign = alongSign;
      break;
    case NormalSign::OneSide:
      right = alongSign >= againstSign ? alongRight : againstRight;
      rightSign = std::max(alongSign, againstSign);
      break;
  }
  const auto share = [](vtkIdType count, vtkIdType of)
  { return of > 0 ? static_cast<double>(count) / static_cast<double>(of) : 0.0; };
  quality.sign = share(rightSign, keptSurface);
  quality.right = share(right, keptSurface);
  quality.kept = share(keptSurface, surfacePoints);
  quality.keptOfPart = quality.kept;
  for (std::size_t part = 0; part < partPoints.size(); ++part)
  {
    if (partPoints[part] > 0)
    {
      quality.keptOfPart = std::min(quality.keptOfPart, share(partKept[part], partPoints[part]));
    }
  }
  quality.outliersRemoved = outliers > 0 ? 1.0 - share(keptOutliers, outliers) : 1.0;
  return quality;
}

} // namespace fixtures

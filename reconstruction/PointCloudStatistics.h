// Kelvora: the spacing of a point cloud and the reconstruction lengths derived from it.
#pragma once

#include "CMRFReconstructionParameters.h"

#include <vtkSmartPointer.h> // the stage hands back the cloud it read
#include <vtkType.h>         // vtkIdType

#include <string>
#include <vector>

class vtkPolyData;

/// The distribution of the distances from each point of a cloud to its nearest other point.
struct PointCloudStatistics
{
  double Min = 0;
  double Max = 0;
  double Mean = 0;
  double Sdev = 0; ///< population standard deviation
  double Median = 0;
  double RMS = 0;
  double Fractile5 = 0;
  double Fractile95 = 0;
  double Fractile99 = 0;
  std::size_t NumberOfDistances = 0; ///< length of the distance list the values come from
};

/// The fewest points from which adaptive lengths are estimated: below this the spacing of a
/// handful of points says nothing about the surface they sample, and the PCA of the normals stage
/// (at least 4 neighbours per point) and the orientation (at least 5 points out) fail anyway.
constexpr vtkIdType kMinPointsForEstimate = 5;

/// For each point of the cloud, the distance to its nearest other point (point locator, one point
/// per bucket, the two closest points of each point). Points whose nearest other point lies at
/// the same place (exact duplicates) or whose distance is not a number add nothing. An empty or
/// null cloud gives an empty list.
std::vector<double> ComputeNeighbourDistances(vtkPolyData* cloud);

/// Minimum, maximum, mean, population sdev, median, RMS and the 5, 95 and 99 % fractiles (sorted
/// list, truncated index, no interpolation). All zero for an empty list.
PointCloudStatistics ComputePointCloudStatistics(const std::vector<double>& distances);

/// Sets the six adaptive lengths of `parameters` from the statistics of a cloud of
/// `numberOfPoints` points (mean m, sdev s of the nearest-neighbour distances):
///   NormalRadius = m * NormalRadiusFactor        MaxPlaneDistance = m
///   MinCliqueSize = int(numberOfPoints * CliqueSizeFraction)
///   CliqueNeighbourDistance = m + 6 s            MinCellSize = m * MinCellSizeFactor
///   LocalWeightMaxDist = m * LocalWeightDistFactor
/// Refuses (false, `parameters` unchanged, the reason in `message`) when the statistics come from
/// an empty distance list or are not finite: every length would be 0 (or infinite) and every
/// later radius with it.
bool SetAdaptiveParameters(const PointCloudStatistics& statistics, vtkIdType numberOfPoints,
  CMRFReconstructionParameters& parameters, std::string& message);

/// The "Estimate" of the PCA normals command: measures the cloud and sets the six adaptive lengths
/// of `parameters`, writing no file. Fails (false, `parameters` unchanged, the reason in
/// `message`) for a cloud of fewer than kMinPointsForEstimate points or one without two distinct
/// points at a finite distance.
bool EstimateAdaptiveParameters(
  vtkPolyData* cloud, CMRFReconstructionParameters& parameters, std::string& message);

/// The statistics stage of the reconstruction. Measures `cloud` (read from the "_raw.vtk" stage
/// file when it is null; the cloud read is returned in `cloud`) and, when AdaptiveParameters is
/// on, sets the six lengths of `parameters`. With DiagnosticsLevel above 1 it writes the
/// "_AdaptiveParameters.txt" and "_PointCloudStatistics.txt" stage files; a file that cannot be
/// written is reported and does not fail the stage. When AdaptiveParameters is off and the
/// statistics file exists, the stage does nothing.
///
/// Fails (false, `parameters` unchanged, the reason in `message` and on the error stream) when the
/// input cannot be read, or, with AdaptiveParameters on, when the cloud has fewer than
/// kMinPointsForEstimate points or no usable neighbour distance.
bool RunPointCloudStatisticsStage(vtkSmartPointer<vtkPolyData>& cloud,
  CMRFReconstructionParameters& parameters, std::string& message);

/// The noise of an oriented cloud across its surface, and how much of it lies on thin parts.
struct CloudNoise
{
  double sigma = 0;      ///< standard deviation of the points across the surface
  double thinShare = 0;  ///< share of the sampled points with the other side of a thin part near
  vtkIdType samples = 0; ///< points measured
};

/// Measures CloudNoise on up to 2000 evenly chosen points of a cloud with point normals: each
/// point's 47 nearest points whose normals agree with it (within 45 degrees), in the frame of its
/// tangent plane, are fitted by a quadric height function (which takes out the surface's bend,
/// the point's own noise and a tilted normal); the median size of the residuals over all samples
/// gives sigma (as for Gaussian noise: median / 0.6745). A point with at least three of its 47
/// nearest points facing the other way (within 45 degrees of opposite) lies on a thin part, whose
/// other sheet is that near. The nearest points of a noisy point are also those nearest to it
/// across the surface, so noise larger than the point spacing is measured low (by a tenth at
/// twice the spacing). A cloud without normals or with fewer than 48 points gives zeros.
CloudNoise EstimateCloudNoise(vtkPolyData* orientedCloud);

// Kelvora: the signed distance fields of the reconstruction, computed from an oriented cloud.
#pragma once

#include "CMRFReconstructionParameters.h"
#include "Progress.h"

#include <vtkSmartPointer.h> // the fields handed back

#include <string>

class vtkImageData;
class vtkPolyData;

/// A sampled signed distance field and the weight volume that says how close each voxel is to
/// the data (1 at a point, 0 at LocalWeightMaxDist and beyond). Both share one grid.
struct DistanceField
{
  vtkSmartPointer<vtkImageData> distances;
  vtkSmartPointer<vtkImageData> weights;
};

/// The initial field divides the shortest side of the cloud's bounds into this many voxels, or
/// fewer (at least one) where that would put more than kInitialLongestSideDivisions voxels along
/// the longest side.
constexpr int kInitialShortestSideDivisions = 8;
constexpr double kInitialLongestSideDivisions = 32;
/// Voxels of margin around the cloud's bounds in the initial field.
constexpr int kInitialMarginVoxels = 5;

/// The initial distance field of the reconstruction, over the whole volume of the oriented cloud
/// (vtkOrientedPointSetDistanceFilter2): DistanceMode, NumberOfNeighbours =
/// PointsPerDistanceEstimate nearest points, WeightMaxDistance = LocalWeightMaxDist (raised to two
/// voxels), weights on, kInitialShortestSideDivisions voxels across the shortest side (fewer for
/// a flat or long cloud, see kInitialLongestSideDivisions),
/// kInitialMarginVoxels voxels of margin. An unsigned field (SignedField off) is computed the same
/// way. `shortestSideDivisions` replaces the initial division count when it is positive.
///
/// The cloud needs oriented point normals for the signed modes: with inward normals (as the
/// orientation by voting leaves them) the field is positive outside the surface.
///
/// Fails (false, `field` empty, the reason in one line in `message`) for an empty cloud, a cloud
/// without the normals its mode needs, bad lengths, or a grid too large for memory; and with the
/// reason "stopped" once kelvora::interruptRequested() is set (the filter stops at its next
/// slice). `progress` receives the filter's progress.
bool ComputeInitialDistanceField(const CMRFReconstructionParameters& parameters,
  vtkPolyData* orientedCloud, DistanceField& field, std::string& message,
  int shortestSideDivisions = 0, const kelvora::ProgressCallback& progress = {});

/// One refinement level: the field on the grid of `coarseOnNewGrid` (the previous field already
/// resampled onto the new grid), computed only in the narrow band around the points; every other
/// voxel keeps the resampled value and weight 0. Otherwise set up as the initial field.
bool ComputeBandDistanceField(const CMRFReconstructionParameters& parameters,
  vtkPolyData* orientedCloud, vtkImageData* coarseOnNewGrid, DistanceField& field,
  std::string& message, const kelvora::ProgressCallback& progress = {});

/// The distance field of a raw cloud as a user asks for it: measures the cloud's spacing (the
/// adaptive lengths, when AdaptiveParameters is on), uses the cloud's own point normals or, when
/// it has none, the normals stage's oriented cloud (PCA normals and orientation by voting, input
/// type 0), then computes the field over the whole volume with a voxel spacing of at most
/// `cellSize` (the shortest side divided by a whole number of voxels); 0 means the adaptive
/// smallest cell size MinCellSize. `parameters` receives the measured lengths. The grid's size
/// is written before the work; a grid that the available memory cannot hold fails with the cell
/// size that would fit, named `cellSizeName` in the message. `progress` receives the normals
/// stage's and the field's progress.
///
/// The cloud's own normals are used as they are: inward normals give a field positive outside,
/// outward ones a field negative outside.
bool ComputeDistanceFieldOfCloud(CMRFReconstructionParameters& parameters, vtkPolyData* cloud,
  double cellSize, DistanceField& field, std::string& message,
  const std::string& cellSizeName = "cell size", const kelvora::ProgressCallback& progress = {});

/// Writes the field as XML image data (.vti): the distances as the active scalars
/// ("Distances") and, when there are weights, a second array "Weights". The file is written
/// through a temporary file, so that a failed write leaves an older file of that name untouched.
/// False with the reason in one line without the path.
bool WriteDistanceFieldFile(
  const DistanceField& field, const std::string& path, std::string& reason);

/// Reads XML image data (.vti). Null, with the reason in one line without the path, when the file
/// cannot be read or holds no scalar values.
vtkSmartPointer<vtkImageData> ReadDistanceFieldFile(const std::string& path, std::string& reason);

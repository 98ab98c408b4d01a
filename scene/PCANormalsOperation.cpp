// Kelvora: PCA normals of a point cloud, oriented by voting, and the estimate of their lengths.
#include "C3DScene.h"

#include "CMRFReconstructionParameters.h"
#include "CMRFSurfaceReconstructor.h"
#include "CMultiTimer.h"
#include "FileReplacement.h"
#include "PointCloudStatistics.h"
#include "ResultName.h"
#include "UserMessage.h"

#include <vtkPolyData.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <utility>

namespace
{
/// True for a length the normals stage can use: finite and greater than 0.
bool IsUsableLength(double value)
{
  return std::isfinite(value) && value > 0;
}

/// Shows why `value` cannot be used as `what` and returns false.
bool RefuseValue(const std::string& what, double value)
{
  std::ostringstream message;
  message << "The " << what << " must be a number greater than 0, not " << value;
  kelvora::showError(message.str());
  return false;
}

/// Below this share of the input the oriented cloud is a fragment rather than the scanned surface.
constexpr double kSmallShareKept = 0.1;

/// Warns when the cleaning and the clique cut kept only a small share of the cloud. That happens
/// when the noise is as large as the point spacing: the spacing then measures the noise, the
/// adaptive radius spans only a few neighbours, most neighbourhoods fit no plane, and what is left
/// falls apart into cliques smaller than the minimum size.
void WarnAboutSmallShare(vtkIdType inputPoints, vtkIdType keptPoints)
{
  if (inputPoints <= 0 || keptPoints >= kSmallShareKept * static_cast<double>(inputPoints))
  {
    return;
  }
  std::ostringstream message;
  message.precision(2);
  message << "PCA normals kept only " << keptPoints << " of " << inputPoints << " points ("
          << 100.0 * static_cast<double>(keptPoints) / static_cast<double>(inputPoints)
          << " %). The cloud is probably noisy for its point spacing: try a larger radius factor, "
             "or manual parameters with a larger search radius and plane distance.";
  kelvora::showUserMessage(kelvora::MessageSeverity::Warning, message.str());
}

/// A manual radius reaching more than this share of the cloud's bounding-box diagonal, or
/// neighbourhoods of more than kManyNeighbours points, cannot suit the cloud.
constexpr double kLargeShareOfExtent = 0.1;
constexpr double kManyNeighbours = 5000;

/// Warns before the run when a manual length cannot suit the cloud: it reaches a large share of
/// the cloud's extent, or its neighbourhoods hold many thousands of points (the run would take
/// very long and fit no plane). Names the measured spacing and how to estimate suitable lengths.
void WarnAboutManualLengths(vtkPolyData* cloud, double searchRadius, double neighbourDistance)
{
  const vtkIdType n = cloud->GetNumberOfPoints();
  if (n < kMinPointsForEstimate)
  {
    return;
  }
  double bounds[6];
  cloud->GetBounds(bounds);
  const double diagonal = std::sqrt((bounds[1] - bounds[0]) * (bounds[1] - bounds[0]) +
    (bounds[3] - bounds[2]) * (bounds[3] - bounds[2]) +
    (bounds[5] - bounds[4]) * (bounds[5] - bounds[4]));
  const PointCloudStatistics statistics =
    ComputePointCloudStatistics(ComputeNeighbourDistances(cloud));
  const double spacing = statistics.Mean;
  std::ostringstream message;
  message.precision(3);
  for (const auto& [what, length] :
    { std::pair<const char*, double>{ "search radius", searchRadius },
      std::pair<const char*, double>{ "maximum neighbour distance", neighbourDistance } })
  {
    // On a surface sampled at mean nearest-neighbour distance m a disc of radius r holds about
    // pi r^2 / (2 m)^2 points.
    const double neighbours =
      spacing > 0 ? std::min<double>(n, M_PI * length * length / (4 * spacing * spacing)) : 0.0;
    if (length > kLargeShareOfExtent * diagonal || neighbours > kManyNeighbours)
    {
      message << "The " << what << " " << length << " reaches "
              << 100.0 * length / std::max(diagonal, 1e-300)
              << " % of the cloud's extent (bounding-box diagonal " << diagonal
              << ", measured point spacing " << spacing << "): each point would use about "
              << static_cast<long long>(neighbours)
              << " neighbours, so the run takes long and fits no plane. ";
    }
  }
  if (message.tellp() > 0)
  {
    message << "Suitable lengths: kelvora-cli estimate-pca-parameters FILE, or the dialog's "
               "Estimate button.";
    kelvora::showUserMessage(kelvora::MessageSeverity::Warning, message.str());
  }
}

} // namespace

//------------------------------------------------------------------------------
bool C3DScene::PCANormals(int index, bool replaceSource, bool consistentNormals,
  bool keepLargestClique, bool useInputNormals, bool visualiseNormals, bool manualParameters,
  double radiusFactor, double pointsPerNormal, double searchRadius, double maxPlaneDistance,
  int minComponentSize, double maxNeighbourDistance)
{
  lastResults_.clear();
  if (!CheckIndex(index))
  {
    return false;
  }
  CMRFReconstructionParameters parameters;
  parameters.SetInputType(static_cast<int>(ReconstructionInputType::PointsWithApproximateNormals));
  parameters.ComputePCANormals = true;
  parameters.OrientNormals = consistentNormals;
  parameters.KeepLargestCliqueOnly = keepLargestClique;
  parameters.UseInputNormalsAsReference = useInputNormals;
  parameters.DiagnosticsLevel = 0;
  parameters.UseNearestNeighbours = false;
  // Measured lengths that cannot suit a noisy cloud or a thin part give way to normals sized to
  // the cloud's noise; single-view scans face their sensor, as a viewer expects to see them.
  parameters.AdaptiveNormals = true;
  parameters.SingleViewNormalsFaceSensor = true;
  if (manualParameters)
  {
    if (!IsUsableLength(searchRadius))
    {
      return RefuseValue("search radius", searchRadius);
    }
    if (!IsUsableLength(maxPlaneDistance))
    {
      return RefuseValue("maximum plane distance", maxPlaneDistance);
    }
    if (!IsUsableLength(maxNeighbourDistance))
    {
      return RefuseValue("maximum neighbour distance", maxNeighbourDistance);
    }
    if (minComponentSize < 0)
    {
      return RefuseValue("minimum component size", minComponentSize);
    }
    parameters.AdaptiveParameters = false;
    parameters.NormalRadius = searchRadius;
    parameters.MinCliqueSize = minComponentSize;
    parameters.MaxPlaneDistance = maxPlaneDistance;
    parameters.CliqueNeighbourDistance = maxNeighbourDistance;
  }
  else
  {
    if (!IsUsableLength(radiusFactor))
    {
      return RefuseValue("radius factor", radiusFactor);
    }
    parameters.AdaptiveParameters = true;
    parameters.NormalRadiusFactor = radiusFactor;
  }
  // A count beyond what an int holds would wrap around; no cloud has that many points anyway.
  if (!(pointsPerNormal <= std::numeric_limits<int>::max()))
  {
    return RefuseValue("number of points per normal", pointsPerNormal);
  }
  if (pointsPerNormal > 0)
  {
    parameters.UseNearestNeighbours = true;
    parameters.NumberOfNormalNeighbours = static_cast<int>(pointsPerNormal);
  }

  // The cloud as the user sees it: the result lies where the source is shown.
  vtkSmartPointer<vtkPolyData> cloud = TransformToWorld(index);
  if (manualParameters)
  {
    WarnAboutManualLengths(
      cloud, parameters.UseNearestNeighbours ? 0.0 : searchRadius, maxNeighbourDistance);
  }
  CMRFSurfaceReconstructor reconstructor;
  std::string message;
  reconstructor.SetProgressCallback(progressCallback_);
  if (!reconstructor.RunNormalsOnly(parameters, cloud, message))
  {
    if (kelvora::interruptRequested())
    {
      // Stopped on request: the front end says so, not an error message.
      return false;
    }
    kelvora::showError(message);
    return false;
  }
  vtkPolyData* oriented = reconstructor.GetOrientedCloud();
  WarnAboutSmallShare(cloud->GetNumberOfPoints(), oriented->GetNumberOfPoints());
  const std::string name = kelvora::ResultName(GetSurfaceName(index), "_PCANormals");
  if (!KeepResult(index, oriented, replaceSource, ReplaceMode::Data, name, true))
  {
    return false;
  }
  if (visualiseNormals)
  {
    const int shown = replaceSource ? index : GetNumberOfSurfaces() - 1;
    const std::vector<int> results = lastResults_;
    // The lines only illustrate the result: the oriented cloud stays, and stays the first result,
    // even when they cannot be drawn (that has shown its own message).
    VisualiseNormals(shown, false);
    std::vector<int> all = results;
    all.insert(all.end(), lastResults_.begin(), lastResults_.end());
    lastResults_ = all;
  }
  return true;
}

//------------------------------------------------------------------------------
bool C3DScene::EstimatePCAParameters(int index, double radiusFactor, double& searchRadius,
  double& maxPlaneDistance, int& minComponentSize, double& maxNeighbourDistance) const
{
  const CMultiTimer::ScopedStage timer("Estimating PCA parameters");
  if (!CheckIndex(index))
  {
    return false;
  }
  if (!IsUsableLength(radiusFactor))
  {
    return RefuseValue("radius factor", radiusFactor);
  }
  CMRFReconstructionParameters parameters;
  parameters.NormalRadiusFactor = radiusFactor;
  std::string message;
  if (!EstimateAdaptiveParameters(TransformToWorld(index), parameters, message))
  {
    kelvora::showError(message);
    return false;
  }
  searchRadius = parameters.NormalRadius;
  maxPlaneDistance = parameters.MaxPlaneDistance;
  minComponentSize = parameters.MinCliqueSize;
  maxNeighbourDistance = parameters.CliqueNeighbourDistance;
  return true;
}

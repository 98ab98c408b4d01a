// Kelvora: the spacing of a point cloud and the reconstruction lengths derived from it.
#include "PointCloudStatistics.h"

#include "NearestPointSearch.h"

#include "CMultiTimer.h"
#include "ConsoleOutput.h"
#include "StageFiles.h"
#include "TextFunctions.h"
#include "ValueListStatistics.h"

#include <vtkDataArray.h>
#include <vtkMath.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkSMPThreadLocal.h>
#include <vtkSMPTools.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <limits>
#include <locale>
#include <sstream>

namespace
{
/// Clique growing reaches this many standard deviations beyond the mean spacing, so that points
/// across the sparser parts of a scan still join their neighbours.
constexpr double kCliqueDistanceSdevs = 6.0;

/// The fractiles reported besides the median.
constexpr double kLowFractile = 0.05;
constexpr double kMedianFractile = 0.5;
constexpr double kHighFractile = 0.95;
constexpr double kTopFractile = 0.99;

std::string adaptiveParametersText(const CMRFReconstructionParameters& p)
{
  std::ostringstream out = kelvora::classicStream();
  out << "NormalRadius " << p.NormalRadius << "\n"
      << "MaxPlaneDistance " << p.MaxPlaneDistance << "\n"
      << "MinCliqueSize " << p.MinCliqueSize << "\n"
      << "CliqueNeighbourDistance " << p.CliqueNeighbourDistance << "\n"
      << "MinCellSize " << p.MinCellSize << "\n"
      << "LocalWeightMaxDist " << p.LocalWeightMaxDist << "\n";
  return out.str();
}

std::string statisticsText(const PointCloudStatistics& s)
{
  std::ostringstream out = kelvora::classicStream();
  out << "Point cloud neighbour point distances: \n"
      << " Min: " << s.Min << "\n"
      << " Max: " << s.Max << "\n"
      << " Average: " << s.Mean << "\n"
      << " Sdev: " << s.Sdev << "\n"
      << " Median: " << s.Median << "\n"
      << " RMS: " << s.RMS << "\n"
      << " 5% fractile: " << s.Fractile5 << "\n"
      << " 95% fractile: " << s.Fractile95 << "\n"
      << " 99% fractile: " << s.Fractile99 << "\n";
  return out.str();
}

std::string tooFewPointsMessage(vtkIdType numberOfPoints)
{
  return "Less than 5 points (the cloud has " + std::to_string(numberOfPoints) +
    "); adaptive parameters need at least " + std::to_string(kMinPointsForEstimate);
}
/// Fits h = c0 + c1 x + c2 y + c3 x^2 + c4 x y + c5 y^2 by least squares to the points (x, y, h)
/// of `patch` (a neighbourhood in the frame of its centre's tangent plane: the offsets of a
/// smooth surface's points from that plane are such a quadric, up to higher orders) and appends
/// the sizes of the residuals to `out`, scaled by sqrt(m / (m - 6)) for the six fitted values. The
/// constant takes the centre's own noise, the linear terms a tilted normal. Nothing is appended
/// for fewer than 12 points or a patch whose positions leave the fit undetermined.
void quadricResiduals(const std::vector<std::array<double, 3>>& patch, std::vector<double>& out)
{
  constexpr int kTerms = 6;
  constexpr std::size_t kFewestPoints = 2 * kTerms;
  const std::size_t m = patch.size();
  if (m < kFewestPoints)
  {
    return;
  }
  // Positions scaled to the patch's size keep the normal equations well conditioned.
  double scale = 0;
  for (const auto& p : patch)
  {
    scale = std::max({ scale, std::abs(p[0]), std::abs(p[1]) });
  }
  if (!(scale > 0) || !std::isfinite(scale))
  {
    return;
  }
  auto terms = [scale](const std::array<double, 3>& p, double t[kTerms])
  {
    const double x = p[0] / scale;
    const double y = p[1] / scale;
    t[0] = 1;
    t[1] = x;
    t[2] = y;
    t[3] = x * x;
    t[4] = x * y;
    t[5] = y * y;
  };
  double a[kTerms][kTerms + 1] = {};
  for (const auto& p : patch)
  {
    double t[kTerms];
    terms(p, t);
    for (int r = 0; r < kTerms; ++r)
    {
      for (int c = 0; c < kTerms; ++c)
      {
        a[r][c] += t[r] * t[c];
      }
      a[r][kTerms] += t[r] * p[2];
    }
  }
  // Gaussian elimination with partial pivoting; a pivot below a share of the largest diagonal
  // entry means the positions do not determine the quadric (points on a line).
  double largest = 0;
  for (int r = 0; r < kTerms; ++r)
  {
    largest = std::max(largest, a[r][r]);
  }
  for (int c = 0; c < kTerms; ++c)
  {
    int pivot = c;
    for (int r = c + 1; r < kTerms; ++r)
    {
      pivot = std::abs(a[r][c]) > std::abs(a[pivot][c]) ? r : pivot;
    }
    if (!(std::abs(a[pivot][c]) > 1e-12 * largest))
    {
      return;
    }
    std::swap(a[c], a[pivot]);
    for (int r = c + 1; r < kTerms; ++r)
    {
      const double factor = a[r][c] / a[c][c];
      for (int k = c; k <= kTerms; ++k)
      {
        a[r][k] -= factor * a[c][k];
      }
    }
  }
  double coefficients[kTerms];
  for (int r = kTerms - 1; r >= 0; --r)
  {
    double value = a[r][kTerms];
    for (int k = r + 1; k < kTerms; ++k)
    {
      value -= a[r][k] * coefficients[k];
    }
    coefficients[r] = value / a[r][r];
  }
  const double dof = std::sqrt(static_cast<double>(m) / static_cast<double>(m - kTerms));
  for (const auto& p : patch)
  {
    double t[kTerms];
    terms(p, t);
    double fitted = 0;
    for (int k = 0; k < kTerms; ++k)
    {
      fitted += coefficients[k] * t[k];
    }
    out.push_back(std::abs(p[2] - fitted) * dof);
  }
}
} // namespace

//------------------------------------------------------------------------------
std::vector<double> ComputeNeighbourDistances(vtkPolyData* cloud)
{
  std::vector<double> distances;
  if (!cloud || !cloud->GetPoints() || cloud->GetNumberOfPoints() < 2)
  {
    return distances;
  }
  // Every point's nearest other point, on all cores along the search's spatial order (each
  // query starts near the previous one); the distances then go back into the points' order.
  const kelvora::NearestPointSearch search(cloud->GetPoints());
  const vtkIdType n = cloud->GetNumberOfPoints();
  const std::vector<vtkIdType>& order = search.spatialOrder();
  std::vector<double> byPoint(static_cast<std::size_t>(n), 0.0);
  vtkSMPThreadLocal<kelvora::NearestPointSearch::Scratch> scratches;
  vtkSMPThreadLocal<std::vector<vtkIdType>> closests;
  vtkSMPTools::For(0, static_cast<vtkIdType>(order.size()),
    [&](vtkIdType begin, vtkIdType end)
    {
      kelvora::NearestPointSearch::Scratch& scratch = scratches.Local();
      std::vector<vtkIdType>& closest = closests.Local();
      for (vtkIdType slot = begin; slot < end; ++slot)
      {
        const vtkIdType i = order[static_cast<std::size_t>(slot)];
        const double* p = search.point(i);
        search.findNearest(p, 2, closest, scratch);
        if (closest.size() == 2)
        {
          byPoint[static_cast<std::size_t>(i)] =
            std::sqrt(vtkMath::Distance2BetweenPoints(p, search.point(closest[1])));
        }
      }
    });
  // The search leaves out points that are not finite numbers: an infinite coordinate is
  // infinitely far from every other point (the statistics then refuse the cloud), a NaN has no
  // distance at all. Only a cloud with such points needs the second look.
  for (vtkIdType i = 0; search.numberOfPoints() < n && i < n; ++i)
  {
    double p[3];
    cloud->GetPoint(i, p);
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
    {
      const bool nan = std::isnan(p[0]) || std::isnan(p[1]) || std::isnan(p[2]);
      byPoint[static_cast<std::size_t>(i)] = nan ? 0.0 : std::numeric_limits<double>::infinity();
    }
  }
  distances.reserve(static_cast<std::size_t>(n));
  for (const double d : byPoint)
  {
    if (d > 0)
    {
      distances.push_back(d);
    }
  }
  return distances;
}

//------------------------------------------------------------------------------
PointCloudStatistics ComputePointCloudStatistics(const std::vector<double>& distances)
{
  PointCloudStatistics s;
  s.NumberOfDistances = distances.size();
  if (distances.empty())
  {
    return s;
  }
  MinMax(distances, s.Min, s.Max);
  MeanAndSdev(distances, s.Mean, s.Sdev);
  s.RMS = RootMeanSquare(distances);
  std::vector<double> sorted = distances;
  Fractile(sorted, kMedianFractile, s.Median);
  Fractile(sorted, kLowFractile, s.Fractile5);
  Fractile(sorted, kHighFractile, s.Fractile95);
  Fractile(sorted, kTopFractile, s.Fractile99);
  return s;
}

//------------------------------------------------------------------------------
bool SetAdaptiveParameters(const PointCloudStatistics& statistics, vtkIdType numberOfPoints,
  CMRFReconstructionParameters& parameters, std::string& message)
{
  if (statistics.NumberOfDistances == 0)
  {
    message = "No two points of the cloud lie apart (it is empty or all its points are "
              "duplicates); the adaptive lengths would all be 0";
    return false;
  }
  const double mean = statistics.Mean;
  const double cliqueDistance = mean + kCliqueDistanceSdevs * statistics.Sdev;
  if (!std::isfinite(mean) || !std::isfinite(cliqueDistance) || !(mean > 0))
  {
    message = "The point spacing of the cloud is not a finite number (are some coordinates "
              "infinite?); no adaptive lengths could be derived";
    return false;
  }
  const double cliqueSize =
    std::floor(static_cast<double>(numberOfPoints) * parameters.CliqueSizeFraction);
  CMRFReconstructionParameters p = parameters;
  p.NormalRadius = mean * p.NormalRadiusFactor;
  p.MaxPlaneDistance = mean;
  p.MinCliqueSize = cliqueSize >= std::numeric_limits<int>::max()
    ? std::numeric_limits<int>::max()
    : (cliqueSize > 0 ? static_cast<int>(cliqueSize) : 0);
  p.CliqueNeighbourDistance = cliqueDistance;
  p.MinCellSize = mean * p.MinCellSizeFactor;
  p.LocalWeightMaxDist = mean * p.LocalWeightDistFactor;
  parameters = p;
  message.clear();
  return true;
}

//------------------------------------------------------------------------------
bool EstimateAdaptiveParameters(
  vtkPolyData* cloud, CMRFReconstructionParameters& parameters, std::string& message)
{
  const vtkIdType n = cloud ? cloud->GetNumberOfPoints() : 0;
  if (n < kMinPointsForEstimate)
  {
    message = tooFewPointsMessage(n);
    kelvora::writeError(message + "\n");
    return false;
  }
  const PointCloudStatistics statistics =
    ComputePointCloudStatistics(ComputeNeighbourDistances(cloud));
  kelvora::writeOutput("Estimating parameters\n");
  if (!SetAdaptiveParameters(statistics, n, parameters, message))
  {
    kelvora::writeError(message + "\n");
    return false;
  }
  return true;
}

//------------------------------------------------------------------------------
bool RunPointCloudStatisticsStage(vtkSmartPointer<vtkPolyData>& cloud,
  CMRFReconstructionParameters& parameters, std::string& message)
{
  const std::string statisticsFile = parameters.StageFileName("_PointCloudStatistics.txt");
  std::error_code ignored;
  if (!parameters.AdaptiveParameters && std::filesystem::exists(statisticsFile, ignored))
  {
    return true;
  }

  kelvora::writeOutput("Computing point cloud statistics\n");
  if (!cloud)
  {
    const std::string rawFile = parameters.StageFileName("_raw.vtk");
    std::string reason;
    cloud = ReadPolyDataStageFile(rawFile, reason);
    if (!cloud)
    {
      message = "Could not read " + rawFile + (reason.empty() ? "" : ": " + reason);
      kelvora::writeError(message + "\n");
      return false;
    }
  }
  const vtkIdType n = cloud->GetNumberOfPoints();
  if (parameters.AdaptiveParameters && n < kMinPointsForEstimate)
  {
    message = tooFewPointsMessage(n);
    kelvora::writeError(message + "\n");
    return false;
  }

  CMultiTimer& timers = CMultiTimer::Instance();
  timers.Start("Estimating point cloud statistics 1");
  kelvora::writeOutput("Estimating point cloud statistics\n");
  const std::vector<double> distances = ComputeNeighbourDistances(cloud);
  timers.Stop("Estimating point cloud statistics 1");
  timers.Start("Estimating point cloud statistics 2");

  const PointCloudStatistics statistics = ComputePointCloudStatistics(distances);
  kelvora::ScopedClassicNumberFormat classicNumbers;
  if (parameters.AdaptiveParameters)
  {
    kelvora::writeOutput("Estimating adaptive parameters\n");
    if (!SetAdaptiveParameters(statistics, n, parameters, message))
    {
      timers.Stop("Estimating point cloud statistics 2");
      kelvora::writeError(message + "\n");
      return false;
    }
    if (parameters.DiagnosticsLevel > 1)
    {
      WriteTextStageFile(
        adaptiveParametersText(parameters), parameters.StageFileName("_AdaptiveParameters.txt"));
    }
  }
  timers.Stop("Estimating point cloud statistics 2");
  if (parameters.DiagnosticsLevel > 1)
  {
    WriteTextStageFile(statisticsText(statistics), statisticsFile);
  }
  message.clear();
  return true;
}

//------------------------------------------------------------------------------
CloudNoise EstimateCloudNoise(vtkPolyData* orientedCloud)
{
  // 47 neighbours lie within about four point spacings: far enough to reach the other sheet of a
  // part a few spacings thick, and wide enough for noise of twice the spacing to be measured less
  // than a tenth low (the nearest points of a noisy point are also those nearest to it across the
  // surface). The surface's bend over that patch is taken out by a quadric fit.
  constexpr int kNeighbours = 48;
  constexpr vtkIdType kSamples = 2000;
  constexpr double kAgreeCosine = 0.7;
  constexpr int kThinOpposites = 3;
  // For Gaussian residuals the median size is 0.6745 standard deviations.
  constexpr double kMedianToSigma = 1 / 0.6745;

  CloudNoise noise;
  vtkDataArray* normals = orientedCloud ? orientedCloud->GetPointData()->GetNormals() : nullptr;
  const vtkIdType n = orientedCloud ? orientedCloud->GetNumberOfPoints() : 0;
  if (!normals || n < kNeighbours)
  {
    return noise;
  }
  const kelvora::NearestPointSearch search(orientedCloud->GetPoints());
  const vtkIdType samples = std::min(n, kSamples);
  std::vector<std::vector<double>> residuals(static_cast<std::size_t>(samples));
  std::vector<char> thin(static_cast<std::size_t>(samples), 0);
  vtkSMPThreadLocal<kelvora::NearestPointSearch::Scratch> scratches;
  vtkSMPThreadLocal<std::vector<vtkIdType>> neighbourLists;
  vtkSMPThreadLocal<std::vector<std::array<double, 3>>> patches;
  vtkSMPTools::For(0, samples,
    [&](vtkIdType begin, vtkIdType end)
    {
      kelvora::NearestPointSearch::Scratch& scratch = scratches.Local();
      std::vector<vtkIdType>& neighbours = neighbourLists.Local();
      std::vector<std::array<double, 3>>& patch = patches.Local();
      for (vtkIdType s = begin; s < end; ++s)
      {
        const vtkIdType i = s * n / samples;
        double normal[3];
        normals->GetTuple(i, normal);
        if (!(vtkMath::Normalize(normal) > 0))
        {
          continue;
        }
        double u[3];
        double v[3];
        vtkMath::Perpendiculars(normal, u, v, 0);
        double x[3];
        orientedCloud->GetPoint(i, x);
        search.findNearest(x, kNeighbours, neighbours, scratch);
        int opposites = 0;
        patch.clear();
        for (const vtkIdType j : neighbours)
        {
          if (j == i)
          {
            continue;
          }
          double other[3];
          normals->GetTuple(j, other);
          const double length = vtkMath::Norm(other);
          const double cosine = length > 0 ? vtkMath::Dot(normal, other) / length : 0;
          if (cosine > kAgreeCosine)
          {
            double d[3];
            orientedCloud->GetPoint(j, d);
            vtkMath::Subtract(d, x, d);
            patch.push_back({ vtkMath::Dot(d, u), vtkMath::Dot(d, v), vtkMath::Dot(d, normal) });
          }
          else if (cosine < -kAgreeCosine)
          {
            ++opposites;
          }
        }
        thin[static_cast<std::size_t>(s)] = opposites >= kThinOpposites ? 1 : 0;
        quadricResiduals(patch, residuals[static_cast<std::size_t>(s)]);
      }
    });
  std::vector<double> all;
  for (const auto& own : residuals)
  {
    all.insert(all.end(), own.begin(), own.end());
  }
  noise.samples = samples;
  noise.thinShare =
    static_cast<double>(std::count(thin.begin(), thin.end(), 1)) / static_cast<double>(samples);
  if (!all.empty())
  {
    auto middle = all.begin() + static_cast<std::ptrdiff_t>(all.size() / 2);
    std::nth_element(all.begin(), middle, all.end());
    noise.sigma = *middle * kMedianToSigma;
  }
  return noise;
}

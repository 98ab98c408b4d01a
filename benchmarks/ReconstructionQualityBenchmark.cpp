// How close the reconstruction comes to surfaces whose shape is known, with the reconstruction
// command's settings (its dialog's defaults, no stage files), and how long it takes.
//
// Clouds: a sphere (radius 10), a torus (radii 10 and 4) and a bumpy blob (radius 10, bumps of
// 10 %), 20,000 or 100,000 points at random evenly by area, and the sphere once more with its
// points evenly spaced on a spiral (shape 3, the cloud of ReconstructionBenchmark.cpp, its noise
// along the radius only), each with Gaussian noise of 0.25 % of the bounding-box diagonal (along
// each axis), reconstructed from the points alone (input
// type 0, what the command picks for a cloud without normals) or with the exact normals as good
// normals (type 2). Counters of the cropped surface:
//   closed, manifold, components  1, 1 and 1 for a good result;
//   mean_pm      the mean two-sided distance to the true surface in per mille of the diagonal:
//                the mean of (a) the mean distance from the result's vertices to a fine
//                triangulation of the true surface and (b) the mean distance from 100,000 points
//                spread evenly over the true surface to the result, both measured with the
//                program's own surface difference filter; there_pm and back_pm are (a) and (b);
//   max_pm       the largest distance of a result vertex to the true surface, per mille;
//   seconds      the wall time of the reconstruction alone;
//   other_pieces_pts  points of the pieces beside the largest, when there are several.
// An open sheet (one side of a wavy surface) checks the crop: far_pc is the largest distance of a
// cropped vertex to the data, in per cent of the diagonal (at most 2 wanted), iso_far_pc the same
// for the uncropped iso-surface, which is closed on the volume's faces (iso_boundary_edges 0). Two
// objects side by side must give two closed pieces.
//
// The stage timers of each run (seconds spent under each named timer during that run) go to the
// standard error. peak_MB is the process's resident peak so far: run one case alone
// (--benchmark_filter) to read it for that case. Run in Release, e.g.
//   build/bin/kelvoraBenchmarks --benchmark_filter=Quality --benchmark_counters_tabular=true
#include "CMRFSurfaceReconstructor.h"
#include "CMultiTimer.h"
#include "CloudFixtures.h"
#include "ConsoleOutput.h"
#include "SurfaceQuality.h"

#include <vtkIdTypeArray.h>
#include <vtkMath.h>
#include <vtkPointData.h>
#include <vtkPolyDataConnectivityFilter.h>
#include <vtkStaticPointLocator.h>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>

namespace
{
/// Noise of the clouds, as a fraction of the bounding-box diagonal.
constexpr double kNoiseFraction = 0.0025;
/// Points spread over the true surface to measure the distance from the truth to the result.
constexpr int kTruthSamples = 100000;
/// Meridians of the fine triangulations of the true surfaces: their chords stay within about 1 %
/// of the distances measured here.
constexpr int kTruthResolution = 1024;
constexpr double kRadius = 10.0;
constexpr double kTorusMajor = 10.0;
constexpr double kTorusMinor = 4.0;
constexpr unsigned kCloudSeed = 42;
constexpr unsigned kNoiseSeed = 43;
constexpr unsigned kTruthSeed = 44;

enum Shape
{
  kSphere = 0,
  kTorus = 1,
  kBlob = 2,
  kEvenSphere = 3 ///< the sphere with its points on a spiral, evenly spaced as in a scan
};

const char* const kShapeNames[] = { "sphere", "torus", "blob", "even sphere" };
/// Noise of fixtures::noisySphere small enough to leave its points on the sphere.
constexpr double kNoNoise = 1e-12;

fixtures::BumpyBlobShape blobShape()
{
  fixtures::BumpyBlobShape blob;
  blob.radius = kRadius;
  blob.amplitude = 0.1;
  blob.polarWaves = 6;
  blob.azimuthalWaves = 4;
  return blob;
}

fixtures::BumpyBlobShape sphereShape()
{
  fixtures::BumpyBlobShape sphere = blobShape();
  sphere.amplitude = 0;
  return sphere;
}

/// The reconstruction command's settings.
CMRFReconstructionParameters commandParameters(int inputType)
{
  return CMRFReconstructionParameters::ForReconstructionCommand(inputType);
}

/// A known surface: the noiseless points of the cloud generator, a fine triangulation and points
/// spread evenly over it.
struct Truth
{
  vtkSmartPointer<vtkPolyData> points;
  vtkSmartPointer<vtkPolyData> surface;
  vtkSmartPointer<vtkPolyData> samples;
};

Truth truthOf(Shape shape, int points)
{
  Truth truth;
  switch (shape)
  {
    case kSphere:
      truth.points = fixtures::bumpyBlob(points, sphereShape(), kCloudSeed);
      truth.surface = fixtures::bumpyBlobSurface(sphereShape(), kTruthResolution);
      truth.samples = fixtures::bumpyBlob(kTruthSamples, sphereShape(), kTruthSeed);
      break;
    case kTorus:
      truth.points = fixtures::torus(points, kTorusMajor, kTorusMinor, kCloudSeed);
      truth.surface = fixtures::torusSurface(kTorusMajor, kTorusMinor, kTruthResolution);
      truth.samples = fixtures::torus(kTruthSamples, kTorusMajor, kTorusMinor, kTruthSeed);
      break;
    case kEvenSphere:
      truth.points = fixtures::noisySphere(points, kRadius, kNoNoise, kCloudSeed);
      truth.surface = fixtures::bumpyBlobSurface(sphereShape(), kTruthResolution);
      truth.samples = fixtures::bumpyBlob(kTruthSamples, sphereShape(), kTruthSeed);
      break;
    case kBlob:
      truth.points = fixtures::bumpyBlob(points, blobShape(), kCloudSeed);
      truth.surface = fixtures::bumpyBlobSurface(blobShape(), kTruthResolution);
      truth.samples = fixtures::bumpyBlob(kTruthSamples, blobShape(), kTruthSeed);
      break;
  }
  return truth;
}

/// The cloud the reconstruction gets: the points with noise of the given fraction of
/// `noiseDiagonal` (default: their own bounding-box diagonal), with the exact normals as the
/// normals for input types that take good normals.
vtkSmartPointer<vtkPolyData> inputCloud(
  vtkPolyData* points, int inputType, double noiseDiagonal = 0)
{
  const double diagonal = noiseDiagonal > 0 ? noiseDiagonal : fixtures::boundingBoxDiagonal(points);
  auto cloud = fixtures::withNoise(points, kNoiseFraction * diagonal, kNoiseSeed);
  if (inputType == static_cast<int>(ReconstructionInputType::PointsWithGoodNormals))
  {
    cloud->GetPointData()->SetNormals(cloud->GetPointData()->GetArray("TrueNormals"));
  }
  return cloud;
}

/// Seconds spent under each named timer, so far.
std::map<std::string, std::pair<int, double>> timerTotals()
{
  std::map<std::string, std::pair<int, double>> totals;
  for (const CMultiTimer::Record& record : CMultiTimer::Instance().GetRecords())
  {
    totals[record.name] = { record.count, record.total };
  }
  return totals;
}

/// The timers that ran between two snapshots, in the order they were first started.
void printStageTimers(const std::string& title,
  const std::map<std::string, std::pair<int, double>>& before, double wallSeconds)
{
  std::fprintf(stderr, "Stage timers of %s (wall %.2f s):\n", title.c_str(), wallSeconds);
  for (const CMultiTimer::Record& record : CMultiTimer::Instance().GetRecords())
  {
    const auto earlier = before.find(record.name);
    const int count = record.count - (earlier != before.end() ? earlier->second.first : 0);
    const double seconds = record.total - (earlier != before.end() ? earlier->second.second : 0);
    if (count > 0)
    {
      std::fprintf(stderr, "  %-38s %3d  %8.3f s\n", record.name.c_str(), count, seconds);
    }
  }
}

double peakMegabytes()
{
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void setShapeCounters(benchmark::State& state, vtkPolyData* surface)
{
  const fixtures::SurfaceShape shape = fixtures::shapeOf(surface);
  state.counters["closed"] = shape.closed() ? 1 : 0;
  state.counters["manifold"] = shape.manifold ? 1 : 0;
  state.counters["components"] = shape.components;
  if (shape.components > 1)
  {
    // How large the pieces beside the main one are.
    vtkNew<vtkPolyDataConnectivityFilter> connectivity;
    connectivity->SetInputData(surface);
    connectivity->SetExtractionModeToAllRegions();
    connectivity->Update();
    vtkIdTypeArray* sizes = connectivity->GetRegionSizes();
    vtkIdType largest = 0;
    vtkIdType total = 0;
    for (vtkIdType i = 0; i < sizes->GetNumberOfTuples(); ++i)
    {
      largest = std::max(largest, sizes->GetValue(i));
      total += sizes->GetValue(i);
    }
    state.counters["other_pieces_pts"] = static_cast<double>(total - largest);
  }
  state.counters["triangles"] = static_cast<double>(surface->GetNumberOfPolys());
}

/// "<name>, <points> points, input type <type>": a run's label and the title of its stage report.
std::string runTitle(const std::string& name, int points, int inputType)
{
  return name + ", " + std::to_string(points) + " points, input type " + std::to_string(inputType);
}

/// Runs the reconstruction once on `cloud` and sets the shape counters of its cropped surface,
/// which it returns; null (and the benchmark skipped) when it fails.
vtkPolyData* reconstruct(benchmark::State& state, vtkPolyData* cloud, int inputType,
  CMRFSurfaceReconstructor& reconstructor, const std::string& title)
{
  const auto parameters = commandParameters(inputType);
  const auto timersBefore = timerTotals();
  double seconds = 0;
  bool ok = true;
  for (auto _ : state)
  {
    kelvora::ScopedOutputCapture quiet;
    const auto start = std::chrono::steady_clock::now();
    ok = reconstructor.Run(parameters, cloud);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!ok)
    {
      state.SkipWithError(reconstructor.GetMessage().c_str());
      break;
    }
  }
  if (ok)
  {
    printStageTimers(title, timersBefore, seconds);
  }
  state.counters["seconds"] = seconds;
  state.counters["peak_MB"] = peakMegabytes();
  if (!ok)
  {
    return nullptr;
  }
  vtkPolyData* cropped = reconstructor.GetCroppedSurface();
  setShapeCounters(state, cropped);
  return cropped;
}

/// Closed shapes: Args(shape, points, input type).
void BM_ReconstructionQuality(benchmark::State& state)
{
  const auto shape = static_cast<Shape>(state.range(0));
  const auto points = static_cast<int>(state.range(1));
  const auto inputType = static_cast<int>(state.range(2));
  const Truth truth = truthOf(shape, points);
  const double diagonal = fixtures::boundingBoxDiagonal(truth.points);
  auto cloud = inputCloud(truth.points, inputType);
  if (shape == kEvenSphere)
  {
    // The noise along the radius only, which leaves the spacing of the spiral as it is.
    cloud = fixtures::noisySphere(points, kRadius, kNoiseFraction * diagonal, kCloudSeed);
    if (inputType == static_cast<int>(ReconstructionInputType::PointsWithGoodNormals))
    {
      cloud->GetPointData()->SetNormals(cloud->GetPointData()->GetArray("TrueNormals"));
    }
  }
  const std::string title = runTitle(kShapeNames[shape], points, inputType);
  CMRFSurfaceReconstructor reconstructor;
  vtkPolyData* cropped = reconstruct(state, cloud, inputType, reconstructor, title);
  if (!cropped)
  {
    return;
  }
  state.counters["iso_components"] = fixtures::shapeOf(reconstructor.GetIsoSurface()).components;
  const fixtures::TwoSidedDistance distance =
    fixtures::twoSidedDistance(cropped, truth.surface, truth.samples);
  state.counters["mean_pm"] = 1000 * distance.mean() / diagonal;
  state.counters["there_pm"] = 1000 * distance.resultToTruth.mean / diagonal;
  state.counters["back_pm"] = 1000 * distance.truthToResult.mean / diagonal;
  state.counters["max_pm"] = 1000 * distance.resultToTruth.largest / diagonal;
  state.SetLabel(title);
}

/// One side of a wavy surface: Args(points, input type).
void BM_ReconstructionQualityOpenSheet(benchmark::State& state)
{
  const auto points = static_cast<int>(state.range(0));
  const auto inputType = static_cast<int>(state.range(1));
  const auto truthPoints = fixtures::wavySheet(points, 30.0, 2.0, 15.0, kCloudSeed);
  const double diagonal = fixtures::boundingBoxDiagonal(truthPoints);
  const auto cloud = inputCloud(truthPoints, inputType);
  const std::string title = runTitle("open sheet", points, inputType);
  CMRFSurfaceReconstructor reconstructor;
  vtkPolyData* cropped = reconstruct(state, cloud, inputType, reconstructor, title);
  if (!cropped)
  {
    return;
  }
  state.counters["boundary_edges"] = static_cast<double>(fixtures::shapeOf(cropped).boundaryEdges);
  state.counters["far_pc"] = 100 * fixtures::distanceTo(cropped, cloud).largest / diagonal;
  state.counters["iso_far_pc"] =
    100 * fixtures::distanceTo(reconstructor.GetIsoSurface(), cloud).largest / diagonal;
  state.counters["iso_boundary_edges"] =
    static_cast<double>(fixtures::shapeOf(reconstructor.GetIsoSurface()).boundaryEdges);
  state.counters["aggressive_far_pc"] =
    100 * fixtures::distanceTo(reconstructor.GetAggressiveCrop(), cloud).largest / diagonal;
  state.SetLabel(title);
}

/// A sphere and a torus side by side, 6 units apart: Args(points, input type).
void BM_ReconstructionQualityTwoObjects(benchmark::State& state)
{
  const auto points = static_cast<int>(state.range(0));
  const auto inputType = static_cast<int>(state.range(1));
  const Truth sphere = truthOf(kSphere, points / 2);
  const Truth torus = truthOf(kTorus, points / 2);
  const double offset[3] = { kRadius + kTorusMajor + kTorusMinor + 6.0, 0, 0 };
  const auto truthPoints = fixtures::joined(sphere.points, torus.points, offset);
  // The noise of a scan of either object alone, not of the wider box around both.
  const auto cloud =
    inputCloud(truthPoints, inputType, fixtures::boundingBoxDiagonal(sphere.points));
  const std::string title = runTitle("sphere and torus", points, inputType);
  CMRFSurfaceReconstructor reconstructor;
  if (!reconstruct(state, cloud, inputType, reconstructor, title))
  {
    return;
  }
  state.SetLabel(title);
}

/// Shapes with thin parts, and an open single-view scan.
enum ThinShape
{
  kSphereWithLobes = 0, ///< two ear-like lobes 3.5 point spacings thick
  kThinTorus = 1,       ///< a torus whose tube is a tenth of its radius
  kThinPlate = 2,       ///< a closed plate 3.5 point spacings thick
  kSingleViewScan = 3   ///< a box on a wavy floor as a depth sensor at the origin sees it
};
const char* const kThinShapeNames[] = { "sphere with lobes", "thin torus", "thin plate",
  "single-view scan" };
constexpr double kThinSpacings = 3.5;
constexpr double kThinTubeMinor = 1.0;

/// The thickness, in point spacings of a cloud of `points` points, of the shape that is
/// kThinSpacings spacings thick at `reference` points: the same shape sampled more densely.
template <typename Spacing>
double spacingsAt(int points, int reference, Spacing spacing)
{
  const double thickness = kThinSpacings * spacing(reference, kThinSpacings);
  double spacings = kThinSpacings;
  for (int round = 0; round < 6; ++round)
  {
    spacings = thickness / spacing(points, spacings);
  }
  return spacings;
}

/// `points` points of `shape` as it is at `reference` points (the thin parts as thick).
vtkSmartPointer<vtkPolyData> thinShapeCloud(
  ThinShape shape, int points, unsigned seed, int reference = 0)
{
  if (reference == 0)
  {
    reference = points;
  }
  switch (shape)
  {
    case kSphereWithLobes:
      return fixtures::sphereWithLobes(
        points, spacingsAt(points, reference, fixtures::sphereWithLobesSpacing), seed);
    case kThinTorus:
      return fixtures::torus(points, kTorusMajor, kThinTubeMinor, seed);
    case kThinPlate:
      return fixtures::thinPlate(
        points, spacingsAt(points, reference, fixtures::thinPlateSpacing), seed);
    case kSingleViewScan:
      return fixtures::singleViewScan(points, seed);
  }
  return nullptr;
}

/// Distances from the vertices of `result` to a surface known by dense samples with their
/// "TrueNormals": the distance to the tangent plane of the nearest sample, which errs by the
/// curvature times the squared sample spacing.
fixtures::OneSidedDistance distanceToSampledSurface(vtkPolyData* result, vtkPolyData* samples)
{
  fixtures::OneSidedDistance distance;
  vtkNew<vtkStaticPointLocator> locator;
  locator->SetDataSet(samples);
  locator->BuildLocator();
  vtkDataArray* normals = samples->GetPointData()->GetArray("TrueNormals");
  const vtkIdType n = result->GetNumberOfPoints();
  double sum = 0;
  for (vtkIdType i = 0; i < n; ++i)
  {
    double x[3];
    double s[3];
    double normal[3];
    result->GetPoint(i, x);
    const vtkIdType nearest = locator->FindClosestPoint(x);
    samples->GetPoint(nearest, s);
    normals->GetTuple(nearest, normal);
    const double d[3] = { x[0] - s[0], x[1] - s[1], x[2] - s[2] };
    const double value = std::abs(vtkMath::Dot(d, normal));
    sum += value;
    distance.largest = std::max(distance.largest, value);
  }
  distance.mean = n > 0 ? sum / static_cast<double>(n) : 0;
  return distance;
}

/// Shapes with thin parts and the single-view scan: Args(shape, points, input type). mean_pm and
/// max_pm as for the closed shapes (the result's vertices measured against 1,000,000 samples of
/// the truth, see distanceToSampledSurface, the torus against its fine triangulation),
/// truth_far_pc the largest distance of a truth sample from the result in per cent of the
/// diagonal (every part present: at most 0.5). For the open scan: far_pc the largest distance of a
/// cropped vertex from the data, data_near the share of the data within 0.5 % of the diagonal of
/// the cropped surface, iso_boundary_edges the open edges of the uncropped iso-surface.
void BM_ReconstructionQualityThinParts(benchmark::State& state)
{
  const auto shape = static_cast<ThinShape>(state.range(0));
  const auto points = static_cast<int>(state.range(1));
  const auto inputType = static_cast<int>(state.range(2));
  const auto truthPoints = thinShapeCloud(shape, points, kCloudSeed);
  const double diagonal = fixtures::boundingBoxDiagonal(truthPoints);
  const auto cloud = inputCloud(truthPoints, inputType);
  const std::string title = runTitle(kThinShapeNames[shape], points, inputType);
  CMRFSurfaceReconstructor reconstructor;
  vtkPolyData* cropped = reconstruct(state, cloud, inputType, reconstructor, title);
  if (!cropped)
  {
    return;
  }
  state.counters["iso_boundary_edges"] =
    static_cast<double>(fixtures::shapeOf(reconstructor.GetIsoSurface()).boundaryEdges);
  if (shape == kSingleViewScan)
  {
    state.counters["far_pc"] = 100 * fixtures::distanceTo(cropped, cloud).largest / diagonal;
    vtkNew<vtkPolyDataDifference> difference;
    difference->SetInputData(truthPoints);
    difference->SetInputData(1, cropped);
    difference->Update();
    vtkDataArray* distances = difference->GetOutput()->GetPointData()->GetScalars();
    vtkIdType near = 0;
    for (vtkIdType i = 0; distances && i < distances->GetNumberOfTuples(); ++i)
    {
      near += std::abs(distances->GetTuple1(i)) <= 0.005 * diagonal ? 1 : 0;
    }
    state.counters["data_near"] = static_cast<double>(near) / truthPoints->GetNumberOfPoints();
    state.SetLabel(title);
    return;
  }
  constexpr int kDenseSamples = 1000000;
  const auto samples = thinShapeCloud(shape, kDenseSamples, kTruthSeed, points);
  fixtures::TwoSidedDistance distance;
  distance.resultToTruth = shape == kThinTorus
    ? fixtures::distanceTo(
        cropped, fixtures::torusSurface(kTorusMajor, kThinTubeMinor, kTruthResolution))
    : distanceToSampledSurface(cropped, samples);
  const auto spread = thinShapeCloud(shape, kTruthSamples, kTruthSeed + 1, points);
  distance.truthToResult = fixtures::distanceTo(spread, cropped);
  state.counters["mean_pm"] = 1000 * distance.mean() / diagonal;
  state.counters["max_pm"] = 1000 * distance.resultToTruth.largest / diagonal;
  state.counters["truth_far_pc"] = 100 * distance.truthToResult.largest / diagonal;
  state.SetLabel(title);
}

void thinCases(benchmark::internal::Benchmark* benchmark)
{
  for (int shape : { kSphereWithLobes, kThinTorus, kThinPlate, kSingleViewScan })
  {
    for (int points : { 20000, 100000 })
    {
      for (int inputType : { 0, 2 })
      {
        benchmark->Args({ shape, points, inputType });
      }
    }
  }
}

void closedShapeCases(benchmark::internal::Benchmark* benchmark)
{
  for (int shape : { kSphere, kTorus, kBlob, kEvenSphere })
  {
    for (int points : { 20000, 100000 })
    {
      for (int inputType : { 0, 2 })
      {
        benchmark->Args({ shape, points, inputType });
      }
    }
  }
}

void openCases(benchmark::internal::Benchmark* benchmark)
{
  for (int points : { 20000, 100000 })
  {
    for (int inputType : { 0, 2 })
    {
      benchmark->Args({ points, inputType });
    }
  }
}
} // namespace

BENCHMARK(BM_ReconstructionQuality)
  ->Apply(closedShapeCases)
  ->Iterations(1)
  ->Unit(benchmark::kSecond)
  ->UseRealTime();
BENCHMARK(BM_ReconstructionQualityOpenSheet)
  ->Apply(openCases)
  ->Iterations(1)
  ->Unit(benchmark::kSecond)
  ->UseRealTime();
BENCHMARK(BM_ReconstructionQualityThinParts)
  ->Apply(thinCases)
  ->Iterations(1)
  ->Unit(benchmark::kSecond)
  ->UseRealTime();
BENCHMARK(BM_ReconstructionQualityTwoObjects)
  ->Apply(openCases)
  ->Iterations(1)
  ->Unit(benchmark::kSecond)
  ->UseRealTime();

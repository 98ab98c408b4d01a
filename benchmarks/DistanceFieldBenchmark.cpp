// Cost of the oriented point set distance field: the initial field of a 100,000-point noisy
// sphere over a whole 128^3 grid, and one narrow-band level on a 256^3 grid filled from a coarse
// field elsewhere. The argument is the thread count. "peak_MB" is the process's peak resident
// memory after the run (it includes the benchmark's own fixtures and earlier cases).
#include "ConsoleOutput.h"
#include "vtkOrientedPointSetDistanceFilter2.h"

#include <vtkDoubleArray.h>
#include <vtkImageData.h>
#include <vtkMath.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cmath>
#include <random>

namespace
{
constexpr std::uint32_t kSeed = 42;
constexpr vtkIdType kPoints = 100000;
/// Gaussian noise along the normal: this share of the radius.
constexpr double kNoiseFraction = 0.0025;
/// The grid has 2 p + 2 more samples per axis than divisions of the shortest side (p = margin).
constexpr int kMargin = 5;
constexpr int kInitialDivisions = 128 - 2 * kMargin - 2;
constexpr int kBandDivisions = 256 - 2 * kMargin - 2;
/// Weight fall-off and band width: three mean point spacings (the adaptive default).
constexpr double kWeightSpacings = 3.0;
constexpr int kNeighbours = 5;

/// A unit sphere of kPoints points with exact inward normals, moved along them by noise.
vtkSmartPointer<vtkPolyData> noisySphere()
{
  std::mt19937 random(kSeed);
  std::normal_distribution<double> gauss(0, 1);
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  points->SetNumberOfPoints(kPoints);
  vtkNew<vtkDoubleArray> normals;
  normals->SetNumberOfComponents(3);
  normals->SetNumberOfTuples(kPoints);
  for (vtkIdType i = 0; i < kPoints; ++i)
  {
    double u[3] = { gauss(random), gauss(random), gauss(random) };
    vtkMath::Normalize(u);
    const double r = 1 + kNoiseFraction * gauss(random);
    points->SetPoint(i, r * u[0], r * u[1], r * u[2]);
    normals->SetTuple3(i, -u[0], -u[1], -u[2]);
  }
  auto cloud = vtkSmartPointer<vtkPolyData>::New();
  cloud->SetPoints(points);
  cloud->GetPointData()->SetNormals(normals);
  return cloud;
}

vtkPolyData* sphere()
{
  static vtkSmartPointer<vtkPolyData> cloud = noisySphere();
  return cloud;
}

/// Mean point spacing of kPoints points spread evenly over the unit sphere.
double meanSpacing()
{
  return std::sqrt(4 * M_PI / kPoints);
}

void setUp(vtkOrientedPointSetDistanceFilter2* filter, int threads, int divisions)
{
  filter->SetInputData(sphere());
  filter->SetNumberOfThreads(threads);
  filter->SetShortestSideDivisions(divisions);
  filter->SetMarginVoxels(kMargin);
  filter->SetNumberOfNeighbours(kNeighbours);
  filter->SetWeightMaxDistance(kWeightSpacings * meanSpacing());
  filter->ComputeWeightsOn();
}

double peakMegabytes()
{
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

/// The centre voxel lies inside the sphere and must be negative.
bool centreIsInside(vtkImageData* field)
{
  const vtkIdType v = field->FindPoint(0, 0, 0);
  return v >= 0 && field->GetPointData()->GetScalars()->GetComponent(v, 0) < 0;
}

void BM_InitialDistanceField(benchmark::State& state)
{
  kelvora::ScopedOutputCapture quiet;
  const int threads = static_cast<int>(state.range(0));
  for (auto _ : state)
  {
    vtkNew<vtkOrientedPointSetDistanceFilter2> filter;
    setUp(filter, threads, kInitialDivisions);
    filter->Update();
    if (!centreIsInside(filter->GetOutput()))
    {
      state.SkipWithError("wrong field");
    }
    benchmark::DoNotOptimize(filter->GetOutput()->GetScalarPointer());
  }
  state.counters["voxels"] = 128.0 * 128 * 128;
  state.counters["threads"] = threads;
  state.counters["peak_MB"] = peakMegabytes();
}
BENCHMARK(BM_InitialDistanceField)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BandDistanceField(benchmark::State& state)
{
  kelvora::ScopedOutputCapture quiet;
  const int threads = static_cast<int>(state.range(0));
  // The fine grid's geometry, and a coarse field on it (as a resampled coarser level would be).
  double bounds[6];
  sphere()->GetBounds(bounds);
  const double h = (bounds[1] - bounds[0]) / kBandDivisions;
  vtkNew<vtkImageData> coarse;
  coarse->SetDimensions(256, 256, 256);
  coarse->SetSpacing(h, h, h);
  coarse->SetOrigin(bounds[0] - kMargin * h, bounds[2] - kMargin * h, bounds[4] - kMargin * h);
  coarse->AllocateScalars(VTK_DOUBLE, 1);
  vtkDoubleArray::SafeDownCast(coarse->GetPointData()->GetScalars())->Fill(-1.0);
  for (auto _ : state)
  {
    vtkNew<vtkOrientedPointSetDistanceFilter2> filter;
    setUp(filter, threads, kBandDivisions);
    filter->SetComputationMode(1);
    filter->SetInputDistances(coarse);
    filter->Update();
    if (!centreIsInside(filter->GetOutput()))
    {
      state.SkipWithError("wrong field");
    }
    benchmark::DoNotOptimize(filter->GetOutput()->GetScalarPointer());
  }
  state.counters["voxels"] = 256.0 * 256 * 256;
  state.counters["threads"] = threads;
  state.counters["peak_MB"] = peakMegabytes();
}
BENCHMARK(BM_BandDistanceField)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

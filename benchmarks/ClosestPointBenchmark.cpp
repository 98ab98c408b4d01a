// Closest-point work of the difference and projection filters: one million source points
// against a surface of about 100,000 triangles, compared with a single-threaded loop over the
// toolkit's vtkCellLocator (one cell per bucket) on the same data.
#include "vtkPolyDataDifference.h"
#include "vtkPolyDataProjection.h"

#include <vtkCellLocator.h>
#include <vtkDoubleArray.h>
#include <vtkGenericCell.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataNormals.h>
#include <vtkSMPTools.h>
#include <vtkSphereSource.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

namespace
{
constexpr int kSourcePoints = 1000000;
// An open cap of a unit sphere (phi up to 160 degrees), 224 x 224 facets: about 100k triangles.
constexpr int kTargetResolution = 224;
// Stopping short of 180 degrees leaves out the lower pole, so the surface has a boundary loop and
// source points below the opening find their closest point on its rim. By the sphere source's
// layout there are 223 rings under the upper pole: 222 bands of 2 x 224 triangles plus a fan of
// 224 make 99,680.
constexpr double kCapEndPhi = 160.0;
// Source points scatter up to this far (relative) above and below the unit sphere.
constexpr double kScatter = 0.05;
constexpr unsigned kSeed = 20261215;

// Built on first use and then shared by the benchmarks. The static smart pointer owns the surface;
// callers borrow it and must not change or delete it.
vtkPolyData* target()
{
  static vtkSmartPointer<vtkPolyData> surface;
  if (!surface)
  {
    vtkNew<vtkSphereSource> sphere;
    sphere->SetThetaResolution(kTargetResolution);
    sphere->SetPhiResolution(kTargetResolution);
    sphere->SetEndPhi(kCapEndPhi);
    sphere->SetRadius(1.0);
    sphere->Update();
    // Taking a reference here keeps the output alive when `sphere` goes out of scope.
    surface = sphere->GetOutput();
  }
  return surface;
}

vtkPolyData* source()
{
  static vtkSmartPointer<vtkPolyData> cloud;
  if (!cloud)
  {
    std::mt19937 generator(kSeed);
    // Three independent normal draws, once normalised, give directions spread evenly over the
    // sphere; uniform draws from a cube would crowd towards its corners.
    std::normal_distribution<double> direction(0.0, 1.0);
    std::uniform_real_distribution<double> radius(1.0 - kScatter, 1.0 + kScatter);
    vtkNew<vtkPoints> points;
    // Single-precision storage would round the coordinates by far more than the 1e-12 that
    // sameAsLocator allows.
    points->SetDataTypeToDouble();
    points->SetNumberOfPoints(kSourcePoints);
    for (vtkIdType i = 0; i < kSourcePoints; ++i)
    {
      double p[3] = { direction(generator), direction(generator), direction(generator) };
      // Dividing by the length leaves the drawn radius as the distance from the centre: a draw of
      // (0, 3, 4) with radius 1.02 gives scale 0.204 and the point (0, 0.612, 0.816).
      const double scale = radius(generator) / std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
      points->SetPoint(i, scale * p[0], scale * p[1], scale * p[2]);
    }
    cloud = vtkSmartPointer<vtkPolyData>::New();
    cloud->SetPoints(points);
  }
  return cloud;
}

/// The distances a single-threaded vtkCellLocator loop gives, as the reference.
vtkSmartPointer<vtkDoubleArray> locatorDistances(vtkPolyData* points, vtkPolyData* surface)
{
  vtkNew<vtkCellLocator> locator;
  locator->SetDataSet(surface);
  locator->SetNumberOfCellsPerNode(1);
  locator->BuildLocator();
  vtkNew<vtkGenericCell> cell;
  auto distances = vtkSmartPointer<vtkDoubleArray>::New();
  distances->SetNumberOfValues(points->GetNumberOfPoints());
  for (vtkIdType i = 0; i < points->GetNumberOfPoints(); ++i)
  {
    double p[3], closest[3], distance2 = 0;
    vtkIdType cellId = -1;
    int subId = 0;
    points->GetPoint(i, p);
    // The locator returns the squared distance, hence the square root below. `cell` is scratch
    // space reused by the queries.
    locator->FindClosestPoint(p, closest, cell, cellId, subId, distance2);
    distances->SetValue(i, std::sqrt(distance2));
  }
  return distances;
}

/// Checks the filter against the locator on a sample of the points, so that a broken path is
/// never timed.
bool sameAsLocator(vtkDataArray* distances)
{
  vtkNew<vtkPolyData> sample;
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  // Sample k is source point k * 997, which gives 1,004 samples, the last at index 999,991.
  constexpr vtkIdType kStride = 997;
  for (vtkIdType i = 0; i < kSourcePoints; i += kStride)
  {
    points->InsertNextPoint(source()->GetPoint(i));
  }
  sample->SetPoints(points);
  auto expected = locatorDistances(sample, target());
  for (vtkIdType k = 0; k < expected->GetNumberOfValues(); ++k)
  {
    // This lookup needs unsigned distances, one per source point and in source order, so it does
    // not suit output from which points were dropped.
    if (std::abs(expected->GetValue(k) - distances->GetComponent(k * kStride, 0)) > 1e-12)
    {
      return false;
    }
  }
  return true;
}

void BM_CellLocatorLoopSingleThread(benchmark::State& state)
{
  for (auto _ : state)
  {
    // The locator is rebuilt in each iteration, so its construction counts towards the time.
    benchmark::DoNotOptimize(locatorDistances(source(), target()));
  }
  state.counters["threads"] = 1;
}

void BM_DifferencePlain(benchmark::State& state)
{
  vtkNew<vtkPolyDataDifference> difference;
  difference->SetInputData(source());
  difference->SetInputData(1, target());
  difference->Update(); // warm-up and answer check
  if (!sameAsLocator(difference->GetOutput()->GetPointData()->GetScalars()))
  {
    state.SkipWithError("distances differ from the cell locator's");
    return;
  }
  for (auto _ : state)
  {
    // The inputs never change, so without this the pipeline would find its output up to date and
    // Update would do no work.
    difference->Modified();
    difference->Update();
  }
  state.counters["threads"] = vtkSMPTools::GetEstimatedNumberOfThreads();
}

void BM_DifferenceSignedExcludingEdges(benchmark::State& state)
{
  vtkNew<vtkPolyDataNormals> normals;
  normals->SetInputData(target());
  // Splitting would duplicate points along sharp edges and so cut the connectivity between
  // neighbouring triangles.
  normals->SplittingOff();
  normals->Update();
  vtkNew<vtkPolyDataDifference> difference;
  difference->SetInputData(source());
  difference->SetInputData(1, normals->GetOutput());
  difference->SetSignedDistance(true);
  difference->SetExcludeEdgePoints(true);
  difference->Update();
  // Signed distances and dropped points rule out sameAsLocator here, so the check is only that
  // something was kept.
  if (difference->GetOutput()->GetNumberOfPoints() == 0)
  {
    state.SkipWithError("no point kept");
    return;
  }
  for (auto _ : state)
  {
    difference->Modified();
    difference->Update();
  }
  state.counters["kept"] = static_cast<double>(difference->GetOutput()->GetNumberOfPoints());
  state.counters["threads"] = vtkSMPTools::GetEstimatedNumberOfThreads();
}

void BM_Projection(benchmark::State& state)
{
  vtkNew<vtkPolyDataProjection> projection;
  projection->SetInputData(source());
  projection->SetInputData(1, target());
  // Runs once untimed, so first-run costs stay out of the loop.
  projection->Update();
  for (auto _ : state)
  {
    projection->Modified();
    projection->Update();
  }
  state.counters["threads"] = vtkSMPTools::GetEstimatedNumberOfThreads();
}
} // namespace

BENCHMARK(BM_CellLocatorLoopSingleThread)->Unit(benchmark::kMillisecond)->Iterations(1);
// The fixed count bounds the run time; the reported time is the mean of the three updates, without
// the warm-up.
BENCHMARK(BM_DifferencePlain)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DifferenceSignedExcludingEdges)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Projection)->Unit(benchmark::kMillisecond)->Iterations(3);

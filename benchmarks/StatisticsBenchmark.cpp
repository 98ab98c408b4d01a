// Cost of the statistics report on large point clouds (dominated by sorting for the fractiles).
#include "SurfaceStatistics.h"

#include <vtkCellArray.h>
#include <vtkDoubleArray.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <benchmark/benchmark.h>

#include <random>

namespace
{
// Fixed, so that repeated runs of one build sort the same values and their times can be compared.
constexpr std::uint32_t kSeed = 42;

vtkSmartPointer<vtkPolyData> randomCloud(vtkIdType n)
{
  std::mt19937 random(kSeed);
  std::normal_distribution<double> value(0, 1);
  vtkNew<vtkPoints> points;
  vtkNew<vtkDoubleArray> scalars;
  // Both arrays get their full size here because SetPoint and SetValue write in place and do not
  // grow them.
  points->SetNumberOfPoints(n);
  scalars->SetNumberOfValues(n);
  for (vtkIdType i = 0; i < n; ++i)
  {
    points->SetPoint(i, value(random), value(random), value(random));
    scalars->SetValue(i, value(random));
  }
  auto cloud = vtkSmartPointer<vtkPolyData>::New();
  cloud->SetPoints(points);
  cloud->GetPointData()->SetScalars(scalars);
  return cloud;
}

void BM_SurfaceStatisticsText(benchmark::State& state)
{
  auto cloud = randomCloud(state.range(0));
  // Checked once outside the timed loop, so that a report cut short cannot pass for a fast one.
  if (SurfaceStatisticsText(cloud, "\n", "").find("Median") == std::string::npos)
  {
    state.SkipWithError("report without statistics");
    return;
  }
  for (auto _ : state)
  {
    benchmark::DoNotOptimize(SurfaceStatisticsText(cloud, "\n", ""));
  }
}

// Ten times the points should cost about twelve times as much if sorting at n log n dominates.
BENCHMARK(BM_SurfaceStatisticsText)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
} // namespace

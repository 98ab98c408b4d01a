// Cost of the MRF regularisation as the reconstruction runs it: the initial field (iteration limit
// 1000, stopping when the RMS change of an iteration falls below 1e-6) and one refinement level
// (the second, which visits only the interior voxels near the zero level, limit 250), on the
// signed distance of a sphere with Gaussian noise and weights that are 1 at the surface and fall
// to 0 three voxels away. Peak memory is the process's resident peak: run one case at a time
// (--benchmark_filter) to read it per case.
#include "ConsoleOutput.h"
#include "vtkDistanceFieldMRFRegularisation.h"

#include <vtkDoubleArray.h>
#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkSmartPointer.h>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace
{
constexpr std::uint32_t kSeed = 42;
/// Noise sigma and weight fall-off in voxels.
constexpr double kNoiseVoxels = 0.3;
constexpr double kWeightFallOffVoxels = 3.0;
/// The sphere fills this share of the grid's side.
constexpr double kRadiusShare = 0.35;
/// Global weight of the reconstruction command.
constexpr double kGlobalWeight = 0.9;
/// The initial field's iteration limit and the second level's (1000 / 4).
constexpr int kInitialIterations = 1000;
constexpr int kSecondLevelIterations = 250;
/// Band of the refinement level: voxels farther from the surface keep the coarse value and get
/// weight 0, as the band computation of the distance field leaves them.
constexpr double kBandVoxels = 4.0;

struct Field
{
  vtkSmartPointer<vtkImageData> distances;
  vtkSmartPointer<vtkImageData> weights;
};

vtkSmartPointer<vtkImageData> image(int n)
{
  auto volume = vtkSmartPointer<vtkImageData>::New();
  volume->SetDimensions(n, n, n);
  vtkNew<vtkDoubleArray> values;
  values->SetNumberOfValues(static_cast<vtkIdType>(n) * n * n);
  volume->GetPointData()->SetScalars(values);
  return volume;
}

double* valuesOf(vtkImageData* volume)
{
  return vtkDoubleArray::SafeDownCast(volume->GetPointData()->GetScalars())->GetPointer(0);
}

/// A noisy sphere distance; with `band` > 0 only the voxels within the band are noisy and
/// weighted, the others hold the exact distance with weight 0.
Field noisySphere(int n, double band)
{
  Field field{ image(n), image(n) };
  double* d = valuesOf(field.distances);
  double* w = valuesOf(field.weights);
  std::mt19937 random(kSeed);
  std::normal_distribution<double> noise(0, kNoiseVoxels);
  const double centre = 0.5 * (n - 1) + 0.3;
  const double radius = kRadiusShare * n;
  vtkIdType v = 0;
  for (int z = 0; z < n; ++z)
  {
    for (int y = 0; y < n; ++y)
    {
      for (int x = 0; x < n; ++x, ++v)
      {
        const double dx = x - centre, dy = y - centre, dz = z - centre;
        const double distance = std::sqrt(dx * dx + dy * dy + dz * dz) - radius;
        const bool inBand = band <= 0 || std::fabs(distance) < band;
        d[v] = inBand ? distance + noise(random) : distance;
        w[v] = inBand ? 1.0 - std::min(std::fabs(distance) / kWeightFallOffVoxels, 1.0) : 0.0;
      }
    }
  }
  return field;
}

double peakResidentMegabytes()
{
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
}

void regularise(
  benchmark::State& state, const Field& field, int iterations, bool swapped, int threads)
{
  kelvora::ScopedOutputCapture quiet; // the filter's progress lines
  double energy = 0;
  for (auto _ : state)
  {
    vtkNew<vtkDistanceFieldMRFRegularisation> filter;
    filter->SetInputData(field.distances);
    filter->SetWeightVolume(field.weights);
    filter->SetMaxIterations(iterations);
    filter->SetGlobalWeight(kGlobalWeight);
    filter->SetSwappedVisitOrder(swapped);
    if (threads > 0)
    {
      filter->SetNumberOfThreads(threads);
      filter->SetForceConvolution(1);
    }
    filter->Update();
    energy = filter->GetFinalSplineEnergy();
    benchmark::DoNotOptimize(filter->GetOutput()->GetPointData()->GetScalars());
    state.counters["threads"] = filter->GetNumberOfThreads();
    // The sequential ICM records one centre value per iteration.
    state.counters["plain_icm_iterations"] = static_cast<double>(filter->GetCentreTrace().size());
  }
  if (!std::isfinite(energy))
  {
    state.SkipWithError("the regularised field's energy is not finite");
  }
  state.counters["peak_MB"] = peakResidentMegabytes();
  state.counters["final_spline_energy"] = energy;
}

/// Initial field, n^3; argument 1: 0 = the optimiser the filter chooses for this machine (the
/// hardware thread count - 1 tasks), T > 0 = the convolution ICM on T tasks; argument 2: the
/// iteration limit (a short limit gives the cost of one iteration).
void BM_InitialRegularisation(benchmark::State& state)
{
  const int n = static_cast<int>(state.range(0));
  const Field field = noisySphere(n, 0);
  regularise(
    state, field, static_cast<int>(state.range(2)), false, static_cast<int>(state.range(1)));
}
BENCHMARK(BM_InitialRegularisation)
  ->Args({ 128, 0, 10 })
  ->Args({ 128, 2, 10 })
  ->Args({ 128, 2, kInitialIterations })
  ->Args({ 128, 0, kInitialIterations })
  ->Unit(benchmark::kMillisecond)
  ->Iterations(1)
  ->UseRealTime();

/// One refinement level on the band of an n^3 field.
void BM_LevelRegularisation(benchmark::State& state)
{
  const int n = static_cast<int>(state.range(0));
  const Field field = noisySphere(n, kBandVoxels);
  regularise(state, field, kSecondLevelIterations, true, 0);
}
BENCHMARK(BM_LevelRegularisation)
  ->Arg(256)
  ->Unit(benchmark::kMillisecond)
  ->Iterations(1)
  ->UseRealTime();

} // namespace

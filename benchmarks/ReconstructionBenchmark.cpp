// The whole reconstruction as the reconstruction command runs it (its dialog's defaults, no stage
// files) on a 100,000-point sphere of radius 10 with Gaussian noise of 0.25 % of the bounding-box
// diagonal along the radius: once from the points alone (input type 0, what the command picks
// for a cloud without normals) and once with the exact normals as good input normals (type 2),
// which measures the field, regularisation, extraction and crop stages on their own. Reports the
// wall time, the process's resident peak (run one case at a time to read it per case) and the
// stage timers on the standard error.
#include "CMRFSurfaceReconstructor.h"
#include "CMultiTimer.h"
#include "CloudFixtures.h"
#include "ConsoleOutput.h"

#include <vtkPointData.h>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{
constexpr int kPoints = 100000;
constexpr double kRadius = 10.0;
/// 0.25 % of the bounding-box diagonal (2 sqrt(3) radii).
constexpr double kNoise = 0.0025 * 2.0 * 1.7320508075688772 * kRadius;
constexpr unsigned kSeed = 42;

/// The reconstruction command's settings.
CMRFReconstructionParameters commandParameters(int inputType)
{
  return CMRFReconstructionParameters::ForReconstructionCommand(inputType);
}

/// Every timer that ran, in the order it was first started, with its count and total.
void printTimers()
{
  for (const CMultiTimer::Record& record : CMultiTimer::Instance().GetRecords())
  {
    if (record.count > 0)
    {
      std::fprintf(
        stderr, "  %-38s %3d  %8.3f s\n", record.name.c_str(), record.count, record.total);
    }
  }
}

void reconstruct(benchmark::State& state, int inputType)
{
  auto cloud = fixtures::noisySphere(kPoints, kRadius, kNoise, kSeed);
  if (inputType == static_cast<int>(ReconstructionInputType::PointsWithGoodNormals))
  {
    cloud->GetPointData()->SetNormals(cloud->GetPointData()->GetArray("TrueNormals"));
  }
  const auto parameters = commandParameters(inputType);
  bool ok = true;
  vtkIdType triangles = 0;
  for (auto _ : state)
  {
    kelvora::ScopedOutputCapture quiet;
    CMRFSurfaceReconstructor reconstructor;
    ok = reconstructor.Run(parameters, cloud);
    if (!ok)
    {
      state.SkipWithError(reconstructor.GetMessage().c_str());
      break;
    }
    triangles = reconstructor.GetCroppedSurface()->GetNumberOfPolys();
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  state.counters["triangles"] = static_cast<double>(triangles);
  printTimers();
}

void BM_ReconstructSphereWithoutNormals(benchmark::State& state)
{
  reconstruct(state, static_cast<int>(ReconstructionInputType::PointsWithoutNormals));
}
void BM_ReconstructSphereWithGoodNormals(benchmark::State& state)
{
  reconstruct(state, static_cast<int>(ReconstructionInputType::PointsWithGoodNormals));
}
} // namespace

BENCHMARK(BM_ReconstructSphereWithoutNormals)
  ->Iterations(1)
  ->Unit(benchmark::kSecond)
  ->UseRealTime();
BENCHMARK(BM_ReconstructSphereWithGoodNormals)
  ->Iterations(1)
  ->Unit(benchmark::kSecond)
  ->UseRealTime();

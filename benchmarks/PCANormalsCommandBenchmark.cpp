// The PCA Normals command with the defaults of its dialog and of kelvora-cli pca-normals, and the
// reconstruction command's normals stage, on clouds made in code whose true normals are known:
// time end to end, and the shares of points kept, of normals with the right sign and within 30
// degrees of the true ones, and of the smaller part kept (a lobe, one side of a plate, the box on
// a scanned sheet). Noise: sigma = 0.25 % or 0.5 % of the bounding-box diagonal. Run e.g.
//   build/bin/kelvoraBenchmarks --benchmark_filter=NormalsCommand
#include "C3DScene.h"
#include "CMRFReconstructionParameters.h"
#include "CMRFSurfaceReconstructor.h"
#include "CloudFixtures.h"
#include "ConsoleOutput.h"
#include "NormalsQuality.h"
#include "OperationCatalogue.h"
#include "UserMessage.h"

#include <vtkPolyData.h>
#include <vtkSMPTools.h>
#include <vtkSmartPointer.h>

#include <benchmark/benchmark.h>

namespace
{
constexpr unsigned kSeed = 42;
/// Lobes and the plate: this many mean point spacings thick.
constexpr double kThinSpacings = 3.5;

enum class Shape
{
  Sphere,
  Torus,
  Blob,
  SphereWithLobes,
  ThinPlate,
  SingleViewScan
};

const char* shapeName(Shape shape)
{
  static const char* const names[] = { "sphere", "torus", "bumpy blob", "sphere with lobes",
    "thin plate", "single-view scan" };
  return names[static_cast<int>(shape)];
}

vtkSmartPointer<vtkPolyData> exactCloud(Shape shape, int n)
{
  switch (shape)
  {
    case Shape::Sphere:
      return fixtures::noisySphere(n, 1.0, 0.0, kSeed);
    case Shape::Torus:
      return fixtures::torus(n, 1.0, 0.4, kSeed);
    case Shape::Blob:
    {
      fixtures::BumpyBlobShape blob;
      blob.radius = 1.0;
      blob.amplitude = 0.15;
      return fixtures::bumpyBlob(n, blob, kSeed);
    }
    case Shape::SphereWithLobes:
      return fixtures::sphereWithLobes(n, kThinSpacings, kSeed);
    case Shape::ThinPlate:
      return fixtures::thinPlate(n, kThinSpacings, kSeed);
    case Shape::SingleViewScan:
      return fixtures::singleViewScan(n, kSeed);
  }
  return nullptr;
}

/// The PCA Normals command as the dialog and the command line run it with their defaults.
vtkSmartPointer<vtkPolyData> pcaNormalsCommand(vtkPolyData* cloud)
{
  C3DScene scene;
  scene.CreateSurface(cloud, "cloud");
  const kelvora::OperationDescription* command = kelvora::findOperation("pca-normals");
  kelvora::OperationValues values = kelvora::defaultValues(*command);
  if (!command->run(scene, values) || scene.GetNumberOfSurfaces() < 2)
  {
    return nullptr;
  }
  vtkSmartPointer<vtkPolyData> result = scene.GetPolyData(1);
  return result;
}

/// The reconstruction command's normals stage for points without normals.
vtkSmartPointer<vtkPolyData> reconstructionNormals(vtkPolyData* cloud)
{
  const CMRFReconstructionParameters parameters =
    CMRFReconstructionParameters::ForReconstructionCommand(
      static_cast<int>(ReconstructionInputType::PointsWithoutNormals));
  CMRFSurfaceReconstructor reconstructor;
  std::string message;
  if (!reconstructor.RunNormalsOnly(parameters, cloud, message))
  {
    return nullptr;
  }
  vtkSmartPointer<vtkPolyData> result = reconstructor.GetOrientedCloud();
  return result;
}

/// Arguments: shape, number of points, noise in hundredths of a percent of the diagonal, and 0
/// for the PCA Normals command or 1 for the reconstruction's normals stage.
void BM_NormalsCommand(benchmark::State& state)
{
  kelvora::setOutputHandler([](kelvora::OutputChannel, const std::string&) {});
  kelvora::ScopedUserMessageCapture messages;
  const auto shape = static_cast<Shape>(state.range(0));
  const auto n = static_cast<int>(state.range(1));
  const double noise = static_cast<double>(state.range(2)) * 1e-4;
  const bool reconstruction = state.range(3) != 0;
  const auto exact = exactCloud(shape, n);
  const auto cloud =
    fixtures::withNoise(exact, noise * fixtures::boundingBoxDiagonal(exact), kSeed + 1);
  state.SetLabel(std::string(shapeName(shape)) + (reconstruction ? ", reconstruction" : ""));
  const auto compute = [&]
  { return reconstruction ? reconstructionNormals(cloud) : pcaNormalsCommand(cloud); };
  vtkSmartPointer<vtkPolyData> result;
  for (auto _ : state)
  {
    result = compute();
    benchmark::DoNotOptimize(result.GetPointer());
  }
  // The command faces a single-view scan's sensor; the reconstruction wants it the other way.
  const fixtures::NormalSign sign = shape != Shape::SingleViewScan ? fixtures::NormalSign::Inward
    : reconstruction                                               ? fixtures::NormalSign::Inward
                                                                   : fixtures::NormalSign::Along;
  const fixtures::NormalsQuality q = fixtures::compareWithTrueNormals(cloud, result, sign);
  state.counters["threads"] = vtkSMPTools::GetEstimatedNumberOfThreads();
  state.counters["kept"] = q.kept;
  state.counters["sign"] = q.sign;
  state.counters["right30"] = q.right;
  state.counters["part_kept"] = q.keptOfPart;
  kelvora::setOutputHandler({});
}

void normalsCases(benchmark::internal::Benchmark* b)
{
  for (int shape = 0; shape <= static_cast<int>(Shape::SingleViewScan); ++shape)
  {
    for (const int command : { 0, 1 })
    {
      b->Args({ shape, 20000, 0, command });
      b->Args({ shape, 20000, 25, command });
      b->Args({ shape, 100000, 25, command });
      b->Args({ shape, 100000, 50, command });
    }
  }
}

BENCHMARK(BM_NormalsCommand)
  ->Apply(normalsCases)
  ->Unit(benchmark::kMillisecond)
  ->UseRealTime()
  ->Iterations(1)
  ->Repetitions(3)
  ->ReportAggregatesOnly(true);
} // namespace

// Cost of point-cloud normals end to end: PCA normals and orientation by clique voting on a
// noisy sphere (noise 0.25 % of the bounding-box diagonal).
#include "ConsoleOutput.h"
#include "vtkPolyDataOrientNormalsByVoting.h"
#include "vtkPolyDataPCANormals.h"

#include <vtkDataArray.h>
#include <vtkMath.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSMPTools.h>
#include <vtkSmartPointer.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

namespace
{
constexpr std::uint32_t kSeed = 42;
/// Gaussian noise: this share of the bounding-box diagonal.
constexpr double kNoiseFraction = 0.0025;
/// Lengths in units of the mean point spacing and the noise sigma; cliques of at most
/// kCliqueFraction of the points are dropped.
constexpr double kRadiusSpacings = 4.0;
constexpr double kPlaneDistanceSigmas = 3.5;
constexpr double kCliqueSpacings = 2.0;
constexpr double kCliqueFraction = 0.01;
constexpr double kMaxThirdEigenvaluePercent = 10.0;
/// A normal is right when it is within 30 degrees of the inward normal.
constexpr double kRightAngleDegrees = 30.0;

vtkSmartPointer<vtkPolyData> noisySphere(vtkIdType n)
{
  std::mt19937 random(kSeed);
  std::normal_distribution<double> gauss(0, 1);
  const double sigma = kNoiseFraction * 2 * std::sqrt(3.0);
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  points->SetNumberOfPoints(n);
  for (vtkIdType i = 0; i < n; ++i)
  {
    double u[3] = { gauss(random), gauss(random), gauss(random) };
    vtkMath::Normalize(u);
    points->SetPoint(
      i, u[0] + sigma * gauss(random), u[1] + sigma * gauss(random), u[2] + sigma * gauss(random));
  }
  auto cloud = vtkSmartPointer<vtkPolyData>::New();
  cloud->SetPoints(points);
  return cloud;
}

struct Lengths
{
  double normalRadius = 0;
  double maxPlaneDistance = 0;
  double cliqueRadius = 0;
  int minCliqueSize = 0;
};

/// Lengths for a unit sphere of n points: the PCA radius spans about 50 neighbours, the plane
/// distance is 3.5 noise sigmas, the clique radius two point spacings.
Lengths sphereLengths(vtkIdType n)
{
  const double spacing = std::sqrt(4 * vtkMath::Pi() / static_cast<double>(n));
  const double sigma = kNoiseFraction * 2 * std::sqrt(3.0);
  Lengths lengths;
  lengths.normalRadius = kRadiusSpacings * spacing;
  lengths.maxPlaneDistance = kPlaneDistanceSigmas * sigma;
  lengths.cliqueRadius = kCliqueSpacings * spacing;
  lengths.minCliqueSize = static_cast<int>(static_cast<double>(n) * kCliqueFraction);
  return lengths;
}

vtkSmartPointer<vtkPolyData> orientedNormals(vtkPolyData* cloud, const Lengths& lengths)
{
  vtkNew<vtkPolyDataPCANormals> pca;
  pca->SetInputData(cloud);
  pca->SetSearchRadius(lengths.normalRadius);
  pca->SetMaxThirdEigenvaluePercent(kMaxThirdEigenvaluePercent);
  pca->SetMaxPlaneDistance(lengths.maxPlaneDistance);
  vtkNew<vtkPolyDataOrientNormalsByVoting> orient;
  orient->SetInputConnection(pca->GetOutputPort());
  orient->SetSearchRadius(lengths.cliqueRadius);
  orient->SetMinCliqueSize(lengths.minCliqueSize);
  orient->Update();
  return orient->GetOutput();
}

/// Share of the output normals within kRightAngleDegrees of the inward sphere normal.
double rightShare(vtkPolyData* output)
{
  vtkDataArray* normals = output->GetPointData()->GetNormals();
  if (!normals || output->GetNumberOfPoints() == 0)
  {
    return 0;
  }
  const double cosine = std::cos(vtkMath::RadiansFromDegrees(kRightAngleDegrees));
  vtkIdType right = 0;
  double p[3], n[3];
  for (vtkIdType i = 0; i < output->GetNumberOfPoints(); ++i)
  {
    output->GetPoint(i, p);
    normals->GetTuple(i, n);
    vtkMath::Normalize(p);
    vtkMath::Normalize(n);
    right += -vtkMath::Dot(p, n) >= cosine ? 1 : 0;
  }
  return static_cast<double>(right) / static_cast<double>(output->GetNumberOfPoints());
}

void BM_PCANormalsAndOrientation(benchmark::State& state)
{
  // The filters' report lines are not part of what is measured.
  kelvora::setOutputHandler([](kelvora::OutputChannel, const std::string&) {});
  auto cloud = noisySphere(state.range(0));
  const Lengths lengths = sphereLengths(state.range(0));
  auto warmUp = orientedNormals(cloud, lengths);
  const double share = rightShare(warmUp);
  if (warmUp->GetNumberOfPoints() < state.range(0) / 2 || share < 0.5)
  {
    state.SkipWithError("normals of the sphere are mostly wrong");
    kelvora::setOutputHandler({});
    return;
  }
  for (auto _ : state)
  {
    benchmark::DoNotOptimize(orientedNormals(cloud, lengths));
  }
  state.counters["threads"] = vtkSMPTools::GetEstimatedNumberOfThreads();
  state.counters["kept_share"] =
    static_cast<double>(warmUp->GetNumberOfPoints()) / static_cast<double>(state.range(0));
  state.counters["right_share"] = share;
  kelvora::setOutputHandler({});
}

BENCHMARK(BM_PCANormalsAndOrientation)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

// Cost of point-cloud normals end to end: PCA normals and orientation by clique voting on a
// noisy sphere (noise 0.25 % of the bounding-box diagonal), with lengths chosen for the sphere
// and with the lengths the reconstructor derives from the cloud itself.
#include "CMRFSurfaceReconstructor.h"
#include "CloudFixtures.h"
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

/// The closed test shapes of the adaptive case.
enum class Shape
{
  Sphere, ///< radius 1 around the origin
  Torus   ///< around the z axis, tube centre line of radius 1, tube radius kTubeRadius
};
constexpr double kTubeRadius = 0.4;

vtkSmartPointer<vtkPolyData> noisyShape(Shape shape, int n)
{
  const auto exact = shape == Shape::Sphere ? fixtures::noisySphere(n, 1.0, 0.0, kSeed)
                                            : fixtures::torus(n, 1.0, kTubeRadius, kSeed);
  return fixtures::withNoise(
    exact, kNoiseFraction * fixtures::boundingBoxDiagonal(exact), kSeed + 1);
}

/// The unit normal into the solid at the surface point closest to p.
void inwardNormal(Shape shape, const double p[3], double n[3])
{
  double centre[3] = { 0, 0, 0 };
  if (shape == Shape::Torus)
  {
    const double axisDistance = std::hypot(p[0], p[1]);
    centre[0] = axisDistance > 0 ? p[0] / axisDistance : 1.0;
    centre[1] = axisDistance > 0 ? p[1] / axisDistance : 0.0;
  }
  for (int axis = 0; axis < 3; ++axis)
  {
    n[axis] = centre[axis] - p[axis];
  }
  vtkMath::Normalize(n);
}

/// Share of the output normals within kRightAngleDegrees of the inward normal.
double inwardShare(Shape shape, vtkPolyData* output)
{
  vtkDataArray* normals = output->GetPointData()->GetNormals();
  if (!normals || output->GetNumberOfPoints() == 0)
  {
    return 0;
  }
  const double cosine = std::cos(vtkMath::RadiansFromDegrees(kRightAngleDegrees));
  vtkIdType right = 0;
  double p[3], n[3], inward[3];
  for (vtkIdType i = 0; i < output->GetNumberOfPoints(); ++i)
  {
    output->GetPoint(i, p);
    normals->GetTuple(i, n);
    vtkMath::Normalize(n);
    inwardNormal(shape, p, inward);
    right += vtkMath::Dot(inward, n) >= cosine ? 1 : 0;
  }
  return static_cast<double>(right) / static_cast<double>(output->GetNumberOfPoints());
}

/// The reconstructor's normals-only path with every default of a cloud without normals: the
/// lengths come from the cloud's own point spacing. Null when the path fails (too few points
/// kept), which costs the same work.
vtkSmartPointer<vtkPolyData> adaptiveNormals(vtkPolyData* cloud)
{
  CMRFReconstructionParameters parameters;
  parameters.SetInputType(static_cast<int>(ReconstructionInputType::PointsWithoutNormals));
  parameters.DiagnosticsLevel = 0;
  CMRFSurfaceReconstructor reconstructor;
  std::string message;
  if (!reconstructor.RunNormalsOnly(parameters, cloud, message))
  {
    return nullptr;
  }
  vtkSmartPointer<vtkPolyData> oriented = reconstructor.GetOrientedCloud();
  return oriented;
}

void BM_AdaptiveNormalsOnly(benchmark::State& state)
{
  kelvora::setOutputHandler([](kelvora::OutputChannel, const std::string&) {});
  const auto shape = static_cast<Shape>(state.range(0));
  const auto n = static_cast<int>(state.range(1));
  state.SetLabel(shape == Shape::Sphere ? "sphere" : "torus");
  auto cloud = noisyShape(shape, n);
  // The quality figures are reported even when the path keeps too few points and fails: that is
  // what a user of the defaults gets on such a cloud.
  auto warmUp = adaptiveNormals(cloud);
  for (auto _ : state)
  {
    benchmark::DoNotOptimize(adaptiveNormals(cloud));
  }
  state.counters["threads"] = vtkSMPTools::GetEstimatedNumberOfThreads();
  state.counters["succeeded"] = warmUp ? 1 : 0;
  state.counters["kept_share"] =
    warmUp ? static_cast<double>(warmUp->GetNumberOfPoints()) / static_cast<double>(n) : 0.0;
  state.counters["right_share"] = warmUp ? inwardShare(shape, warmUp) : 0.0;
  kelvora::setOutputHandler({});
}

BENCHMARK(BM_AdaptiveNormalsOnly)
  ->Args({ static_cast<int>(Shape::Sphere), 100000 })
  ->Args({ static_cast<int>(Shape::Torus), 100000 })
  ->Unit(benchmark::kMillisecond)
  ->UseRealTime()
  ->Repetitions(5)
  ->ReportAggregatesOnly(true);
} // namespace

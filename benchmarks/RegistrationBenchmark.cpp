// Rigid registration: the constrained ICP against the toolkit's vtkIterativeClosestPointTransform
// on the same data, 100,000 scan points to a model of about 100,000 triangles, 100 iterations.
#include "RegistrationFixtures.h"
#include "vtkConstrainedICPTransform.h"

#include <vtkIterativeClosestPointTransform.h>
#include <vtkLandmarkTransform.h>
#include <vtkSMPTools.h>

#include <benchmark/benchmark.h>

namespace
{
// Sphere resolutions of the model (about 100k triangles) and the scan (about 100k points).
constexpr int kModelResolution = 224;
constexpr int kScanResolution = 317;
constexpr int kIterations = 100;
constexpr int kLandmarks = 1000;
constexpr double kRotationDegrees = 12;

struct Data
{
  vtkSmartPointer<vtkPolyData> model;
  vtkSmartPointer<vtkPolyData> scan;
  vtkSmartPointer<vtkTransform> applied;
};

const Data& data()
{
  static Data d;
  if (!d.model)
  {
    d.model = fixtures::bumpyBlob(kModelResolution);
    const double axis[3] = { 1, 2, 3 };
    const double shift[3] = { 0.2, -0.15, 0.25 };
    d.applied = fixtures::rigidMotion(kRotationDegrees, axis, shift);
    d.scan = fixtures::moved(fixtures::bumpyBlob(kScanResolution), d.applied);
  }
  return d;
}

/// Remaining rotation (degrees) after the registration, as a check of the result.
double residualDegrees(vtkLinearTransform* registration)
{
  vtkNew<vtkMatrix4x4> combined;
  vtkMatrix4x4::Multiply4x4(registration->GetMatrix(), data().applied->GetMatrix(), combined);
  double degrees = 0, translation = 0;
  fixtures::rigidError(combined, degrees, translation);
  return degrees;
}

/// Runs a registration of the scan to the model with the shared settings on every iteration.
template <typename Transform>
void runRegistration(benchmark::State& state, int threads)
{
  double residual = 0;
  for (auto _ : state)
  {
    vtkNew<Transform> icp;
    icp->SetSource(data().scan);
    icp->SetTarget(data().model);
    icp->SetMaximumNumberOfIterations(kIterations);
    icp->SetMaximumNumberOfLandmarks(kLandmarks);
    icp->GetLandmarkTransform()->SetModeToRigidBody();
    icp->Update();
    residual = residualDegrees(icp);
  }
  state.counters["residual_degrees"] = residual;
  state.counters["threads"] = threads;
}

void BM_ToolkitICP(benchmark::State& state)
{
  runRegistration<vtkIterativeClosestPointTransform>(state, 1);
}

void BM_ConstrainedICP(benchmark::State& state)
{
  runRegistration<vtkConstrainedICPTransform>(state, vtkSMPTools::GetEstimatedNumberOfThreads());
}
} // namespace

BENCHMARK(BM_ToolkitICP)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ConstrainedICP)->Unit(benchmark::kMillisecond)->Iterations(3);

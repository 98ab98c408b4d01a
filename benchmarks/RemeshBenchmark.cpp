// Uniform remeshing (ten iterations) of scan-like closed surfaces at their own average edge
// length: a bumpy, noisy sphere of about 55,000 triangles and one of about 200,000. Besides the
// wall time, each case reports the quality of its result as counters: the share of output edges
// within [0.8 L, 4/3 L], the smallest corner angle (degrees) and the largest distance of an
// output vertex from the input surface (relative to L).
#include "CHXMRemeshing.h"
#include "ConsoleOutput.h"
#include "HXMConversion.h"
#include "VTKReferenceSurfaces.h"

#include <vtkCellArray.h>
#include <vtkIdList.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSMPTools.h>
#include <vtkSmartPointer.h>
#include <vtkSphereSource.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <vector>

namespace
{
// A sphere source of n x (n + 1) facets has 2 n^2 triangles.
constexpr int kResolution55k = 166;  // 55,112 triangles
constexpr int kResolution200k = 316; // 199,712 triangles
// Bumps of a few percent of the radius, like the features of a scanned body part.
constexpr double kBumpAmplitude = 0.04;
// Scanner noise: each point moves radially by up to this fraction of the mean edge length.
constexpr double kNoiseOfEdgeLength = 0.2;
constexpr unsigned kSeed = 20261215;
// The bounds that count an edge as on target: the remeshing's own low and high factors.
constexpr double kLowFactor = 0.8;
constexpr double kHighFactor = 4.0 / 3.0;
constexpr double kPi = 3.14159265358979323846;

/// A closed bumpy sphere of 2 resolution^2 triangles with radial noise.
vtkSmartPointer<vtkPolyData> scanLikeSurface(int resolution)
{
  vtkNew<vtkSphereSource> sphere;
  sphere->SetThetaResolution(resolution);
  sphere->SetPhiResolution(resolution + 1);
  sphere->SetOutputPointsPrecision(vtkAlgorithm::DOUBLE_PRECISION);
  sphere->Update();
  auto surface = vtkSmartPointer<vtkPolyData>::New();
  surface->SetPoints(sphere->GetOutput()->GetPoints());
  surface->SetPolys(sphere->GetOutput()->GetPolys());
  const double edge = 2 * kPi / resolution;
  std::mt19937 generator(kSeed);
  std::uniform_real_distribution<double> noise(
    -kNoiseOfEdgeLength * edge, kNoiseOfEdgeLength * edge);
  vtkNew<vtkPoints> moved;
  moved->SetDataTypeToDouble();
  moved->SetNumberOfPoints(surface->GetNumberOfPoints());
  for (vtkIdType i = 0; i < surface->GetNumberOfPoints(); ++i)
  {
    double p[3];
    surface->GetPoint(i, p);
    const double bumps = kBumpAmplitude *
      (std::sin(6 * p[0]) * std::cos(5 * p[1]) + 0.5 * std::sin(11 * p[2] + 3 * p[0]));
    const double scale = 1 + bumps + noise(generator);
    moved->SetPoint(i, scale * p[0], scale * p[1], scale * p[2]);
  }
  surface->SetPoints(moved);
  return surface;
}

struct Quality
{
  double shareWithin = 0;
  double smallestAngle = 180;
  double largestDistance = 0;
  int unusedPoints = 0;
};

Quality measure(vtkPolyData* output, vtkPolyData* input, double target)
{
  Quality quality;
  std::set<std::pair<vtkIdType, vtkIdType>> edges;
  std::vector<char> used(static_cast<std::size_t>(output->GetNumberOfPoints()), 0);
  vtkNew<vtkIdList> cell;
  const auto polys = output->GetPolys();
  polys->InitTraversal();
  while (polys->GetNextCell(cell))
  {
    const vtkIdType n = cell->GetNumberOfIds();
    for (vtkIdType k = 0; k < n; ++k)
    {
      const vtkIdType a = cell->GetId(k);
      const vtkIdType b = cell->GetId((k + 1) % n);
      const vtkIdType c = cell->GetId((k + 2) % n);
      edges.insert({ std::min(a, b), std::max(a, b) });
      used[static_cast<std::size_t>(a)] = 1;
      double pa[3];
      double pb[3];
      double pc[3];
      output->GetPoint(a, pa);
      output->GetPoint(b, pb);
      output->GetPoint(c, pc);
      // The corner at b between the edges to a and to c.
      double u[3];
      double v[3];
      for (int i = 0; i < 3; ++i)
      {
        u[i] = pa[i] - pb[i];
        v[i] = pc[i] - pb[i];
      }
      const double dot = u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
      const double cross[3] = { u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
        u[0] * v[1] - u[1] * v[0] };
      const double angle =
        std::atan2(
          std::sqrt(cross[0] * cross[0] + cross[1] * cross[1] + cross[2] * cross[2]), dot) *
        180 / kPi;
      quality.smallestAngle = std::min(quality.smallestAngle, angle);
    }
  }
  int within = 0;
  for (const auto& [a, b] : edges)
  {
    double pa[3];
    double pb[3];
    output->GetPoint(a, pa);
    output->GetPoint(b, pb);
    const double length = std::sqrt((pa[0] - pb[0]) * (pa[0] - pb[0]) +
      (pa[1] - pb[1]) * (pa[1] - pb[1]) + (pa[2] - pb[2]) * (pa[2] - pb[2]));
    within += (length >= kLowFactor * target && length <= kHighFactor * target) ? 1 : 0;
  }
  quality.shareWithin = edges.empty() ? 0 : static_cast<double>(within) / edges.size();
  std::vector<HMesh::Vec3d> queries;
  // Points without a triangle are left-overs of the conversion, not part of the surface.
  for (vtkIdType i = 0; i < output->GetNumberOfPoints(); ++i)
  {
    if (!used[static_cast<std::size_t>(i)])
    {
      ++quality.unusedPoints;
      continue;
    }
    double p[3];
    output->GetPoint(i, p);
    queries.emplace_back(p[0], p[1], p[2]);
  }
  std::vector<HMesh::Vec3d> closest;
  std::vector<double> distance2;
  HMesh::ThreadedClosestPointProjector(input).closestPoints(queries, closest, distance2);
  for (double d2 : distance2)
  {
    quality.largestDistance = std::max(quality.largestDistance, std::sqrt(d2));
  }
  return quality;
}

void RemeshUniform(benchmark::State& state)
{
  const auto input = scanLikeSurface(static_cast<int>(state.range(0)));
  const double average = HMesh::AverageEdgeLength(input);
  // The driver's iteration lines are not part of what is measured.
  const kelvora::OutputHandler previous =
    kelvora::setOutputHandler([](kelvora::OutputChannel, const std::string&) {});
  vtkNew<vtkPolyData> output;
  for (auto _ : state)
  {
    CHXMRemeshing remeshing;
    if (!remeshing.RemeshUniform(input, output, 0))
    {
      state.SkipWithError("remeshing failed");
      break;
    }
    benchmark::DoNotOptimize(output->GetNumberOfPoints());
  }
  kelvora::setOutputHandler(previous);
  const Quality quality = measure(output, input, average);
  state.counters["inputTriangles"] = static_cast<double>(input->GetNumberOfPolys());
  state.counters["outputTriangles"] = static_cast<double>(output->GetNumberOfPolys());
  state.counters["edgesWithin"] = quality.shareWithin;
  state.counters["minAngleDeg"] = quality.smallestAngle;
  state.counters["maxDistanceOverL"] = quality.largestDistance / average;
  state.counters["pointsWithoutTriangles"] = quality.unusedPoints;
  state.counters["threads"] = vtkSMPTools::GetEstimatedNumberOfThreads();
}

} // namespace

BENCHMARK(RemeshUniform)
  ->Arg(kResolution55k)
  ->Arg(kResolution200k)
  ->Unit(benchmark::kMillisecond)
  ->UseRealTime()
  ->Iterations(1)
  ->Repetitions(3);

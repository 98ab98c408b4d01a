// Uniform remeshing (ten iterations) of scan-like closed surfaces at their own average edge
// length: a bumpy, noisy sphere of about 55,000 triangles and one of about 200,000. Besides the
// wall time, each case reports the quality of its result as counters: the share of output edges
// within [0.8 L, 4/3 L], the smallest corner angle (degrees) and the largest distance of an
// output vertex from the input surface (relative to L).
//
// RemeshShapes remeshes four small meshes made to show how well the shape is kept: a closed body
// with two thin ear-like fins (one to three L thick), a cone with a sharp tip, a smaller noisy
// bumpy sphere and an open noisy patch with a boundary. Its counters add the distance of the
// input's vertices from the result (a cut tip or fin shows here), the smallest corner away from
// the boundary, the zero-area triangles, and the components and boundary edges before and after.
#include "CHXMRemeshing.h"
#include "ConsoleOutput.h"
#include "HXMConversion.h"
#include "SurfaceChecks.h"
#include "VTKReferenceSurfaces.h"

#include <vtkCellArray.h>
#include <vtkConeSource.h>
#include <vtkDoubleArray.h>
#include <vtkFlyingEdges3D.h>
#include <vtkIdList.h>
#include <vtkImageData.h>
#include <vtkImplicitBoolean.h>
#include <vtkLinearSubdivisionFilter.h>
#include <vtkNew.h>
#include <vtkPlaneSource.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkQuadric.h>
#include <vtkSMPTools.h>
#include <vtkSmartPointer.h>
#include <vtkSphere.h>
#include <vtkSphereSource.h>
#include <vtkTriangleFilter.h>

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

/// The points and polygons of a filter's output, without its other arrays.
vtkSmartPointer<vtkPolyData> pointsAndPolygons(vtkPolyData* output)
{
  auto surface = vtkSmartPointer<vtkPolyData>::New();
  surface->SetPoints(output->GetPoints());
  surface->SetPolys(output->GetPolys());
  return surface;
}

/// A closed bumpy sphere of 2 resolution^2 triangles with radial noise.
vtkSmartPointer<vtkPolyData> scanLikeSurface(int resolution)
{
  vtkNew<vtkSphereSource> sphere;
  sphere->SetThetaResolution(resolution);
  sphere->SetPhiResolution(resolution + 1);
  sphere->SetOutputPointsPrecision(vtkAlgorithm::DOUBLE_PRECISION);
  sphere->Update();
  auto surface = pointsAndPolygons(sphere->GetOutput());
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

/// Remeshes `input` with the command's defaults once per benchmark iteration, into `output`; the
/// driver's iteration lines are not part of what is measured.
void remeshTimed(benchmark::State& state, vtkPolyData* input, vtkPolyData* output)
{
  const kelvora::OutputHandler previous =
    kelvora::setOutputHandler([](kelvora::OutputChannel, const std::string&) {});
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
}

void RemeshUniform(benchmark::State& state)
{
  const auto input = scanLikeSurface(static_cast<int>(state.range(0)));
  const double average = HMesh::AverageEdgeLength(input);
  vtkNew<vtkPolyData> output;
  remeshTimed(state, input, output);
  const Quality quality = measure(output, input, average);
  state.counters["inputTriangles"] = static_cast<double>(input->GetNumberOfPolys());
  state.counters["outputTriangles"] = static_cast<double>(output->GetNumberOfPolys());
  state.counters["edgesWithin"] = quality.shareWithin;
  state.counters["minAngleDeg"] = quality.smallestAngle;
  state.counters["maxDistanceOverL"] = quality.largestDistance / average;
  state.counters["pointsWithoutTriangles"] = quality.unusedPoints;
  state.counters["threads"] = vtkSMPTools::GetEstimatedNumberOfThreads();
}

/// A closed body (a sphere of radius 1) with two thin ellipsoidal ears, 0.07 thick, contoured
/// from a sampled field so that the ears are a few edge lengths thick.
vtkSmartPointer<vtkPolyData> bodyWithEars()
{
  vtkNew<vtkImplicitBoolean> shape;
  shape->SetOperationTypeToUnion();
  vtkNew<vtkSphere> body;
  body->SetRadius(1);
  shape->AddFunction(body);
  for (double side : { -1.0, 1.0 })
  {
    // (x - cx)^2 / a^2 + y^2 / b^2 + (z - cz)^2 / c^2 - 1 around a centre above the body.
    vtkNew<vtkQuadric> ear;
    const double a = 0.35;
    const double b = 0.035;
    const double c = 0.6;
    const double cx = 0.55 * side;
    const double cz = 1.2;
    ear->SetCoefficients(1 / (a * a), 1 / (b * b), 1 / (c * c), 0, 0, 0, -2 * cx / (a * a), 0,
      -2 * cz / (c * c), cx * cx / (a * a) + cz * cz / (c * c) - 1);
    shape->AddFunction(ear);
  }
  // The field on a grid of spacing 0.04 over the shape's box, placed so that no grid point lies
  // on the surface.
  constexpr int kDimensions[3] = { 67, 67, 84 };
  constexpr double kSpacing = 0.04;
  vtkNew<vtkImageData> field;
  field->SetDimensions(kDimensions[0], kDimensions[1], kDimensions[2]);
  field->SetOrigin(-1.3123, -1.3071, -1.3037);
  field->SetSpacing(kSpacing, kSpacing, kSpacing);
  vtkNew<vtkDoubleArray> values;
  values->SetNumberOfValues(field->GetNumberOfPoints());
  for (vtkIdType i = 0; i < field->GetNumberOfPoints(); ++i)
  {
    double x[3];
    field->GetPoint(i, x);
    values->SetValue(i, shape->EvaluateFunction(x));
  }
  field->GetPointData()->SetScalars(values);
  vtkNew<vtkFlyingEdges3D> contour;
  contour->SetInputData(field);
  contour->SetValue(0, 0);
  contour->ComputeNormalsOff();
  contour->ComputeGradientsOff();
  contour->ComputeScalarsOff();
  contour->Update();
  return pointsAndPolygons(contour->GetOutput());
}

/// A closed cone of height 1 and radius 0.12 with a sharp tip, its sides split into small
/// triangles.
vtkSmartPointer<vtkPolyData> sharpCone()
{
  vtkNew<vtkConeSource> cone;
  cone->SetHeight(1);
  cone->SetRadius(0.12);
  cone->SetResolution(24);
  cone->SetOutputPointsPrecision(vtkAlgorithm::DOUBLE_PRECISION);
  vtkNew<vtkTriangleFilter> triangles;
  triangles->SetInputConnection(cone->GetOutputPort());
  vtkNew<vtkLinearSubdivisionFilter> subdivide;
  subdivide->SetInputConnection(triangles->GetOutputPort());
  subdivide->SetNumberOfSubdivisions(3);
  subdivide->Update();
  return pointsAndPolygons(subdivide->GetOutput());
}

/// An open patch of 2 x 60 x 60 triangles with bumps and noise across it.
vtkSmartPointer<vtkPolyData> noisyPatch()
{
  vtkNew<vtkPlaneSource> plane;
  plane->SetResolution(60, 60);
  plane->SetOutputPointsPrecision(vtkAlgorithm::DOUBLE_PRECISION);
  vtkNew<vtkTriangleFilter> triangles;
  triangles->SetInputConnection(plane->GetOutputPort());
  triangles->Update();
  auto surface = vtkSmartPointer<vtkPolyData>::New();
  surface->DeepCopy(triangles->GetOutput());
  surface->GetPointData()->Initialize();
  std::mt19937 generator(kSeed);
  std::uniform_real_distribution<double> noise(-0.2 / 60, 0.2 / 60);
  for (vtkIdType i = 0; i < surface->GetNumberOfPoints(); ++i)
  {
    double p[3];
    surface->GetPoint(i, p);
    p[2] = 0.05 * std::sin(9 * p[0]) * std::cos(7 * p[1]) + noise(generator);
    surface->GetPoints()->SetPoint(i, p);
  }
  return surface;
}

struct ShapeFacts
{
  int components = 0;
  int boundaryEdges = 0;
  int zeroAreaTriangles = 0;
  double smallestInteriorAngle = 180;
};

ShapeFacts shapeFacts(vtkPolyData* surface, double target)
{
  ShapeFacts facts;
  facts.components = fixtures::componentCount(surface);
  facts.boundaryEdges = static_cast<int>(fixtures::boundaryEdgeCount(surface));
  // Corners of triangles with no vertex on the boundary.
  std::vector<char> onBoundary(static_cast<std::size_t>(surface->GetNumberOfPoints()), 0);
  {
    std::map<std::pair<vtkIdType, vtkIdType>, int> uses;
    vtkNew<vtkIdList> cell;
    for (vtkIdType c = 0; c < surface->GetNumberOfPolys(); ++c)
    {
      surface->GetCellPoints(c, cell);
      for (vtkIdType k = 0; k < cell->GetNumberOfIds(); ++k)
      {
        const vtkIdType a = cell->GetId(k);
        const vtkIdType b = cell->GetId((k + 1) % cell->GetNumberOfIds());
        ++uses[{ std::min(a, b), std::max(a, b) }];
      }
    }
    for (const auto& [edge, count] : uses)
    {
      if (count == 1)
      {
        onBoundary[static_cast<std::size_t>(edge.first)] = 1;
        onBoundary[static_cast<std::size_t>(edge.second)] = 1;
      }
    }
  }
  vtkNew<vtkIdList> cell;
  for (vtkIdType c = 0; c < surface->GetNumberOfPolys(); ++c)
  {
    surface->GetCellPoints(c, cell);
    if (cell->GetNumberOfIds() != 3)
    {
      continue;
    }
    HMesh::Vec3d p[3];
    bool boundary = false;
    for (int k = 0; k < 3; ++k)
    {
      double x[3];
      surface->GetPoint(cell->GetId(k), x);
      p[k] = { x[0], x[1], x[2] };
      boundary = boundary || onBoundary[static_cast<std::size_t>(cell->GetId(k))];
    }
    const double area = 0.5 * HMesh::length(HMesh::cross(p[1] - p[0], p[2] - p[0]));
    if (area <= 1e-12 * target * target)
    {
      ++facts.zeroAreaTriangles;
    }
    if (boundary)
    {
      continue;
    }
    for (int k = 0; k < 3; ++k)
    {
      const HMesh::Vec3d u = p[(k + 1) % 3] - p[k];
      const HMesh::Vec3d v = p[(k + 2) % 3] - p[k];
      const double angle =
        std::atan2(HMesh::length(HMesh::cross(u, v)), HMesh::dot(u, v)) * 180 / kPi;
      facts.smallestInteriorAngle = std::min(facts.smallestInteriorAngle, angle);
    }
  }
  return facts;
}

/// Largest distance of a vertex of `from` to the surface `to`.
double largestDistance(vtkPolyData* from, vtkPolyData* to)
{
  std::vector<HMesh::Vec3d> queries;
  for (vtkIdType i = 0; i < from->GetNumberOfPoints(); ++i)
  {
    double p[3];
    from->GetPoint(i, p);
    queries.emplace_back(p[0], p[1], p[2]);
  }
  std::vector<HMesh::Vec3d> closest;
  std::vector<double> distance2;
  HMesh::ThreadedClosestPointProjector(to).closestPoints(queries, closest, distance2);
  double largest = 0;
  for (double d2 : distance2)
  {
    largest = std::max(largest, std::sqrt(d2));
  }
  return largest;
}

void RemeshShapes(benchmark::State& state)
{
  vtkSmartPointer<vtkPolyData> input;
  switch (state.range(0))
  {
    case 0:
      input = bodyWithEars();
      state.SetLabel("body with thin ears");
      break;
    case 1:
      input = sharpCone();
      state.SetLabel("sharp cone");
      break;
    case 2:
      input = scanLikeSurface(60);
      state.SetLabel("noisy bumpy sphere");
      break;
    default:
      input = noisyPatch();
      state.SetLabel("open noisy patch");
      break;
  }
  const double average = HMesh::AverageEdgeLength(input);
  vtkNew<vtkPolyData> output;
  remeshTimed(state, input, output);
  const Quality quality = measure(output, input, average);
  const ShapeFacts before = shapeFacts(input, average);
  const ShapeFacts after = shapeFacts(output, average);
  state.counters["inputTriangles"] = static_cast<double>(input->GetNumberOfPolys());
  state.counters["outputTriangles"] = static_cast<double>(output->GetNumberOfPolys());
  state.counters["edgesWithin"] = quality.shareWithin;
  state.counters["resultToInputOverL"] = quality.largestDistance / average;
  state.counters["inputToResultOverL"] = largestDistance(input, output) / average;
  state.counters["minInteriorAngleDeg"] = after.smallestInteriorAngle;
  state.counters["zeroAreaTriangles"] = after.zeroAreaTriangles;
  state.counters["componentsIn"] = before.components;
  state.counters["componentsOut"] = after.components;
  state.counters["boundaryEdgesIn"] = before.boundaryEdges;
  state.counters["boundaryEdgesOut"] = after.boundaryEdges;
}

} // namespace

BENCHMARK(RemeshUniform)
  ->Arg(kResolution55k)
  ->Arg(kResolution200k)
  ->Unit(benchmark::kMillisecond)
  ->UseRealTime()
  ->Iterations(1)
  ->Repetitions(3);

BENCHMARK(RemeshShapes)
  ->DenseRange(0, 3)
  ->Unit(benchmark::kMillisecond)
  ->UseRealTime()
  ->Iterations(1);

// The reconstructed surface moved onto the points it was made from.
#include "SurfaceFitting.h"
#include "CloudFixtures.h"

#include <gtest/gtest.h>

#include <vtkCellArray.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSphereSource.h>

#include <cmath>
#include <limits>

namespace
{
constexpr unsigned kSeed = 5;

/// A triangulated sphere around the origin.
vtkSmartPointer<vtkPolyData> sphereSurface(double radius)
{
  vtkNew<vtkSphereSource> source;
  source->SetRadius(radius);
  source->SetThetaResolution(64);
  source->SetPhiResolution(64);
  source->Update();
  auto surface = vtkSmartPointer<vtkPolyData>::New();
  surface->DeepCopy(source->GetOutput());
  return surface;
}

/// `n` points on the unit sphere's half z > 0 with their outward normals.
vtkSmartPointer<vtkPolyData> upperHemisphere(int n, unsigned seed)
{
  std::mt19937 generator(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  fixtures::CloudBuilder builder;
  while (builder.size() < n)
  {
    const double z = unit(generator);
    const double phi = 2 * M_PI * unit(generator);
    const double r = std::sqrt(1 - z * z);
    const double p[3] = { r * std::cos(phi), r * std::sin(phi), z };
    builder.add(p, p);
  }
  return builder.cloud();
}

/// A square grid of triangles over [0, 1]^2 at height z, facing up or down.
vtkSmartPointer<vtkPolyData> gridSheet(double z, bool facingUp)
{
  constexpr int kSide = 21;
  vtkNew<vtkPoints> points;
  vtkNew<vtkCellArray> triangles;
  for (int j = 0; j < kSide; ++j)
  {
    for (int i = 0; i < kSide; ++i)
    {
      points->InsertNextPoint(i / (kSide - 1.0), j / (kSide - 1.0), z);
    }
  }
  for (int j = 0; j + 1 < kSide; ++j)
  {
    for (int i = 0; i + 1 < kSide; ++i)
    {
      const vtkIdType a = j * kSide + i;
      const vtkIdType up[2][3] = { { a, a + 1, a + kSide + 1 }, { a, a + kSide + 1, a + kSide } };
      for (const auto& t : up)
      {
        const vtkIdType down[3] = { t[0], t[2], t[1] };
        triangles->InsertNextCell(3, facingUp ? t : down);
      }
    }
  }
  auto sheet = vtkSmartPointer<vtkPolyData>::New();
  sheet->SetPoints(points);
  sheet->SetPolys(triangles);
  return sheet;
}

/// `a` and `b` as one surface.
vtkSmartPointer<vtkPolyData> bothSheets(vtkPolyData* a, vtkPolyData* b)
{
  vtkNew<vtkPoints> points;
  vtkNew<vtkCellArray> triangles;
  for (vtkPolyData* sheet : { a, b })
  {
    const vtkIdType first = points->GetNumberOfPoints();
    for (vtkIdType i = 0; i < sheet->GetNumberOfPoints(); ++i)
    {
      points->InsertNextPoint(sheet->GetPoint(i));
    }
    vtkIdType size = 0;
    const vtkIdType* ids = nullptr;
    for (sheet->GetPolys()->InitTraversal(); sheet->GetPolys()->GetNextCell(size, ids);)
    {
      const vtkIdType moved[3] = { ids[0] + first, ids[1] + first, ids[2] + first };
      triangles->InsertNextCell(3, moved);
    }
  }
  auto surface = vtkSmartPointer<vtkPolyData>::New();
  surface->SetPoints(points);
  surface->SetPolys(triangles);
  return surface;
}

/// Mean radius of the vertices of `surface` whose z lies in [low, high].
double meanRadius(vtkPolyData* surface, double low, double high)
{
  double sum = 0;
  int count = 0;
  for (vtkIdType i = 0; i < surface->GetNumberOfPoints(); ++i)
  {
    double x[3];
    surface->GetPoint(i, x);
    if (x[2] >= low && x[2] <= high)
    {
      sum += std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
      ++count;
    }
  }
  return count > 0 ? sum / count : 0;
}
} // namespace

TEST(SurfaceFitting, PullsAShrunkSphereOntoItsPointsAndLeavesTheSideWithoutPointsAlone)
{
  // A reconstruction drawn in by its smoothing, and noisy points of the true surface's upper half.
  auto surface = sphereSurface(0.97);
  const auto cloud = fixtures::withNoise(upperHemisphere(20000, kSeed), 0.01, kSeed + 1);
  SurfaceFitOutcome outcome;
  std::string message;
  ASSERT_TRUE(FitSurfaceToPoints(surface, cloud, 0.1, 0.05, outcome, message)) << message;

  EXPECT_NEAR(meanRadius(surface, 0.3, 1), 1.0, 0.002);
  // No point lies below the equator: the lower half keeps its place exactly.
  EXPECT_NEAR(meanRadius(surface, -1, -0.3), 0.97, 1e-7);
  EXPECT_GT(outcome.movedVertices, 0);
  EXPECT_LT(outcome.movedVertices, surface->GetNumberOfPoints());
  EXPECT_NEAR(outcome.largestShift, 0.03, 0.01);
}

TEST(SurfaceFitting, EachSheetOfAThinPartFollowsItsOwnPoints)
{
  // The two sides of a plate, reconstructed too thick (at +-0.05, facing out), and the points of
  // the true plate's sides at +-0.02: each side moves to its own points, not to the middle.
  auto surface = bothSheets(gridSheet(0.05, true), gridSheet(-0.05, false));
  const double down[3] = { 0, 0, -0.04 };
  auto cloud = fixtures::joined(
    fixtures::sheet(4000, 1.0, kSeed), fixtures::sheet(4000, 1.0, kSeed + 1), down);
  for (vtkIdType i = 0; i < cloud->GetNumberOfPoints(); ++i)
  {
    double x[3];
    cloud->GetPoint(i, x);
    cloud->GetPoints()->SetPoint(i, x[0], x[1], x[2] + 0.02);
  }
  SurfaceFitOutcome outcome;
  std::string message;
  ASSERT_TRUE(FitSurfaceToPoints(surface, cloud, 0.2, 0.1, outcome, message)) << message;

  double topSum = 0;
  double bottomSum = 0;
  const vtkIdType half = surface->GetNumberOfPoints() / 2;
  for (vtkIdType i = 0; i < half; ++i)
  {
    topSum += surface->GetPoint(i)[2];
    bottomSum += surface->GetPoint(half + i)[2];
  }
  EXPECT_NEAR(topSum / half, 0.02, 0.002);
  EXPECT_NEAR(bottomSum / half, -0.02, 0.002);
}

TEST(SurfaceFitting, RefusesWhatItCannotFitAndLeavesTheSurface)
{
  const auto cloud = upperHemisphere(100, kSeed);
  vtkNew<vtkPolyData> empty;
  auto quads = vtkSmartPointer<vtkPolyData>::New();
  {
    vtkNew<vtkPoints> points;
    points->InsertNextPoint(0, 0, 0);
    points->InsertNextPoint(1, 0, 0);
    points->InsertNextPoint(1, 1, 0);
    points->InsertNextPoint(0, 1, 0);
    vtkNew<vtkCellArray> cells;
    const vtkIdType quad[4] = { 0, 1, 2, 3 };
    cells->InsertNextCell(4, quad);
    quads->SetPoints(points);
    quads->SetPolys(cells);
  }
  // A triangle that names a point the surface does not have.
  auto badIds = vtkSmartPointer<vtkPolyData>::New();
  {
    vtkNew<vtkCellArray> cells;
    const vtkIdType triangle[3] = { 0, 1, 7 };
    cells->InsertNextCell(3, triangle);
    badIds->SetPoints(quads->GetPoints());
    badIds->SetPolys(cells);
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case
  {
    const char* name;
    vtkSmartPointer<vtkPolyData> surface;
    vtkPolyData* cloud;
    double reach;
    double shift;
  };
  const Case cases[] = {
    { "empty cloud", sphereSurface(1), empty, 0.1, 0.1 },
    { "no cloud", sphereSurface(1), nullptr, 0.1, 0.1 },
    { "quads", quads, cloud, 0.1, 0.1 },
    { "point id out of range", badIds, cloud, 0.1, 0.1 },
    { "zero reach", sphereSurface(1), cloud, 0, 0.1 },
    { "shift not a number", sphereSurface(1), cloud, 0.1, nan },
  };
  for (const Case& c : cases)
  {
    vtkNew<vtkPoints> before;
    before->DeepCopy(c.surface->GetPoints());
    SurfaceFitOutcome outcome;
    std::string message;
    EXPECT_FALSE(FitSurfaceToPoints(c.surface, c.cloud, c.reach, c.shift, outcome, message))
      << c.name;
    EXPECT_FALSE(message.empty()) << c.name;
    for (vtkIdType i = 0; i < before->GetNumberOfPoints(); ++i)
    {
      ASSERT_EQ(before->GetPoint(i)[2], c.surface->GetPoint(i)[2]) << c.name;
    }
  }
}

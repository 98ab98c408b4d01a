// Distances to a surface, projection onto it and random points on it; the closest-point search
// behind them must agree with the toolkit's cell locator and must not depend on the thread count.
#include "ClosestPointSearch.h"
#include "ConsoleOutput.h"
#include "Fixtures.h"
#include "vtkKelvoraOutputWindow.h"
#include "vtkPolyDataDifference.h"
#include "vtkPolyDataProjection.h"
#include "vtkPolyDataRandomResamplePoint.h"

#include <vtkCellData.h>
#include <vtkCellLocator.h>
#include <vtkExecutive.h>
#include <vtkGenericCell.h>
#include <vtkMath.h>
#include <vtkPlaneSource.h>
#include <vtkSMPTools.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>

namespace
{
// Absolute bound for results computed in double precision from coordinates of roughly unit size.
// Comparisons that must be exact use EXPECT_EQ or ASSERT_EQ instead.
constexpr double kTolerance = 1e-12;

/// Points scattered around the unit sphere, up to 20 % inside or outside it.
vtkSmartPointer<vtkPolyData> pointsAroundSphere(int n, unsigned seed = 7)
{
  // The generator is local and seeded by the argument, so equal arguments give the same cloud on
  // every call.
  std::mt19937 generator(seed);
  std::normal_distribution<double> direction(0, 1);
  std::uniform_real_distribution<double> radius(0.8, 1.2);
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  for (int i = 0; i < n; ++i)
  {
    // Three independent normal draws have no preferred direction, so once scaled they spread
    // evenly over the sphere. Braced initialisers are evaluated left to right, which fixes the
    // order of the draws.
    double p[3] = { direction(generator), direction(generator), direction(generator) };
    // Dividing by the length makes the point's distance from the origin equal to the drawn radius.
    // For p = (3, 0, 4) and a radius of 1 the scale is 0.2 and the point becomes (0.6, 0, 0.8).
    const double scale = radius(generator) / vtkMath::Norm(p);
    points->InsertNextPoint(scale * p[0], scale * p[1], scale * p[2]);
  }
  auto cloud = vtkSmartPointer<vtkPolyData>::New();
  cloud->SetPoints(points);
  return cloud;
}

// The result has a point but no cells, which is enough for a source; a target needs cells to
// measure against.
vtkSmartPointer<vtkPolyData> singlePoint(double x, double y, double z)
{
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  points->InsertNextPoint(x, y, z);
  auto cloud = vtkSmartPointer<vtkPolyData>::New();
  cloud->SetPoints(points);
  return cloud;
}

struct DifferenceRun
{
  vtkSmartPointer<vtkPolyData> output;
  std::string errors;
  // Return value of the pipeline update: 1 when it succeeded, 0 when a filter reported failure.
  int status = 0;
};

// Runs one difference filter and gathers everything a test may check. A null target leaves the
// second input port unconnected, and the default maximumPoints of -1 sets no limit.
DifferenceRun difference(vtkPolyData* source, vtkPolyData* target, bool signedDistance = false,
  bool excludeEdges = false, int maximumPoints = -1)
{
  // The output window must be in place before the filter runs, since the error text read below
  // arrives through it.
  vtkKelvoraOutputWindow::Install();
  kelvora::ScopedOutputCapture console;
  vtkNew<vtkPolyDataDifference> filter;
  filter->SetInputData(source);
  if (target)
  {
    filter->SetInputData(1, target);
  }
  filter->SetSignedDistance(signedDistance);
  filter->SetExcludeEdgePoints(excludeEdges);
  filter->SetMaximumNumberOfPoints(maximumPoints);
  DifferenceRun run;
  // Updating through the executive yields a status; the filter's own Update returns nothing.
  run.status = filter->GetExecutive()->Update();
  run.output = vtkSmartPointer<vtkPolyData>::New();
  // The filter and its output go away when this function returns, so the run keeps its own copy.
  run.output->DeepCopy(filter->GetOutput());
  run.errors = console.errorText();
  return run;
}

double distanceAt(const DifferenceRun& run, vtkIdType i)
{
  return run.output->GetPointData()->GetScalars()->GetComponent(i, 0);
}

// ---- closest-point search ----------------------------------------------------------------------

TEST(ClosestPointSearch, AgreesWithTheToolkitCellLocator)
{
  auto surface = fixtures::sphere(1, 24);
  auto cloud = pointsAroundSphere(2000);
  vtkNew<vtkCellLocator> locator;
  locator->SetDataSet(surface);
  // One cell per node asks the reference locator for its finest subdivision. This affects its
  // speed and not which distance is smallest.
  locator->SetNumberOfCellsPerNode(1);
  locator->BuildLocator();
  kelvora::ClosestPointSearch search(surface);
  kelvora::ClosestPointSearch::Scratch scratch;
  vtkNew<vtkGenericCell> cell;
  for (vtkIdType i = 0; i < cloud->GetNumberOfPoints(); ++i)
  {
    double p[3], expected[3], distance2 = 0;
    vtkIdType cellId = -1;
    int subId = 0;
    cloud->GetPoint(i, p);
    locator->FindClosestPoint(p, expected, cell, cellId, subId, distance2);
    const kelvora::ClosestPoint found = search.find(p, scratch);
    ASSERT_TRUE(found.found());
    // Lengths are compared rather than squares, so the tolerance is a distance. Cell ids are left
    // out because a point on a shared edge belongs to several cells, and the two searches may name
    // different ones.
    EXPECT_NEAR(std::sqrt(found.distance2), std::sqrt(distance2), kTolerance) << "point " << i;
    // The position gets a looser bound because distance hardly reacts to a sideways shift within a
    // face: at distance 0.2, a shift of 1e-9 changes it by about 2.5e-18.
    EXPECT_LT(std::sqrt(vtkMath::Distance2BetweenPoints(found.point, expected)), 1e-9)
      << "point " << i;
  }
}

// Each query starts from the previous query's closest cell; the answer must be the one a fresh
// search gives, bit for bit, whatever query came before (near, far, on the other side).
TEST(ClosestPointSearch, AnswerDoesNotDependOnThePreviousQuery)
{
  auto surface = fixtures::sphere(1, 24);
  auto cloud = pointsAroundSphere(2000);
  kelvora::ClosestPointSearch search(surface);
  // This scratch lives through the whole loop and so carries state from one query into the next,
  // while the fresh one below is rebuilt for every point.
  kelvora::ClosestPointSearch::Scratch warm;
  std::mt19937 generator(3);
  std::uniform_int_distribution<vtkIdType> pick(0, cloud->GetNumberOfPoints() - 1);
  for (vtkIdType i = 0; i < cloud->GetNumberOfPoints(); ++i)
  {
    double p[3], before[3];
    cloud->GetPoint(i, p);
    cloud->GetPoint(pick(generator), before);
    // The result is dropped on purpose; the call serves to leave the warm scratch at the closest
    // cell of an unrelated point.
    search.find(before, warm);
    kelvora::ClosestPointSearch::Scratch fresh;
    const kelvora::ClosestPoint expected = search.find(p, fresh);
    const kelvora::ClosestPoint found = search.find(p, warm);
    // Comparing the cell id as well as the distance shows that ties, too, are settled
    // independently of the starting cell.
    ASSERT_EQ(found.cellId, expected.cellId) << "point " << i;
    ASSERT_EQ(found.distance2, expected.distance2) << "point " << i;
    for (int c = 0; c < 3; ++c)
    {
      ASSERT_EQ(found.point[c], expected.point[c]) << "point " << i;
    }
  }
}

// Every cell measured by its own EvaluatePosition, the lowest id winning among equally close
// ones: the answer the search must give bit for bit, also on a surface of triangles, quads, lines
// and vertices, and for queries at shared vertices and edge midpoints where cells tie.
TEST(ClosestPointSearch, MatchesAnExhaustiveMeasurementOfMixedCellsBitForBit)
{
  auto sphere = fixtures::sphere(1, 12);
  vtkNew<vtkPolyData> surface;
  vtkNew<vtkPoints> points;
  points->DeepCopy(sphere->GetPoints());
  surface->SetPoints(points);
  vtkNew<vtkCellArray> polys;
  polys->DeepCopy(sphere->GetPolys());
  // Id of the first point added to the sphere: base to base + 3 are the corners of the quad just
  // outside it at x = 1.05, and base + 4 is the lone point above it. Sphere points keep their ids
  // below base.
  const vtkIdType base = points->GetNumberOfPoints();
  points->InsertNextPoint(1.05, -0.2, -0.2);
  points->InsertNextPoint(1.05, 0.2, -0.2);
  points->InsertNextPoint(1.05, 0.2, 0.2);
  points->InsertNextPoint(1.05, -0.2, 0.2);
  points->InsertNextPoint(0, 0, 1.1);
  const vtkIdType quad[4] = { base, base + 1, base + 2, base + 3 };
  polys->InsertNextCell(4, quad);
  surface->SetPolys(polys);
  vtkNew<vtkCellArray> lines;
  // The line and the vertex cell below share point base + 4, so a query closest to that point
  // finds two cells at the same distance.
  const vtkIdType line[2] = { base + 4, 0 };
  lines->InsertNextCell(2, line);
  surface->SetLines(lines);
  vtkNew<vtkCellArray> verts;
  const vtkIdType vertex[1] = { base + 4 };
  verts->InsertNextCell(1, vertex);
  surface->SetVerts(verts);
  // Cells are built after all the arrays are set. vtkPolyData numbers vertices first, then lines,
  // then polygons, so here the vertex is cell 0, the line is cell 1, the sphere's polygons start
  // at 2 and the quad comes last. The tie rule depends on this numbering.
  surface->BuildCells();

  std::vector<std::array<double, 3>> queries;
  auto cloud = pointsAroundSphere(1500);
  for (vtkIdType i = 0; i < cloud->GetNumberOfPoints(); ++i)
  {
    std::array<double, 3> q;
    cloud->GetPoint(i, q.data());
    queries.push_back(q);
  }
  // Takes every third sphere point and its midpoint with the following point. The bound keeps i +
  // 1 below base, so the added points stay out: with a base of 10, i would run through 0, 3 and 6.
  for (vtkIdType i = 0; i + 1 < base; i += 3)
  {
    std::array<double, 3> a, b;
    points->GetPoint(i, a.data());
    points->GetPoint(i + 1, b.data());
    queries.push_back(a);
    queries.push_back({ 0.5 * (a[0] + b[0]), 0.5 * (a[1] + b[1]), 0.5 * (a[2] + b[2]) });
  }

  kelvora::ClosestPointSearch search(surface);
  kelvora::ClosestPointSearch::Scratch scratch;
  vtkNew<vtkGenericCell> cell;
  // EvaluatePosition writes one weight per point of the cell, so this buffer must hold at least as
  // many entries as the largest cell has points; the added quad needs four.
  std::vector<double> weights(8);
  for (const auto& q : queries)
  {
    double bestDistance2 = std::numeric_limits<double>::infinity();
    vtkIdType bestCell = -1;
    double bestPoint[3] = { 0, 0, 0 };
    for (vtkIdType c = 0; c < surface->GetNumberOfCells(); ++c)
    {
      surface->GetCell(c, cell);
      double closest[3], pcoords[3], distance2 = 0;
      int subId = 0;
      // A return value of -1 means the cell could not be evaluated. Both 0 (outside) and 1
      // (inside) come with a usable closest point and distance.
      ASSERT_NE(
        cell->EvaluatePosition(q.data(), closest, subId, pcoords, distance2, weights.data()), -1);
      // The strict comparison keeps the earlier cell on a tie, which gives the lowest id because c
      // ascends. Starting from infinity lets the first finite distance win.
      if (distance2 < bestDistance2)
      {
        bestDistance2 = distance2;
        bestCell = c;
        std::copy(closest, closest + 3, bestPoint);
      }
    }
    const kelvora::ClosestPoint found = search.find(q.data(), scratch);
    ASSERT_EQ(found.cellId, bestCell);
    ASSERT_EQ(found.distance2, bestDistance2);
    for (int c = 0; c < 3; ++c)
    {
      ASSERT_EQ(found.point[c], bestPoint[c]);
    }
  }
}

// The order the queries are taken in: every point once, and near points one after the other.
TEST(ClosestPointSearch, SpatialOrderVisitsEveryPointOnceAndNearOnesTogether)
{
  auto cloud = pointsAroundSphere(20000);
  const std::vector<vtkIdType> order = kelvora::spatialOrder(cloud->GetPoints());
  // Sorting a copy turns the permutation check into a simple one: if 20000 sorted ids equal 0 to
  // 19999 in turn, none is missing and none is repeated.
  std::vector<vtkIdType> sorted = order;
  std::sort(sorted.begin(), sorted.end());
  ASSERT_EQ(sorted.size(), 20000u);
  for (vtkIdType i = 0; i < 20000; ++i)
  {
    ASSERT_EQ(sorted[static_cast<std::size_t>(i)], i);
  }
  // Mean distance between consecutive points of a sequence. Dividing by the number of steps, one
  // less than the number of points, requires at least two points.
  const auto meanStep = [&cloud](const std::vector<vtkIdType>& sequence)
  {
    double sum = 0;
    for (std::size_t k = 1; k < sequence.size(); ++k)
    {
      double a[3], b[3];
      cloud->GetPoint(sequence[k - 1], a);
      cloud->GetPoint(sequence[k], b);
      sum += std::sqrt(vtkMath::Distance2BetweenPoints(a, b));
    }
    return sum / static_cast<double>(sequence.size() - 1);
  };
  // The sorted ids are simply the order of creation, in which neighbours are unrelated random
  // points. The spatial order must have steps less than a fifth as long on average.
  EXPECT_LT(meanStep(order), 0.2 * meanStep(sorted));
  EXPECT_TRUE(kelvora::spatialOrder(nullptr).empty());
}

// The three corners lie on one line, so the triangle has no normal and no plane to project onto.
// The query (1.5, 1, 0) has its foot at (1.5, 0, 0), between corners 1 and 2, which gives a
// squared distance of 1.
TEST(ClosestPointSearch, ZeroAreaTriangleIsMeasuredAlongItsEdges)
{
  vtkNew<vtkPoints> points;
  points->InsertNextPoint(0, 0, 0);
  points->InsertNextPoint(1, 0, 0);
  points->InsertNextPoint(2, 0, 0);
  vtkNew<vtkCellArray> polys;
  const vtkIdType ids[3] = { 0, 1, 2 };
  polys->InsertNextCell(3, ids);
  vtkNew<vtkPolyData> sliver;
  sliver->SetPoints(points);
  sliver->SetPolys(polys);
  kelvora::ClosestPointSearch search(sliver);
  kelvora::ClosestPointSearch::Scratch scratch;
  const double p[3] = { 1.5, 1, 0 };
  const kelvora::ClosestPoint found = search.find(p, scratch);
  ASSERT_TRUE(found.found());
  EXPECT_NEAR(found.distance2, 1, kTolerance);
  EXPECT_NEAR(found.point[0], 1.5, kTolerance);
}

TEST(ClosestPointSearch, SurfaceWithoutCellsFindsNothing)
{
  auto cloud = fixtures::pointCloud(5);
  // Removing the vertex cells leaves five bare points. The search measures cells, so points that
  // no cell uses are not candidates.
  cloud->SetVerts(nullptr);
  kelvora::ClosestPointSearch search(cloud);
  kelvora::ClosestPointSearch::Scratch scratch;
  const double p[3] = { 0, 0, 0 };
  EXPECT_EQ(search.numberOfCells(), 0);
  EXPECT_FALSE(search.find(p, scratch).found());
}

// Every threaded filter must give the same bits with one thread as with several.
TEST(ClosestPointSearch, FiltersGiveIdenticalOutputForOneAndSeveralThreads)
{
  auto target = fixtures::sphere(1, 40);
  auto source = pointsAroundSphere(30000, 11);
  // Builds new filters on every call, so the second run really executes and cannot reuse results
  // the pipeline already holds. The smart pointers in results keep the arrays alive after the
  // filters are gone.
  const auto runAll = [&]()
  {
    std::vector<vtkSmartPointer<vtkDataArray>> results;
    vtkNew<vtkPolyDataDifference> signedDifference;
    signedDifference->SetInputData(source);
    signedDifference->SetInputData(1, target);
    signedDifference->SetSignedDistance(true);
    signedDifference->Update();
    results.emplace_back(signedDifference->GetOutput()->GetPointData()->GetScalars());
    vtkNew<vtkPolyDataProjection> projection;
    projection->SetInputData(source);
    projection->SetInputData(1, target);
    projection->Update();
    results.emplace_back(projection->GetOutput()->GetPoints()->GetData());
    results.emplace_back(projection->GetDisplacements()->GetPoints()->GetData());
    // Both runs must start from the same seed. The generator is shared by the whole process, so
    // without this line the second run would continue the sequence and differ whatever the thread
    // count.
    vtkMath::RandomSeed(5);
    vtkNew<vtkPolyDataRandomResamplePoint> resample;
    resample->SetInputData(target);
    resample->SetNumberOfPoints(20000);
    resample->CopyNormalsOn();
    resample->Update();
    results.emplace_back(resample->GetOutput()->GetPoints()->GetData());
    results.emplace_back(resample->GetOutput()->GetPointData()->GetNormals());
    return results;
  };
  std::vector<vtkSmartPointer<vtkDataArray>> sequential, threaded;
  // LocalScope applies the thread count and backend while the lambda runs and puts the previous
  // settings back afterwards. The last field turns nested parallelism off.
  vtkSMPTools::LocalScope(
    vtkSMPTools::Config{ 1, "Sequential", false }, [&]() { sequential = runAll(); });
  ASSERT_TRUE(vtkSMPTools::SetBackend("STDThread"));
  vtkSMPTools::LocalScope(
    vtkSMPTools::Config{ 4, "STDThread", false }, [&]() { threaded = runAll(); });
  // The backend chosen with SetBackend is process-wide and would otherwise stay in force for tests
  // that run later.
  vtkSMPTools::SetBackend("TBB");
  ASSERT_EQ(sequential.size(), threaded.size());
  for (std::size_t k = 0; k < sequential.size(); ++k)
  {
    ASSERT_TRUE(sequential[k] && threaded[k]) << "result " << k;
    ASSERT_EQ(sequential[k]->GetNumberOfValues(), threaded[k]->GetNumberOfValues());
    // GetNumberOfValues counts tuples times components, so all coordinates of points and normals
    // are compared, not just the first.
    for (vtkIdType i = 0; i < sequential[k]->GetNumberOfValues(); ++i)
    {
      ASSERT_EQ(
        sequential[k]->GetVariantValue(i).ToDouble(), threaded[k]->GetVariantValue(i).ToDouble())
        << "result " << k << " value " << i;
    }
  }
}

// ---- difference ------------------------------------------------------------------------------

struct SignCase
{
  const char* name;
  bool signedDistance;
  bool targetNormals;
  // Expected distance of the point at height 1, on the side the target normals face; the next
  // field is for the point at height -1.
  double above;
  double below;
};

TEST(PolyDataDifference, SignFollowsTheInterpolatedTargetNormal)
{
  const SignCase cases[] = {
    { "signed, target with normals", true, true, 1, -1 },
    { "unsigned", false, true, 1, 1 },
    { "signed, target without normals", true, false, 1, 1 },
  };
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  points->InsertNextPoint(0.3, 0.2, 1);
  points->InsertNextPoint(0.3, 0.2, -1);
  vtkNew<vtkPolyData> source;
  source->SetPoints(points);
  for (const SignCase& c : cases)
  {
    // The sign is that of the offset from the surface along its normal: the point at height -1
    // gives -1 against a normal of (0, 0, 1). Without target normals there is nothing to take a
    // sign from, so the signed mode yields 1 for both points and reports no error.
    auto run = difference(source, fixtures::flatGrid(4, 2, 0, c.targetNormals), c.signedDistance);
    ASSERT_EQ(run.status, 1) << c.name;
    EXPECT_NEAR(distanceAt(run, 0), c.above, kTolerance) << c.name;
    EXPECT_NEAR(distanceAt(run, 1), c.below, kTolerance) << c.name;
    EXPECT_TRUE(run.errors.empty()) << c.name << ": " << run.errors;
  }
}

TEST(PolyDataDifference, PlainModeKeepsTheSourceAndReplacesItsScalars)
{
  auto source = fixtures::triangulatedBox(1);
  vtkNew<vtkDoubleArray> oldScalars;
  oldScalars->SetNumberOfValues(source->GetNumberOfPoints());
  // A constant that differs from the expected distances, so scalars left over from the source
  // would show up.
  oldScalars->Fill(42);
  source->GetPointData()->SetScalars(oldScalars);
  auto run = difference(source, fixtures::flatGrid(4, 2, -1));
  ASSERT_EQ(run.status, 1);
  EXPECT_EQ(run.output->GetNumberOfPolys(), source->GetNumberOfPolys());
  EXPECT_NE(run.output->GetPointData()->GetNormals(), nullptr);
  EXPECT_NE(run.output->GetPointData()->GetTCoords(), nullptr);
  auto* distances = vtkDoubleArray::SafeDownCast(run.output->GetPointData()->GetScalars());
  ASSERT_NE(distances, nullptr);
  EXPECT_EQ(distances->GetName(), nullptr);
  for (vtkIdType i = 0; i < source->GetNumberOfPoints(); ++i)
  {
    // The target lies at height -1, so a corner at height z is z + 1 above it; a corner at height
    // 1 would be at distance 2.
    EXPECT_NEAR(distances->GetValue(i), source->GetPoint(i)[2] + 1, kTolerance);
  }
}

TEST(PolyDataDifference, SourceIdenticalToTargetIsAtZeroDistance)
{
  auto sphere = fixtures::sphere(1, 16);
  auto plain = difference(sphere, sphere, true);
  for (vtkIdType i = 0; i < sphere->GetNumberOfPoints(); ++i)
  {
    EXPECT_NEAR(distanceAt(plain, i), 0, kTolerance);
  }
  // On an open patch the edge-excluding mode drops the boundary points: a 4 x 4 grid keeps its
  // 3 x 3 inner points.
  auto grid = fixtures::flatGrid(4, 2, 0);
  auto inner = difference(grid, grid, true, true);
  ASSERT_EQ(inner.output->GetNumberOfPoints(), 9);
  for (vtkIdType i = 0; i < 9; ++i)
  {
    // The grid has points at -2, -1, 0, 1 and 2 along both axes. Dropping the outer ring leaves
    // -1, 0 and 1, and 1.5 separates the two groups.
    EXPECT_LT(std::abs(inner.output->GetPoint(i)[0]), 1.5);
    EXPECT_LT(std::abs(inner.output->GetPoint(i)[1]), 1.5);
    EXPECT_NEAR(distanceAt(inner, i), 0, kTolerance);
  }
}

TEST(PolyDataDifference, EdgeModeDropsPointsWhoseClosestTargetPointIsOnTheEdge)
{
  // The target is the square [-2, 2] x [-2, 2] at height 0 with normals up.
  struct Probe
  {
    const char* name;
    double point[3];
    bool kept;
    double distance;
  };
  // What counts is where the closest target point lies, not how far away it is. The point (-2, 1,
  // 0.5) is straight above the border and is dropped, while (1.9, 0.5, -0.5) has its foot just
  // inside and stays, with a negative distance because it is below the upward normals.
  const Probe probes[] = {
    { "above the middle", { 0.3, 0.2, 1 }, true, 1 },
    { "beyond the edge", { 3, 0.5, 1 }, false, 0 },
    { "beyond a corner", { 3, -3, -1 }, false, 0 },
    { "under the patch, close to the edge", { 1.9, 0.5, -0.5 }, true, -0.5 },
    { "straight above the edge", { -2, 1, 0.5 }, false, 0 },
  };
  vtkNew<vtkPoints> points;
  // The coordinates are compared exactly further down, and 1.9 would not survive being stored as a
  // float.
  points->SetDataTypeToDouble();
  for (const Probe& probe : probes)
  {
    points->InsertNextPoint(probe.point);
  }
  vtkNew<vtkPolyData> source;
  source->SetPoints(points);
  auto run = difference(source, fixtures::flatGrid(4, 2, 0), true, true);
  ASSERT_EQ(run.status, 1);
  // Index into the output, which holds the kept points in source order. It lags behind the probes:
  // probe 0 is output point 0 and probe 3 is output point 1.
  vtkIdType next = 0;
  for (const Probe& probe : probes)
  {
    if (!probe.kept)
    {
      continue;
    }
    ASSERT_LT(next, run.output->GetNumberOfPoints()) << probe.name;
    EXPECT_EQ(run.output->GetPoint(next)[0], probe.point[0]) << probe.name;
    EXPECT_EQ(run.output->GetPoint(next)[2], probe.point[2]) << probe.name;
    EXPECT_NEAR(distanceAt(run, next), probe.distance, kTolerance) << probe.name;
    ++next;
  }
  EXPECT_EQ(run.output->GetNumberOfPoints(), next) << "the points off the patch are dropped";
  EXPECT_EQ(run.output->GetNumberOfVerts(), next);
}

// A closed target has no border, so no point is dropped. This mode still builds a new point set
// rather than copying the source: polygons, normals and texture coordinates are gone, and the one
// remaining array is the distance.
TEST(PolyDataDifference, EdgeModeOnClosedTargetReturnsEveryVisitedPointAsBareVertices)
{
  auto source = fixtures::triangulatedBox(0.5);
  auto run = difference(source, fixtures::sphere(1, 16), false, true);
  ASSERT_EQ(run.output->GetNumberOfPoints(), source->GetNumberOfPoints());
  EXPECT_EQ(run.output->GetNumberOfVerts(), source->GetNumberOfPoints());
  EXPECT_EQ(run.output->GetNumberOfPolys(), 0);
  EXPECT_EQ(run.output->GetPointData()->GetNormals(), nullptr);
  EXPECT_EQ(run.output->GetPointData()->GetTCoords(), nullptr);
  EXPECT_EQ(run.output->GetPointData()->GetNumberOfArrays(), 1);
}

TEST(PolyDataDifference, MaximumNumberOfPointsVisitsAnEvenStride)
{
  auto source = fixtures::pointCloud(1000);
  // The closed target rules out dropped points, so the output count comes from the stride alone.
  // With 1000 points and a limit of 100 the stride is 10, and output point k is source point 10 *
  // k, up to 990.
  auto run = difference(source, fixtures::sphere(5000, 8), false, true, 100);
  ASSERT_EQ(run.output->GetNumberOfPoints(), 100);
  for (vtkIdType k = 0; k < 100; ++k)
  {
    EXPECT_EQ(run.output->GetPoint(k)[0], source->GetPoint(10 * k)[0]);
  }
}

TEST(PolyDataDifference, NonTriangleTargetKeepsDistancesUnsignedAndSaysSo)
{
  vtkNew<vtkPlaneSource> quads; // one quad with point normals (0, 0, 1)
  quads->Update();
  // The point is 2 below the quad and would get -2 if the sign were applied. The filter still
  // succeeds, returning the plain distance along with the message.
  auto run = difference(singlePoint(0, 0, -2), quads->GetOutput(), true);
  ASSERT_EQ(run.status, 1);
  EXPECT_NEAR(distanceAt(run, 0), 2, kTolerance);
  EXPECT_NE(run.errors.find("Update: Only able to handle triangles"), std::string::npos)
    << run.errors;
}

// A target that is absent or has no cells is an error with status 0, whereas an empty source or a
// limit of zero points is a valid request with an empty result.
TEST(PolyDataDifference, BadInputsGiveAMessageAndNoCrash)
{
  auto grid = fixtures::flatGrid();
  auto noTarget = difference(grid, nullptr);
  EXPECT_EQ(noTarget.status, 0);
  EXPECT_NE(noTarget.errors.find("No target surface"), std::string::npos) << noTarget.errors;
  EXPECT_EQ(noTarget.output->GetNumberOfPoints(), 0);

  auto cloud = fixtures::pointCloud(4);
  cloud->SetVerts(nullptr);
  auto noCells = difference(grid, cloud);
  EXPECT_EQ(noCells.status, 0);
  EXPECT_NE(noCells.errors.find("no cells"), std::string::npos) << noCells.errors;

  vtkNew<vtkPolyData> empty;
  for (bool excludeEdges : { false, true })
  {
    auto run = difference(empty, grid, true, excludeEdges);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output->GetNumberOfPoints(), 0);
  }
  auto none = difference(grid, grid, false, true, 0);
  EXPECT_EQ(none.output->GetNumberOfPoints(), 0);
}

// ---- projection ------------------------------------------------------------------------------

struct ProjectionCase
{
  const char* name;
  double point[3];
  double projected[3];
};

TEST(PolyDataProjection, PointsMoveToTheClosestTargetLocation)
{
  // The closest location on the flat square is found by setting the height to 0 and limiting x and
  // y to the range -2 to 2. So (3, 0.5, 1) moves to (2, 0.5, 0), with displacement (-1, 0, -1).
  const ProjectionCase cases[] = {
    { "above the face", { 0.3, 0.2, 2 }, { 0.3, 0.2, 0 } },
    { "beyond an edge", { 3, 0.5, 1 }, { 2, 0.5, 0 } },
    { "beyond a corner", { 3, -3, -1 }, { 2, -2, 0 } },
    { "on the target", { -1, 1, 0 }, { -1, 1, 0 } },
  };
  auto target = fixtures::flatGrid(4, 2, 0);
  for (const ProjectionCase& c : cases)
  {
    vtkNew<vtkPolyDataProjection> projection;
    projection->SetInputData(singlePoint(c.point[0], c.point[1], c.point[2]));
    projection->SetInputData(1, target);
    projection->Update();
    double moved[3], displacement[3];
    projection->GetOutput()->GetPoint(0, moved);
    // The displacement vectors are stored as the points of a second output, so vector i is read
    // like point i. They run from the original point to the projected one.
    projection->GetDisplacements()->GetPoint(0, displacement);
    for (int k = 0; k < 3; ++k)
    {
      EXPECT_NEAR(moved[k], c.projected[k], kTolerance) << c.name;
      EXPECT_NEAR(displacement[k], c.projected[k] - c.point[k], kTolerance) << c.name;
    }
    EXPECT_EQ(projection->GetDisplacements()->GetNumberOfVerts(), 1) << c.name;
    EXPECT_EQ(projection->GetDisplacements()->GetPointData()->GetNumberOfArrays(), 0) << c.name;
  }
}

TEST(PolyDataProjection, KeepsCellsAndAttributesAndLeavesTheSourceAlone)
{
  auto source = fixtures::triangulatedBox(1);
  // Taken before the update so that the last check can tell whether the filter moved the points of
  // its input.
  const double before = source->GetPoint(0)[2];
  vtkNew<vtkPolyDataProjection> projection;
  projection->SetInputData(source);
  projection->SetInputData(1, fixtures::flatGrid(4, 2, 3));
  projection->Update();
  vtkPolyData* output = projection->GetOutput();
  EXPECT_EQ(output->GetNumberOfPolys(), source->GetNumberOfPolys());
  EXPECT_NE(output->GetPointData()->GetTCoords(), nullptr);
  EXPECT_NE(output->GetPointData()->GetNormals(), nullptr);
  for (vtkIdType i = 0; i < output->GetNumberOfPoints(); ++i)
  {
    // The target is flat at height 3 and wide enough to lie over the whole box, so points move
    // straight up and x stays as it was.
    EXPECT_NEAR(output->GetPoint(i)[2], 3, kTolerance);
    EXPECT_NEAR(output->GetPoint(i)[0], source->GetPoint(i)[0], kTolerance);
  }
  EXPECT_EQ(source->GetPoint(0)[2], before);
}

TEST(PolyDataProjection, SourceOnTheTargetStaysAndEmptySourceGivesEmptyResults)
{
  auto sphere = fixtures::sphere(1, 16);
  vtkNew<vtkPolyDataProjection> projection;
  projection->SetInputData(sphere);
  projection->SetInputData(1, sphere);
  projection->Update();
  vtkPolyData* displacements = projection->GetDisplacements();
  ASSERT_EQ(displacements->GetNumberOfPoints(), sphere->GetNumberOfPoints());
  for (vtkIdType i = 0; i < displacements->GetNumberOfPoints(); ++i)
  {
    EXPECT_LT(vtkMath::Norm(displacements->GetPoint(i)), kTolerance);
  }
  vtkNew<vtkPolyData> empty;
  // The same filter is used again, so both outputs must be emptied, not left with the sphere's
  // results.
  projection->SetInputData(empty);
  projection->Update();
  EXPECT_EQ(projection->GetOutput()->GetNumberOfPoints(), 0);
  EXPECT_EQ(projection->GetDisplacements()->GetNumberOfPoints(), 0);

  vtkKelvoraOutputWindow::Install();
  kelvora::ScopedOutputCapture console;
  vtkNew<vtkPolyDataProjection> withoutTarget;
  withoutTarget->SetInputData(sphere);
  withoutTarget->Update();
  EXPECT_EQ(withoutTarget->GetOutput()->GetNumberOfPoints(), 0);
  EXPECT_NE(console.errorText().find("No target surface"), std::string::npos);
}

// ---- random resampling -----------------------------------------------------------------------

vtkSmartPointer<vtkPolyData> resample(
  vtkPolyData* input, int count, bool copyNormals = false, std::string* errors = nullptr)
{
  // Messages reach the capture through this window, so it is installed before the filter runs.
  vtkKelvoraOutputWindow::Install();
  kelvora::ScopedOutputCapture console;
  vtkNew<vtkPolyDataRandomResamplePoint> filter;
  filter->SetInputData(input);
  filter->SetNumberOfPoints(count);
  filter->SetCopyNormals(copyNormals);
  filter->Update();
  if (errors)
  {
    *errors = console.errorText();
  }
  auto output = vtkSmartPointer<vtkPolyData>::New();
  output->DeepCopy(filter->GetOutput());
  return output;
}

TEST(PolyDataRandomResamplePoint, PointsLieOnTheSurfaceAsVertices)
{
  auto sphere = fixtures::sphere(1, 24);
  auto cloud = resample(sphere, 500);
  ASSERT_EQ(cloud->GetNumberOfPoints(), 500);
  EXPECT_EQ(cloud->GetNumberOfVerts(), 500);
  EXPECT_EQ(cloud->GetPointData()->GetNormals(), nullptr);
  kelvora::ClosestPointSearch search(sphere);
  kelvora::ClosestPointSearch::Scratch scratch;
  for (vtkIdType i = 0; i < cloud->GetNumberOfPoints(); ++i)
  {
    // The bound is on the squared distance, so points may be 1e-10 off the surface. Coordinates
    // rounded to float would miss by up to about 3e-8 near 1, which squares to roughly 1e-15 and
    // would fail.
    EXPECT_LT(search.find(cloud->GetPoint(i), scratch).distance2, 1e-20);
  }
}

TEST(PolyDataRandomResamplePoint, DrawsFromTheGlobalGeneratorInOrder)
{
  auto grid = fixtures::flatGrid(4, 2, 0);
  vtkMath::RandomSeed(1234);
  auto first = resample(grid, 50);
  // The first point is the first draw triple, x then y then z over the box widened by 5,
  // snapped to the grid.
  vtkMath::RandomSeed(1234);
  const double x = vtkMath::Random(-7, 7);
  const double y = vtkMath::Random(-7, 7);
  // The height is drawn third. Its value is not kept because the closest point on a flat grid has
  // the same x and y whatever the height.
  vtkMath::Random(-5, 5);
  // Snapping to the square limits each coordinate on its own: a draw of 5.3 ends at 2, while -1.2
  // stays where it is.
  EXPECT_NEAR(first->GetPoint(0)[0], std::clamp(x, -2.0, 2.0), kTolerance);
  EXPECT_NEAR(first->GetPoint(0)[1], std::clamp(y, -2.0, 2.0), kTolerance);

  vtkMath::RandomSeed(1234);
  auto again = resample(grid, 50);
  // No seed is set before this run, so it draws on from where the previous one stopped. Many draws
  // fall outside the square and snap to the same border value, which is why a single differing x
  // is enough.
  auto next = resample(grid, 50);
  bool differs = false;
  for (vtkIdType i = 0; i < 50; ++i)
  {
    EXPECT_EQ(again->GetPoint(i)[0], first->GetPoint(i)[0]);
    EXPECT_EQ(again->GetPoint(i)[1], first->GetPoint(i)[1]);
    differs = differs || next->GetPoint(i)[0] != first->GetPoint(i)[0];
  }
  EXPECT_TRUE(differs) << "a second run continues the sequence";
}

TEST(PolyDataRandomResamplePoint, NormalsAreInterpolatedOnlyWhenAsked)
{
  auto sphere = fixtures::sphere(1, 8);
  auto withNormals = resample(sphere, 300, true);
  vtkDataArray* normals = withNormals->GetPointData()->GetNormals();
  ASSERT_NE(normals, nullptr);
  EXPECT_STREQ(normals->GetName(), "Normals");
  ASSERT_EQ(normals->GetNumberOfTuples(), 300);
  // Starts above any length a weighted average of unit normals can reach, which is at most 1.
  double shortest = 2;
  for (vtkIdType i = 0; i < 300; ++i)
  {
    double n[3];
    normals->GetTuple(i, n);
    shortest = std::min(shortest, vtkMath::Norm(n));
    // Outward on a sphere.
    EXPECT_GT(vtkMath::Dot(n, withNormals->GetPoint(i)), 0);
  }
  // Averaging unit vectors that point in different directions shortens them: halfway between two
  // normals 45 degrees apart the length is about 0.92. A value this close to 1 would mean the
  // normals had been renormalised.
  EXPECT_LT(shortest, 0.999) << "blended vertex normals are not unit length";

  // Asking for normals on a surface that has none leaves the output without them.
  sphere->GetPointData()->SetNormals(nullptr);
  EXPECT_EQ(resample(sphere, 10, true)->GetPointData()->GetNormals(), nullptr);
}

TEST(PolyDataRandomResamplePoint, EmptyRequestsAndPointCloudsGiveEmptyOutput)
{
  EXPECT_EQ(resample(fixtures::sphere(), 0)->GetNumberOfPoints(), 0);
  EXPECT_EQ(resample(fixtures::sphere(), -5)->GetNumberOfPoints(), 0);
  auto cloud = fixtures::pointCloud(10);
  // With its vertex cells removed the cloud has points but no surface to snap to, so even a
  // request for 100 points gives none, together with a message.
  cloud->SetVerts(nullptr);
  std::string errors;
  EXPECT_EQ(resample(cloud, 100, false, &errors)->GetNumberOfPoints(), 0);
  EXPECT_NE(errors.find("no cells"), std::string::npos) << errors;
}
} // namespace

#include "RemeshPasses.h"
#include "HXMConversion.h"
#include "HalfedgeMesh.h"
#include "MeshFixtures.h"
#include "MeshRepair.h"
#include "VTKReferenceSurfaces.h"

#include "ConsoleOutput.h"
#include "FileReplacement.h"

#include <vtkDoubleArray.h>
#include <vtkNew.h>
#include <vtkPlaneSource.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkTriangleFilter.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace
{
using namespace HMesh;
using fixtures::vid;

/// A flat grid of (columns + 1) x (rows + 1) vertices with unit spacing; vertex (i, j) is
/// j * (columns + 1) + i. Squares are split along the diagonal from (i, j) to (i + 1, j + 1).
HalfedgeMesh grid(int columns, int rows, std::vector<Vec3d>* pointsOut = nullptr)
{
  std::vector<Vec3d> points;
  std::vector<fixtures::Triangle> triangles;
  for (int j = 0; j <= rows; ++j)
  {
    for (int i = 0; i <= columns; ++i)
    {
      points.push_back({ double(i), double(j), 0 });
    }
  }
  auto index = [columns](int i, int j) { return j * (columns + 1) + i; };
  for (int j = 0; j < rows; ++j)
  {
    for (int i = 0; i < columns; ++i)
    {
      triangles.push_back({ index(i, j), index(i + 1, j), index(i + 1, j + 1) });
      triangles.push_back({ index(i, j), index(i + 1, j + 1), index(i, j + 1) });
    }
  }
  if (pointsOut)
  {
    *pointsOut = points;
  }
  return fixtures::buildMesh(points, triangles);
}

bool hasVertexAt(const HalfedgeMesh& mesh, const Vec3d& p)
{
  for (VertexID v : mesh.vertices())
  {
    if (length(mesh.pos(v) - p) < 1e-12)
    {
      return true;
    }
  }
  return false;
}

TEST(SplitLongEdges, EdgeAtTheUpperBoundIsSplit)
{
  kelvora::ScopedOutputCapture console;
  HalfedgeMesh mesh = fixtures::square();
  const double diagonal = mesh.length(fixtures::findHalfEdge(mesh, 0, 2));
  // Just above the diagonal nothing is split; at exactly its length the diagonal is.
  EXPECT_EQ(SplitLongEdges(mesh, std::nextafter(diagonal, 2.0)), 0);
  EXPECT_EQ(SplitLongEdges(mesh, diagonal), 1);
  ASSERT_TRUE(mesh.valid());
  EXPECT_EQ(mesh.activeFaces(), 8u);
  EXPECT_TRUE(hasVertexAt(mesh, { 0.5, 0.5, 0 }));
  EXPECT_EQ(console.standardText(), "Split(0)Split(1)");
}

TEST(SplitLongEdges, BoundaryEdgesAreSplitOnceAndEveryFaceStaysATriangle)
{
  kelvora::ScopedOutputCapture console;
  HalfedgeMesh mesh = grid(3, 3);
  // Every side (1) and diagonal (sqrt 2) is split.
  EXPECT_EQ(SplitLongEdges(mesh, 0.9), 33);
  ASSERT_TRUE(mesh.valid());
  for (FaceID f : mesh.faces())
  {
    EXPECT_EQ(mesh.faceSize(f), 3);
  }
}

TEST(CollapseShortEdges, EdgeAtTheLowerBoundIsKept)
{
  kelvora::ScopedOutputCapture console;
  HalfedgeMesh mesh = fixtures::icosphere(1);
  double shortest = std::numeric_limits<double>::max();
  for (HalfEdgeID h : mesh.halfedges())
  {
    shortest = std::min(shortest, mesh.length(h));
  }
  constexpr double kLongEnough = 10;
  CollapseCounts counts = CollapseShortEdges(mesh, shortest, kLongEnough);
  EXPECT_EQ(counts.collapses, 0);
  counts = CollapseShortEdges(mesh, std::nextafter(shortest, 1.0), kLongEnough);
  EXPECT_GT(counts.collapses, 0);
  ASSERT_TRUE(mesh.valid());
  for (VertexID v : mesh.vertices())
  {
    EXPECT_FALSE(mesh.isBoundary(v));
  }
}

TEST(CollapseShortEdges, RejectsCollapsesThatMakeLongEdgesAndSparesTheBoundary)
{
  kelvora::ScopedOutputCapture console;
  HalfedgeMesh mesh = grid(4, 4);
  // All interior edges are below the lower bound, but merging two vertices would make edges
  // longer than 1.1: every attempt is rejected.
  CollapseCounts counts = CollapseShortEdges(mesh, 2.0, 1.1);
  EXPECT_EQ(counts.collapses, 0);
  EXPECT_GT(counts.rejections, 0);
  EXPECT_EQ(mesh.activeVertices(), 25u);
  // With room for long edges, interior edges go, boundary (feature) vertices stay.
  counts = CollapseShortEdges(mesh, 2.0, 10.0);
  EXPECT_GT(counts.collapses, 0);
  ASSERT_TRUE(mesh.valid());
  for (int i = 0; i <= 4; ++i)
  {
    EXPECT_TRUE(hasVertexAt(mesh, { double(i), 0, 0 }));
    EXPECT_TRUE(hasVertexAt(mesh, { 0, double(i), 0 }));
  }
}

TEST(CollapseShortBoundaryEdges, OnlyStraightStretchesLoseVertices)
{
  kelvora::ScopedOutputCapture console;
  // Three rows of six squares; bottom vertex 3 is pushed down so that the boundary bends there
  // by 30 degrees (150 degrees at the vertex, 165 at its neighbours).
  std::vector<Vec3d> points;
  HalfedgeMesh mesh = grid(6, 2, &points);
  const double dip = std::tan(15.0 * M_PI / 180);
  mesh.pos(vid(3)).y = -dip;
  const CollapseCounts counts = CollapseShortBoundaryEdges(mesh, 1.5, 10.0);
  ASSERT_TRUE(mesh.valid());
  EXPECT_GT(counts.collapses, 0);
  // The bend and its neighbours keep their vertices, and so do the corners.
  EXPECT_TRUE(hasVertexAt(mesh, { 3, -dip, 0 }));
  EXPECT_TRUE(hasVertexAt(mesh, { 2, 0, 0 }));
  EXPECT_TRUE(hasVertexAt(mesh, { 4, 0, 0 }));
  EXPECT_TRUE(hasVertexAt(mesh, { 0, 0, 0 }));
  EXPECT_TRUE(hasVertexAt(mesh, { 6, 2, 0 }));
  // Straight stretches with short edges lose vertices.
  EXPECT_FALSE(hasVertexAt(mesh, { 1, 0, 0 }) && hasVertexAt(mesh, { 5, 0, 0 }));
}

TEST(TangentialRelaxation, InteriorMovesHalfWayToTheAreaWeightedMeanAlongTheSurface)
{
  kelvora::ScopedOutputCapture console;
  // The centre of a 2 x 2 grid moved to (1.3, 1.2): its six neighbours weighted by their own
  // one-ring areas have the mean (0.8875, 0.925), and it moves half way there. (Equal weights
  // would give (1.15, 1.1), a full step (0.8875, 0.925).)
  HalfedgeMesh mesh = grid(2, 2);
  mesh.pos(vid(4)) = { 1.3, 1.2, 0 };
  TangentialRelaxation(mesh);
  ASSERT_TRUE(mesh.valid());
  EXPECT_NEAR(mesh.pos(vid(4)).x, 1.09375, 1e-7);
  EXPECT_NEAR(mesh.pos(vid(4)).y, 1.0625, 1e-7);
  EXPECT_EQ(mesh.pos(vid(4)).z, 0);
  // The 90 degree corners barely move: exp(-3 (pi/2)^2) of the way.
  EXPECT_LT(length(mesh.pos(vid(0)) - Vec3d(0, 0, 0)), 1e-3);
  EXPECT_LT(length(mesh.pos(vid(8)) - Vec3d(2, 2, 0)), 1e-3);
  EXPECT_EQ(console.standardText(), "TangRelax.");

  // On a straight boundary a vertex moves half way to the mean of its two boundary neighbours.
  HalfedgeMesh strip = grid(4, 2);
  strip.pos(vid(2)) = { 2.3, 0, 0 };
  TangentialRelaxation(strip);
  EXPECT_NEAR(strip.pos(vid(2)).x, 2.15, 1e-9);
  EXPECT_NEAR(strip.pos(vid(2)).y, 0, 1e-12);

  // The apex of a tent has its neighbours' mean straight below it, along its normal: it stays
  // where it is instead of being pulled half way down.
  HalfedgeMesh tent = fixtures::disk(6);
  tent.pos(vid(0)) = { 0, 0, 1 };
  TangentialRelaxation(tent);
  EXPECT_LT(length(tent.pos(vid(0)) - Vec3d(0, 0, 1)), 1e-12);
}

TEST(BoundarySmoothing, StraightensANearlyStraightStretchButNotABend)
{
  struct Case
  {
    double dip;
    double expectedY;
  };
  // Bottom vertex 2 of a 4 x 2 grid pushed down: by 0.05 (about 177 degrees between its
  // neighbours) it goes back onto the line; by 0.3 (about 147 degrees) it stays.
  for (const Case& c : { Case{ 0.05, 0.0 }, Case{ 0.3, -0.3 } })
  {
    SCOPED_TRACE(c.dip);
    kelvora::ScopedOutputCapture console;
    HalfedgeMesh mesh = grid(4, 2);
    mesh.pos(vid(2)).y = -c.dip;
    const int moved = BoundarySmoothing(mesh);
    EXPECT_NEAR(mesh.pos(vid(2)).y, c.expectedY, 1e-12);
    EXPECT_EQ(mesh.pos(vid(0)), Vec3d(0, 0, 0));
    EXPECT_EQ(console.standardText(), "BoundSmooth(" + std::to_string(moved) + ")");
  }
}

TEST(ProjectToSurface, MovesOnlyVerticesWithinTheLimit)
{
  kelvora::ScopedOutputCapture console;
  vtkNew<vtkPlaneSource> plane;
  plane->SetOrigin(-10, -10, 0);
  plane->SetPoint1(10, -10, 0);
  plane->SetPoint2(-10, 10, 0);
  vtkNew<vtkTriangleFilter> triangles;
  triangles->SetInputConnection(plane->GetOutputPort());
  triangles->Update();
  const CellLocatorProjector projector(triangles->GetOutput());

  HalfedgeMesh mesh;
  mesh.AddFace({ { 0, 0, 0.5 }, { 1, 0, 0.5 }, { 0, 1, 5 } });
  ProjectToSurface(mesh, projector, 1.0);
  EXPECT_NEAR(mesh.pos(vid(0)).z, 0, 1e-6);
  EXPECT_NEAR(mesh.pos(vid(1)).z, 0, 1e-6);
  EXPECT_EQ(mesh.pos(vid(2)).z, 5);
}

/// F(x) = 1 - |x| (negative outside the unit sphere) with the gradient reported as x / |x|, so
/// that the step q + 0.5 F(q) g walks towards the sphere.
class SphereFunction : public ImplicitFunction
{
public:
  double value(const Vec3d& x) const override { return 1 - length(x); }
  Vec3d gradient(const Vec3d& x) const override { return normalize(x); }
};

TEST(ProjectToImplicit, PutsVerticesOnTheZeroSet)
{
  kelvora::ScopedOutputCapture console;
  HalfedgeMesh mesh = fixtures::icosphere(1);
  for (VertexID v : mesh.vertices())
  {
    mesh.pos(v) *= 1.2 + 0.1 * std::sin(double(v.index()));
  }
  constexpr double kDistance = 1.0;
  ProjectToImplicit(mesh, SphereFunction(), kDistance, 100);
  for (VertexID v : mesh.vertices())
  {
    EXPECT_NEAR(length(mesh.pos(v)), 1, kDistance / 100) << v;
  }
}

/// F(x) = x with gradient (1, 0, 0).
class PlaneFunction : public ImplicitFunction
{
public:
  double value(const Vec3d& x) const override { return x.x; }
  Vec3d gradient(const Vec3d&) const override { return { 1, 0, 0 }; }
};

TEST(ProjectByBisection, ReportsResultsOutsideTheCoordinateBox)
{
  HalfedgeMesh mesh;
  mesh.AddFace({ { 2e6, 0, 0 }, { 2e6, 1, 0 }, { 2e6, 0, 1 } });
  kelvora::ScopedOutputCapture console;
  ProjectByBisection(mesh, PlaneFunction(), 1e-3);
  const std::string text = console.standardText();
  EXPECT_EQ(text.rfind("ProjBisection", 0), 0u);
  EXPECT_NE(text.find("Point p(2e+06, 0, 0)\nClosest Point cp("), std::string::npos) << text;
}

TEST(PolyDataTargetLengthField, ZeroScalarsCountAsOneWithAMessagePerLookup)
{
  vtkNew<vtkPlaneSource> plane;
  plane->SetResolution(2, 2);
  plane->Update();
  vtkNew<vtkPolyData> surface;
  surface->DeepCopy(plane->GetOutput());
  vtkNew<vtkDoubleArray> lengths;
  for (vtkIdType i = 0; i < surface->GetNumberOfPoints(); ++i)
  {
    double p[3];
    surface->GetPoint(i, p);
    lengths->InsertNextValue(p[0] > 0.25 ? 0.0 : 0.5);
  }
  surface->GetPointData()->SetScalars(lengths);
  const PolyDataTargetLengthField field(surface);
  kelvora::ScopedOutputCapture console;
  EXPECT_EQ(field.targetAt({ -0.5, -0.5, 0 }), 0.5);
  EXPECT_EQ(console.errorText(), "");
  EXPECT_EQ(field.targetAt({ 0.5, 0.5, 0 }), 1);
  EXPECT_EQ(field.targetAt({ 0.5, -0.5, 0 }), 1);
  const std::string message = "Target value of 0 found on target mesh - can not remesh to 0 "
                              "length. Setting it to 1!!!!!!\n";
  EXPECT_EQ(console.errorText(), message + message);
}

TEST(RemeshPasses, OneIterationKeepsAClosedMeshValidAndOnItsSurface)
{
  kelvora::ScopedOutputCapture console;
  HalfedgeMesh mesh = fixtures::icosphere(2);
  const double target = 2.5 * mesh.EdgeMeanSize();
  const double low = kLowerBoundFactor * target;
  const double high = kUpperBoundFactor * target;
  SplitLongEdges(mesh, high);
  ASSERT_TRUE(mesh.valid());
  CollapseShortEdges(mesh, low, high);
  ASSERT_TRUE(mesh.valid());
  CollapseShortBoundaryEdges(mesh, low, high);
  ASSERT_TRUE(mesh.valid());
  EqualizeValences(mesh);
  ASSERT_TRUE(mesh.valid());
  TangentialRelaxation(mesh);
  ASSERT_TRUE(mesh.valid());
  BoundarySmoothing(mesh);
  MaximiseMinAngle(mesh);
  ASSERT_TRUE(mesh.valid());
  ProjectToImplicit(mesh, SphereFunction(), target, 100);
  mesh.cleanup();
  ASSERT_TRUE(mesh.valid());
  EXPECT_LT(mesh.activeVertices(), 162u);
  for (VertexID v : mesh.vertices())
  {
    EXPECT_FALSE(mesh.isBoundary(v));
    EXPECT_NEAR(length(mesh.pos(v)), 1, target / 100);
  }
  EXPECT_EQ(static_cast<long>(mesh.activeVertices()) -
      static_cast<long>(mesh.activeHalfEdges() / 2) + static_cast<long>(mesh.activeFaces()),
    2);
}

TEST(RemeshPasses, IterationsOnAnOpenPatchKeepItValidAndOnTheInput)
{
  kelvora::ScopedOutputCapture console;
  // A curved open patch: a 12 x 12 grid lifted onto z = 0.05 (x^2 + y^2).
  std::vector<Vec3d> points;
  HalfedgeMesh mesh = grid(12, 12, &points);
  for (VertexID v : mesh.vertices())
  {
    Vec3d& p = mesh.pos(v);
    p.z = 0.05 * (p.x * p.x + p.y * p.y);
  }
  vtkNew<vtkPolyData> input;
  HXM2VTK(mesh, input);
  const CellLocatorProjector projector(input);
  const double average = mesh.EdgeMeanSize();
  const double target = 1.7 * average;
  const double low = kLowerBoundFactor * target;
  const double high = kUpperBoundFactor * target;
  for (int iteration = 0; iteration < 5; ++iteration)
  {
    SCOPED_TRACE(iteration);
    mesh.cleanup();
    SplitLongEdges(mesh, high);
    ASSERT_TRUE(mesh.valid());
    CollapseShortEdges(mesh, low, high);
    ASSERT_TRUE(mesh.valid());
    CollapseShortBoundaryEdges(mesh, low, high);
    ASSERT_TRUE(mesh.valid());
    EqualizeValences(mesh);
    ASSERT_TRUE(mesh.valid());
    TangentialRelaxation(mesh);
    BoundarySmoothing(mesh);
    MaximiseMinAngle(mesh);
    ASSERT_TRUE(mesh.valid());
    ProjectToSurface(mesh, projector, 2 * average);
  }
  mesh.cleanup();
  ASSERT_TRUE(mesh.valid());
  // Coarser than the input, still an open disk, and on the input surface.
  EXPECT_LT(mesh.activeVertices(), points.size());
  int boundary = 0;
  for (VertexID v : mesh.vertices())
  {
    boundary += mesh.isBoundary(v) ? 1 : 0;
    const Vec3d& p = mesh.pos(v);
    EXPECT_NEAR(p.z, 0.05 * (p.x * p.x + p.y * p.y), 0.05) << v;
  }
  EXPECT_GT(boundary, 0);
  EXPECT_EQ(static_cast<long>(mesh.activeVertices()) -
      static_cast<long>(mesh.activeHalfEdges() / 2) + static_cast<long>(mesh.activeFaces()),
    1);
}

TEST(RemeshPasses, LongPassesEndSoonAfterAStopRequest)
{
  kelvora::ScopedOutputCapture console;
  struct Case
  {
    const char* pass;
    std::function<int(HalfedgeMesh&)> run;
  };
  // On a 60 x 60 grid every edge is too long for the split and too short for the collapses.
  const std::vector<Case> cases = {
    { "split", [](HalfedgeMesh& mesh) { return SplitLongEdges(mesh, 0.1); } },
    { "collapse", [](HalfedgeMesh& mesh) { return CollapseShortEdges(mesh, 5, 50).collapses; } },
    { "boundary collapse",
      [](HalfedgeMesh& mesh) { return CollapseShortBoundaryEdges(mesh, 5, 50).collapses; } },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.pass);
    HalfedgeMesh whole = grid(60, 60);
    const int all = c.run(whole);
    ASSERT_GT(all, 100);
    HalfedgeMesh stopped = grid(60, 60);
    kelvora::requestInterrupt();
    const int done = c.run(stopped);
    kelvora::clearInterrupt();
    EXPECT_LT(done, all / 2);
    EXPECT_TRUE(stopped.valid());
  }
}

TEST(MendDegeneracies, CollapsesCoincidentVerticesFlipsFlatTrianglesAndDropsZeroAreaPieces)
{
  kelvora::ScopedOutputCapture console;
  // A square of four triangles whose vertex 4 lies on the diagonal 0-2: triangle (0, 2, 4) has
  // no area and its longest edge 0-2 is an inner edge.
  const std::vector<Vec3d> square = { { 0, 0, 0 }, { 2, 0, 0 }, { 2, 2, 0 }, { 0, 2, 0 },
    { 1, 1, 0 } };
  const std::vector<fixtures::Triangle> squareTriangles = { { 0, 1, 2 }, { 0, 2, 4 }, { 0, 4, 3 },
    { 4, 2, 3 } };
  // Two triangles back to back on three points 1e-9 apart: a piece without area.
  std::vector<Vec3d> withPillow = square;
  withPillow.insert(withPillow.end(), { { 5, 5, 0 }, { 5 + 1e-9, 5, 0 }, { 5, 5 + 1e-9, 0 } });
  std::vector<fixtures::Triangle> pillowTriangles = squareTriangles;
  pillowTriangles.insert(pillowTriangles.end(), { { 5, 6, 7 }, { 5, 7, 6 } });
  // A 3 x 3 grid whose inner vertex 5 sits 1e-9 from its neighbour 6.
  std::vector<Vec3d> gridPoints;
  HalfedgeMesh nearGrid = grid(3, 3, &gridPoints);
  struct Case
  {
    const char* name;
    HalfedgeMesh mesh;
    int collapsed;
    int flipped;
    int removed;
  };
  std::vector<Case> cases;
  cases.push_back({ "flat triangle", fixtures::buildMesh(square, squareTriangles), 0, 1, 0 });
  cases.push_back({ "zero-area piece", fixtures::buildMesh(withPillow, pillowTriangles), 0, 1, 1 });
  nearGrid.pos(vid(5)) = nearGrid.pos(vid(6)) + Vec3d(1e-9, 0, 0);
  cases.push_back({ "coincident vertices", std::move(nearGrid), 1, 0, 0 });
  for (Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const MendReport report = MendDegeneracies(c.mesh, 1.0, 1);
    EXPECT_EQ(report.edgesCollapsed, c.collapsed);
    EXPECT_EQ(report.trianglesFlipped, c.flipped);
    EXPECT_EQ(report.piecesRemoved, c.removed);
    EXPECT_TRUE(report.clean());
    c.mesh.cleanup();
    EXPECT_TRUE(c.mesh.valid());
    EXPECT_EQ(CountPieces(c.mesh), 1);
    for (FaceID f : c.mesh.faces())
    {
      EXPECT_GT(c.mesh.area(f), 1e-3) << f;
    }
  }
}

} // namespace

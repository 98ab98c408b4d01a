#include "FlipOptimisation.h"
#include "HalfedgeMesh.h"
#include "LocalMeasures.h"
#include "MeshFixtures.h"

#include "ConsoleOutput.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace
{
using namespace HMesh;
using fixtures::findHalfEdge;
using fixtures::vid;

/// Number of boundary halfedges reached by walking next from a boundary halfedge.
int boundaryLoopLength(const HalfedgeMesh& mesh, HalfEdgeID start)
{
  int steps = 0;
  HalfEdgeID h = start;
  do
  {
    EXPECT_FALSE(mesh.face(h).isValid());
    h = mesh.next(h);
    ++steps;
  } while (h != start && steps <= static_cast<int>(mesh.allocatedHalfEdges()));
  return steps;
}

bool allTriangles(const HalfedgeMesh& mesh)
{
  for (FaceID f : mesh.faces())
  {
    if (mesh.faceSize(f) != 3)
    {
      return false;
    }
  }
  return true;
}

TEST(SplitEdge, InteriorEdgeBecomesFourTrianglesAroundTheNewVertex)
{
  HalfedgeMesh mesh = fixtures::square();
  const HalfEdgeID h = findHalfEdge(mesh, 0, 2);
  const HalfEdgeID g = mesh.opp(h);
  const VertexID m = mesh.SplitEdge(h);
  ASSERT_TRUE(mesh.valid());
  EXPECT_EQ(mesh.pos(m), Vec3d(0.5, 0.5, 0));
  // h now runs from m to the old target, its twin from m to the old source.
  EXPECT_EQ(mesh.out(m), h);
  EXPECT_EQ(mesh.source(h), m);
  EXPECT_EQ(mesh.vert(h), vid(2));
  EXPECT_EQ(mesh.source(g), m);
  EXPECT_EQ(mesh.vert(g), vid(0));
  // Both faces gained the vertex; nothing is triangulated yet.
  EXPECT_EQ(mesh.faceSize(mesh.face(h)), 4);
  EXPECT_EQ(mesh.faceSize(mesh.face(g)), 4);
  EXPECT_EQ(mesh.valence(m), 2);

  const VertexID c1 = mesh.SplitFaceAtCentroid(mesh.face(mesh.opp(mesh.out(m))));
  ASSERT_TRUE(mesh.valid());
  const VertexID c2 = mesh.SplitFaceAtCentroid(mesh.face(mesh.prev(mesh.out(m))));
  ASSERT_TRUE(mesh.valid());
  EXPECT_EQ(mesh.activeFaces(), 8u);
  EXPECT_TRUE(allTriangles(mesh));
  EXPECT_FALSE(mesh.isBoundary(m));
  EXPECT_EQ(mesh.valence(m), 4);
  EXPECT_EQ(mesh.valence(c1), 4);
  EXPECT_EQ(mesh.valence(c2), 4);
  // The square is still the unit square: the fan triangles cover it once.
  double area = 0;
  for (FaceID f : mesh.faces())
  {
    EXPECT_GT(mesh.normal(f).z, 0.99);
    area += mesh.area(f);
  }
  EXPECT_NEAR(area, 1, 1e-12);
}

TEST(SplitEdge, BoundaryEdgeKeepsTheBoundaryLoopClosed)
{
  HalfedgeMesh mesh;
  mesh.AddFace({ { 0, 0, 0 }, { 2, 0, 0 }, { 0, 2, 0 } });
  // The interior halfedge from vertex 0 to vertex 1.
  const HalfEdgeID h = findHalfEdge(mesh, 0, 1);
  ASSERT_TRUE(mesh.face(h).isValid());
  const VertexID m = mesh.SplitEdge(h);
  ASSERT_TRUE(mesh.valid());
  EXPECT_TRUE(mesh.isBoundary(m));
  EXPECT_EQ(mesh.activeHalfEdges(), 8u);
  // The new boundary halfedge b (old target to m) and the loop of four boundary halfedges.
  const HalfEdgeID b = mesh.opp(h);
  EXPECT_FALSE(mesh.face(b).isValid());
  EXPECT_TRUE(mesh.face(mesh.prev(h)).isValid());
  EXPECT_EQ(boundaryLoopLength(mesh, b), 4);

  const VertexID c = mesh.SplitFaceAtCentroid(mesh.face(h));
  ASSERT_TRUE(mesh.valid());
  EXPECT_EQ(mesh.activeFaces(), 4u);
  EXPECT_TRUE(allTriangles(mesh));
  EXPECT_EQ(mesh.valence(c), 4);
  EXPECT_FALSE(mesh.isBoundary(c));
  EXPECT_EQ(mesh.valence(m), 3);
  EXPECT_TRUE(mesh.isBoundary(m));
  EXPECT_EQ(boundaryLoopLength(mesh, b), 4);
}

TEST(CollapseEdge, PreconditionRefusesCollapsesThatBreakTheManifold)
{
  struct Case
  {
    const char* name;
    std::function<HalfedgeMesh()> mesh;
    int from;
    int to;
    bool allowed;
  };
  const Case cases[] = {
    // The equator edge's ends share the third equator vertex, which is no apex of the edge.
    { "shared neighbour that is no apex", fixtures::bipyramid, 0, 1, false },
    // Both ends on the boundary but the edge runs through the interior.
    { "interior edge between boundary vertices", fixtures::strip, 1, 4, false },
    { "boundary edge", fixtures::strip, 0, 1, true },
    // The apex of the isolated triangle would be left with a single edge.
    { "apex of valence two",
      []
      {
        HalfedgeMesh mesh;
        mesh.AddFace({ { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 } });
        return mesh;
      },
      0, 1, false },
    { "interior edge to the centre of a fan", [] { return fixtures::disk(6); }, 1, 0, true },
    { "edge of an icosahedron", [] { return fixtures::icosphere(0); }, 0, 11, true },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    HalfedgeMesh mesh = c.mesh();
    const HalfEdgeID h = findHalfEdge(mesh, c.from, c.to);
    ASSERT_TRUE(h.isValid());
    EXPECT_EQ(mesh.CanCollapseEdge(h), c.allowed);
    if (c.allowed)
    {
      const Vec3d target = mesh.pos(vid(c.to));
      const std::size_t faces = mesh.activeFaces();
      const bool boundary = mesh.isBoundaryEdge(h);
      mesh.CollapseEdge(h, false);
      ASSERT_TRUE(mesh.valid());
      EXPECT_FALSE(mesh.inUse(vid(c.from)));
      EXPECT_EQ(mesh.pos(vid(c.to)), target);
      // An interior edge takes its two triangles with it, a boundary edge its one.
      EXPECT_EQ(mesh.activeFaces(), faces - (boundary ? 1 : 2));
      EXPECT_TRUE(allTriangles(mesh));
    }
  }
}

TEST(CollapseEdge, AveragingMovesTheKeptVertexToTheMidpoint)
{
  HalfedgeMesh mesh = fixtures::disk(6);
  const HalfEdgeID h = findHalfEdge(mesh, 0, 1);
  ASSERT_TRUE(mesh.CanCollapseEdge(h));
  mesh.CollapseEdge(h, true);
  ASSERT_TRUE(mesh.valid());
  EXPECT_EQ(mesh.pos(vid(1)), Vec3d(0.5, 0, 0));
  // The ring vertices opposite the removed centre now all connect to vertex 1.
  EXPECT_EQ(mesh.valence(vid(1)), 5);
  EXPECT_EQ(mesh.activeFaces(), 4u);
}

TEST(CollapseEdge, CorruptedRingIsRefusedWithAMessage)
{
  HalfedgeMesh mesh = fixtures::icosphere(0);
  const HalfEdgeID h = findHalfEdge(mesh, 0, 11);
  // The counter-clockwise walk around vertex 0 steps from h to x and then stays on x forever.
  const HalfEdgeID x = mesh.opp(mesh.prev(h));
  mesh.setPrev(x, mesh.opp(x));
  kelvora::ScopedOutputCapture console;
  EXPECT_FALSE(mesh.CanCollapseEdge(h));
  EXPECT_EQ(console.standardText(), "precond_collapse failed: mesh is corrupted\n");
}

TEST(FlipEdge, TurnsTheDiagonalAndMovesOneEdgeFromEachEndToEachApex)
{
  HalfedgeMesh mesh = fixtures::strip();
  // Diagonal 0-4 between the triangles (0, 1, 4) and (0, 4, 3).
  const HalfEdgeID h = findHalfEdge(mesh, 0, 4);
  const int before[] = { mesh.valence(vid(0)), mesh.valence(vid(4)), mesh.valence(vid(1)),
    mesh.valence(vid(3)) };
  ASSERT_TRUE(mesh.CanFlipEdge(h));
  mesh.FlipEdge(h);
  ASSERT_TRUE(mesh.valid());
  EXPECT_FALSE(mesh.connected(vid(0), vid(4)));
  EXPECT_TRUE(mesh.connected(vid(1), vid(3)));
  EXPECT_EQ(mesh.valence(vid(0)), before[0] - 1);
  EXPECT_EQ(mesh.valence(vid(4)), before[1] - 1);
  EXPECT_EQ(mesh.valence(vid(1)), before[2] + 1);
  EXPECT_EQ(mesh.valence(vid(3)), before[3] + 1);
  EXPECT_TRUE(allTriangles(mesh));
  for (FaceID f : mesh.faces())
  {
    EXPECT_GT(mesh.normal(f).z, 0.99) << f;
  }
}

TEST(FlipEdge, PreconditionRefusals)
{
  // The triangle fan of three around an interior centre: spokes end at a vertex of valence 3.
  HalfedgeMesh fan;
  fan.AddFace({ { 0, 0, 0 }, { 3, 0, 0 }, { 0, 3, 0 } });
  const VertexID centre = fan.SplitFaceAtCentroid(FaceID(0));
  ASSERT_TRUE(fan.valid());
  EXPECT_FALSE(fan.CanFlipEdge(fan.out(centre)));

  HalfedgeMesh strip = fixtures::strip();
  EXPECT_FALSE(strip.CanFlipEdge(findHalfEdge(strip, 0, 1))) << "boundary edge";
  EXPECT_TRUE(strip.CanFlipEdge(findHalfEdge(strip, 1, 4)));

  // In the tetrahedron the apexes of every edge are already connected.
  HalfedgeMesh tetra = fixtures::tetrahedron();
  EXPECT_FALSE(tetra.CanFlipEdge(findHalfEdge(tetra, 0, 1)));

  // A quad next to the edge is no triangle.
  HalfedgeMesh square = fixtures::square();
  square.SplitEdge(findHalfEdge(square, 1, 2));
  EXPECT_FALSE(square.CanFlipEdge(findHalfEdge(square, 0, 2)));
}

TEST(FeatureVertex, BoundaryAndSharpFoldsButNotRightAngles)
{
  // A closed triangular prism along x whose cross-section has a 30 degree corner at the ridge
  // (normals of the two ridge faces 150 degrees apart) and 75 degree corners at the base (normals
  // 105 degrees apart); the end caps meet every side at 90 degrees.
  const double half = std::tan(15.0 * M_PI / 180);
  std::vector<Vec3d> points;
  for (double x : { 0.0, 4.0 })
  {
    points.push_back({ x, 0, 1 });     // ridge
    points.push_back({ x, -half, 0 }); // base
    points.push_back({ x, half, 0 });  // base
  }
  HalfedgeMesh prism = fixtures::buildMesh(points,
    { { 0, 2, 1 }, { 3, 4, 5 }, { 0, 1, 4 }, { 0, 4, 3 }, { 1, 2, 5 }, { 1, 5, 4 }, { 2, 0, 3 },
      { 2, 3, 5 } });
  ASSERT_TRUE(prism.valid());
  for (FaceID f : prism.faces())
  {
    ASSERT_GT(dot(prism.normal(f), prism.centroid(f) - Vec3d(2, 0, 0.3)), 0) << "inward face";
  }
  EXPECT_TRUE(IsFeatureVertex(prism, vid(0)));
  EXPECT_TRUE(IsFeatureVertex(prism, vid(3)));
  EXPECT_FALSE(IsFeatureVertex(prism, vid(1)));
  EXPECT_FALSE(IsFeatureVertex(prism, vid(5)));

  const HalfedgeMesh open = fixtures::disk(5);
  EXPECT_TRUE(IsFeatureVertex(open, vid(2)));
  EXPECT_FALSE(IsFeatureVertex(open, vid(0)));
}

TEST(VertexQuadricError, MeasuresTheDistanceFromTheFacePlanes)
{
  const HalfedgeMesh mesh = fixtures::disk(6);
  // Six coplanar faces around the centre: moving within the plane costs nothing, moving off it
  // costs six times the squared distance.
  EXPECT_NEAR(VertexQuadricError(mesh, vid(0), { 0.3, -0.2, 0 }), 0, 1e-12);
  EXPECT_NEAR(VertexQuadricError(mesh, vid(0), { 0.3, -0.2, 0.5 }), 6 * 0.25, 1e-6);
  // A boundary vertex has two faces.
  EXPECT_NEAR(VertexQuadricError(mesh, vid(1), { 1, 0, -2 }), 2 * 4, 1e-6);
}

/// Interior edge a-c with apexes b and d, where a and c have valence 7 and b and d valence 5,
/// inside a ring of ten boundary vertices (a planar layout; only the connectivity matters).
struct ValenceFixture
{
  enum
  {
    A,
    C,
    B,
    D,
    P1,
    P2,
    P3,
    P4,
    Q1,
    Q2,
    Q3,
    Q4,
    M,
    N
  };
  static HalfedgeMesh build()
  {
    return fixtures::buildMesh(
      {
        { -1, 0, 0 },
        { 1, 0, 0 },
        { 0, 1, 0 },
        { 0, -1, 0 },
        { -1, 1.5, 0 },
        { -2.3, 0.75, 0 },
        { -2.3, -0.75, 0 },
        { -1, -1.5, 0 },
        { 1, -1.5, 0 },
        { 2.3, -0.75, 0 },
        { 2.3, 0.75, 0 },
        { 1, 1.5, 0 },
        { 0, 2.2, 0 },
        { 0, -2.2, 0 },
      },
      { { A, C, B }, { A, B, P1 }, { A, P1, P2 }, { A, P2, P3 }, { A, P3, P4 }, { A, P4, D },
        { A, D, C }, { B, C, Q4 }, { B, Q4, M }, { B, M, P1 }, { C, D, Q1 }, { C, Q1, Q2 },
        { C, Q2, Q3 }, { C, Q3, Q4 }, { D, P4, N }, { D, N, Q1 } });
  }
};

TEST(ValencyEnergy, FlipsAnEdgeBetweenValenceSevenEndsAndValenceFiveApexes)
{
  HalfedgeMesh mesh = ValenceFixture::build();
  ASSERT_TRUE(mesh.valid());
  using F = ValenceFixture;
  ASSERT_EQ(mesh.valence(vid(F::A)), 7);
  ASSERT_EQ(mesh.valence(vid(F::C)), 7);
  ASSERT_EQ(mesh.valence(vid(F::B)), 5);
  ASSERT_EQ(mesh.valence(vid(F::D)), 5);
  const HalfEdgeID h = findHalfEdge(mesh, F::A, F::C);
  const ValencyEnergy energy;
  EXPECT_EQ(energy.DeltaEnergy(mesh, h), -4);
  EXPECT_EQ(energy.DeltaEnergy(mesh, mesh.opp(h)), -4);
  EXPECT_EQ(energy.Energy(mesh, h), 0);

  EXPECT_GE(OptimiseValences(mesh), 1);
  ASSERT_TRUE(mesh.valid());
  EXPECT_TRUE(mesh.connected(vid(F::B), vid(F::D)));
  EXPECT_FALSE(mesh.connected(vid(F::A), vid(F::C)));
  // Flipping back would cost as much as the flip gained; a second run leaves it.
  EXPECT_EQ(energy.DeltaEnergy(mesh, findHalfEdge(mesh, F::B, F::D)), 4);
  OptimiseValences(mesh);
  EXPECT_TRUE(mesh.connected(vid(F::B), vid(F::D)));
}

TEST(MinAngleEnergy, FlipsTheLongDiagonalOfAThinRhombusButNotASquare)
{
  constexpr float kThreshold = 0.9f;
  // Square: both diagonals give right angles, a change of 0.
  HalfedgeMesh square = fixtures::square();
  const MinAngleEnergy energy(kThreshold);
  EXPECT_NEAR(energy.DeltaEnergy(square, findHalfEdge(square, 0, 2)), 0, 1e-12);
  EXPECT_EQ(MaximiseMinimumAngles(square, kThreshold), 0);
  EXPECT_TRUE(square.connected(vid(0), vid(2)));

  // Rhombus with the long diagonal 0-2: the corners at the apexes are obtuse.
  HalfedgeMesh rhombus = fixtures::buildMesh(
    { { 0, 0, 0 }, { 2, -1, 0 }, { 4, 0, 0 }, { 2, 1, 0 } }, { { 0, 1, 2 }, { 0, 2, 3 } });
  EXPECT_LT(energy.DeltaEnergy(rhombus, findHalfEdge(rhombus, 0, 2)), -kFlipGain);
  EXPECT_EQ(MaximiseMinimumAngles(rhombus, kThreshold), 1);
  ASSERT_TRUE(rhombus.valid());
  EXPECT_TRUE(rhombus.connected(vid(1), vid(3)));

  // The same rhombus folded along the short diagonal: the flipped triangles would not be
  // coplanar enough, so it stays.
  HalfedgeMesh folded = fixtures::buildMesh(
    { { 0, 0, 0 }, { 2, -1, 0 }, { 4, 0, 0 }, { 2, 1, 0 } }, { { 0, 1, 2 }, { 0, 2, 3 } });
  folded.pos(vid(0)).z = 2;
  folded.pos(vid(2)).z = 2;
  EXPECT_EQ(MaximiseMinimumAngles(folded, kThreshold), 0);
  EXPECT_TRUE(folded.connected(vid(0), vid(2)));
}

TEST(FlipOptimisation, KeepsAnIcosphereValidAndClosed)
{
  HalfedgeMesh mesh = fixtures::icosphere(2);
  // Disturb the valences: split every third edge and fan its faces.
  std::vector<HalfEdgeID> edges;
  for (HalfEdgeID h : mesh.halfedges())
  {
    if (h < mesh.opp(h) && h.index() % 3 == 0)
    {
      edges.push_back(h);
    }
  }
  int splits = 0;
  for (HalfEdgeID h : edges)
  {
    if (mesh.faceSize(mesh.face(h)) != 3 || mesh.faceSize(mesh.face(mesh.opp(h))) != 3)
    {
      continue;
    }
    const VertexID m = mesh.SplitEdge(h);
    mesh.SplitFaceAtCentroid(mesh.face(mesh.opp(mesh.out(m))));
    mesh.SplitFaceAtCentroid(mesh.face(mesh.prev(mesh.out(m))));
    ++splits;
  }
  ASSERT_GT(splits, 10);
  ASSERT_TRUE(mesh.valid());
  auto deviation = [&mesh]
  {
    int sum = 0;
    for (VertexID v : mesh.vertices())
    {
      sum += (mesh.valence(v) - 6) * (mesh.valence(v) - 6);
    }
    return sum;
  };
  const int before = deviation();
  const std::size_t faces = mesh.activeFaces();
  EXPECT_GT(OptimiseValences(mesh), 0);
  ASSERT_TRUE(mesh.valid());
  EXPECT_LT(deviation(), before);
  EXPECT_GT(MaximiseMinimumAngles(mesh, 0.9f), 0);
  ASSERT_TRUE(mesh.valid());
  EXPECT_EQ(mesh.activeFaces(), faces);
  for (VertexID v : mesh.vertices())
  {
    EXPECT_FALSE(mesh.isBoundary(v));
  }
}

} // namespace

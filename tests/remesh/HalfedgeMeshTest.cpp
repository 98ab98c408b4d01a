/*
 * Exercises the halfedge mesh on shapes small enough that counts, areas and neighbourhoods can be
 * worked out by hand. Meshes come from AddFace for loose polygons or from the fixtures for
 * shared-vertex surfaces, and are then measured, circulated, damaged on purpose or edited. Most
 * tests establish validity before relying on circulation, because walks follow the same next, prev
 * and opp links that the check covers. The damage tests capture console output, since the validity
 * check reports through it as well as through its result. The last test follows vertex IDs and an
 * attribute kept outside the mesh through removal and renumbering.
 */
#include "HalfedgeMesh.h"
#include "MeshFixtures.h"

#include "ConsoleOutput.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

namespace
{
using namespace HMesh;
using fixtures::vid;

TEST(HalfedgeMesh, IsolatedTriangleIsValidWithBoundaryVerticesOfValenceTwo)
{
  HalfedgeMesh mesh;
  const FaceID f = mesh.AddFace({ { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 } });
  ASSERT_TRUE(mesh.valid());
  EXPECT_EQ(mesh.activeVertices(), 3u);
  EXPECT_EQ(mesh.activeFaces(), 1u);
  // Three halfedges run inside the triangle and three twins run around its outside, so an open
  // edge still counts as two.
  EXPECT_EQ(mesh.activeHalfEdges(), 6u);
  for (VertexID v : mesh.vertices())
  {
    EXPECT_EQ(mesh.valence(v), 2);
    EXPECT_TRUE(mesh.isBoundary(v));
    // The out of a boundary vertex has to be its faceless halfedge, which is also how the fixtures
    // set it up.
    EXPECT_FALSE(mesh.face(mesh.out(v)).isValid()) << "out of " << v << " is not on the boundary";
  }
  EXPECT_EQ(mesh.faceSize(f), 3);
  // Legs of length 1 and a hypotenuse of sqrt 2, each counted from both sides.
  EXPECT_NEAR(mesh.EdgeMeanSize(), (2 + std::sqrt(2.0)) / 3, 1e-6);
  EXPECT_NEAR(mesh.area(f), 0.5, 1e-12);
  EXPECT_NEAR(mesh.normal(f).z, 1, 1e-12);
  EXPECT_NEAR(mesh.centroid(f).x, 1.0 / 3, 1e-12);
}

TEST(HalfedgeMesh, PolygonAreaAndNormalFollowTheLoop)
{
  // A planar L-shaped hexagon (not convex) of area 3, in the plane z = 2.
  HalfedgeMesh mesh;
  const FaceID f =
    mesh.AddFace({ { 0, 0, 2 }, { 2, 0, 2 }, { 2, 1, 2 }, { 1, 1, 2 }, { 1, 2, 2 }, { 0, 2, 2 } });
  // The 2 by 2 square lacks a 1 by 1 corner: 4 - 1 = 3. The signed cross products of the loop sum
  // to 2 + 1 + 1 + 2 = 6, and half of that is the area.
  EXPECT_NEAR(mesh.area(f), 3, 1e-12);
  EXPECT_NEAR(length(mesh.areaVector(f)), 3, 1e-12);
  EXPECT_NEAR(mesh.normal(f).z, 1, 1e-12);
  // The same loop reversed faces the other way.
  const FaceID g =
    mesh.AddFace({ { 0, 2, 2 }, { 1, 2, 2 }, { 1, 1, 2 }, { 2, 1, 2 }, { 2, 0, 2 }, { 0, 0, 2 } });
  EXPECT_NEAR(mesh.normal(g).z, -1, 1e-12);
  // A degenerate face has a zero normal rather than NaN.
  const FaceID d = mesh.AddFace({ { 0, 0, 0 }, { 1, 0, 0 }, { 2, 0, 0 } });
  EXPECT_EQ(mesh.normal(d), Vec3d());
  EXPECT_EQ(mesh.area(d), 0);
}

TEST(HalfedgeMesh, CirculationVisitsTheOneRingInBothDirections)
{
  constexpr int kRing = 6;
  const HalfedgeMesh mesh = fixtures::disk(kRing);
  const VertexID centre = vid(0);
  ASSERT_TRUE(mesh.valid());
  EXPECT_FALSE(mesh.isBoundary(centre));
  EXPECT_EQ(mesh.valence(centre), kRing);

  std::vector<VertexID> ccw;
  std::vector<VertexID> cw;
  // The callback's parameter type selects what it receives, a neighbour's VertexID or a Walker;
  // either way the return value is the number of steps.
  EXPECT_EQ(mesh.circulateVertexCCW(centre, [&](VertexID v) { ccw.push_back(v); }), kRing);
  EXPECT_EQ(mesh.circulateVertexCW(centre, [&](Walker w) { cw.push_back(w.vertex()); }), kRing);
  ASSERT_EQ(ccw.size(), static_cast<std::size_t>(kRing));
  // Counter-clockwise seen from +z (the side the faces face): each step turns left.
  for (int i = 0; i < kRing; ++i)
  {
    const Vec3d a = mesh.pos(ccw[i]);
    const Vec3d b = mesh.pos(ccw[(i + 1) % kRing]);
    // The centre lies at the origin, so ring positions serve directly as spoke vectors, and a
    // positive z of their cross product means a left turn.
    EXPECT_GT(cross(a, b).z, 0) << "step " << i;
  }
  // Both start at the same halfedge and run in opposite directions.
  EXPECT_EQ(cw[0], ccw[0]);
  for (int i = 1; i < kRing; ++i)
  {
    // With six neighbours, cw[1] is ccw[5] and cw[5] is ccw[1]; index 0 is compared separately
    // because kRing - 0 would be past the end.
    EXPECT_EQ(cw[i], ccw[kRing - i]);
  }
  // Ring vertices have the centre and their two ring neighbours.
  for (int i = 1; i <= kRing; ++i)
  {
    EXPECT_TRUE(mesh.isBoundary(vid(i)));
    EXPECT_EQ(mesh.valence(vid(i)), 3);
    EXPECT_TRUE(mesh.connected(vid(i), centre));
  }
  EXPECT_FALSE(mesh.connected(vid(1), vid(3)));

  const FaceID f = mesh.face(mesh.out(centre));
  int steps = 0;
  mesh.circulateFace(f,
    [&](Walker w)
    {
      EXPECT_EQ(w.face(), f);
      ++steps;
    });
  EXPECT_EQ(steps, 3);
}

TEST(HalfedgeMesh, ValidityReportsBrokenStructure)
{
  struct Case
  {
    const char* name;
    // Receives an empty mesh and must leave it with the defect that message describes. A plain
    // function pointer suffices because the lambdas capture nothing.
    void (*breakIt)(HalfedgeMesh&);
    const char* message;
  };
  const Case cases[] = {
    { "opp never set",
      [](HalfedgeMesh& mesh)
      {
        const VertexID a = mesh.addVertex({ 0, 0, 0 });
        const VertexID b = mesh.addVertex({ 1, 0, 0 });
        const HalfEdgeID h = mesh.addHalfEdge();
        const HalfEdgeID g = mesh.addHalfEdge();
        // h runs from a to b and g back from b to a. Their next links and both outs are set, but
        // the two are never made twins, so opp stays unset.
        mesh.setVert(h, b);
        mesh.setVert(g, a);
        mesh.link(h, g);
        mesh.link(g, h);
        mesh.setOut(a, h);
        mesh.setOut(b, g);
      },
      "Halfedge lacks opp" },
    { "face of two halfedges",
      [](HalfedgeMesh& mesh) {
        mesh.AddFace({ { 0, 0, 0 }, { 1, 0, 0 } });
      },
      "Face contains less than 3 edges" },
    { "vertex without halfedge",
      [](HalfedgeMesh& mesh) {
        mesh.addVertex({ 0, 0, 0 });
      },
      "Vertex circulation produced invalid halfedge" },
    { "halfedge bound to another face",
      [](HalfedgeMesh& mesh)
      {
        const FaceID f = mesh.AddFace({ { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 } });
        const FaceID g = mesh.AddFace({ { 0, 0, 1 }, { 1, 0, 1 }, { 0, 1, 1 } });
        // The halfedge after last(f) stays in the loop of f but now names g as its face, so
        // walking f meets a halfedge that belongs elsewhere.
        mesh.setFace(mesh.next(mesh.last(f)), g);
      },
      "Face is inconsistent, halfedge is not bound to face" },
    { "neighbour removed",
      [](HalfedgeMesh& mesh)
      {
        mesh.AddFace({ { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 } });
        // Only the vertex is removed; the halfedges pointing to it remain, so its former
        // neighbours still find vertex 1 in their rings.
        mesh.removeVertex(vid(1));
      },
      "Invalid vertex: 1 in one-ring of vertex" },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    HalfedgeMesh mesh;
    c.breakIt(mesh);
    // Must be in place before the check runs, and being local to the loop body it gives each case
    // its own capture.
    kelvora::ScopedOutputCapture console;
    std::set<HalfEdgeID> halfedgeProblems;
    std::set<VertexID> vertexProblems;
    std::set<FaceID> faceProblems;
    EXPECT_FALSE(mesh.validityCheck(halfedgeProblems, vertexProblems, faceProblems));
    // Searching for the message plus a line break allows other reports around it but requires the
    // line to end there.
    EXPECT_NE(console.standardText().find(std::string(c.message) + "\n"), std::string::npos)
      << console.standardText();
    EXPECT_FALSE(halfedgeProblems.empty() && vertexProblems.empty() && faceProblems.empty());
  }
}

TEST(HalfedgeMesh, CorruptedLoopIsReportedWithoutHanging)
{
  HalfedgeMesh mesh = fixtures::tetrahedron();
  // Short-circuit one face loop into a neighbouring face: the loops never close.
  const HalfEdgeID h = fixtures::findHalfEdge(mesh, 0, 1);
  mesh.setNext(h, mesh.opp(h));
  kelvora::ScopedOutputCapture console;
  EXPECT_FALSE(mesh.valid());
  EXPECT_FALSE(console.standardText().empty());
  // Queries on the broken mesh end as well.
  for (VertexID v : mesh.vertices())
  {
    // The tetrahedron has 6 edges and so 12 halfedges, which makes the limit 13: a circulation
    // that cannot close must give up by then.
    EXPECT_LE(mesh.valence(v), static_cast<int>(mesh.allocatedHalfEdges()) + 1);
  }
}

TEST(HalfedgeMesh, RemovedSlotsAreSkippedUntilCleanupRenumbersDensely)
{
  HalfedgeMesh mesh = fixtures::icosphere(1);
  const auto before = fixtures::triangleSet(mesh);
  AttributeVector<Vertex, double> height;
  for (VertexID v : mesh.vertices())
  {
    height[v] = mesh.pos(v).z;
  }
  // Free some slots: a split (adds items), then a collapse and a flip (remove and move items).
  const VertexID m = mesh.SplitEdge(mesh.out(vid(0)));
  // SplitEdge leaves a quad on each side of the edge. Both are fanned into triangles here because
  // triangleSet skips faces that don't have three corners.
  mesh.SplitFaceAtCentroid(mesh.face(mesh.prev(mesh.out(m))));
  mesh.SplitFaceAtCentroid(mesh.face(mesh.opp(mesh.out(m))));
  constexpr int kRemoved = 30;
  HalfEdgeID collapse;
  // CollapseEdge removes the source of the halfedge, so only halfedges leaving vertex 30 will do.
  // The choice is stored and applied after the loop, so the ring isn't changed while it is being
  // walked.
  for (HalfEdgeID h : mesh.outgoingCCW(vid(kRemoved)))
  {
    if (!collapse.isValid() && mesh.CanCollapseEdge(h))
    {
      collapse = h;
    }
  }
  ASSERT_TRUE(collapse.isValid());
  mesh.CollapseEdge(collapse, true);
  ASSERT_TRUE(mesh.valid());
  EXPECT_FALSE(mesh.inUse(vid(kRemoved)));
  EXPECT_LT(mesh.activeVertices(), mesh.allocatedVertices());
  EXPECT_LT(mesh.activeHalfEdges(), mesh.allocatedHalfEdges());
  EXPECT_LT(mesh.activeFaces(), mesh.allocatedFaces());
  std::size_t visited = 0;
  for (VertexID v : mesh.vertices())
  {
    EXPECT_TRUE(mesh.inUse(v));
    ++visited;
  }
  EXPECT_EQ(visited, mesh.activeVertices());
  for (VertexID v : mesh.vertices())
  {
    // Heights are refreshed because the splits added vertices and the averaging collapse moved the
    // kept vertex to the edge's midpoint.
    height[v] = mesh.pos(v).z;
  }

  const auto edited = fixtures::triangleSet(mesh);
  EXPECT_NE(edited, before);
  IDRemap remap;
  mesh.cleanup(remap);
  // Cleanup renumbers the mesh but knows nothing of height, which must be compacted with the same
  // vertex map before it is read by the new IDs.
  height.compact(remap.vmap);
  ASSERT_TRUE(mesh.valid());
  EXPECT_EQ(mesh.allocatedVertices(), mesh.activeVertices());
  EXPECT_EQ(mesh.allocatedFaces(), mesh.activeFaces());
  EXPECT_EQ(mesh.allocatedHalfEdges(), mesh.activeHalfEdges());
  EXPECT_EQ(fixtures::triangleSet(mesh), edited);
  for (VertexID v : mesh.vertices())
  {
    EXPECT_EQ(height[v], mesh.pos(v).z) << v;
  }
  // Removed items map to nothing; kept ones keep their order.
  EXPECT_FALSE(remap.vmap[kRemoved].isValid());
  // Vertex 30 is the only one removed, so lower IDs stay and higher ones drop by one: 29 remains
  // 29 and 31 becomes 30.
  EXPECT_EQ(remap.vmap[kRemoved - 1], vid(kRemoved - 1));
  EXPECT_EQ(remap.vmap[kRemoved + 1], vid(kRemoved));
}

} // namespace

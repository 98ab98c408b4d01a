// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
//
// Local edits of the halfedge mesh: edge split, face split at the centroid, edge collapse, edge
// flip (with their preconditions) and the stitching of one pair of boundary halfedges.
#include "HalfedgeMesh.h"

#include "ConsoleOutput.h"

#include <algorithm>

namespace HMesh
{

//------------------------------------------------------------------------------------------------
void HalfedgeMesh::preferBoundaryOut(VertexID v)
{
  for (HalfEdgeID h : outgoingCCW(v))
  {
    if (!face(h).isValid())
    {
      setOut(v, h);
      return;
    }
  }
}

//------------------------------------------------------------------------------------------------
void HalfedgeMesh::redirectIncoming(VertexID from, VertexID to)
{
  // Counter-clockwise circulation uses prev and opp only, so rewriting vert on the way is safe.
  for (HalfEdgeID h : outgoingCCW(from))
  {
    setVert(opp(h), to);
  }
}

//------------------------------------------------------------------------------------------------
VertexID HalfedgeMesh::SplitEdge(HalfEdgeID h)
{
  const HalfEdgeID g = opp(h);
  const VertexID s = vert(g);
  const VertexID t = vert(h);
  const Vec3d midpoint = (pos(s) + pos(t)) * 0.5;
  const VertexID m = addVertex(midpoint);
  setOut(m, h);

  // a runs from s to m before h in h's loop; b from t to m before g in g's loop.
  const HalfEdgeID a = addHalfEdge();
  const HalfEdgeID b = addHalfEdge();
  link(prev(h), a);
  link(a, h);
  setVert(a, m);
  setFace(a, face(h));
  link(prev(g), b);
  link(b, g);
  setVert(b, m);
  setFace(b, face(g));

  glue(h, b);
  glue(a, g);
  setOut(s, a);
  setOut(t, b);
  if (face(h).isValid())
  {
    setLast(face(h), a);
  }
  if (face(g).isValid())
  {
    setLast(face(g), g);
  }
  return m;
}

//------------------------------------------------------------------------------------------------
VertexID HalfedgeMesh::SplitFaceAtCentroid(FaceID f)
{
  // The loop is collected first: the new triangles relink it.
  std::vector<HalfEdgeID>& loop = scratchLoop_;
  loop.clear();
  for (HalfEdgeID e : faceHalfEdges(f))
  {
    loop.push_back(e);
  }
  const std::size_t n = loop.size();
  if (n < 3)
  {
    return InvalidVertexID;
  }
  const VertexID c = addVertex(centroid(f));

  // Triangle k is (e_k, e1_k, e2_k): e1_k from vert(e_k) to c, e2_k from c to the source of e_k.
  // The new halfedges are appended in pairs, so e1_k = first + 2k and e2_k = first + 2k + 1.
  const auto first = static_cast<HalfEdgeID::IndexType>(allocatedHalfEdges());
  auto spokeIn = [&](std::size_t k) { return HalfEdgeID(first + 2 * (k % n)); };
  auto spokeOut = [&](std::size_t k) { return HalfEdgeID(first + 2 * (k % n) + 1); };
  for (std::size_t k = 0; k < n; ++k)
  {
    addHalfEdge();
    addHalfEdge();
  }
  for (std::size_t k = 0; k < n; ++k)
  {
    const HalfEdgeID e = loop[k];
    const FaceID triangle = addFaceRecord();
    const HalfEdgeID e1 = spokeIn(k);
    const HalfEdgeID e2 = spokeOut(k);
    setVert(e1, c);
    setVert(e2, vert(loop[(k + n - 1) % n]));
    link(e, e1);
    link(e1, e2);
    link(e2, e);
    setFace(e, triangle);
    setFace(e1, triangle);
    setFace(e2, triangle);
    setLast(triangle, e);
    // The spoke into c of triangle k pairs with the spoke out of c of triangle k + 1.
    glue(e1, spokeOut(k + 1));
  }
  setOut(c, spokeOut(0));
  removeFace(f);
  return c;
}

//------------------------------------------------------------------------------------------------
bool HalfedgeMesh::CanCollapseEdge(HalfEdgeID h) const
{
  if (!walkable(h) || !walkable(opp(h)))
  {
    return false;
  }
  const HalfEdgeID o = opp(h);
  const FaceID fh = face(h);
  const FaceID fo = face(o);

  // One-rings and incident faces (other than the edge's own) of s, from h, and of t, from
  // opp(h), counter-clockwise.
  const std::size_t limit = activeVertices();
  auto collect = [&](HalfEdgeID start, std::vector<VertexID>& ring, std::vector<FaceID>& incident,
                   bool& boundary)
  {
    ring.clear();
    incident.clear();
    boundary = false;
    HalfEdgeID x = start;
    std::size_t steps = 0;
    do
    {
      if (++steps > limit)
      {
        return false;
      }
      ring.push_back(vert(x));
      const FaceID f = face(x);
      boundary = boundary || !f.isValid();
      if (f.isValid() && f != fh && f != fo)
      {
        incident.push_back(f);
      }
      const HalfEdgeID p = prev(x);
      if (!walkable(p) || !walkable(opp(p)))
      {
        return false;
      }
      x = opp(p);
    } while (x != start);
    return true;
  };
  bool sBoundary = false;
  bool tBoundary = false;
  if (!collect(h, ringS_, facesS_, sBoundary) || !collect(o, ringT_, facesT_, tBoundary))
  {
    kelvora::writeOutput("precond_collapse failed: mesh is corrupted\n");
    return false;
  }

  // s and t may share no face but the edge's own two.
  for (FaceID f : facesS_)
  {
    if (std::find(facesT_.begin(), facesT_.end(), f) != facesT_.end())
    {
      return false;
    }
  }

  // The apex of each triangle at the edge is a shared neighbour by construction; it needs a
  // third edge to survive the collapse. Any other shared neighbour would pinch the mesh.
  VertexID apexH;
  VertexID apexO;
  if (fh.isValid() && faceSize(fh) == 3)
  {
    apexH = vert(next(h));
    if (valence(apexH) < 3)
    {
      return false;
    }
  }
  if (fo.isValid() && faceSize(fo) == 3)
  {
    apexO = vert(next(o));
    if (valence(apexO) < 3)
    {
      return false;
    }
  }
  for (VertexID w : ringS_)
  {
    if (w != apexH && w != apexO && std::find(ringT_.begin(), ringT_.end(), w) != ringT_.end())
    {
      return false;
    }
  }

  // Two boundary vertices may only be joined along the boundary.
  if (!sBoundary || !tBoundary)
  {
    return true;
  }
  return isBoundaryEdge(h);
}

//------------------------------------------------------------------------------------------------
void HalfedgeMesh::CollapseEdge(HalfEdgeID h, bool average)
{
  const HalfEdgeID o = opp(h);
  const VertexID s = vert(o);
  const VertexID t = vert(h);
  if (average)
  {
    const Vec3d midpoint = (pos(s) + pos(t)) * 0.5;
    pos(t) = midpoint;
  }
  redirectIncoming(s, t);

  const HalfEdgeID hn = next(h);
  const HalfEdgeID hp = prev(h);
  const HalfEdgeID on = next(o);
  const HalfEdgeID op = prev(o);
  setOut(t, hn);
  link(hp, hn);
  link(op, on);
  if (face(h).isValid())
  {
    setLast(face(h), hn);
  }
  if (face(o).isValid())
  {
    setLast(face(o), on);
  }
  removeVertex(s);
  removeHalfEdge(h);
  removeHalfEdge(o);

  // A loop left with two halfedges (a triangle at the edge, or a boundary loop of three) is
  // dissolved: the twins of its two halfedges become each other's twins.
  auto dissolveTwoSided = [this](HalfEdgeID e)
  {
    if (!walkable(e) || next(next(e)) != e)
    {
      return;
    }
    const HalfEdgeID e2 = next(e);
    const HalfEdgeID oe = opp(e);
    const HalfEdgeID oe2 = opp(e2);
    glue(oe, oe2);
    setOut(vert(e), oe);
    setOut(vert(e2), oe2);
    if (face(e).isValid())
    {
      removeFace(face(e));
    }
    removeHalfEdge(e);
    removeHalfEdge(e2);
  };
  dissolveTwoSided(hn);
  dissolveTwoSided(on);
}

//------------------------------------------------------------------------------------------------
bool HalfedgeMesh::CanFlipEdge(HalfEdgeID h) const
{
  if (!walkable(h) || !walkable(opp(h)))
  {
    return false;
  }
  const HalfEdgeID o = opp(h);
  const FaceID fh = face(h);
  const FaceID fo = face(o);
  if (!fh.isValid() || !fo.isValid() || faceSize(fh) != 3 || faceSize(fo) != 3)
  {
    return false;
  }
  // An end of valence 3 would be left with two edges.
  constexpr int kMinimumInteriorValence = 4;
  // One walk around each end gives both its valence and whether it is on the boundary.
  const auto tooFewEdges = [this](VertexID v)
  {
    int valence = 0;
    bool boundary = false;
    for (HalfEdgeID g : outgoingCCW(v))
    {
      boundary = boundary || !face(g).isValid();
      ++valence;
    }
    return valence < kMinimumInteriorValence && !boundary;
  };
  if (tooFewEdges(vert(h)) || tooFewEdges(vert(o)))
  {
    return false;
  }
  return !connected(vert(next(h)), vert(next(o)));
}

//------------------------------------------------------------------------------------------------
void HalfedgeMesh::FlipEdge(HalfEdgeID h)
{
  // Triangles (s, t, x) with h from s to t and (t, s, y) with opp(h) from t to s become
  // (x, y, t) and (y, x, s).
  const HalfEdgeID o = opp(h);
  const HalfEdgeID n1 = next(h);
  const HalfEdgeID p1 = prev(h);
  const HalfEdgeID n2 = next(o);
  const HalfEdgeID p2 = prev(o);
  const VertexID s = vert(o);
  const VertexID t = vert(h);
  const VertexID x = vert(n1);
  const VertexID y = vert(n2);
  const FaceID fh = face(h);
  const FaceID fo = face(o);

  link(h, p2);
  link(p2, n1);
  link(n1, h);
  setVert(h, y);
  setFace(p2, fh);
  setLast(fh, h);

  link(o, p1);
  link(p1, n2);
  link(n2, o);
  setVert(o, x);
  setFace(p1, fo);
  setLast(fo, o);

  if (out(t) == o)
  {
    setOut(t, n1);
  }
  if (out(s) == h)
  {
    setOut(s, n2);
  }
}

//------------------------------------------------------------------------------------------------
bool HalfedgeMesh::StitchBoundaryPair(HalfEdgeID h0, HalfEdgeID h1)
{
  if (h0 == h1)
  {
    kelvora::writeOutput("Trying to stitch an edge with itself\n");
    return false;
  }
  if (!walkable(h0) || !walkable(h1) || !walkable(opp(h0)) || !walkable(opp(h1)))
  {
    return false;
  }
  if (face(h0).isValid() || face(h1).isValid())
  {
    kelvora::writeOutput("Trying to stitch non-boundary edges\n");
    return false;
  }
  const HalfEdgeID o0 = opp(h0);
  const HalfEdgeID o1 = opp(h1);
  const VertexID t0 = vert(h0);
  const VertexID t1 = vert(h1);
  const VertexID s0 = vert(o0);
  const VertexID s1 = vert(o1);

  // Merging s1 into t0 and t1 into s0 must not create a double edge or fold a face onto itself.
  if (connected(t0, s1) || connected(t1, s0))
  {
    return false;
  }
  if (t1 == s0 && o1 == next(o0))
  {
    return false;
  }
  if (s1 == t0 && o0 == next(o1))
  {
    return false;
  }
  if (s1 != t0)
  {
    redirectIncoming(s1, t0);
  }
  if (t1 != s0)
  {
    redirectIncoming(t1, s0);
  }

  // Splice the boundary loops at both ends; a loop closed to two halfedges is glued shut.
  const HalfEdgeID c = prev(h0);
  const HalfEdgeID d = next(h1);
  VertexID gluedAtT0;
  VertexID gluedAtS0;
  if (s1 != t0)
  {
    const HalfEdgeID a = next(h0);
    const HalfEdgeID b = prev(h1);
    if (next(a) == b)
    {
      glue(opp(a), opp(b));
      gluedAtT0 = vert(a);
      setOut(gluedAtT0, opp(a));
      removeHalfEdge(a);
      removeHalfEdge(b);
    }
    else
    {
      link(b, a);
    }
    removeVertex(s1);
  }
  if (t1 != s0)
  {
    // c and d are gone only when both ends closed the same two-halfedge loop.
    if (walkable(c) && walkable(d))
    {
      if (next(d) == c)
      {
        glue(opp(c), opp(d));
        gluedAtS0 = vert(d);
        setOut(gluedAtS0, opp(d));
        removeHalfEdge(c);
        removeHalfEdge(d);
      }
      else
      {
        link(c, d);
      }
    }
    removeVertex(t1);
  }

  glue(o0, o1);
  removeHalfEdge(h0);
  removeHalfEdge(h1);
  setOut(s0, o1);
  setOut(t0, o0);

  // Vertices still on the boundary keep a boundary halfedge as out.
  preferBoundaryOut(s0);
  preferBoundaryOut(t0);
  if (gluedAtT0.isValid())
  {
    preferBoundaryOut(gluedAtT0);
  }
  if (gluedAtS0.isValid())
  {
    preferBoundaryOut(gluedAtS0);
  }
  return true;
}

} // namespace HMesh

// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
#include "LocalMeasures.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace HMesh
{

//------------------------------------------------------------------------------------------------
bool IsFeatureVertex(const HalfedgeMesh& mesh, VertexID v)
{
  // Counter-clockwise, the face on the right of each outgoing halfedge is the face on the left of
  // the one before it (and the right face of the first is the left face of the last), so each
  // face normal is computed once. The answer (some boundary edge or some sharp fold at v) does
  // not depend on the order of the checks, so the walk stops at the first one found.
  bool first = true;
  FaceID firstRight;
  Vec3d firstRightNormal;
  FaceID previousLeft;
  Vec3d previousLeftNormal;
  for (HalfEdgeID h : mesh.outgoingCCW(v))
  {
    const FaceID left = mesh.face(h);
    const FaceID right = mesh.face(mesh.opp(h));
    if (!left.isValid() || !right.isValid())
    {
      return true;
    }
    const Vec3d leftNormal = !first && left == firstRight ? firstRightNormal : mesh.normal(left);
    Vec3d rightNormal;
    if (!first && right == previousLeft)
    {
      rightNormal = previousLeftNormal;
    }
    else
    {
      rightNormal = mesh.normal(right);
      if (first)
      {
        firstRight = right;
        firstRightNormal = rightNormal;
      }
    }
    if (dot(leftNormal, rightNormal) < kSharpFoldDot)
    {
      return true;
    }
    first = false;
    previousLeft = left;
    previousLeftNormal = leftNormal;
  }
  return false;
}

//------------------------------------------------------------------------------------------------
double VertexQuadricError(const HalfedgeMesh& mesh, VertexID v, const Vec3d& x)
{
  const Vec3d& p = mesh.pos(v);
  double sum = 0;
  for (HalfEdgeID h : mesh.outgoingCCW(v))
  {
    const FaceID f = mesh.face(h);
    if (f.isValid())
    {
      const double distance = dot(mesh.normal(f), x - p);
      sum += distance * distance;
    }
  }
  return static_cast<float>(sum);
}

//------------------------------------------------------------------------------------------------
double DistanceToTriangle(const Vec3d& p, const Vec3d& a, const Vec3d& b, const Vec3d& c)
{
  const Vec3d ab = b - a;
  const Vec3d ac = c - a;
  const Vec3d ap = p - a;
  const double d1 = dot(ab, ap);
  const double d2 = dot(ac, ap);
  if (d1 <= 0 && d2 <= 0)
  {
    return length(ap);
  }
  const Vec3d bp = p - b;
  const double d3 = dot(ab, bp);
  const double d4 = dot(ac, bp);
  if (d3 >= 0 && d4 <= d3)
  {
    return length(bp);
  }
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0 && d1 >= 0 && d3 <= 0)
  {
    return length(p - (a + ab * (d1 / (d1 - d3))));
  }
  const Vec3d cp = p - c;
  const double d5 = dot(ab, cp);
  const double d6 = dot(ac, cp);
  if (d6 >= 0 && d5 <= d6)
  {
    return length(cp);
  }
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0)
  {
    return length(p - (a + ac * (d2 / (d2 - d6))));
  }
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0)
  {
    return length(p - (b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)))));
  }
  const double denominator = 1 / (va + vb + vc);
  return length(p - (a + ab * (vb * denominator) + ac * (vc * denominator)));
}

//------------------------------------------------------------------------------------------------
bool CollapseKeepsShape(const HalfedgeMesh& mesh, HalfEdgeID g, const Vec3d& merged, double target)
{
  const VertexID s = mesh.source(g);
  const VertexID t = mesh.vert(g);
  const FaceID removed[2] = { mesh.face(g), mesh.face(mesh.opp(g)) };
  // An inner apex of valence 3 would keep only two faces, lying on each other.
  for (HalfEdgeID side : { g, mesh.opp(g) })
  {
    if (!mesh.face(side).isValid())
    {
      continue;
    }
    const VertexID apex = mesh.vert(mesh.next(side));
    if (!mesh.isBoundary(apex) && mesh.valence(apex) <= 3)
    {
      return false;
    }
  }
  const double deviationLimit = kCollapseDeviationOfTarget * target;
  // Distance of the old positions of s and t from the nearest face after the collapse.
  double nearest[2] = { std::numeric_limits<double>::infinity(),
    std::numeric_limits<double>::infinity() };
  for (VertexID end : { s, t })
  {
    for (HalfEdgeID h : mesh.outgoingCCW(end))
    {
      const FaceID f = mesh.face(h);
      if (!f.isValid() || f == removed[0] || f == removed[1])
      {
        continue;
      }
      const Vec3d before = mesh.areaVector(f);
      const double beforeLength = length(before);
      if (!(beforeLength > 0))
      {
        // A face without area has no direction to keep.
        continue;
      }
      const Vec3d normalBefore = before / beforeLength;
      // The face's corners after the collapse: both ends of g sit at `merged`.
      Vec3d corners[3];
      int count = 0;
      for (HalfEdgeID e : mesh.faceHalfEdges(f))
      {
        if (count < 3)
        {
          const VertexID v = mesh.vert(e);
          corners[count] = (v == s || v == t) ? merged : mesh.pos(v);
        }
        ++count;
      }
      if (count != 3)
      {
        continue;
      }
      const Vec3d after = cross(corners[1] - corners[0], corners[2] - corners[0]);
      const double afterLength = length(after);
      if (!(afterLength > 1e-12 * beforeLength) ||
        dot(normalBefore, after / afterLength) < kCollapseTurnCosine)
      {
        return false;
      }
      // Where the surface was: each end that moves must stay near the faces after the
      // collapse (a tip collapsed into a neighbour further down would not).
      for (VertexID moved : { s, t })
      {
        const Vec3d& old = mesh.pos(moved);
        if (!(old == merged))
        {
          nearest[moved == s ? 0 : 1] = std::min(nearest[moved == s ? 0 : 1],
            DistanceToTriangle(old, corners[0], corners[1], corners[2]));
        }
      }
    }
  }
  for (int k = 0; k < 2; ++k)
  {
    const VertexID moved = k == 0 ? s : t;
    if (!(mesh.pos(moved) == merged) && !(nearest[k] <= deviationLimit))
    {
      return false;
    }
  }
  return true;
}

//------------------------------------------------------------------------------------------------
double DistanceToFacesAround(const HalfedgeMesh& mesh, VertexID v, const Vec3d& p)
{
  double nearest = std::numeric_limits<double>::infinity();
  for (HalfEdgeID h : mesh.outgoingCCW(v))
  {
    const FaceID f = mesh.face(h);
    if (f.isValid())
    {
      // The triangle of v, the target of h and the one after it.
      nearest = std::min(nearest,
        DistanceToTriangle(
          p, mesh.pos(v), mesh.pos(mesh.vert(h)), mesh.pos(mesh.vert(mesh.next(h)))));
    }
  }
  return nearest;
}

//------------------------------------------------------------------------------------------------
bool MoveKeepsFaces(const HalfedgeMesh& mesh, VertexID v, const Vec3d& p)
{
  for (HalfEdgeID h : mesh.outgoingCCW(v))
  {
    const FaceID f = mesh.face(h);
    if (!f.isValid())
    {
      continue;
    }
    const Vec3d& a = mesh.pos(mesh.vert(h));
    const Vec3d& b = mesh.pos(mesh.vert(mesh.next(h)));
    const Vec3d before = cross(a - mesh.pos(v), b - mesh.pos(v));
    const Vec3d after = cross(a - p, b - p);
    if (!(dot(before, after) > 0))
    {
      return false;
    }
  }
  return true;
}

} // namespace HMesh

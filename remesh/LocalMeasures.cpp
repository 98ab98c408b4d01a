// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
#include "LocalMeasures.h"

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

} // namespace HMesh

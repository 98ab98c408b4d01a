// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
#include "LocalMeasures.h"

namespace HMesh
{

//------------------------------------------------------------------------------------------------
bool IsFeatureVertex(const HalfedgeMesh& mesh, VertexID v)
{
  for (HalfEdgeID h : mesh.outgoingCCW(v))
  {
    const FaceID left = mesh.face(h);
    const FaceID right = mesh.face(mesh.opp(h));
    if (!left.isValid() || !right.isValid())
    {
      return true;
    }
    if (dot(mesh.normal(left), mesh.normal(right)) < kSharpFoldDot)
    {
      return true;
    }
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

// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
#include "LocalMeasures.h"

#include <algorithm>

namespace HMesh
{

//------------------------------------------------------------------------------------------------
bool IsFeatureVertex(const HalfedgeMesh& mesh, VertexID v)
{
  // Every face around v is the left face of one outgoing halfedge and the right face of another,
  // so each face normal is computed once and looked up for the second use. The answer (some
  // boundary edge or some sharp fold at v) does not depend on the order of the checks.
  constexpr int kCachedFaces = 32;
  FaceID faces[kCachedFaces];
  Vec3d normals[kCachedFaces];
  int count = 0;
  for (HalfEdgeID h : mesh.outgoingCCW(v))
  {
    const FaceID left = mesh.face(h);
    if (!left.isValid() || !mesh.face(mesh.opp(h)).isValid())
    {
      return true;
    }
    if (count < kCachedFaces)
    {
      faces[count] = left;
      normals[count] = mesh.normal(left);
    }
    ++count;
  }
  const auto normalOf = [&](FaceID f)
  {
    for (int k = 0; k < std::min(count, kCachedFaces); ++k)
    {
      if (faces[k] == f)
      {
        return normals[k];
      }
    }
    return mesh.normal(f);
  };
  for (HalfEdgeID h : mesh.outgoingCCW(v))
  {
    if (dot(normalOf(mesh.face(h)), normalOf(mesh.face(mesh.opp(h)))) < kSharpFoldDot)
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

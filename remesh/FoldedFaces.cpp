// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
#include "FoldedFaces.h"

namespace HMesh
{

//------------------------------------------------------------------------------------------------
int CollectFoldedFaces(const HalfedgeMesh& mesh, double length, std::vector<FoldSegment>* segments)
{
  int count = 0;
  for (HalfEdgeID h : mesh.halfedges())
  {
    const FaceID left = mesh.face(h);
    const FaceID right = mesh.face(mesh.opp(h));
    // An edge on a hole has a face on one side only, so there is no second normal to compare.
    if (!left.isValid() || !right.isValid())
    {
      continue;
    }
    const Vec3d n = mesh.normal(left);
    // normal() gives the zero vector for a degenerate face; the product is then 0, above -0.5, so
    // such faces do not count.
    if (dot(n, mesh.normal(right)) <= kFoldedFaceDot)
    {
      ++count;
      if (segments)
      {
        const Vec3d c = mesh.centroid(left);
        segments->push_back({ c, c + length * n });
      }
    }
  }
  return count;
}

} // namespace HMesh

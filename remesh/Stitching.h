// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
//
// Stitching of coincident boundary edges of a halfedge mesh.
#pragma once

#include "HalfedgeMesh.h"

namespace HMesh
{

/// Joins boundary edges whose ends coincide within `radius`.
///
/// The boundary vertices are clustered first: in increasing vertex ID, each boundary vertex not
/// yet in a cluster gives every boundary vertex within `radius` of it (itself included) the next
/// cluster number. Then every boundary halfedge h, in increasing ID, whose two ends lie in
/// different clusters is stitched (HalfedgeMesh::StitchBoundaryPair) to the first boundary
/// halfedge, in order of vertex ID, that leaves the cluster of h's target for the cluster of h's
/// source and can be stitched to it.
///
/// Returns the number of boundary halfedges left unstitched. Vertices whose position is not
/// finite take part in no cluster and stay unstitched.
int StitchBoundaryEdges(HalfedgeMesh& mesh, double radius);

} // namespace HMesh

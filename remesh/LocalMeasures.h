// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
//
// Local measures of a halfedge mesh used by the remeshing passes: the feature vertex test and
// the vertex quadric error, and the shape test of an edge collapse.
#pragma once

#include "HalfedgeMesh.h"

namespace HMesh
{

/// Two adjacent faces whose unit normals have a dot product below this make a sharp fold
/// (an angle between the normals of more than about 143 degrees).
constexpr double kSharpFoldDot = -0.8;

/// A feature vertex is on the boundary (an outgoing edge lacks a face on one side) or on a sharp
/// fold (two faces adjacent across an outgoing edge have normals with a dot product below
/// kSharpFoldDot).
bool IsFeatureVertex(const HalfedgeMesh& mesh, VertexID v);

/// Sum over the faces around v of the squared distance of x from the plane through pos(v) with
/// the face's unit normal, (n . (x - pos(v)))^2, rounded to single precision.
double VertexQuadricError(const HalfedgeMesh& mesh, VertexID v, const Vec3d& x);

/// Distance of p from the triangle (a, b, c).
double DistanceToTriangle(const Vec3d& p, const Vec3d& a, const Vec3d& b, const Vec3d& c);

/// Distance of p from the nearest triangle around v.
double DistanceToFacesAround(const HalfedgeMesh& mesh, VertexID v, const Vec3d& p);

/// Whether moving v to p keeps every triangle around v facing the way it did (turned by less
/// than 90 degrees) and with area.
bool MoveKeepsFaces(const HalfedgeMesh& mesh, VertexID v, const Vec3d& p);

/// A collapse may turn no remaining face by more than about 60 degrees ...
constexpr double kCollapseTurnCosine = 0.5;
/// ... nor leave the old place of a moved vertex farther than this fraction of the target length
/// from the faces after it.
constexpr double kCollapseDeviationOfTarget = 0.25;

/// Whether collapsing g (its source merges into its target, which moves to `merged`) keeps the
/// shape for target length `target`: no remaining face turns by more than kCollapseTurnCosine or
/// loses its area, the old place of each end that moves lies within
/// kCollapseDeviationOfTarget * target of the faces after the collapse, and no inner apex of the
/// edge's triangles is left with two edges (its two faces would lie back to back). Meant for edges
/// that pass CanCollapseEdge.
bool CollapseKeepsShape(const HalfedgeMesh& mesh, HalfEdgeID g, const Vec3d& merged, double target);

} // namespace HMesh

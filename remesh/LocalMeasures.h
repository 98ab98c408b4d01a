// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
//
// Local measures of a halfedge mesh used by the remeshing passes: the feature vertex test and
// the vertex quadric error.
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

} // namespace HMesh

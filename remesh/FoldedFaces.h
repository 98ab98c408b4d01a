// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
//
// Folded neighbouring faces of a halfedge mesh: two faces adjacent across an edge whose normals
// point (nearly) against each other.
#pragma once

#include "HalfedgeMesh.h"

#include <vector>

namespace HMesh
{

/// Two adjacent faces are folded onto each other when the dot product of their unit normals is
/// not greater than this (normals more than 120 degrees apart).
constexpr double kFoldedFaceDot = -0.5;

/// A line segment showing a folded face: from the face centroid along its normal.
struct FoldSegment
{
  Vec3d start;
  Vec3d end;
};

/// Counts the used halfedges h with a face on both sides whose face normals are folded
/// (dot product not greater than kFoldedFaceDot); each folded edge counts once from each side.
/// For every hit, when `segments` is given, appends the segment from the centroid c of face(h) to
/// c + length * normal(face(h)).
int CollectFoldedFaces(
  const HalfedgeMesh& mesh, double length, std::vector<FoldSegment>* segments = nullptr);

} // namespace HMesh

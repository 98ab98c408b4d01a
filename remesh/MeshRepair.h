// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
//
// The checks and repairs that end a remeshing run: a result must hold no triangle of zero area,
// no two vertices at one place and no piece that its input did not have. Lengths are measured
// against the run's target edge length L: an edge shorter than kDegenerateOfTarget * L joins
// coincident vertices, and a triangle whose height over its longest edge is below that is of
// zero area.
#pragma once

#include "HalfedgeMesh.h"

namespace HMesh
{

/// Fraction of the target length below which an edge or a triangle's height counts as zero.
constexpr double kDegenerateOfTarget = 1e-6;

/// Number of pieces of the mesh: sets of vertices joined by edges (vertices without edges are
/// not counted).
int CountPieces(const HalfedgeMesh& mesh);

/// The smallest bounding-box diagonal of a closed piece (one without boundary edges); infinity
/// when the mesh has no closed piece.
double SmallestClosedPieceDiagonal(const HalfedgeMesh& mesh);

/// What MendDegeneracies found and did.
struct MendReport
{
  /// Edges of near-zero length collapsed (their ends coincided).
  int edgesCollapsed = 0;
  /// Zero-area triangles mended by flipping their longest edge.
  int trianglesFlipped = 0;
  /// Pieces removed: pieces of zero area, and pieces smaller than half a target triangle while
  /// the mesh has more pieces than its input.
  int piecesRemoved = 0;
  /// What could not be mended: zero-area triangles and pairs of coincident vertices left.
  int zeroAreaLeft = 0;
  int coincidentLeft = 0;
  bool mendedAnything() const { return edgesCollapsed + trianglesFlipped + piecesRemoved > 0; }
  bool clean() const { return zeroAreaLeft + coincidentLeft == 0; }
};

/// Collapses edges of near-zero length, flips the longest edge of the remaining zero-area
/// triangles, removes pieces of zero area and, while the mesh has more pieces than
/// `inputPieces`, its smallest pieces below half a target triangle's area; then counts what is
/// left. IDs of removed items become unused (cleanup() compacts them).
MendReport MendDegeneracies(HalfedgeMesh& mesh, double target, int inputPieces);

} // namespace HMesh

// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
//
// The passes of one isotropic remeshing iteration on a triangle HalfedgeMesh: split long edges,
// collapse short edges, collapse short boundary edges, equalise valences, relax tangentially,
// smooth the boundary, maximise the minimum corner and project back onto a reference surface.
//
// Edge lengths are kept between a lower bound of kLowerBoundFactor * L and an upper bound of
// kUpperBoundFactor * L for a target length L (Botsch and Kobbelt, "A remeshing approach to
// multiresolution modeling", SGP 2004). The uniform passes take both bounds; the field passes
// look the target length up at the edge (TargetLengthField).
//
// The split, collapse and flip passes look for a stop request (kelvora::interruptRequested) every
// few thousand items and then end early, leaving a valid mesh; the driver reports the stop.
//
// Every pass writes its label (and most their counters) to the standard output without a line
// break; the driver ends the line after an iteration. The reference surfaces are interfaces, so
// that the toolkit's locators, a threaded closest-point search or an analytic function can serve.
#pragma once

#include "HalfedgeMesh.h"

#include <vector>

namespace HMesh
{

/// Lower and upper bound of the edge length, as factors of the target length.
constexpr double kLowerBoundFactor = 0.8;
constexpr double kUpperBoundFactor = 4.0 / 3.0;
/// A boundary vertex whose two boundary edges make an angle above this (degrees) lies on a
/// straight stretch of the boundary.
constexpr double kStraightBoundaryDegrees = 170.0;
/// Corner cosine threshold of the minimum-corner flips (taken in single precision).
constexpr float kMinAngleFoldThreshold = 0.9f;

/// Target edge length at a point of space.
class TargetLengthField
{
public:
  virtual ~TargetLengthField() = default;
  /// Target length at x; never 0.
  virtual double targetAt(const Vec3d& x) const = 0;
};

/// Closest points on a reference surface for a batch of query points. Implementations may answer
/// the queries on several threads; the answer for each query must not depend on the others.
class ClosestPointProjector
{
public:
  virtual ~ClosestPointProjector() = default;
  /// For every query, the closest point of the surface and its squared distance. A query without
  /// an answer gets an infinite squared distance.
  virtual void closestPoints(const std::vector<Vec3d>& queries, std::vector<Vec3d>& closest,
    std::vector<double>& distance2) const = 0;
};

/// A scalar function of space whose zero set is the reference surface, with its gradient.
class ImplicitFunction
{
public:
  virtual ~ImplicitFunction() = default;
  virtual double value(const Vec3d& x) const = 0;
  virtual Vec3d gradient(const Vec3d& x) const = 0;
};

/// Result counters of the collapse passes.
struct CollapseCounts
{
  int collapses = 0;
  int rejections = 0;
};

/// Splits every edge (present when the pass starts) that is not shorter than `upperBound`; both
/// faces at a split edge are split at their centroids. Label "Split(<splits>)".
int SplitLongEdges(HalfedgeMesh& mesh, double upperBound);
/// As above with the upper bound 4/3 of the target length at the edge's midpoint.
int SplitLongEdges(HalfedgeMesh& mesh, const TargetLengthField& field);

/// Collapses edges shorter than `lowerBound` between non-feature vertices, unless the merged
/// vertex would get an edge longer than `upperBound` or the collapse would change the shape
/// (CollapseKeepsShape); sweeps until nothing changes.
/// Label "Collapse(<collapses>,<rejections>)".
CollapseCounts CollapseShortEdges(HalfedgeMesh& mesh, double lowerBound, double upperBound);
/// As above between non-boundary vertices, with bounds from the target length at each edge.
CollapseCounts CollapseShortEdges(HalfedgeMesh& mesh, const TargetLengthField& field);

/// Removes feature vertices on straight stretches (more than kStraightBoundaryDegrees between
/// their two feature neighbours) whose out edge is shorter than `lowerBound`, where the collapse
/// keeps the shape (CollapseKeepsShape).
/// Label "ColBound(<collapses>,<rejections>)".
CollapseCounts CollapseShortBoundaryEdges(HalfedgeMesh& mesh, double lowerBound, double upperBound);
/// As above for boundary vertices, with bounds from the target length at the vertex.
CollapseCounts CollapseShortBoundaryEdges(HalfedgeMesh& mesh, const TargetLengthField& field);

/// Valence-driven flips. Label "EqVal".
void EqualizeValences(HalfedgeMesh& mesh);

/// Area-weighted tangential relaxation: every interior vertex moves `weight` of the way to the
/// area-weighted mean of its neighbours; with `alongSurface`, within the plane through it normal
/// to its area-weighted face normal (a tip or a thin rim is not pulled in), else in space (which
/// also smooths the surface across); boundary vertices (feature vertices in the feature form)
/// move towards their neighbours along boundary edges (feature neighbours in the feature form)
/// only where the boundary is straight. All displacements
/// are computed before any vertex moves. Label "TangRelax." (the feature form writes none).
void TangentialRelaxation(HalfedgeMesh& mesh, double weight = 0.5, int iterations = 1,
  bool featureForm = false, bool alongSurface = true);

/// Moves feature vertices on straight stretches to the midpoint of their two feature neighbours.
/// Label "BoundSmooth(<moved>)". Returns the number moved.
int BoundarySmoothing(HalfedgeMesh& mesh);

/// Corner-driven flips with kMinAngleFoldThreshold. Label "MaxMinAngle".
void MaximiseMinAngle(HalfedgeMesh& mesh);

/// Moves every vertex to its closest point on the reference surface when that point is nearer
/// than `distanceLimit`. Label "ProjSurf".
void ProjectToSurface(
  HalfedgeMesh& mesh, const ClosestPointProjector& surface, double distanceLimit);

/// Moves every vertex onto the zero set of `function` by damped gradient steps (tolerance
/// distance / 100, at most `distance` away, `iterationLimit` steps). Label "ProjSurf".
void ProjectToImplicit(
  HalfedgeMesh& mesh, const ImplicitFunction& function, double distance, int iterationLimit);

/// Moves every vertex along the gradient of `function` to the smallest value a ternary search
/// finds within 3 F(p) gradient lengths. Label "ProjBisection".
void ProjectByBisection(HalfedgeMesh& mesh, const ImplicitFunction& function, double tolerance);

} // namespace HMesh

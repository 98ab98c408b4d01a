// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
#include "RemeshPasses.h"

#include "ConsoleOutput.h"
#include "FileReplacement.h"
#include "FlipOptimisation.h"
#include "LocalMeasures.h"
#include "WorkerPartition.h"
#include "WorkerPool.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace HMesh
{
namespace
{

constexpr double kRadiansToDegrees = 180.0 / M_PI;

/// Angle in degrees between two vectors; 0 when either has zero length.
double angleDegrees(const Vec3d& a, const Vec3d& b)
{
  const double cosine = std::clamp(dot(normalize(a), normalize(b)), -1.0, 1.0);
  return std::acos(cosine) * kRadiansToDegrees;
}

/// A long pass looks for a stop request once per this many items.
constexpr std::size_t kItemsPerStopCheck = 4096;

/// True once a stop was requested, looked at on the first call and then once per
/// kItemsPerStopCheck calls (on every call when `now` is set); `count` is the caller's counter.
bool stopped(std::size_t& count, bool now = false)
{
  const bool look = now || count % kItemsPerStopCheck == 0;
  ++count;
  return look && kelvora::interruptRequested();
}

Vec3d midpoint(const HalfedgeMesh& mesh, HalfEdgeID h)
{
  return (mesh.pos(mesh.vert(h)) + mesh.pos(mesh.source(h))) * 0.5;
}

/// Length bounds of the uniform passes, or looked up from a target field.
class Bounds
{
public:
  Bounds(double lower, double upper)
    : lower_(lower)
    , upper_(upper)
  {
  }
  explicit Bounds(const TargetLengthField& field)
    : field_(&field)
  {
  }
  /// Bounds at point x.
  std::pair<double, double> at(const Vec3d& x) const
  {
    if (!field_)
    {
      return { lower_, upper_ };
    }
    const double target = field_->targetAt(x);
    return { kLowerBoundFactor * target, kUpperBoundFactor * target };
  }
  bool uniform() const { return field_ == nullptr; }

private:
  double lower_ = 0;
  double upper_ = 0;
  const TargetLengthField* field_ = nullptr;
};

/// Calls `visit` for every vertex whose neighbourhood a collapse into t may have changed: t, its
/// neighbours and the corners of its faces. A collapse moves only t, and every face it changes
/// (relinked, or with a corner merged into t) has t as a corner afterwards; so a vertex outside
/// this set keeps its one-ring, its faces and their corners' positions.
template <typename F>
void forEachVertexNear(const HalfedgeMesh& mesh, VertexID t, F&& visit)
{
  visit(t);
  for (HalfEdgeID h : mesh.outgoingCCW(t))
  {
    visit(mesh.vert(h));
    const FaceID f = mesh.face(h);
    if (f.isValid())
    {
      for (HalfEdgeID e : mesh.faceHalfEdges(f))
      {
        visit(mesh.vert(e));
      }
    }
  }
}

/// The vertices in use, in increasing ID.
std::vector<VertexID> usedVertices(const HalfedgeMesh& mesh)
{
  std::vector<VertexID> ids;
  ids.reserve(mesh.activeVertices());
  for (VertexID v : mesh.vertices())
  {
    ids.push_back(v);
  }
  return ids;
}

/// Calls `body(v)` for every vertex of `ids`, split over the cores. `body` may read the mesh and
/// write only entries of its own vertex, so the result does not depend on the number of threads.
template <typename Body>
void forEachVertexOnAllCores(const std::vector<VertexID>& ids, const Body& body)
{
  const auto run = [&](kelvora::WorkerShare share)
  {
    for (std::size_t k = share.begin; k < share.end; ++k)
    {
      body(ids[k]);
    }
  };
  constexpr std::size_t kVerticesPerThread = 4096;
  const std::size_t workers =
    std::min<std::size_t>(kelvora::usableCores(), 1 + ids.size() / kVerticesPerThread);
  const std::vector<kelvora::WorkerShare> shares = kelvora::partitionWork(ids.size(), workers);
  kelvora::runTasks(shares.size(), [&](std::size_t k) { run(shares[k]); });
}

/// The feature vertex answer of every vertex in use (1 for a feature vertex), indexed by vertex
/// index. The answers are independent of each other, so the vertices are split over the cores.
std::vector<char> featureVertices(const HalfedgeMesh& mesh)
{
  std::vector<char> feature(mesh.allocatedVertices(), 0);
  forEachVertexOnAllCores(
    usedVertices(mesh), [&](VertexID v) { feature[v.index()] = IsFeatureVertex(mesh, v) ? 1 : 0; });
  return feature;
}

/// The feature vertex test with its answers kept while the mesh changes by collapses only. The
/// test reads a vertex's faces and their corners, so after a collapse into t, forgetAround(t)
/// forgets the answers of exactly the vertices whose answer may have changed.
class FeatureVertexCache
{
public:
  explicit FeatureVertexCache(const HalfedgeMesh& mesh)
    : mesh_(mesh)
    , state_(mesh.allocatedVertices(), kUnknown)
  {
  }
  /// Measures every vertex now (on all cores) rather than on first use.
  void measureAll()
  {
    const std::vector<char> feature = featureVertices(mesh_);
    for (VertexID v : mesh_.vertices())
    {
      state_[v.index()] = feature[v.index()] ? kFeature : kPlain;
    }
  }
  bool operator()(VertexID v)
  {
    char& state = state_[v.index()];
    if (state == kUnknown)
    {
      state = IsFeatureVertex(mesh_, v) ? kFeature : kPlain;
    }
    return state == kFeature;
  }
  void forgetAround(VertexID t)
  {
    forEachVertexNear(mesh_, t, [this](VertexID v) { state_[v.index()] = kUnknown; });
  }

private:
  static constexpr char kUnknown = 0;
  static constexpr char kPlain = 1;
  static constexpr char kFeature = 2;
  const HalfedgeMesh& mesh_;
  std::vector<char> state_;
};

/// What the uniform collapse sweep found at each vertex, for the next sweep. A visit of vertex i
/// reads only i's two-ring: the positions there, the one-rings and faces of i and its neighbours
/// and the feature answers of those. Each of these changes only when i or a neighbour of i is
/// near a collapse (forEachVertexNear), so a vertex with no such change since its last visit
/// comes to the same end again: no collapse, and the same number of rejected ones.
class CollapseVisits
{
public:
  explicit CollapseVisits(const HalfedgeMesh& mesh)
    : mesh_(mesh)
    , changed_(mesh.allocatedVertices(), 0)
    , visited_(mesh.allocatedVertices(), 0)
    , rejections_(mesh.allocatedVertices(), 0)
  {
  }
  /// True when i was visited before and nothing it reads has changed since; `rejections` then
  /// gets the number of collapses that visit rejected.
  bool unchanged(VertexID i, int& rejections) const
  {
    const int visited = visited_[i.index()];
    if (visited == 0 || changed_[i.index()] > visited)
    {
      return false;
    }
    for (HalfEdgeID h : mesh_.outgoingCW(i))
    {
      if (changed_[mesh_.vert(h).index()] > visited)
      {
        return false;
      }
    }
    rejections = rejections_[i.index()];
    return true;
  }
  /// Records a visit of i that collapsed nothing.
  void visited(VertexID i, int rejections)
  {
    visited_[i.index()] = clock_;
    rejections_[i.index()] = rejections;
  }
  /// Records a collapse into t.
  void collapsedInto(VertexID t)
  {
    ++clock_;
    forEachVertexNear(mesh_, t, [this](VertexID v) { changed_[v.index()] = clock_; });
  }

private:
  const HalfedgeMesh& mesh_;
  /// Clock value of the last collapse near each vertex, and of each vertex's last visit.
  std::vector<int> changed_;
  std::vector<int> visited_;
  std::vector<int> rejections_;
  int clock_ = 1;
};

//------------------------------------------------------------------------------------------------
int splitLongEdges(HalfedgeMesh& mesh, const Bounds& bounds)
{
  kelvora::writeOutput("Split");
  std::vector<HalfEdgeID> snapshot;
  snapshot.reserve(mesh.activeHalfEdges());
  for (HalfEdgeID h : mesh.halfedges())
  {
    snapshot.push_back(h);
  }
  std::vector<char> done(mesh.allocatedHalfEdges(), 0);
  int splits = 0;
  std::size_t visitsSinceStopCheck = 0;
  for (HalfEdgeID h : snapshot)
  {
    if (stopped(visitsSinceStopCheck))
    {
      break;
    }
    if (!mesh.inUse(h) || !mesh.face(h).isValid())
    {
      continue;
    }
    const double upper = bounds.at(midpoint(mesh, h)).second;
    if (mesh.length(h) < upper || done[h.index()])
    {
      continue;
    }
    done[mesh.opp(h).index()] = 1;
    const VertexID m = mesh.SplitEdge(h);
    // The two faces on either side of the split edge become fans around their centroids.
    const FaceID sides[2] = { mesh.face(mesh.opp(mesh.out(m))), mesh.face(mesh.prev(mesh.out(m))) };
    for (FaceID f : sides)
    {
      if (f.isValid())
      {
        mesh.SplitFaceAtCentroid(f);
      }
    }
    ++splits;
  }
  kelvora::writeOutput("(" + std::to_string(splits) + ")");
  return splits;
}

//------------------------------------------------------------------------------------------------
CollapseCounts collapseShortEdges(HalfedgeMesh& mesh, const Bounds& bounds)
{
  kelvora::writeOutput("Collapse");
  FeatureVertexCache feature(mesh);
  auto excluded = [&](VertexID v) { return bounds.uniform() ? feature(v) : mesh.isBoundary(v); };
  // Tries the edges into i in turn and collapses the first allowed one; counts the rejections.
  auto collapseAt = [&](VertexID i, int& rejections)
  {
    for (HalfEdgeID h : mesh.outgoingCW(i))
    {
      const VertexID w = mesh.vert(h);
      const HalfEdgeID g = mesh.opp(h);
      const auto [lower, upper] = bounds.at(midpoint(mesh, g));
      if (!(mesh.length(g) < lower) || excluded(w) || !mesh.CanCollapseEdge(g))
      {
        continue;
      }
      // The merged vertex may not get an edge longer than the upper bound.
      const Vec3d m = (mesh.pos(i) + mesh.pos(w)) * 0.5;
      bool tooLong = false;
      for (VertexID end : { i, w })
      {
        for (HalfEdgeID e : mesh.outgoingCCW(end))
        {
          tooLong = length(mesh.pos(mesh.vert(e)) - m) > upper;
          if (tooLong)
          {
            break;
          }
        }
        if (tooLong)
        {
          break;
        }
      }
      if (tooLong)
      {
        ++rejections;
        continue;
      }
      // Keep whichever position sits better on the planes of the other vertex's faces.
      const bool takeW =
        VertexQuadricError(mesh, i, mesh.pos(w)) < VertexQuadricError(mesh, w, mesh.pos(i));
      const Vec3d merged = takeW ? mesh.pos(w) : mesh.pos(i);
      if (!CollapseKeepsShape(mesh, g, merged, lower / kLowerBoundFactor))
      {
        ++rejections;
        continue;
      }
      mesh.pos(i) = merged;
      mesh.CollapseEdge(g, false);
      return true;
    }
    return false;
  };
  CollapseVisits visits(mesh);
  CollapseCounts counts;
  bool collapsedInSweep = true;
  std::size_t visitsSinceStopCheck = 0;
  while (collapsedInSweep && !stopped(visitsSinceStopCheck, true))
  {
    collapsedInSweep = false;
    for (VertexID i : mesh.vertices())
    {
      if (stopped(visitsSinceStopCheck))
      {
        break;
      }
      // With fixed bounds a vertex whose two-ring is as it was at its last visit is not
      // measured again. (A field lookup may report a zero target, so the field form looks up
      // every edge in every sweep.)
      int rejections = 0;
      if (bounds.uniform() && visits.unchanged(i, rejections))
      {
        counts.rejections += rejections;
        continue;
      }
      // The tests below have no side effects, so with fixed bounds the cheap length test runs
      // first and only a vertex with a short edge pays for the feature test.
      bool hasShortEdge = !bounds.uniform();
      for (HalfEdgeID h : mesh.outgoingCW(i))
      {
        hasShortEdge = hasShortEdge || mesh.length(h) < bounds.at(Vec3d()).first;
      }
      bool collapsed = false;
      if (hasShortEdge && !excluded(i))
      {
        collapsed = collapseAt(i, rejections);
      }
      counts.rejections += rejections;
      if (collapsed)
      {
        ++counts.collapses;
        collapsedInSweep = true;
        if (bounds.uniform())
        {
          feature.forgetAround(i);
          visits.collapsedInto(i);
        }
      }
      else if (bounds.uniform())
      {
        visits.visited(i, rejections);
      }
    }
  }
  kelvora::writeOutput(
    "(" + std::to_string(counts.collapses) + "," + std::to_string(counts.rejections) + ")");
  return counts;
}

//------------------------------------------------------------------------------------------------
CollapseCounts collapseShortBoundaryEdges(HalfedgeMesh& mesh, const Bounds& bounds)
{
  kelvora::writeOutput("ColBound");
  FeatureVertexCache feature(mesh);
  if (bounds.uniform())
  {
    // Every vertex is asked at least once.
    feature.measureAll();
  }
  auto onBoundary = [&](VertexID v) { return bounds.uniform() ? feature(v) : mesh.isBoundary(v); };
  CollapseCounts counts;
  std::size_t visitsSinceStopCheck = 0;
  for (VertexID v : mesh.vertices())
  {
    if (stopped(visitsSinceStopCheck))
    {
      break;
    }
    if (!onBoundary(v))
    {
      continue;
    }
    Vec3d neighbours[2];
    int count = 0;
    for (HalfEdgeID h : mesh.outgoingCCW(v))
    {
      if (onBoundary(mesh.vert(h)))
      {
        if (count < 2)
        {
          neighbours[count] = mesh.pos(mesh.vert(h));
        }
        ++count;
      }
    }
    if (count != 2)
    {
      continue;
    }
    const Vec3d p = mesh.pos(v);
    const auto [lower, upper] = bounds.at(p);
    if (length(neighbours[0] - neighbours[1]) > upper)
    {
      ++counts.rejections;
      continue;
    }
    if (angleDegrees(neighbours[0] - p, neighbours[1] - p) <= kStraightBoundaryDegrees)
    {
      continue;
    }
    const HalfEdgeID h = mesh.out(v);
    if (mesh.length(h) < lower && mesh.CanCollapseEdge(h) &&
      CollapseKeepsShape(mesh, h, mesh.pos(mesh.vert(h)), lower / kLowerBoundFactor))
    {
      const VertexID kept = mesh.vert(h);
      mesh.CollapseEdge(h, false);
      if (bounds.uniform())
      {
        feature.forgetAround(kept);
      }
      ++counts.collapses;
    }
    else if (!bounds.uniform())
    {
      ++counts.rejections;
    }
  }
  kelvora::writeOutput(
    "(" + std::to_string(counts.collapses) + "," + std::to_string(counts.rejections) + ")");
  return counts;
}

/// Result of one projection search.
struct Projection
{
  bool found = false;
  Vec3d point;
};

//------------------------------------------------------------------------------------------------
Projection stepTowardsZero(
  const ImplicitFunction& function, const Vec3d& p, double distance, int iterationLimit)
{
  // Damped steps q <- q + 0.5 F(q) g, g the normalised gradient, with the step direction exactly
  // as F and its gradient are given; the best point so far is kept for a stalled search.
  constexpr double kStartLimit = 1e8;
  const double tolerance = distance / 100;
  Vec3d q = p;
  double f = function.value(q);
  double c = std::abs(f);
  if (!(c <= kStartLimit))
  {
    return {};
  }
  if (c <= tolerance)
  {
    return { true, p };
  }
  q += 0.5 * f * normalize(function.gradient(q));
  f = function.value(q);
  double r = std::abs(f);
  if (r > 2 * c)
  {
    return {};
  }
  Vec3d best = p;
  int steps = 0;
  int stalls = 0;
  while (true)
  {
    if (!(r <= kStartLimit))
    {
      return {};
    }
    if (r < c)
    {
      c = r;
      best = q;
      stalls = 0;
    }
    else if (stalls > iterationLimit / 2)
    {
      break;
    }
    else
    {
      ++stalls;
    }
    const Vec3d g = normalize(function.gradient(q));
    if (++steps > iterationLimit)
    {
      break;
    }
    if (r <= tolerance)
    {
      if (sqrLength(p - q) <= distance * distance)
      {
        return { true, q };
      }
      return {};
    }
    q += 0.5 * f * g;
    f = function.value(q);
    if (std::abs(f) > 2 * r)
    {
      return {};
    }
    r = std::abs(f);
  }
  return { true, best };
}

} // namespace

//------------------------------------------------------------------------------------------------
int SplitLongEdges(HalfedgeMesh& mesh, double upperBound)
{
  return splitLongEdges(mesh, Bounds(0, upperBound));
}

int SplitLongEdges(HalfedgeMesh& mesh, const TargetLengthField& field)
{
  return splitLongEdges(mesh, Bounds(field));
}

//------------------------------------------------------------------------------------------------
CollapseCounts CollapseShortEdges(HalfedgeMesh& mesh, double lowerBound, double upperBound)
{
  return collapseShortEdges(mesh, Bounds(lowerBound, upperBound));
}

CollapseCounts CollapseShortEdges(HalfedgeMesh& mesh, const TargetLengthField& field)
{
  return collapseShortEdges(mesh, Bounds(field));
}

//------------------------------------------------------------------------------------------------
CollapseCounts CollapseShortBoundaryEdges(HalfedgeMesh& mesh, double lowerBound, double upperBound)
{
  return collapseShortBoundaryEdges(mesh, Bounds(lowerBound, upperBound));
}

CollapseCounts CollapseShortBoundaryEdges(HalfedgeMesh& mesh, const TargetLengthField& field)
{
  return collapseShortBoundaryEdges(mesh, Bounds(field));
}

//------------------------------------------------------------------------------------------------
void EqualizeValences(HalfedgeMesh& mesh)
{
  kelvora::writeOutput("EqVal");
  OptimiseValences(mesh);
}

//------------------------------------------------------------------------------------------------
void TangentialRelaxation(
  HalfedgeMesh& mesh, double weight, int iterations, bool featureForm, bool alongSurface)
{
  if (!featureForm)
  {
    kelvora::writeOutput("TangRelax.");
  }
  // The positions change only after a whole sweep, so every face's area and every vertex's kind
  // are measured once per sweep (the same values as measuring them at each use).
  AttributeVector<Vertex, char> isSpecial(0, mesh.allocatedVertices());
  auto special = [&](VertexID v) { return isSpecial[v] != 0; };
  AttributeVector<Face, double> faceArea(0.0, mesh.allocatedFaces());
  AttributeVector<Vertex, float> area(0.0f, mesh.allocatedVertices());
  AttributeVector<Vertex, Vec3d> displacement(Vec3d(), mesh.allocatedVertices());
  for (int iteration = 0; iteration < iterations; ++iteration)
  {
    for (FaceID f : mesh.faces())
    {
      faceArea[f] = mesh.area(f);
    }
    // Each vertex's measures and displacement depend only on the positions, so the vertices are
    // split over the cores; each writes only its own entries.
    const std::vector<VertexID> ids = usedVertices(mesh);
    forEachVertexOnAllCores(ids,
      [&](VertexID u)
      {
        isSpecial[u] = featureForm ? IsFeatureVertex(mesh, u) : mesh.isBoundary(u);
        float sum = 0.0f;
        for (HalfEdgeID h : mesh.outgoingCCW(u))
        {
          if (mesh.face(h).isValid())
          {
            sum += static_cast<float>(faceArea[mesh.face(h)]);
          }
        }
        area[u] = sum;
      });
    forEachVertexOnAllCores(ids,
      [&](VertexID v)
      {
        const Vec3d p = mesh.pos(v);
        Vec3d d;
        if (special(v))
        {
          // Towards the mean of the boundary neighbours, damped by how far the corner angles at v
          // fall short of a straight boundary (pi): exp(-3 (pi - angle sum)^2).
          double angleSum = 0;
          int count = 0;
          for (HalfEdgeID h : mesh.outgoingCCW(v))
          {
            if (mesh.face(h).isValid())
            {
              const Vec3d a = mesh.pos(mesh.vert(h)) - p;
              const Vec3d b = mesh.pos(mesh.vert(mesh.opp(mesh.prev(h)))) - p;
              if (sqrLength(a) > 0 && sqrLength(b) > 0)
              {
                angleSum += std::acos(std::clamp(dot(normalize(a), normalize(b)), -1.0, 1.0));
              }
            }
            // Along the boundary itself: an inner edge between two boundary vertices (across
            // a corner, say) would pull v off the boundary and shrink the surface.
            const bool alongBoundary = featureForm ? special(mesh.vert(h)) : mesh.isBoundaryEdge(h);
            if (alongBoundary)
            {
              d += mesh.pos(mesh.vert(h)) - p;
              ++count;
            }
          }
          if (count > 0)
          {
            const double shortfall = std::max(0.0, M_PI - angleSum);
            d = d / count * std::exp(-3 * shortfall * shortfall);
          }
        }
        else
        {
          // Area-weighted mean of the neighbours, each weighted by its own area.
          double weights = 0;
          for (HalfEdgeID h : mesh.outgoingCCW(v))
          {
            const double a = area[mesh.vert(h)];
            d += a * (mesh.pos(mesh.vert(h)) - p);
            weights += a;
          }
          d = weights > 0 ? d / weights : Vec3d();
          // Only along the surface: the move towards the mean along the vertex normal (the
          // area-weighted face normal) would pull tips and thin rims inwards, and the
          // projection would not bring them back.
          Vec3d normal;
          for (HalfEdgeID h : mesh.outgoingCCW(v))
          {
            if (mesh.face(h).isValid())
            {
              normal += mesh.areaVector(mesh.face(h));
            }
          }
          const double normalLength = length(normal);
          if (normalLength > 0 && alongSurface)
          {
            normal = normal / normalLength;
            d -= dot(d, normal) * normal;
          }
        }
        displacement[v] = d;
      });
    for (VertexID v : mesh.vertices())
    {
      mesh.pos(v) += weight * displacement[v];
    }
  }
}

//------------------------------------------------------------------------------------------------
int BoundarySmoothing(HalfedgeMesh& mesh)
{
  kelvora::writeOutput("BoundSmooth");
  std::vector<std::pair<VertexID, Vec3d>> moves;
  // Nothing moves before the end of the pass: each vertex's kind is measured once.
  const std::vector<char> feature = featureVertices(mesh);
  for (VertexID v : mesh.vertices())
  {
    if (!feature[v.index()])
    {
      continue;
    }
    Vec3d neighbours[2];
    int count = 0;
    for (HalfEdgeID h : mesh.outgoingCCW(v))
    {
      if (feature[mesh.vert(h).index()])
      {
        if (count < 2)
        {
          neighbours[count] = mesh.pos(mesh.vert(h));
        }
        ++count;
      }
    }
    const Vec3d p = mesh.pos(v);
    if (count == 2 && angleDegrees(neighbours[0] - p, neighbours[1] - p) > kStraightBoundaryDegrees)
    {
      moves.emplace_back(v, (neighbours[0] + neighbours[1]) * 0.5);
    }
  }
  for (const auto& [v, position] : moves)
  {
    mesh.pos(v) = position;
  }
  kelvora::writeOutput("(" + std::to_string(moves.size()) + ")");
  return static_cast<int>(moves.size());
}

//------------------------------------------------------------------------------------------------
void MaximiseMinAngle(HalfedgeMesh& mesh)
{
  kelvora::writeOutput("MaxMinAngle");
  MaximiseMinimumAngles(mesh, kMinAngleFoldThreshold);
}

//------------------------------------------------------------------------------------------------
void ProjectToSurface(
  HalfedgeMesh& mesh, const ClosestPointProjector& surface, double distanceLimit)
{
  kelvora::writeOutput("ProjSurf");
  std::vector<VertexID> ids;
  std::vector<Vec3d> queries;
  ids.reserve(mesh.activeVertices());
  queries.reserve(mesh.activeVertices());
  for (VertexID v : mesh.vertices())
  {
    ids.push_back(v);
    queries.push_back(mesh.pos(v));
  }
  std::vector<Vec3d> closest(queries.size());
  std::vector<double> distance2(queries.size(), std::numeric_limits<double>::infinity());
  surface.closestPoints(queries, closest, distance2);
  const double limit2 = distanceLimit * distanceLimit;
  for (std::size_t i = 0; i < ids.size(); ++i)
  {
    if (distance2[i] < limit2)
    {
      mesh.pos(ids[i]) = closest[i];
    }
  }
}

//------------------------------------------------------------------------------------------------
void ProjectToImplicit(
  HalfedgeMesh& mesh, const ImplicitFunction& function, double distance, int iterationLimit)
{
  kelvora::writeOutput("ProjSurf");
  for (VertexID v : mesh.vertices())
  {
    const Projection projection = stepTowardsZero(function, mesh.pos(v), distance, iterationLimit);
    if (projection.found)
    {
      mesh.pos(v) = projection.point;
    }
  }
}

//------------------------------------------------------------------------------------------------
void ProjectByBisection(HalfedgeMesh& mesh, const ImplicitFunction& function, double tolerance)
{
  kelvora::writeOutput("ProjBisection");
  // Ternary search for the smallest value along the gradient line p + s g, s in [0, 3 F(p)].
  constexpr int kMaxRounds = 21;
  constexpr double kValueLimit = 1e100;
  constexpr double kCoordinateLimit = 1e6;
  for (VertexID v : mesh.vertices())
  {
    const Vec3d p = mesh.pos(v);
    const Vec3d g = function.gradient(p);
    const double f = function.value(p);
    if (g == Vec3d() || !(std::abs(f) <= kValueLimit))
    {
      continue;
    }
    double a = 0;
    double b = 3 * f;
    double s = 0;
    for (int round = 0; round < kMaxRounds; ++round)
    {
      const double s1 = a + (b - a) / 3;
      const double s2 = a + 2 * (b - a) / 3;
      const double f1 = function.value(p + s1 * g);
      const double f2 = function.value(p + s2 * g);
      s = f1 > f2 ? s2 : s1;
      if (std::min(f1, f2) <= tolerance)
      {
        break;
      }
      if (f1 > f2)
      {
        a = s1;
      }
      else
      {
        b = s2;
      }
    }
    const Vec3d result = p + s * g;
    if (std::abs(result.x) > kCoordinateLimit || std::abs(result.y) > kCoordinateLimit ||
      std::abs(result.z) > kCoordinateLimit)
    {
      std::ostringstream message;
      message << "Point p(" << p.x << ", " << p.y << ", " << p.z << ")\n"
              << "Closest Point cp(" << result.x << ", " << result.y << ", " << result.z << ")\n";
      kelvora::writeOutput(message.str());
    }
    mesh.pos(v) = result;
  }
}

} // namespace HMesh

// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
#include "FlipOptimisation.h"

#include "FileReplacement.h"

#include <algorithm>
#include <limits>
#include <queue>
#include <vector>

namespace HMesh
{
namespace
{

/// Target valences of the valence energy.
constexpr int kBoundaryTargetValence = 4;
constexpr int kInteriorTargetValence = 6;

/// Valence of an interior end of a flipped edge below which the flip is refused (HalfedgeMesh::
/// CanFlipEdge).
constexpr int kMinimumInteriorValence = 4;

/// Energy change of a flip from the deviations of the edge's ends (a, c) and apexes (b, d): the
/// flip takes one edge from each end and gives one to each apex.
int valenceFlipDelta(int da, int dc, int db, int dd)
{
  return (dd + 1) * (dd + 1) + (da - 1) * (da - 1) + (dc - 1) * (dc - 1) + (db + 1) * (db + 1) -
    db * db - dd * dd - da * da - dc * dc;
}

int valenceDeviation(const HalfedgeMesh& mesh, VertexID v)
{
  // One circulation counts the edges and looks for a boundary halfedge at the same time.
  int valence = 0;
  bool boundary = false;
  for (HalfEdgeID h : mesh.outgoingCCW(v))
  {
    boundary = boundary || !mesh.face(h).isValid();
    ++valence;
  }
  return valence - (boundary ? kBoundaryTargetValence : kInteriorTargetValence);
}

/// The flip queue looks for a stop request once per this many heap entries.
constexpr std::size_t kEntriesPerStopCheck = 4096;

/// The four corners of the two triangles at the edge of h: its ends p0 = vert(h) and
/// p2 = vert(opp(h)), and the apexes p1 (beside h) and p3 (beside opp(h)).
struct FlipQuad
{
  Vec3d p0;
  Vec3d p1;
  Vec3d p2;
  Vec3d p3;
};

FlipQuad flipQuad(const HalfedgeMesh& mesh, HalfEdgeID h)
{
  const HalfEdgeID o = mesh.opp(h);
  return { mesh.pos(mesh.vert(h)), mesh.pos(mesh.vert(mesh.next(h))), mesh.pos(mesh.vert(o)),
    mesh.pos(mesh.vert(mesh.next(o))) };
}

/// Cosine between the normals of the two triangles a flip makes (p0 p1 p3 and p2 p3 p1).
double flippedNormalsCosine(const FlipQuad& q)
{
  const Vec3d na = normalize(cross(q.p1 - q.p0, q.p3 - q.p0));
  const Vec3d nb = normalize(cross(q.p3 - q.p2, q.p1 - q.p2));
  return dot(na, nb);
}

/// Smallest corner cosine of the triangle (a, b, c).
double cornerMeasure(const Vec3d& a, const Vec3d& b, const Vec3d& c)
{
  const Vec3d u = normalize(b - a);
  const Vec3d v = normalize(c - b);
  const Vec3d w = normalize(a - c);
  return std::min({ dot(u, -w), dot(v, -u), dot(w, -v) });
}

/// One heap entry: the energy change of flipping r, valid while r's time stamp equals `time`.
struct QueueEntry
{
  double delta;
  HalfEdgeID halfedge;
  int time;
};

/// Orders the heap by increasing energy change; ties go to the lower halfedge ID, so the order of
/// the flips never depends on the heap's internal layout.
struct LaterEntry
{
  bool operator()(const QueueEntry& a, const QueueEntry& b) const
  {
    if (a.delta != b.delta)
    {
      return a.delta > b.delta;
    }
    if (a.halfedge != b.halfedge)
    {
      return a.halfedge > b.halfedge;
    }
    return a.time > b.time;
  }
};

class FlipQueue
{
public:
  /// With `valenceEnergy` the queue evaluates ValencyEnergy itself from its valence table
  /// instead of calling `energy`.
  FlipQueue(HalfedgeMesh& mesh, const EnergyFun& energy, bool valenceEnergy = false)
    : mesh_(mesh)
    , energy_(energy)
    , valenceEnergy_(valenceEnergy)
    , timeStamp_(mesh.allocatedHalfEdges(), 0)
    , removed_(mesh.allocatedHalfEdges(), 0)
    , flipCount_(mesh.allocatedVertices(), 0)
    , valence_(mesh.allocatedVertices(), 0)
    , boundary_(mesh.allocatedVertices(), 0)
  {
    // Flips keep the boundary as it is and move one edge from each end of the flipped edge to
    // each apex, so the valences are counted once here and then updated flip by flip.
    for (VertexID v : mesh_.vertices())
    {
      int valence = 0;
      bool boundary = false;
      for (HalfEdgeID h : mesh_.outgoingCCW(v))
      {
        boundary = boundary || !mesh_.face(h).isValid();
        ++valence;
      }
      valence_[v.index()] = valence;
      boundary_[v.index()] = boundary ? 1 : 0;
    }
  }

  int run()
  {
    constexpr int kTime = 1;
    for (HalfEdgeID h : mesh_.halfedges())
    {
      if (timeStamp_[h.index()] == 0)
      {
        enqueue(h, kTime);
      }
    }
    int flips = 0;
    std::size_t sinceStopCheck = 0;
    while (!heap_.empty())
    {
      if (++sinceStopCheck == kEntriesPerStopCheck)
      {
        sinceStopCheck = 0;
        if (kelvora::interruptRequested())
        {
          break;
        }
      }
      const QueueEntry entry = heap_.top();
      heap_.pop();
      const HalfEdgeID h = entry.halfedge;
      if (removed_[h.index()])
      {
        continue;
      }
      removed_[h.index()] = 1;
      if (timeStamp_[h.index()] != entry.time)
      {
        continue;
      }
      if (!(deltaEnergy(h) < -kFlipGain) || !canFlip(h))
      {
        continue;
      }
      ++flipCount_[mesh_.vert(h).index()];
      --valence_[mesh_.vert(h).index()];
      --valence_[mesh_.source(h).index()];
      mesh_.FlipEdge(h);
      ++valence_[mesh_.vert(h).index()];
      ++valence_[mesh_.source(h).index()];
      ++flips;
      const VertexID corners[4] = { mesh_.vert(h), mesh_.vert(mesh_.next(h)),
        mesh_.vert(mesh_.opp(h)), mesh_.vert(mesh_.next(mesh_.opp(h))) };
      for (VertexID v : corners)
      {
        for (HalfEdgeID g : mesh_.outgoingCW(v))
        {
          enqueue(g, kTime);
        }
      }
    }
    return flips;
  }

private:
  void enqueue(HalfEdgeID h, int time)
  {
    if (mesh_.isBoundaryEdge(h))
    {
      return;
    }
    // One representative per edge: the halfedge pointing at the higher vertex ID.
    const HalfEdgeID r = mesh_.vert(h) >= mesh_.vert(mesh_.opp(h)) ? h : mesh_.opp(h);
    if (timeStamp_[r.index()] == time)
    {
      return;
    }
    removed_[r.index()] = 0;
    if (!canFlip(r))
    {
      return;
    }
    const double delta = deltaEnergy(r);
    timeStamp_[r.index()] = time;
    if (delta < 0 && flipCount_[mesh_.vert(h).index()] < kMaxFlipsPerVertex)
    {
      heap_.push({ delta, r, time });
    }
  }

  int deviation(VertexID v) const
  {
    return valence_[v.index()] -
      (boundary_[v.index()] ? kBoundaryTargetValence : kInteriorTargetValence);
  }

  /// ValencyEnergy::DeltaEnergy, or the energy's own change.
  double deltaEnergy(HalfEdgeID h) const
  {
    if (!valenceEnergy_)
    {
      return energy_.DeltaEnergy(mesh_, h);
    }
    const HalfEdgeID o = mesh_.opp(h);
    return valenceFlipDelta(deviation(mesh_.vert(h)), deviation(mesh_.vert(o)),
      deviation(mesh_.vert(mesh_.next(h))), deviation(mesh_.vert(mesh_.next(o))));
  }

  /// HalfedgeMesh::CanFlipEdge with the ends' valences taken from the table.
  bool canFlip(HalfEdgeID h) const
  {
    if (!mesh_.walkable(h) || !mesh_.walkable(mesh_.opp(h)))
    {
      return false;
    }
    const HalfEdgeID o = mesh_.opp(h);
    const FaceID fh = mesh_.face(h);
    const FaceID fo = mesh_.face(o);
    if (!fh.isValid() || !fo.isValid() || mesh_.faceSize(fh) != 3 || mesh_.faceSize(fo) != 3)
    {
      return false;
    }
    const auto tooFewEdges = [this](VertexID v)
    { return valence_[v.index()] < kMinimumInteriorValence && !boundary_[v.index()]; };
    if (tooFewEdges(mesh_.vert(h)) || tooFewEdges(mesh_.vert(o)))
    {
      return false;
    }
    if (mesh_.connected(mesh_.vert(mesh_.next(h)), mesh_.vert(mesh_.next(o))))
    {
      return false;
    }
    // The valence energy knows no geometry: it may not fold the two triangles over a crease or
    // a thin rim, nor turn them over on a non-convex quad.
    return !valenceEnergy_ || FlipKeepsShape(mesh_, h);
  }

  HalfedgeMesh& mesh_;
  const EnergyFun& energy_;
  const bool valenceEnergy_;
  std::vector<int> timeStamp_;
  std::vector<char> removed_;
  std::vector<int> flipCount_;
  std::vector<int> valence_;
  std::vector<char> boundary_;
  std::priority_queue<QueueEntry, std::vector<QueueEntry>, LaterEntry> heap_;
};

} // namespace

//------------------------------------------------------------------------------------------------
bool FlipKeepsShape(const HalfedgeMesh& mesh, HalfEdgeID h)
{
  return flippedNormalsCosine(flipQuad(mesh, h)) > kFlipFoldCosine;
}

//------------------------------------------------------------------------------------------------
double EnergyFun::Energy(const HalfedgeMesh&, HalfEdgeID) const
{
  return 0;
}

//------------------------------------------------------------------------------------------------
double ValencyEnergy::DeltaEnergy(const HalfedgeMesh& mesh, HalfEdgeID h) const
{
  // The flip takes one edge from each end (a, c) and gives one to each apex (b, d):
  // delta = sum over the four of (deviation after)^2 - (deviation before)^2.
  const HalfEdgeID o = mesh.opp(h);
  const int da = valenceDeviation(mesh, mesh.vert(h));
  const int dc = valenceDeviation(mesh, mesh.vert(o));
  const int db = valenceDeviation(mesh, mesh.vert(mesh.next(h)));
  const int dd = valenceDeviation(mesh, mesh.vert(mesh.next(o)));
  return static_cast<double>(valenceFlipDelta(da, dc, db, dd));
}

//------------------------------------------------------------------------------------------------
double MinAngleEnergy::DeltaEnergy(const HalfedgeMesh& mesh, HalfEdgeID h) const
{
  const FlipQuad q = flipQuad(mesh, h);
  // A flip that folds the two triangles it makes is never done.
  if (!(flippedNormalsCosine(q) > threshold_))
  {
    return std::numeric_limits<double>::max();
  }
  const double before = std::min(cornerMeasure(q.p0, q.p2, q.p3), cornerMeasure(q.p0, q.p1, q.p2));
  const double after = std::min(cornerMeasure(q.p1, q.p2, q.p3), cornerMeasure(q.p0, q.p1, q.p3));
  return before - after;
}

//------------------------------------------------------------------------------------------------
int OptimiseFlips(HalfedgeMesh& mesh, const EnergyFun& energy)
{
  return FlipQueue(mesh, energy).run();
}

//------------------------------------------------------------------------------------------------
int OptimiseValences(HalfedgeMesh& mesh)
{
  const ValencyEnergy energy;
  return FlipQueue(mesh, energy, true).run();
}

//------------------------------------------------------------------------------------------------
int MaximiseMinimumAngles(HalfedgeMesh& mesh, float threshold)
{
  return OptimiseFlips(mesh, MinAngleEnergy(threshold));
}

} // namespace HMesh

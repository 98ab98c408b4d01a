// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
//
// Stitching of coincident boundary edges: clusters of boundary vertices from a k-d tree, then
// pairwise stitching of boundary halfedges running between the same two clusters.
#include "Stitching.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace HMesh
{
namespace
{

/// A balanced k-d tree over points, stored implicitly: the node of a range [lo, hi) is its
/// median at (lo + hi) / 2, split along the axis stored with it.
class PointKDTree
{
public:
  struct Entry
  {
    Vec3d point;
    VertexID id;
    int axis = 0;
  };

  explicit PointKDTree(std::vector<Entry> entries)
    : entries_(std::move(entries))
  {
    build(0, entries_.size(), 0);
  }

  /// Appends to `found` the IDs of all points p with |p - q|^2 <= radius2.
  void radiusSearch(const Vec3d& q, double radius2, std::vector<VertexID>& found)
  {
    stack_.clear();
    if (!entries_.empty())
    {
      stack_.emplace_back(0, entries_.size());
    }
    while (!stack_.empty())
    {
      const auto [lo, hi] = stack_.back();
      stack_.pop_back();
      const std::size_t mid = lo + (hi - lo) / 2;
      const Entry& node = entries_[mid];
      if (sqrLength(node.point - q) <= radius2)
      {
        found.push_back(node.id);
      }
      const double offset = q[node.axis] - node.point[node.axis];
      const bool farSideReachable = offset * offset <= radius2;
      if (lo < mid && (offset <= 0 || farSideReachable))
      {
        stack_.emplace_back(lo, mid);
      }
      if (mid + 1 < hi && (offset >= 0 || farSideReachable))
      {
        stack_.emplace_back(mid + 1, hi);
      }
    }
  }

private:
  void build(std::size_t lo, std::size_t hi, int depth)
  {
    if (hi - lo < 2)
    {
      if (hi > lo)
      {
        entries_[lo].axis = depth % 3;
      }
      return;
    }
    const int axis = depth % 3;
    const std::size_t mid = lo + (hi - lo) / 2;
    std::nth_element(entries_.begin() + static_cast<std::ptrdiff_t>(lo),
      entries_.begin() + static_cast<std::ptrdiff_t>(mid),
      entries_.begin() + static_cast<std::ptrdiff_t>(hi),
      [axis](const Entry& a, const Entry& b) { return a.point[axis] < b.point[axis]; });
    entries_[mid].axis = axis;
    build(lo, mid, depth + 1);
    build(mid + 1, hi, depth + 1);
  }

  std::vector<Entry> entries_;
  std::vector<std::pair<std::size_t, std::size_t>> stack_;
};

bool isFinite(const Vec3d& p)
{
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

/// The first outgoing boundary halfedge of v, counter-clockwise from out(v).
HalfEdgeID outgoingBoundary(const HalfedgeMesh& mesh, VertexID v)
{
  for (HalfEdgeID h : mesh.outgoingCCW(v))
  {
    if (!mesh.face(h).isValid())
    {
      return h;
    }
  }
  return InvalidHalfEdgeID;
}

} // namespace

//------------------------------------------------------------------------------------------------
int StitchBoundaryEdges(HalfedgeMesh& mesh, double radius)
{
  constexpr int kNoCluster = -1;
  const std::size_t vertexSlots = mesh.allocatedVertices();

  // 1. Clusters of boundary vertices.
  std::vector<PointKDTree::Entry> entries;
  std::vector<char> onBoundary(vertexSlots, 0);
  for (VertexID v : mesh.vertices())
  {
    if (mesh.isBoundary(v))
    {
      onBoundary[v.index()] = 1;
      if (isFinite(mesh.pos(v)))
      {
        entries.push_back({ mesh.pos(v), v, 0 });
      }
    }
  }
  PointKDTree tree(std::move(entries));
  std::vector<int> cluster(vertexSlots, kNoCluster);
  std::vector<VertexID> found;
  const double radius2 = radius * radius;
  int clusterCount = 0;
  for (VertexID v : mesh.vertices())
  {
    if (!onBoundary[v.index()] || cluster[v.index()] != kNoCluster)
    {
      continue;
    }
    found.clear();
    tree.radiusSearch(mesh.pos(v), radius2, found);
    for (VertexID w : found)
    {
      cluster[w.index()] = clusterCount;
    }
    ++clusterCount;
  }

  // 2. Per cluster, the outgoing boundary halfedges of its vertices in increasing vertex ID
  // (a bucket table: tableStart[c] ... tableStart[c + 1] - 1 index into table).
  std::vector<std::size_t> tableStart(static_cast<std::size_t>(clusterCount) + 1, 0);
  std::vector<HalfEdgeID> boundaryOut(vertexSlots);
  for (VertexID v : mesh.vertices())
  {
    if (cluster[v.index()] == kNoCluster)
    {
      continue;
    }
    boundaryOut[v.index()] = outgoingBoundary(mesh, v);
    if (boundaryOut[v.index()].isValid())
    {
      ++tableStart[static_cast<std::size_t>(cluster[v.index()]) + 1];
    }
  }
  for (std::size_t c = 1; c < tableStart.size(); ++c)
  {
    tableStart[c] += tableStart[c - 1];
  }
  std::vector<HalfEdgeID> table(tableStart.back());
  std::vector<std::size_t> fill(tableStart.begin(), tableStart.end() - 1);
  for (VertexID v : mesh.vertices())
  {
    if (cluster[v.index()] != kNoCluster && boundaryOut[v.index()].isValid())
    {
      table[fill[static_cast<std::size_t>(cluster[v.index()])]++] = boundaryOut[v.index()];
    }
  }

  // 3. Stitch every boundary halfedge to the first fitting partner.
  auto clusterOf = [&](VertexID v)
  { return v.index() < cluster.size() ? cluster[v.index()] : kNoCluster; };
  int unstitched = 0;
  for (HalfEdgeID h : mesh.halfedges())
  {
    if (mesh.face(h).isValid())
    {
      continue;
    }
    const int cu = clusterOf(mesh.vert(mesh.opp(h)));
    const int cv = clusterOf(mesh.vert(h));
    bool stitched = false;
    if (cu != cv && cu != kNoCluster && cv != kNoCluster)
    {
      const auto c = static_cast<std::size_t>(cv);
      for (std::size_t i = tableStart[c]; i < tableStart[c + 1] && !stitched; ++i)
      {
        const HalfEdgeID g = table[i];
        if (mesh.inUse(g) && clusterOf(mesh.vert(g)) == cu)
        {
          stitched = mesh.StitchBoundaryPair(h, g);
        }
      }
    }
    if (!stitched)
    {
      ++unstitched;
    }
  }
  return unstitched;
}

} // namespace HMesh

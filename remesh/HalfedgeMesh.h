// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
//
// The halfedge mesh of the remeshing.
//
// Every edge is two halfedges. A halfedge points to its target vertex (vert), has the face on its
// left (face; invalid for a boundary halfedge), the next and previous halfedges of the same loop
// and its oppositely oriented twin (opp). Boundary halfedges are linked by next and prev into
// loops around each hole. A vertex keeps one outgoing halfedge (out); a face one halfedge of its
// loop (last).
//
// Items are removed by clearing their in-use flag: local edits never move other items, and IDs
// held by a caller stay valid until cleanup() compacts the mesh. Positions are an attribute vector
// that grows on demand, so a new vertex needs no bookkeeping.
//
// Nothing here throws; a corrupted mesh shows up through valid(), and every circulation is
// bounded by the number of items the mesh has, so a broken loop never hangs.
#pragma once

#include "ItemID.h"
#include "Vec3.h"

#include <cstddef>
#include <set>
#include <type_traits>
#include <vector>

namespace HMesh
{

struct HalfEdgeRecord
{
  HalfEdgeID next; ///< next halfedge in the same loop
  HalfEdgeID prev; ///< previous halfedge in the same loop
  HalfEdgeID opp;  ///< oppositely oriented twin
  VertexID vert;   ///< vertex the halfedge points to
  FaceID face;     ///< face on its left; invalid for a boundary halfedge
};

struct VertexRecord
{
  HalfEdgeID out; ///< one halfedge leaving the vertex
};

struct FaceRecord
{
  HalfEdgeID last; ///< one halfedge of the face loop
};

/// Old-to-new ID maps of a compaction, one per kind, indexed by old ID; removed items map to the
/// invalid ID. Callers that keep their own attribute vectors compact them with these maps.
struct IDRemap
{
  std::vector<VertexID> vmap;
  std::vector<FaceID> fmap;
  std::vector<HalfEdgeID> hmap;
};

class HalfedgeMesh;

/// A cursor on a halfedge of a mesh, stepping along next, prev and opp.
class Walker
{
public:
  Walker(const HalfedgeMesh& mesh, HalfEdgeID h)
    : mesh_(&mesh)
    , h_(h)
  {
  }

  Walker next() const;
  Walker prev() const;
  Walker opp() const;

  /// The vertex the current halfedge points to.
  VertexID vertex() const;
  FaceID face() const;
  HalfEdgeID halfedge() const { return h_; }

private:
  const HalfedgeMesh* mesh_;
  HalfEdgeID h_;
};

/// The three ways of circulating: around a vertex counter-clockwise (h <- opp(prev(h))) or
/// clockwise (h <- next(opp(h))), starting at out(v); around a face (h <- next(h)), starting at
/// last(f).
enum class Circulation
{
  VertexCCW,
  VertexCW,
  Face
};

/// Range over the halfedges of one circulation, for range-for loops. The range ends when the
/// walk returns to its start, reaches an invalid or unused halfedge, or has taken more steps than
/// the mesh has halfedges (a corrupted loop).
template <Circulation kMode>
class HalfEdgeCirculator
{
public:
  struct End
  {
  };

  class Iterator
  {
  public:
    Iterator(const HalfedgeMesh* mesh, HalfEdgeID start, std::size_t limit);
    HalfEdgeID operator*() const { return current_; }
    Iterator& operator++();
    bool operator!=(End) const { return !done_; }
    bool operator==(End) const { return done_; }

  private:
    const HalfedgeMesh* mesh_;
    HalfEdgeID start_;
    HalfEdgeID current_;
    std::size_t steps_ = 0;
    std::size_t limit_;
    bool done_ = false;
  };

  HalfEdgeCirculator(const HalfedgeMesh& mesh, HalfEdgeID start, std::size_t limit)
    : mesh_(&mesh)
    , start_(start)
    , limit_(limit)
  {
  }
  Iterator begin() const { return Iterator(mesh_, start_, limit_); }
  End end() const { return {}; }

private:
  const HalfedgeMesh* mesh_;
  HalfEdgeID start_;
  std::size_t limit_;
};

class HalfedgeMesh
{
public:
  HalfedgeMesh() = default;
  HalfedgeMesh(HalfedgeMesh&&) = default;
  HalfedgeMesh& operator=(HalfedgeMesh&&) = default;
  /// A mesh is heavy: copies are explicit, through copy().
  HalfedgeMesh(const HalfedgeMesh&) = delete;
  HalfedgeMesh& operator=(const HalfedgeMesh&) = delete;
  HalfedgeMesh copy() const;

  /// Empties all three item vectors and the positions.
  void clear();

  ///@{
  /// Counts: items in use (active) and slots (allocated, until cleanup()).
  std::size_t activeVertices() const { return vertices_.activeSize(); }
  std::size_t activeFaces() const { return faces_.activeSize(); }
  std::size_t activeHalfEdges() const { return halfedges_.activeSize(); }
  std::size_t allocatedVertices() const { return vertices_.allocatedSize(); }
  std::size_t allocatedFaces() const { return faces_.allocatedSize(); }
  std::size_t allocatedHalfEdges() const { return halfedges_.allocatedSize(); }
  ///@}

  ///@{
  /// True for a valid ID of an item in use.
  bool inUse(VertexID v) const { return vertices_.inUse(v); }
  bool inUse(FaceID f) const { return faces_.inUse(f); }
  bool inUse(HalfEdgeID h) const { return halfedges_.inUse(h); }
  ///@}

  ///@{
  /// Used IDs in increasing order (free slots skipped).
  UsedIDRange<Vertex> vertices() const { return vertices_.ids(); }
  UsedIDRange<Face> faces() const { return faces_.ids(); }
  UsedIDRange<HalfEdge> halfedges() const { return halfedges_.ids(); }
  ///@}

  ///@{
  /// Connectivity records (unchecked: the ID must name an allocated slot).
  HalfEdgeID next(HalfEdgeID h) const { return halfedges_[h].next; }
  HalfEdgeID prev(HalfEdgeID h) const { return halfedges_[h].prev; }
  HalfEdgeID opp(HalfEdgeID h) const { return halfedges_[h].opp; }
  VertexID vert(HalfEdgeID h) const { return halfedges_[h].vert; }
  FaceID face(HalfEdgeID h) const { return halfedges_[h].face; }
  HalfEdgeID out(VertexID v) const { return vertices_[v].out; }
  HalfEdgeID last(FaceID f) const { return faces_[f].last; }
  /// Source of h: vert(opp(h)).
  VertexID source(HalfEdgeID h) const { return vert(opp(h)); }
  ///@}

  ///@{
  /// Low-level construction and editing: items are added unlinked (all references invalid) and
  /// linked with the setters. The local operations below keep the mesh consistent; these are for
  /// building meshes and for the operations themselves.
  VertexID addVertex(const Vec3d& position);
  FaceID addFaceRecord();
  HalfEdgeID addHalfEdge();
  void removeVertex(VertexID v) { vertices_.remove(v); }
  void removeFace(FaceID f) { faces_.remove(f); }
  void removeHalfEdge(HalfEdgeID h) { halfedges_.remove(h); }
  void setNext(HalfEdgeID h, HalfEdgeID n) { halfedges_[h].next = n; }
  void setPrev(HalfEdgeID h, HalfEdgeID p) { halfedges_[h].prev = p; }
  void setOpp(HalfEdgeID h, HalfEdgeID o) { halfedges_[h].opp = o; }
  void setVert(HalfEdgeID h, VertexID v) { halfedges_[h].vert = v; }
  void setFace(HalfEdgeID h, FaceID f) { halfedges_[h].face = f; }
  void setOut(VertexID v, HalfEdgeID h) { vertices_[v].out = h; }
  void setLast(FaceID f, HalfEdgeID h) { faces_[f].last = h; }
  /// next(h0) = h1 and prev(h1) = h0.
  void link(HalfEdgeID h0, HalfEdgeID h1)
  {
    setNext(h0, h1);
    setPrev(h1, h0);
  }
  /// opp(h0) = h1 and opp(h1) = h0.
  void glue(HalfEdgeID h0, HalfEdgeID h1)
  {
    setOpp(h0, h1);
    setOpp(h1, h0);
  }
  ///@}

  ///@{
  /// Position of a vertex; the non-const access grows the positions on demand.
  Vec3d& pos(VertexID v) { return positions_[v]; }
  const Vec3d& pos(VertexID v) const { return positions_[v]; }
  const AttributeVector<Vertex, Vec3d>& positions() const { return positions_; }
  ///@}

  ///@{
  /// Walkers.
  Walker walker(HalfEdgeID h) const { return Walker(*this, h); }
  Walker walker(VertexID v) const { return Walker(*this, out(v)); }
  Walker walker(FaceID f) const { return Walker(*this, last(f)); }
  ///@}

  ///@{
  /// Range-for circulators over halfedges: the outgoing halfedges of v counter-clockwise or
  /// clockwise from out(v), and the loop of f from last(f).
  HalfEdgeCirculator<Circulation::VertexCCW> outgoingCCW(VertexID v) const
  {
    return { *this, out(v), loopLimit() };
  }
  HalfEdgeCirculator<Circulation::VertexCW> outgoingCW(VertexID v) const
  {
    return { *this, out(v), loopLimit() };
  }
  HalfEdgeCirculator<Circulation::Face> faceHalfEdges(FaceID f) const
  {
    return { *this, last(f), loopLimit() };
  }
  ///@}

  ///@{
  /// Callback circulation: calls `step` once per step with the Walker or with the VertexID
  /// reached (the target of each outgoing halfedge, or of each face halfedge) and returns the
  /// number of steps taken.
  template <typename F>
  int circulateVertexCCW(VertexID v, F&& step) const;
  template <typename F>
  int circulateVertexCW(VertexID v, F&& step) const;
  template <typename F>
  int circulateFace(FaceID f, F&& step) const;
  ///@}

  ///@{
  /// Queries.
  /// Some outgoing halfedge of v has no face.
  bool isBoundary(VertexID v) const;
  /// face(h) or face(opp(h)) is invalid.
  bool isBoundaryEdge(HalfEdgeID h) const;
  /// Distance between the two ends of h.
  double length(HalfEdgeID h) const;
  /// w is in the one-ring of v.
  bool connected(VertexID v, VertexID w) const;
  /// Counter-clockwise circulation count.
  int valence(VertexID v) const;
  /// A halfedge a circulation may step onto: valid and in use.
  bool walkable(HalfEdgeID h) const { return halfedges_.inUse(h); }
  /// Number of halfedges of the loop of f.
  int faceSize(FaceID f) const;
  /// Mean of the positions of the face's vertices.
  Vec3d centroid(FaceID f) const;
  /// Half the sum of (p_i - c) x (p_i+1 - c) over the loop, c the centroid.
  Vec3d areaVector(FaceID f) const;
  /// The area vector normalised; the zero vector for a degenerate face.
  Vec3d normal(FaceID f) const;
  /// Sum of the fan triangles' areas measured along the face normal.
  double area(FaceID f) const;
  ///@}

  /// Adds a face with its own new vertices, one per position: an interior halfedge per side
  /// (from vertex i to vertex i+1) with the new face, a boundary twin per side, out of every new
  /// vertex on its boundary halfedge and last of the face on the last interior halfedge. Returns
  /// the new face, or the invalid ID (adding nothing) when there are no positions.
  FaceID AddFace(const Vec3d* positions, std::size_t count);
  FaceID AddFace(const std::vector<Vec3d>& positions)
  {
    return AddFace(positions.data(), positions.size());
  }

  /// Mean length of the used halfedges (each edge counted from both sides), accumulated in single
  /// precision; 0 for a mesh without halfedges.
  float EdgeMeanSize() const;

  /// Compacts the mesh: used items are renumbered densely in increasing old ID order and every
  /// reference is rewritten. IDs held across a cleanup are invalid; `remap` gives the new ones.
  void cleanup(IDRemap& remap);
  void cleanup();

  /// Runs the validity check; writes one line per problem to the standard output.
  bool valid() const;

  /// The validity check: adds the ID of every offending item to the set of its kind, writes one
  /// line per problem to the standard output, and returns true when nothing was found.
  bool validityCheck(std::set<HalfEdgeID>& halfedgeProblems, std::set<VertexID>& vertexProblems,
    std::set<FaceID>& faceProblems) const;

  ///@{
  /// Local operations.

  /// Splits the edge of h at its midpoint and returns the new vertex m. Afterwards h runs from m
  /// to the old target and opp(h) from m to the old source; the new halfedges are prev(h) (source
  /// to m, in h's loop) and opp(h) (old target to m, in the twin's loop); out(m) = h. The faces
  /// at the edge gain one vertex each: nothing is triangulated here.
  VertexID SplitEdge(HalfEdgeID h);

  /// Replaces face f by a fan of triangles around a new vertex at its centroid (one triangle per
  /// side) and returns that vertex.
  VertexID SplitFaceAtCentroid(FaceID f);

  /// True when collapsing h (removing its source into its target) keeps the mesh manifold.
  bool CanCollapseEdge(HalfEdgeID h) const;

  /// Removes the source s of h, keeping its target t (moved to the midpoint when `average`).
  /// Faces that become two-sided are dissolved.
  void CollapseEdge(HalfEdgeID h, bool average);

  /// True when h and opp(h) have two triangles, both ends have valence 4 or more or are on the
  /// boundary, and the two apexes are not yet connected.
  bool CanFlipEdge(HalfEdgeID h) const;

  /// Turns the edge of h within its two triangles: afterwards h joins the two former apexes.
  void FlipEdge(HalfEdgeID h);

  /// Joins two boundary halfedges of opposite direction into one edge, merging the source of each
  /// into the target of the other. Returns false, changing nothing, when the pair cannot be joined
  /// without breaking the mesh.
  bool StitchBoundaryPair(HalfEdgeID h0, HalfEdgeID h1);
  ///@}

private:
  friend class Walker;
  template <Circulation>
  friend class HalfEdgeCirculator;

  /// Bound of every circulation: no loop can have more halfedges than the mesh.
  std::size_t loopLimit() const { return halfedges_.allocatedSize() + 1; }
  /// True when the loop of f is a walkable triangle; `loop` gets its halfedges from last(f) on.
  bool triangleLoop(FaceID f, HalfEdgeID loop[3]) const;
  /// Sets out(v) to an outgoing boundary halfedge of v, when v has one.
  void preferBoundaryOut(VertexID v);
  /// Every halfedge pointing at `from` points at `to` afterwards.
  void redirectIncoming(VertexID from, VertexID to);

  ItemVector<Vertex, VertexRecord> vertices_;
  ItemVector<Face, FaceRecord> faces_;
  ItemVector<HalfEdge, HalfEdgeRecord> halfedges_;
  AttributeVector<Vertex, Vec3d> positions_;

  /// Scratch of the collapse precondition, reused between calls.
  mutable std::vector<VertexID> ringS_;
  mutable std::vector<VertexID> ringT_;
  mutable std::vector<FaceID> facesS_;
  mutable std::vector<FaceID> facesT_;
  /// Scratch of the face split, reused between calls.
  std::vector<HalfEdgeID> scratchLoop_;
};

//------------------------------------------------------------------------------------------------
inline Walker Walker::next() const
{
  return Walker(*mesh_, mesh_->next(h_));
}
inline Walker Walker::prev() const
{
  return Walker(*mesh_, mesh_->prev(h_));
}
inline Walker Walker::opp() const
{
  return Walker(*mesh_, mesh_->opp(h_));
}
inline VertexID Walker::vertex() const
{
  return mesh_->vert(h_);
}
inline FaceID Walker::face() const
{
  return mesh_->face(h_);
}

//------------------------------------------------------------------------------------------------
template <Circulation kMode>
HalfEdgeCirculator<kMode>::Iterator::Iterator(
  const HalfedgeMesh* mesh, HalfEdgeID start, std::size_t limit)
  : mesh_(mesh)
  , start_(start)
  , current_(start)
  , limit_(limit)
  , done_(!mesh->walkable(start))
{
}

template <Circulation kMode>
typename HalfEdgeCirculator<kMode>::Iterator& HalfEdgeCirculator<kMode>::Iterator::operator++()
{
  HalfEdgeID h = current_;
  if constexpr (kMode == Circulation::VertexCCW)
  {
    h = mesh_->prev(h);
    h = mesh_->walkable(h) ? mesh_->opp(h) : InvalidHalfEdgeID;
  }
  else if constexpr (kMode == Circulation::VertexCW)
  {
    h = mesh_->opp(h);
    h = mesh_->walkable(h) ? mesh_->next(h) : InvalidHalfEdgeID;
  }
  else
  {
    h = mesh_->next(h);
  }
  ++steps_;
  current_ = h;
  done_ = h == start_ || !mesh_->walkable(h) || steps_ >= limit_;
  return *this;
}

// The small queries are defined here so the passes can inline them in their inner loops.
//------------------------------------------------------------------------------------------------
inline bool HalfedgeMesh::isBoundary(VertexID v) const
{
  for (HalfEdgeID h : outgoingCCW(v))
  {
    if (!face(h).isValid())
    {
      return true;
    }
  }
  return false;
}

//------------------------------------------------------------------------------------------------
inline bool HalfedgeMesh::isBoundaryEdge(HalfEdgeID h) const
{
  return !face(h).isValid() || !face(opp(h)).isValid();
}

//------------------------------------------------------------------------------------------------
inline double HalfedgeMesh::length(HalfEdgeID h) const
{
  return HMesh::length(pos(vert(h)) - pos(vert(opp(h))));
}

//------------------------------------------------------------------------------------------------
inline int HalfedgeMesh::valence(VertexID v) const
{
  int count = 0;
  for (HalfEdgeID h : outgoingCCW(v))
  {
    (void)h;
    ++count;
  }
  return count;
}

//------------------------------------------------------------------------------------------------
inline int HalfedgeMesh::faceSize(FaceID f) const
{
  int count = 0;
  for (HalfEdgeID h : faceHalfEdges(f))
  {
    (void)h;
    ++count;
  }
  return count;
}

//------------------------------------------------------------------------------------------------
inline bool HalfedgeMesh::triangleLoop(FaceID f, HalfEdgeID loop[3]) const
{
  loop[0] = last(f);
  if (!walkable(loop[0]))
  {
    return false;
  }
  loop[1] = next(loop[0]);
  if (!walkable(loop[1]) || loop[1] == loop[0])
  {
    return false;
  }
  loop[2] = next(loop[1]);
  return walkable(loop[2]) && loop[2] != loop[0] && loop[2] != loop[1] && next(loop[2]) == loop[0];
}

//------------------------------------------------------------------------------------------------
inline Vec3d HalfedgeMesh::centroid(FaceID f) const
{
  HalfEdgeID loop[3];
  if (triangleLoop(f, loop))
  {
    // The loop below unrolled for a triangle: the same sums in the same order.
    Vec3d sum;
    sum += pos(vert(loop[0]));
    sum += pos(vert(loop[1]));
    sum += pos(vert(loop[2]));
    return sum / 3;
  }
  Vec3d sum;
  int count = 0;
  for (HalfEdgeID h : faceHalfEdges(f))
  {
    sum += pos(vert(h));
    ++count;
  }
  return count > 0 ? sum / count : sum;
}

//------------------------------------------------------------------------------------------------
inline Vec3d HalfedgeMesh::areaVector(FaceID f) const
{
  // A = 1/2 sum_i (p_i - c) x (p_i+1 - c), indices modulo n, c the centroid.
  const Vec3d c = centroid(f);
  HalfEdgeID loop[3];
  if (triangleLoop(f, loop))
  {
    // The loop below unrolled for a triangle: the same terms in the same order.
    const Vec3d p0 = pos(vert(loop[0])) - c;
    const Vec3d p1 = pos(vert(loop[1])) - c;
    const Vec3d p2 = pos(vert(loop[2])) - c;
    Vec3d sum;
    sum += cross(p0, p1);
    sum += cross(p1, p2);
    sum += cross(p2, p0);
    return sum * 0.5;
  }
  Vec3d sum;
  bool first = true;
  Vec3d p0;
  Vec3d previous;
  for (HalfEdgeID h : faceHalfEdges(f))
  {
    const Vec3d p = pos(vert(h)) - c;
    if (first)
    {
      p0 = p;
      first = false;
    }
    else
    {
      sum += cross(previous, p);
    }
    previous = p;
  }
  if (!first)
  {
    sum += cross(previous, p0);
  }
  return sum * 0.5;
}

//------------------------------------------------------------------------------------------------
inline Vec3d HalfedgeMesh::normal(FaceID f) const
{
  return normalize(areaVector(f));
}

//------------------------------------------------------------------------------------------------
namespace detail
{
template <typename F>
void callStep(const HalfedgeMesh& mesh, HalfEdgeID h, F& step)
{
  if constexpr (std::is_invocable_v<F&, Walker>)
  {
    step(mesh.walker(h));
  }
  else
  {
    step(mesh.vert(h));
  }
}
} // namespace detail

template <typename F>
int HalfedgeMesh::circulateVertexCCW(VertexID v, F&& step) const
{
  int count = 0;
  for (HalfEdgeID h : outgoingCCW(v))
  {
    detail::callStep(*this, h, step);
    ++count;
  }
  return count;
}

template <typename F>
int HalfedgeMesh::circulateVertexCW(VertexID v, F&& step) const
{
  int count = 0;
  for (HalfEdgeID h : outgoingCW(v))
  {
    detail::callStep(*this, h, step);
    ++count;
  }
  return count;
}

template <typename F>
int HalfedgeMesh::circulateFace(FaceID f, F&& step) const
{
  int count = 0;
  for (HalfEdgeID h : faceHalfEdges(f))
  {
    detail::callStep(*this, h, step);
    ++count;
  }
  return count;
}

} // namespace HMesh

// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
//
// The halfedge mesh: construction, queries, compaction and the validity check. The local edits
// live in HalfedgeMeshEdits.cpp.
#include "HalfedgeMesh.h"

#include "ConsoleOutput.h"

#include <limits>
#include <string>

namespace HMesh
{

//------------------------------------------------------------------------------------------------
HalfedgeMesh HalfedgeMesh::copy() const
{
  // The scratch vectors are left out: they carry nothing from one call to the next.
  HalfedgeMesh result;
  result.vertices_ = vertices_;
  result.faces_ = faces_;
  result.halfedges_ = halfedges_;
  result.positions_ = positions_;
  return result;
}

//------------------------------------------------------------------------------------------------
void HalfedgeMesh::clear()
{
  vertices_.clear();
  faces_.clear();
  halfedges_.clear();
  positions_.clear();
}

//------------------------------------------------------------------------------------------------
VertexID HalfedgeMesh::addVertex(const Vec3d& position)
{
  const VertexID v = vertices_.add(VertexRecord{});
  positions_[v] = position;
  return v;
}

//------------------------------------------------------------------------------------------------
FaceID HalfedgeMesh::addFaceRecord()
{
  return faces_.add(FaceRecord{});
}

//------------------------------------------------------------------------------------------------
HalfEdgeID HalfedgeMesh::addHalfEdge()
{
  return halfedges_.add(HalfEdgeRecord{});
}

//------------------------------------------------------------------------------------------------
FaceID HalfedgeMesh::AddFace(const Vec3d* positions, std::size_t count)
{
  if (count == 0)
  {
    return InvalidFaceID;
  }
  const FaceID f = addFaceRecord();
  // The new items are appended in one block, so their IDs follow from the first one: vertex i is
  // firstVertex + i, the interior halfedge of side i (vertex i to vertex i+1) is
  // firstHalfEdge + 2i and its boundary twin (vertex i+1 to vertex i) firstHalfEdge + 2i + 1.
  const auto firstVertex = static_cast<VertexID::IndexType>(vertices_.allocatedSize());
  const auto firstHalfEdge = static_cast<HalfEdgeID::IndexType>(halfedges_.allocatedSize());
  for (std::size_t i = 0; i < count; ++i)
  {
    addVertex(positions[i]);
  }
  for (std::size_t i = 0; i < 2 * count; ++i)
  {
    addHalfEdge();
  }
  // The modulo closes the loops, so side count-1 is followed by side 0; the index i-1 is written i
  // + count - 1 because an unsigned 0 - 1 would wrap. A triangle added to an empty mesh gets
  // vertices 0 to 2, interior halfedges 0, 2, 4 and boundary halfedges 1, 3, 5: halfedge 4 points
  // to vertex 0 and links on to 0, while 1 links on to 5.
  auto vertexAt = [&](std::size_t i) { return VertexID(firstVertex + i % count); };
  auto interior = [&](std::size_t i) { return HalfEdgeID(firstHalfEdge + 2 * (i % count)); };
  auto boundary = [&](std::size_t i) { return HalfEdgeID(firstHalfEdge + 2 * (i % count) + 1); };
  for (std::size_t i = 0; i < count; ++i)
  {
    const HalfEdgeID h = interior(i);
    const HalfEdgeID b = boundary(i);
    setVert(h, vertexAt(i + 1));
    setFace(h, f);
    link(h, interior(i + 1));
    setVert(b, vertexAt(i));
    // The boundary twin of side i runs from vertex i+1 to vertex i; the loop continues with the
    // twin of side i-1, from vertex i to vertex i-1.
    link(b, boundary(i + count - 1));
    glue(h, b);
    // This halfedge runs from vertex i to vertex i-1 and has no face, so isBoundary() finds the
    // border at its first step.
    setOut(vertexAt(i), boundary(i + count - 1));
  }
  // The last interior halfedge points to vertex 0, so a walk over the new face from last(f) meets
  // the vertices in the order of the input positions.
  setLast(f, interior(count - 1));
  return f;
}

//------------------------------------------------------------------------------------------------
bool HalfedgeMesh::connected(VertexID v, VertexID w) const
{
  // Only the ring of v is walked, so the cost is the valence of v; a vertex without an outgoing
  // halfedge gives false.
  for (HalfEdgeID h : outgoingCCW(v))
  {
    if (vert(h) == w)
    {
      return true;
    }
  }
  return false;
}

//------------------------------------------------------------------------------------------------
double HalfedgeMesh::area(FaceID f) const
{
  // Fan triangles (p0, pk, pk+1), k = 1 ... n-2, each measured along the face normal.
  const Vec3d n = normal(f);
  double sum = 0;
  int k = 0;
  Vec3d p0;
  Vec3d previous;
  for (HalfEdgeID h : faceHalfEdges(f))
  {
    const Vec3d p = pos(vert(h));
    if (k == 0)
    {
      p0 = p;
    }
    else if (k >= 2)
    {
      // Corner 2 closes the first triangle: a unit square adds 0.5 at corner 2 and 0.5 at corner
      // 3. Projecting on the normal gives each triangle a sign, so in a concave face the fan parts
      // outside the outline cancel. Fewer than three corners, or a zero normal, give 0.
      sum += 0.5 * dot(cross(previous - p0, p - p0), n);
    }
    previous = p;
    ++k;
  }
  return sum;
}

//------------------------------------------------------------------------------------------------
float HalfedgeMesh::EdgeMeanSize() const
{
  if (activeHalfEdges() == 0)
  {
    return 0.0f;
  }
  float sum = 0.0f;
  for (HalfEdgeID h : halfedges())
  {
    // Both halfedges of an edge add the same length and both are counted, so the doubling cancels:
    // edges of 2 and 4 give 12 / 4 = 3.
    sum += static_cast<float>(length(h));
  }
  return sum / static_cast<float>(activeHalfEdges());
}

//------------------------------------------------------------------------------------------------
void HalfedgeMesh::cleanup()
{
  IDRemap remap;
  cleanup(remap);
}

namespace
{
template <typename Kind>
ItemID<Kind> mapped(const std::vector<ItemID<Kind>>& map, ItemID<Kind> id)
{
  return id.index() < map.size() ? map[id.index()] : ItemID<Kind>();
}
} // namespace

//------------------------------------------------------------------------------------------------
void HalfedgeMesh::cleanup(IDRemap& remap)
{
  // All three maps are taken before anything changes, because they are indexed by old IDs and a
  // halfedge record refers to all three kinds. With vertices 0, 2 and 3 of four in use, 2 maps to
  // 1 and 3 to 2, so a vert of 3 becomes 2.
  remap.vmap = vertices_.compactionMap();
  remap.fmap = faces_.compactionMap();
  remap.hmap = halfedges_.compactionMap();

  halfedges_.forEachRecord(
    [&](HalfEdgeRecord& record)
    {
      record.next = mapped(remap.hmap, record.next);
      record.prev = mapped(remap.hmap, record.prev);
      record.opp = mapped(remap.hmap, record.opp);
      record.vert = mapped(remap.vmap, record.vert);
      record.face = mapped(remap.fmap, record.face);
    });
  vertices_.forEachRecord(
    [&](VertexRecord& record) { record.out = mapped(remap.hmap, record.out); });
  faces_.forEachRecord([&](FaceRecord& record) { record.last = mapped(remap.hmap, record.last); });

  // Compaction comes after the rewriting; the positions move by the vertices' map, so each stays
  // with its vertex.
  vertices_.compact();
  faces_.compact();
  halfedges_.compact();
  positions_.compact(remap.vmap);
}

//------------------------------------------------------------------------------------------------
bool HalfedgeMesh::valid() const
{
  std::set<HalfEdgeID> halfedgeProblems;
  std::set<VertexID> vertexProblems;
  std::set<FaceID> faceProblems;
  return validityCheck(halfedgeProblems, vertexProblems, faceProblems);
}

//------------------------------------------------------------------------------------------------
bool HalfedgeMesh::validityCheck(std::set<HalfEdgeID>& halfedgeProblems,
  std::set<VertexID>& vertexProblems, std::set<FaceID>& faceProblems) const
{
  bool ok = true;
  auto report = [&ok](const std::string& message)
  {
    kelvora::writeOutput(message + "\n");
    ok = false;
  };

  // Halfedge records. A reference to a removed item counts as missing, like an invalid one.
  for (HalfEdgeID h : halfedges())
  {
    const HalfEdgeRecord& record = halfedges_[h];
    auto problem = [&](const char* message)
    {
      report(message);
      halfedgeProblems.insert(h);
    };
    if (!inUse(record.vert))
    {
      problem("Halfedge lacks vert");
    }
    if (!inUse(record.next))
    {
      problem("Halfedge lacks next");
    }
    if (!inUse(record.prev))
    {
      problem("Halfedge lacks prev");
    }
    if (!inUse(record.opp))
    {
      problem("Halfedge lacks opp");
    }
    // The accessors do not check their ID, so opp() is read only after inUse(). A halfedge that is
    // its own twin would pass the opp(opp(h)) test and needs the separate comparison.
    if (inUse(record.opp) && (record.opp == h || opp(record.opp) != h))
    {
      problem("Halfedge is not the opp of its opp");
    }
    // One direction is enough: when every used halfedge has a used next and passes this test, next
    // is one-to-one among them, and next(prev(h)) == h follows.
    if (inUse(record.next) && prev(record.next) != h)
    {
      problem("Halfedge is not the prev of its next");
    }
    if (record.face.isValid() && !inUse(record.face))
    {
      problem("Halfedge is bound to a removed face");
    }
  }

  // Vertex one-rings.
  const std::size_t activeVertexCount = activeVertices();
  constexpr std::size_t kNotSeen = std::numeric_limits<std::size_t>::max();
  // Holds for each vertex the centre whose ring met it last, so nothing has to be cleared between
  // centres: vertex 7 marked by centre 3 counts as new for centre 4. The initial value equals no
  // index.
  std::vector<std::size_t> seenFrom(allocatedVertices(), kNotSeen);
  for (VertexID v : vertices())
  {
    auto problem = [&](const std::string& message)
    {
      report(message);
      vertexProblems.insert(v);
    };
    const HalfEdgeID start = out(v);
    // An unusable out falls through to the walk below, which reports it; a vertex without any
    // halfedge is therefore a problem too.
    if (walkable(start) && walkable(opp(start)) && vert(opp(start)) != v)
    {
      problem("Vertex out halfedge does not leave the vertex");
      continue;
    }

    // Clockwise: h <- next(opp(h)), collecting the one-ring.
    bool circulationOk = true;
    std::size_t ringSize = 0;
    HalfEdgeID h = start;
    while (true)
    {
      if (!walkable(h))
      {
        problem("Vertex circulation produced invalid halfedge");
        circulationOk = false;
        break;
      }
      const VertexID w = vert(h);
      if (!inUse(w))
      {
        problem("Invalid vertex: " + std::to_string(w.index()) + " in one-ring of vertex");
        circulationOk = false;
        break;
      }
      // A neighbour met twice means two edges to the same vertex, or a walk that has entered a
      // cycle without its start; the break ends both.
      if (seenFrom[w.index()] == v.index())
      {
        problem("Vertex appears two times in one-ring of vertex");
        circulationOk = false;
        break;
      }
      seenFrom[w.index()] = v.index();
      if (++ringSize > activeVertexCount)
      {
        problem("Vertex loop CW contains more vertices than manifold");
        circulationOk = false;
        break;
      }
      const HalfEdgeID o = opp(h);
      if (!walkable(o))
      {
        problem("Vertex circulation produced invalid halfedge");
        circulationOk = false;
        break;
      }
      h = next(o);
      if (h == start)
      {
        break;
      }
    }
    if (!circulationOk)
    {
      continue;
    }

    // Counter-clockwise: h <- opp(prev(h)).
    std::size_t steps = 0;
    // This walk follows prev, which the first did not read. Without the seen marks, the step bound
    // is what ends a walk that misses its start.
    h = start;
    while (true)
    {
      if (++steps > activeVertexCount)
      {
        problem("Vertex loop CCW contains more vertices than manifold");
        break;
      }
      const HalfEdgeID p = prev(h);
      if (!walkable(p) || !walkable(opp(p)))
      {
        problem("Vertex circulation produced invalid halfedge");
        break;
      }
      h = opp(p);
      if (h == start)
      {
        break;
      }
    }
    if (ringSize == 1)
    {
      problem("Vertex contains only a single incident edge");
    }
  }

  // Face loops.
  const std::size_t faceLimit = activeHalfEdges() / 2;
  for (FaceID f : faces())
  {
    auto problem = [&](const char* message)
    {
      report(message);
      faceProblems.insert(f);
    };
    const HalfEdgeID start = last(f);
    std::size_t steps = 0;
    bool loopOk = true;
    HalfEdgeID h = start;
    while (walkable(h))
    {
      if (face(h) != f)
      {
        problem("Face is inconsistent, halfedge is not bound to face");
        loopOk = false;
        break;
      }
      if (++steps > faceLimit)
      {
        problem("Face loop contains more halfedges than manifold");
        loopOk = false;
        break;
      }
      h = next(h);
      if (h == start)
      {
        break;
      }
    }
    // The walk either came back to its start, where h is walkable, or broke off at an unusable
    // halfedge. With no step taken, last(f) itself was unusable. loopOk keeps a face that was
    // already reported from getting a second message.
    if (loopOk && !walkable(h))
    {
      problem(steps == 0 ? "Face contains less than 3 edges"
                         : "Face is inconsistent, halfedge is not bound to face");
    }
    else if (loopOk && steps < 3)
    {
      problem("Face contains less than 3 edges");
    }
  }
  return ok;
}

} // namespace HMesh

// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
#include "MeshRepair.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

namespace HMesh
{
namespace
{

/// A zero-area triangle is mended in at most this many rounds (a flip may leave a neighbour
/// degenerate).
constexpr int kMendRounds = 4;
/// Area of an equilateral triangle of unit edge length.
const double kUnitTriangleArea = std::sqrt(3.0) / 4;

/// Piece label of every vertex (by index; -1 for unused vertices and vertices without edges).
std::vector<int> pieceLabels(const HalfedgeMesh& mesh, int& count)
{
  std::vector<int> label(mesh.allocatedVertices(), -1);
  count = 0;
  std::vector<VertexID> stack;
  for (VertexID start : mesh.vertices())
  {
    if (label[start.index()] >= 0 || !mesh.out(start).isValid() || !mesh.walkable(mesh.out(start)))
    {
      continue;
    }
    label[start.index()] = count;
    stack.push_back(start);
    while (!stack.empty())
    {
      const VertexID u = stack.back();
      stack.pop_back();
      for (HalfEdgeID h : mesh.outgoingCCW(u))
      {
        const VertexID w = mesh.vert(h);
        if (label[w.index()] < 0)
        {
          label[w.index()] = count;
          stack.push_back(w);
        }
      }
    }
    ++count;
  }
  return label;
}

/// The halfedges of face f, when it is a triangle.
bool triangleEdges(const HalfedgeMesh& mesh, FaceID f, HalfEdgeID edges[3])
{
  int count = 0;
  for (HalfEdgeID h : mesh.faceHalfEdges(f))
  {
    if (count < 3)
    {
      edges[count] = h;
    }
    ++count;
  }
  return count == 3;
}

/// True when the triangle f has (near) zero area: its height over its longest edge is at most
/// `tolerance`.
bool zeroArea(const HalfedgeMesh& mesh, FaceID f, double tolerance)
{
  HalfEdgeID edges[3];
  if (!triangleEdges(mesh, f, edges))
  {
    return false;
  }
  double longest = 0;
  for (HalfEdgeID h : edges)
  {
    longest = std::max(longest, mesh.length(h));
  }
  return longest <= tolerance || 2 * mesh.area(f) / longest <= tolerance;
}

/// Collapses the edges shorter than `tolerance` that may be collapsed; returns how many.
int collapseTinyEdges(HalfedgeMesh& mesh, double tolerance)
{
  std::vector<HalfEdgeID> tiny;
  for (HalfEdgeID h : mesh.halfedges())
  {
    if (mesh.vert(h) > mesh.source(h) && mesh.length(h) <= tolerance)
    {
      tiny.push_back(h);
    }
  }
  int collapsed = 0;
  for (HalfEdgeID h : tiny)
  {
    if (mesh.inUse(h) && mesh.length(h) <= tolerance && mesh.CanCollapseEdge(h))
    {
      mesh.CollapseEdge(h, true);
      ++collapsed;
    }
  }
  return collapsed;
}

/// Flips the longest edge of every zero-area triangle where the flip leaves two triangles with
/// area; returns how many.
int flipZeroAreaTriangles(HalfedgeMesh& mesh, double tolerance)
{
  std::vector<FaceID> flat;
  for (FaceID f : mesh.faces())
  {
    if (zeroArea(mesh, f, tolerance))
    {
      flat.push_back(f);
    }
  }
  int flipped = 0;
  for (FaceID f : flat)
  {
    HalfEdgeID edges[3];
    if (!mesh.inUse(f) || !zeroArea(mesh, f, tolerance) || !triangleEdges(mesh, f, edges))
    {
      continue;
    }
    const HalfEdgeID longest = *std::max_element(edges, edges + 3,
      [&](HalfEdgeID a, HalfEdgeID b) { return mesh.length(a) < mesh.length(b); });
    if (!mesh.CanFlipEdge(longest))
    {
      continue;
    }
    mesh.FlipEdge(longest);
    const FaceID sides[2] = { mesh.face(longest), mesh.face(mesh.opp(longest)) };
    if (zeroArea(mesh, sides[0], tolerance) || zeroArea(mesh, sides[1], tolerance))
    {
      // The flip did not help (the neighbour was flat too): undo it.
      mesh.FlipEdge(longest);
      continue;
    }
    ++flipped;
  }
  return flipped;
}

/// Removes every vertex of piece `piece` with its halfedges and faces.
void removePiece(HalfedgeMesh& mesh, const std::vector<int>& label, int piece)
{
  std::vector<VertexID> vertices;
  for (VertexID v : mesh.vertices())
  {
    if (label[v.index()] == piece)
    {
      vertices.push_back(v);
    }
  }
  std::vector<HalfEdgeID> halfedges;
  std::vector<FaceID> faces;
  for (VertexID v : vertices)
  {
    for (HalfEdgeID h : mesh.outgoingCCW(v))
    {
      halfedges.push_back(h);
      if (mesh.face(h).isValid())
      {
        faces.push_back(mesh.face(h));
      }
    }
  }
  std::sort(faces.begin(), faces.end());
  faces.erase(std::unique(faces.begin(), faces.end()), faces.end());
  for (FaceID f : faces)
  {
    mesh.removeFace(f);
  }
  for (HalfEdgeID h : halfedges)
  {
    mesh.removeHalfEdge(h);
  }
  for (VertexID v : vertices)
  {
    mesh.removeVertex(v);
  }
}

/// Removes the pieces of zero area and, while there are more than `inputPieces`, the smallest
/// ones below `smallArea`; returns how many were removed.
int removeStrayPieces(HalfedgeMesh& mesh, int inputPieces, double zero, double smallArea)
{
  int count = 0;
  const std::vector<int> label = pieceLabels(mesh, count);
  std::vector<double> area(static_cast<std::size_t>(count), 0.0);
  for (FaceID f : mesh.faces())
  {
    const int piece = label[mesh.vert(mesh.last(f)).index()];
    if (piece >= 0)
    {
      area[static_cast<std::size_t>(piece)] += mesh.area(f);
    }
  }
  std::vector<int> order(static_cast<std::size_t>(count));
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(),
    [&](int a, int b)
    { return area[static_cast<std::size_t>(a)] < area[static_cast<std::size_t>(b)]; });
  int removed = 0;
  for (int piece : order)
  {
    const double pieceArea = area[static_cast<std::size_t>(piece)];
    const bool stray =
      pieceArea <= zero || (count - removed > inputPieces && pieceArea < smallArea);
    if (!stray)
    {
      break;
    }
    removePiece(mesh, label, piece);
    ++removed;
  }
  return removed;
}

/// Pairs of distinct vertices closer than `tolerance`.
int coincidentPairs(const HalfedgeMesh& mesh, double tolerance)
{
  std::vector<VertexID> ids;
  for (VertexID v : mesh.vertices())
  {
    ids.push_back(v);
  }
  std::sort(
    ids.begin(), ids.end(), [&](VertexID a, VertexID b) { return mesh.pos(a).x < mesh.pos(b).x; });
  int pairs = 0;
  for (std::size_t i = 0; i < ids.size(); ++i)
  {
    for (std::size_t j = i + 1; j < ids.size(); ++j)
    {
      const Vec3d d = mesh.pos(ids[j]) - mesh.pos(ids[i]);
      if (d.x > tolerance)
      {
        break;
      }
      pairs += length(d) <= tolerance ? 1 : 0;
    }
  }
  return pairs;
}

} // namespace

//------------------------------------------------------------------------------------------------
int CountPieces(const HalfedgeMesh& mesh)
{
  int count = 0;
  pieceLabels(mesh, count);
  return count;
}

//------------------------------------------------------------------------------------------------
double SmallestClosedPieceDiagonal(const HalfedgeMesh& mesh)
{
  int count = 0;
  const std::vector<int> label = pieceLabels(mesh, count);
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  std::vector<Vec3d> low(static_cast<std::size_t>(count), Vec3d(kInfinity, kInfinity, kInfinity));
  std::vector<Vec3d> high(
    static_cast<std::size_t>(count), Vec3d(-kInfinity, -kInfinity, -kInfinity));
  std::vector<char> open(static_cast<std::size_t>(count), 0);
  for (VertexID v : mesh.vertices())
  {
    const int piece = label[v.index()];
    if (piece < 0)
    {
      continue;
    }
    const auto k = static_cast<std::size_t>(piece);
    const Vec3d& p = mesh.pos(v);
    low[k] = Vec3d(std::min(low[k].x, p.x), std::min(low[k].y, p.y), std::min(low[k].z, p.z));
    high[k] = Vec3d(std::max(high[k].x, p.x), std::max(high[k].y, p.y), std::max(high[k].z, p.z));
    open[k] = open[k] || mesh.isBoundary(v);
  }
  double smallest = kInfinity;
  for (std::size_t k = 0; k < static_cast<std::size_t>(count); ++k)
  {
    if (!open[k])
    {
      smallest = std::min(smallest, length(high[k] - low[k]));
    }
  }
  return smallest;
}

//------------------------------------------------------------------------------------------------
MendReport MendDegeneracies(HalfedgeMesh& mesh, double target, int inputPieces)
{
  MendReport report;
  const double tolerance = kDegenerateOfTarget * target;
  for (int round = 0; round < kMendRounds; ++round)
  {
    const int collapsed = collapseTinyEdges(mesh, tolerance);
    const int flipped = flipZeroAreaTriangles(mesh, tolerance);
    report.edgesCollapsed += collapsed;
    report.trianglesFlipped += flipped;
    if (collapsed + flipped == 0)
    {
      break;
    }
  }
  report.piecesRemoved = removeStrayPieces(
    mesh, inputPieces, tolerance * target, 0.5 * kUnitTriangleArea * target * target);
  for (FaceID f : mesh.faces())
  {
    report.zeroAreaLeft += zeroArea(mesh, f, tolerance) ? 1 : 0;
  }
  report.coincidentLeft = coincidentPairs(mesh, tolerance);
  return report;
}

} // namespace HMesh

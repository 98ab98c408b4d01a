// Small halfedge meshes built in code for the remeshing tests.
#pragma once

#include "HalfedgeMesh.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace fixtures
{

using Triangle = std::array<int, 3>;

/// Builds a mesh with shared vertices directly from an indexed triangle list (vertex i gets ID i),
/// without the stitching of the conversion, so that tests of the edits do not depend on it. The
/// triangles must be consistently oriented and form a manifold; boundary halfedges are linked
/// into loops and every boundary vertex gets its boundary halfedge as out.
inline HMesh::HalfedgeMesh buildMesh(
  const std::vector<HMesh::Vec3d>& points, const std::vector<Triangle>& triangles)
{
  using namespace HMesh;
  HalfedgeMesh mesh;
  for (const Vec3d& p : points)
  {
    mesh.addVertex(p);
  }
  std::map<std::pair<int, int>, HalfEdgeID> directed;
  for (const Triangle& t : triangles)
  {
    const FaceID f = mesh.addFaceRecord();
    HalfEdgeID h[3];
    for (int i = 0; i < 3; ++i)
    {
      h[i] = mesh.addHalfEdge();
      mesh.setVert(h[i], VertexID(static_cast<VertexID::IndexType>(t[(i + 1) % 3])));
      mesh.setFace(h[i], f);
      directed[{ t[i], t[(i + 1) % 3] }] = h[i];
    }
    for (int i = 0; i < 3; ++i)
    {
      mesh.link(h[i], h[(i + 1) % 3]);
      mesh.setOut(VertexID(static_cast<VertexID::IndexType>(t[i])), h[i]);
    }
    mesh.setLast(f, h[2]);
  }
  // Twins; missing twins become boundary halfedges.
  std::map<int, HalfEdgeID> boundaryFrom;
  std::vector<std::pair<int, int>> boundaryEdges;
  for (const auto& [edge, h] : directed)
  {
    const auto twin = directed.find({ edge.second, edge.first });
    if (twin != directed.end())
    {
      mesh.setOpp(h, twin->second);
      continue;
    }
    const HalfEdgeID b = mesh.addHalfEdge();
    mesh.setVert(b, VertexID(static_cast<VertexID::IndexType>(edge.first)));
    mesh.glue(h, b);
    boundaryFrom[edge.second] = b;
    boundaryEdges.emplace_back(edge.second, edge.first);
  }
  for (const auto& [from, to] : boundaryEdges)
  {
    const HalfEdgeID b = boundaryFrom[from];
    mesh.link(b, boundaryFrom[to]);
    mesh.setOut(VertexID(static_cast<VertexID::IndexType>(from)), b);
  }
  return mesh;
}

/// The halfedge from vertex a to vertex b (invalid when they are not connected).
inline HMesh::HalfEdgeID findHalfEdge(const HMesh::HalfedgeMesh& mesh, int a, int b)
{
  using namespace HMesh;
  const VertexID va(static_cast<VertexID::IndexType>(a));
  for (HalfEdgeID h : mesh.outgoingCCW(va))
  {
    if (mesh.vert(h).index() == static_cast<VertexID::IndexType>(b))
    {
      return h;
    }
  }
  return InvalidHalfEdgeID;
}

inline HMesh::VertexID vid(int i)
{
  return HMesh::VertexID(static_cast<HMesh::VertexID::IndexType>(i));
}

/// Regular tetrahedron, outward oriented.
inline HMesh::HalfedgeMesh tetrahedron()
{
  return buildMesh({ { 1, 1, 1 }, { 1, -1, -1 }, { -1, 1, -1 }, { -1, -1, 1 } },
    { { 0, 1, 2 }, { 0, 2, 3 }, { 0, 3, 1 }, { 1, 3, 2 } });
}

/// A triangular bipyramid: equator 0, 1, 2 (valence 4), apexes 3 (top) and 4 (bottom) of valence
/// 3. The equator edges' ends share the third equator vertex as a neighbour.
inline HMesh::HalfedgeMesh bipyramid()
{
  const double s = std::sqrt(3.0) / 2;
  return buildMesh({ { 1, 0, 0 }, { -0.5, s, 0 }, { -0.5, -s, 0 }, { 0, 0, 1 }, { 0, 0, -1 } },
    { { 0, 1, 3 }, { 1, 2, 3 }, { 2, 0, 3 }, { 1, 0, 4 }, { 2, 1, 4 }, { 0, 2, 4 } });
}

/// Open fan: a regular n-gon around a centre (vertex 0, interior); ring vertices 1 ... n on the
/// boundary, counter-clockwise in the xy plane.
inline HMesh::HalfedgeMesh disk(int n)
{
  std::vector<HMesh::Vec3d> points{ { 0, 0, 0 } };
  std::vector<Triangle> triangles;
  for (int i = 0; i < n; ++i)
  {
    const double angle = 2 * M_PI * i / n;
    points.push_back({ std::cos(angle), std::sin(angle), 0 });
    triangles.push_back({ 0, 1 + i, 1 + (i + 1) % n });
  }
  return buildMesh(points, triangles);
}

/// The unit square (0,0) (1,0) (1,1) (0,1) split along the diagonal 0-2.
inline HMesh::HalfedgeMesh square()
{
  return buildMesh(
    { { 0, 0, 0 }, { 1, 0, 0 }, { 1, 1, 0 }, { 0, 1, 0 } }, { { 0, 1, 2 }, { 0, 2, 3 } });
}

/// A flat strip of two unit squares: rows 0 1 2 (y = 0) and 3 4 5 (y = 1), diagonals 0-4 and 1-5.
inline HMesh::HalfedgeMesh strip()
{
  return buildMesh({ { 0, 0, 0 }, { 1, 0, 0 }, { 2, 0, 0 }, { 0, 1, 0 }, { 1, 1, 0 }, { 2, 1, 0 } },
    { { 0, 1, 4 }, { 0, 4, 3 }, { 1, 2, 5 }, { 1, 5, 4 } });
}

/// Icosahedron subdivided `levels` times (each triangle into four), on the unit sphere.
inline void icosphereData(
  int levels, std::vector<HMesh::Vec3d>& points, std::vector<Triangle>& triangles)
{
  using HMesh::Vec3d;
  const double t = (1 + std::sqrt(5.0)) / 2;
  points = { { -1, t, 0 }, { 1, t, 0 }, { -1, -t, 0 }, { 1, -t, 0 }, { 0, -1, t }, { 0, 1, t },
    { 0, -1, -t }, { 0, 1, -t }, { t, 0, -1 }, { t, 0, 1 }, { -t, 0, -1 }, { -t, 0, 1 } };
  triangles = { { 0, 11, 5 }, { 0, 5, 1 }, { 0, 1, 7 }, { 0, 7, 10 }, { 0, 10, 11 }, { 1, 5, 9 },
    { 5, 11, 4 }, { 11, 10, 2 }, { 10, 7, 6 }, { 7, 1, 8 }, { 3, 9, 4 }, { 3, 4, 2 }, { 3, 2, 6 },
    { 3, 6, 8 }, { 3, 8, 9 }, { 4, 9, 5 }, { 2, 4, 11 }, { 6, 2, 10 }, { 8, 6, 7 }, { 9, 8, 1 } };
  for (int level = 0; level < levels; ++level)
  {
    std::map<std::pair<int, int>, int> midpoints;
    auto midpoint = [&](int a, int b)
    {
      const auto key = std::minmax(a, b);
      const auto found = midpoints.find(key);
      if (found != midpoints.end())
      {
        return found->second;
      }
      points.push_back((points[a] + points[b]) * 0.5);
      const int index = static_cast<int>(points.size()) - 1;
      midpoints[key] = index;
      return index;
    };
    std::vector<Triangle> finer;
    for (const Triangle& tri : triangles)
    {
      const int ab = midpoint(tri[0], tri[1]);
      const int bc = midpoint(tri[1], tri[2]);
      const int ca = midpoint(tri[2], tri[0]);
      finer.push_back({ tri[0], ab, ca });
      finer.push_back({ tri[1], bc, ab });
      finer.push_back({ tri[2], ca, bc });
      finer.push_back({ ab, bc, ca });
    }
    triangles.swap(finer);
  }
  for (Vec3d& p : points)
  {
    p = HMesh::normalize(p);
  }
}

inline HMesh::HalfedgeMesh icosphere(int levels)
{
  std::vector<HMesh::Vec3d> points;
  std::vector<Triangle> triangles;
  icosphereData(levels, points, triangles);
  return buildMesh(points, triangles);
}

/// The faces of a mesh as position triples, each rotated to start at its smallest position so
/// that the orientation is kept: equal sets mean the same surface whatever the IDs.
using PositionTriangle = std::array<std::array<double, 3>, 3>;
inline std::multiset<PositionTriangle> triangleSet(const HMesh::HalfedgeMesh& mesh)
{
  std::multiset<PositionTriangle> result;
  for (HMesh::FaceID f : mesh.faces())
  {
    std::vector<std::array<double, 3>> corners;
    for (HMesh::HalfEdgeID h : mesh.faceHalfEdges(f))
    {
      const HMesh::Vec3d& p = mesh.pos(mesh.vert(h));
      corners.push_back({ p.x, p.y, p.z });
    }
    if (corners.size() != 3)
    {
      continue;
    }
    std::rotate(corners.begin(), std::min_element(corners.begin(), corners.end()), corners.end());
    result.insert({ corners[0], corners[1], corners[2] });
  }
  return result;
}

} // namespace fixtures

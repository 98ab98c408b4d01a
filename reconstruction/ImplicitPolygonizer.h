// Kelvora: a continuation polygonizer for implicit surfaces.
#pragma once

#include <array>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

/// Thrown by ImplicitPolygonizer::Polygonize; what() is the reason ("can't find starting point",
/// "aborted ...").
class PolygonizerError : public std::runtime_error
{
public:
  explicit PolygonizerError(const std::string& reason)
    : std::runtime_error(reason)
  {
  }
};

/// Polygonizes the zero set of a scalar function by surface continuation (J. Bloomenthal, "An
/// Implicit Surface Polygonizer", Graphics Gems IV, 1994), in cube mode:
///
///  - A cube lattice of edge `CellSize` is anchored at a point on the surface, found from the
///    start point by a random search for a positive and a non-positive value and a bisection
///    between them; that point is the centre of the first cube.
///  - Cubes are processed first in, first out. A cube's corner signs (positive: value > 0) select
///    its polygons; every polygon is fanned into triangles. A face neighbour is queued once, when
///    the shared face has corners of both signs, lies within the cube-range limit of the first
///    cube on every axis, all four face corners have |value| <= kMaxCornerValue (a sampled volume
///    reports a huge value outside) and all four lie inside the domain box, when one is set.
///  - Surface vertices on lattice edges are found by bisection between the two corners and shared
///    between the cubes of an edge.
///
/// Corner values, visited cubes and edge vertices are kept in hash tables of fixed bucket counts
/// (2^15, 2^15, 2^16), so the cost follows the surface area, not the volume. Only the surface piece
/// reached from the first cube is produced. Triangles are oriented with their normal (right-hand
/// rule) pointing to the positive side of the function.
class ImplicitPolygonizer
{
public:
  using Function = std::function<double(const double x[3])>;
  using Vertex = std::array<double, 3>;
  using Triangle = std::array<int, 3>;

  /// Values of a larger magnitude mark lattice points outside the sampled field.
  static constexpr double kMaxCornerValue = 1e6;
  /// Random trials of the start search, for each sign.
  static constexpr int kStartTrials = 10000;
  /// Growth of the start search's cube per trial (a single-precision factor, as published).
  static constexpr double kStartGrowth = static_cast<double>(1.0005f);
  /// Bisection steps for the start point and for every edge vertex.
  static constexpr int kBisectionSteps = 10;
  /// Most cubes one run may visit; beyond it the run is aborted instead of exhausting memory.
  static constexpr long long kMaxCubes = 10000000;
  /// Every this many cubes the run looks at kelvora::interruptRequested() and, once a stop was
  /// requested, is aborted ("aborted: stopped").
  static constexpr long long kStopCheckInterval = 4096;

  explicit ImplicitPolygonizer(Function function);

  /// Cube edge length; must be positive and finite.
  void SetCellSize(double cellSize) { cellSize_ = cellSize; }
  double GetCellSize() const { return cellSize_; }

  /// Largest distance, in cubes from the first cube and per axis, of a processed cube.
  void SetCubeRangeLimit(int limit) { cubeRangeLimit_ = limit; }
  int GetCubeRangeLimit() const { return cubeRangeLimit_; }

  /// Optional box (x min, x max, y min, y max, z min, z max) that every queued cube's shared face
  /// must lie in (boundaries included). The start search keeps to it and, in a box wider than its
  /// usual reach, grows fast enough to span it.
  void SetDomainBox(const double box[6]);

  /// Polygonizes the surface piece found near `start`; replaces earlier results.
  /// \throw PolygonizerError "can't find starting point" when the start search finds no positive
  ///        or no non-positive value; "aborted ..." for an invalid cell size or when more than
  ///        kMaxCubes cubes would be visited; "aborted: stopped" once a stop was requested.
  void Polygonize(const double start[3]);

  const std::vector<Vertex>& GetVertices() const { return vertices_; }
  const std::vector<Triangle>& GetTriangles() const { return triangles_; }
  /// Number of cubes processed by the last run.
  long long GetNumberOfCubes() const { return cubeCount_; }

private:
  Function function_;
  double cellSize_ = 1;
  int cubeRangeLimit_ = 1000;
  bool hasDomainBox_ = false;
  std::array<double, 6> domainBox_{};
  std::vector<Vertex> vertices_;
  std::vector<Triangle> triangles_;
  long long cubeCount_ = 0;
};

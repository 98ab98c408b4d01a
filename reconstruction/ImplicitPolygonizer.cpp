// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
#include "ImplicitPolygonizer.h"

#include "FileReplacement.h"
#include "Progress.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <random>
#include <utility>

namespace
{

//------------------------------------------------------------------------------------------------
// Lattice and hash tables
//------------------------------------------------------------------------------------------------

/// A lattice point: corner (i, j, k) lies at origin + (i - 1/2, j - 1/2, k - 1/2) * cell size, so
/// that cube (0, 0, 0), whose corners are the lattice points (0..1, 0..1, 0..1), is centred at the
/// origin. A cube is named by its lowest corner.
struct LatticePoint
{
  int i = 0;
  int j = 0;
  int k = 0;
  bool operator==(const LatticePoint& other) const
  {
    return i == other.i && j == other.j && k == other.k;
  }
  /// The point as one table key: 20 bits per coordinate (|coordinate| < kMaxLatticeRange).
  std::uint64_t key() const
  {
    const auto bits = [](int c) { return static_cast<std::uint64_t>(c + kLatticeOffset); };
    return (bits(i) << (2 * kCoordinateBits)) | (bits(j) << kCoordinateBits) | bits(k);
  }
  static constexpr int kCoordinateBits = 20;
  static constexpr int kLatticeOffset = 1 << (kCoordinateBits - 1);
  bool operator<(const LatticePoint& other) const
  {
    if (i != other.i)
    {
      return i < other.i;
    }
    if (j != other.j)
    {
      return j < other.j;
    }
    return k < other.k;
  }
};

/// Low bits of each lattice coordinate that make a cube or corner hash.
constexpr unsigned kHashBits = 5;
constexpr unsigned kHashMask = (1u << kHashBits) - 1;
/// Buckets of the corner and cube-centre tables (2^15) and of the edge table (2^16).
constexpr std::size_t kLatticeBuckets = std::size_t{ 1 } << (3 * kHashBits);
constexpr std::size_t kEdgeBuckets = 2 * kLatticeBuckets;

std::size_t latticeHash(const LatticePoint& p)
{
  const unsigned i = static_cast<unsigned>(p.i) & kHashMask;
  const unsigned j = static_cast<unsigned>(p.j) & kHashMask;
  const unsigned k = static_cast<unsigned>(p.k) & kHashMask;
  return (i << (2 * kHashBits)) | (j << kHashBits) | k;
}

/// A chained hash table with a fixed number of buckets; the caller supplies the bucket index.
template <typename Key, typename Value>
class FixedHashTable
{
public:
  explicit FixedHashTable(std::size_t bucketCount)
    : buckets_(bucketCount)
  {
  }
  const Value* find(std::size_t bucket, const Key& key) const
  {
    for (const auto& entry : buckets_[bucket])
    {
      if (entry.first == key)
      {
        return &entry.second;
      }
    }
    return nullptr;
  }
  void insert(std::size_t bucket, const Key& key, const Value& value)
  {
    buckets_[bucket].emplace_back(key, value);
  }

private:
  std::vector<std::vector<std::pair<Key, Value>>> buckets_;
};

/// Largest |coordinate| of a lattice point that the packed keys can hold.
constexpr int kMaxLatticeRange = LatticePoint::kLatticeOffset - 2;

/// A lattice edge from `low` one step along `axis`, as one table key.
std::uint64_t edgeKey(const LatticePoint& low, int axis)
{
  return (low.key() << 2) | static_cast<std::uint64_t>(axis);
}

std::size_t edgeHash(const LatticePoint& low, const LatticePoint& high)
{
  return ((latticeHash(low) << 1) ^ latticeHash(high)) & (kEdgeBuckets - 1);
}

//------------------------------------------------------------------------------------------------
// Cube table: the polygons of every corner sign pattern
//------------------------------------------------------------------------------------------------

/// Corner c of a cube has the offsets (c & 1, (c >> 1) & 1, (c >> 2) & 1) along x, y and z.
constexpr int kCorners = 8;
constexpr int kEdges = 12;
constexpr int kFaces = 6;
constexpr int kPatterns = 256;

int cornerOffset(int corner, int axis)
{
  return (corner >> axis) & 1;
}

struct CubeTable
{
  /// The two corners of each edge (the first has the lower offset).
  std::array<std::array<int, 2>, kEdges> edgeCorners{};
  /// For every sign pattern (bit c set when corner c is positive), its polygons as edge lists,
  /// ordered counter-clockwise seen from the positive side.
  std::array<std::vector<std::vector<int>>, kPatterns> polygons;
};

CubeTable buildCubeTable()
{
  CubeTable table;
  // Edges, and a lookup from a corner pair to its edge.
  std::array<std::array<int, kCorners>, kCorners> edgeOf{};
  for (auto& row : edgeOf)
  {
    row.fill(-1);
  }
  int edgeCount = 0;
  for (int axis = 0; axis < 3; ++axis)
  {
    for (int c = 0; c < kCorners; ++c)
    {
      if (cornerOffset(c, axis) == 0)
      {
        const int d = c | (1 << axis);
        table.edgeCorners[edgeCount] = { c, d };
        edgeOf[c][d] = edgeOf[d][c] = edgeCount;
        ++edgeCount;
      }
    }
  }
  // Faces as cycles of four corners, and the two faces of every edge.
  std::array<std::array<int, 4>, kFaces> faceCorners{};
  std::array<std::vector<int>, kEdges> edgeFaces;
  for (int f = 0; f < kFaces; ++f)
  {
    const int axis = f / 2;
    const int side = f % 2;
    const int u = (axis + 1) % 3;
    const int v = (axis + 2) % 3;
    const int cycle[4][2] = { { 0, 0 }, { 1, 0 }, { 1, 1 }, { 0, 1 } };
    for (int t = 0; t < 4; ++t)
    {
      faceCorners[f][t] = (side << axis) | (cycle[t][0] << u) | (cycle[t][1] << v);
    }
    for (int t = 0; t < 4; ++t)
    {
      edgeFaces[edgeOf[faceCorners[f][t]][faceCorners[f][(t + 1) % 4]]].push_back(f);
    }
  }

  for (int pattern = 0; pattern < kPatterns; ++pattern)
  {
    const auto positive = [pattern](int corner) { return ((pattern >> corner) & 1) != 0; };
    // On each face, a segment of the surface cuts off every run of consecutive non-positive
    // corners: it joins the edge entering the run to the edge leaving it. The rule does not depend
    // on the side the face is seen from, so the two cubes sharing a face agree on its segments.
    std::array<std::array<int, kEdges>, kFaces> partner{};
    for (auto& row : partner)
    {
      row.fill(-1);
    }
    for (int f = 0; f < kFaces; ++f)
    {
      const auto& q = faceCorners[f];
      for (int t = 0; t < 4; ++t)
      {
        if (!positive(q[t]) || positive(q[(t + 1) % 4]))
        {
          continue;
        }
        int r = (t + 1) % 4;
        while (!positive(q[(r + 1) % 4]))
        {
          r = (r + 1) % 4;
        }
        const int entering = edgeOf[q[t]][q[(t + 1) % 4]];
        const int leaving = edgeOf[q[r]][q[(r + 1) % 4]];
        partner[f][entering] = leaving;
        partner[f][leaving] = entering;
      }
    }
    // The segments chain into closed polygons: from an edge, go on across its other face.
    std::array<bool, kEdges> used{};
    for (int e0 = 0; e0 < kEdges; ++e0)
    {
      const auto& ends = table.edgeCorners[e0];
      if (used[e0] || positive(ends[0]) == positive(ends[1]))
      {
        continue;
      }
      std::vector<int> polygon{ e0 };
      std::vector<int> segmentFaces; // segmentFaces[a]: the face from polygon[a] to the next
      used[e0] = true;
      int face = edgeFaces[e0][0];
      int current = e0;
      while (true)
      {
        const int next = partner[face][current];
        segmentFaces.push_back(face);
        if (next == e0)
        {
          break;
        }
        polygon.push_back(next);
        used[next] = true;
        face = edgeFaces[next][0] == face ? edgeFaces[next][1] : edgeFaces[next][0];
        current = next;
      }
      // Orientation: seen from the positive side the polygon runs counter-clockwise, so its
      // interior, which lies inside the cube, is on the left of every segment. On a face with
      // outward normal n, a segment d whose positive side is p must then satisfy d . (p x n) > 0.
      // Both cubes of a face see the same d and p with opposite n, so their triangles agree.
      const auto offsets = [](int corner)
      {
        return std::array<double, 3>{ static_cast<double>(cornerOffset(corner, 0)),
          static_cast<double>(cornerOffset(corner, 1)),
          static_cast<double>(cornerOffset(corner, 2)) };
      };
      int score = 0;
      const std::size_t n = polygon.size();
      for (std::size_t a = 0; a < n; ++a)
      {
        const std::array<int, 2> segment = { polygon[a], polygon[(a + 1) % n] };
        std::array<double, 3> d{};
        std::array<double, 3> toPositive{};
        for (std::size_t end = 0; end < 2; ++end)
        {
          const auto low = offsets(table.edgeCorners[segment[end]][0]);
          const auto high = offsets(table.edgeCorners[segment[end]][1]);
          const double sign = positive(table.edgeCorners[segment[end]][1]) ? 1 : -1;
          for (int axis = 0; axis < 3; ++axis)
          {
            const double middle = 0.5 * (low[axis] + high[axis]);
            d[axis] += end == 0 ? -middle : middle;
            toPositive[axis] += sign * (high[axis] - low[axis]);
          }
        }
        const int f = segmentFaces[a];
        std::array<double, 3> outward{};
        outward[f / 2] = f % 2 == 1 ? 1 : -1;
        const double triple = d[0] * (toPositive[1] * outward[2] - toPositive[2] * outward[1]) +
          d[1] * (toPositive[2] * outward[0] - toPositive[0] * outward[2]) +
          d[2] * (toPositive[0] * outward[1] - toPositive[1] * outward[0]);
        score += triple > 0 ? 1 : -1;
      }
      if (score < 0)
      {
        std::reverse(polygon.begin() + 1, polygon.end());
      }
      table.polygons[pattern].push_back(std::move(polygon));
    }
  }
  return table;
}

const CubeTable& cubeTable()
{
  static const CubeTable table = buildCubeTable();
  return table;
}

} // namespace

//------------------------------------------------------------------------------------------------
ImplicitPolygonizer::ImplicitPolygonizer(Function function)
  : function_(std::move(function))
{
}

//------------------------------------------------------------------------------------------------
void ImplicitPolygonizer::SetDomainBox(const double box[6])
{
  hasDomainBox_ = true;
  for (int i = 0; i < 6; ++i)
  {
    domainBox_[i] = box[i];
  }
}

//------------------------------------------------------------------------------------------------
void ImplicitPolygonizer::Polygonize(const double start[3])
{
  vertices_.clear();
  triangles_.clear();
  cubeCount_ = 0;
  if (!(cellSize_ > 0) || !std::isfinite(cellSize_))
  {
    throw PolygonizerError("aborted: the cell size must be a positive number");
  }

  const auto inDomain = [this](const double x[3])
  {
    if (!hasDomainBox_)
    {
      return true;
    }
    for (int axis = 0; axis < 3; ++axis)
    {
      if (x[axis] < domainBox_[2 * axis] || x[axis] > domainBox_[2 * axis + 1])
      {
        return false;
      }
    }
    return true;
  };
  const auto usable = [](double value) { return std::abs(value) <= kMaxCornerValue; };

  // Start: random points in a slowly growing cube around `start`, one with a positive and one with
  // a non-positive value. Points outside the domain or with an out-of-field value do not count:
  // a sampled volume reports a huge value outside, which is no surface. The cube grows by
  // kStartGrowth per trial, about 148-fold over all trials; within a domain box that is more than
  // 148 cubes wide it grows faster, so that the last trials span the whole box (a fine field's
  // centre lies deep inside the object, farther than 74 cubes from any positive value).
  std::mt19937 generator(1);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  double growth = kStartGrowth;
  if (hasDomainBox_)
  {
    double largest = 0;
    for (int axis = 0; axis < 3; ++axis)
    {
      largest = std::max(largest, domainBox_[2 * axis + 1] - domainBox_[2 * axis]);
    }
    const double needed = 2 * largest / cellSize_;
    if (needed > std::pow(growth, kStartTrials))
    {
      growth = std::pow(needed, 1.0 / kStartTrials);
    }
  }
  const auto findPoint = [&](bool positive, double found[3])
  {
    double range = cellSize_;
    for (int trial = 0; trial < kStartTrials; ++trial)
    {
      double x[3];
      for (int axis = 0; axis < 3; ++axis)
      {
        x[axis] = start[axis] + range * (unit(generator) - 0.5);
      }
      if (inDomain(x))
      {
        const double value = function_(x);
        if (usable(value) && (value > 0) == positive)
        {
          found[0] = x[0];
          found[1] = x[1];
          found[2] = x[2];
          return true;
        }
      }
      range *= growth;
    }
    return false;
  };
  double inside[3];
  double outside[3];
  if (!findPoint(true, outside) || !findPoint(false, inside))
  {
    throw PolygonizerError("can't find starting point");
  }

  // Bisection between a positive and a non-positive position; returns the bracket's midpoint.
  const auto converge = [this](double positive[3], double other[3], double result[3])
  {
    for (int step = 0; step < kBisectionSteps; ++step)
    {
      double middle[3];
      for (int axis = 0; axis < 3; ++axis)
      {
        middle[axis] = 0.5 * (positive[axis] + other[axis]);
      }
      double* replaced = function_(middle) > 0 ? positive : other;
      for (int axis = 0; axis < 3; ++axis)
      {
        replaced[axis] = middle[axis];
      }
    }
    for (int axis = 0; axis < 3; ++axis)
    {
      result[axis] = 0.5 * (positive[axis] + other[axis]);
    }
  };
  double origin[3];
  converge(outside, inside, origin);

  const double size = cellSize_;
  const auto position = [&](const LatticePoint& p, double x[3])
  {
    x[0] = origin[0] + (p.i - 0.5) * size;
    x[1] = origin[1] + (p.j - 0.5) * size;
    x[2] = origin[2] + (p.k - 0.5) * size;
  };

  FixedHashTable<std::uint64_t, double> cornerValues(kLatticeBuckets);
  FixedHashTable<std::uint64_t, bool> visitedCubes(kLatticeBuckets);
  FixedHashTable<std::uint64_t, int> edgeVertices(kEdgeBuckets);

  const auto cornerValue = [&](const LatticePoint& p)
  {
    const std::size_t bucket = latticeHash(p);
    const std::uint64_t key = p.key();
    if (const double* known = cornerValues.find(bucket, key))
    {
      return *known;
    }
    double x[3];
    position(p, x);
    const double value = function_(x);
    cornerValues.insert(bucket, key, value);
    return value;
  };
  const auto edgeVertex = [&](const LatticePoint& p, const LatticePoint& q)
  {
    const LatticePoint& low = q < p ? q : p;
    const LatticePoint& high = q < p ? p : q;
    const int axis = low.i != high.i ? 0 : (low.j != high.j ? 1 : 2);
    const std::uint64_t key = edgeKey(low, axis);
    const std::size_t bucket = edgeHash(low, high);
    if (const int* known = edgeVertices.find(bucket, key))
    {
      return *known;
    }
    double a[3];
    double b[3];
    position(p, a);
    position(q, b);
    double x[3];
    if (cornerValue(p) > 0)
    {
      converge(a, b, x);
    }
    else
    {
      converge(b, a, x);
    }
    const int index = static_cast<int>(vertices_.size());
    vertices_.push_back({ x[0], x[1], x[2] });
    edgeVertices.insert(bucket, key, index);
    return index;
  };

  const CubeTable& table = cubeTable();
  // Cubes stay within the range the packed keys can hold (their corners one step farther).
  const int rangeLimit = std::min(cubeRangeLimit_, kMaxLatticeRange - 1);
  std::deque<LatticePoint> queue;
  queue.push_back(LatticePoint{});
  visitedCubes.insert(latticeHash(LatticePoint{}), LatticePoint{}.key(), true);
  std::vector<int> polygonVertices;
  while (!queue.empty())
  {
    const LatticePoint cube = queue.front();
    queue.pop_front();
    if (cubeCount_ % kStopCheckInterval == 0 && kelvora::interruptRequested())
    {
      vertices_.clear();
      triangles_.clear();
      throw PolygonizerError(std::string("aborted: ") + kelvora::kStoppedReason);
    }
    if (++cubeCount_ > kMaxCubes)
    {
      vertices_.clear();
      triangles_.clear();
      throw PolygonizerError("aborted: the surface needs more than " + std::to_string(kMaxCubes) +
        " cubes; use a larger cell size");
    }
    std::array<LatticePoint, kCorners> corners;
    std::array<double, kCorners> values{};
    int pattern = 0;
    for (int c = 0; c < kCorners; ++c)
    {
      corners[c] = { cube.i + cornerOffset(c, 0), cube.j + cornerOffset(c, 1),
        cube.k + cornerOffset(c, 2) };
      values[c] = cornerValue(corners[c]);
      if (values[c] > 0)
      {
        pattern |= 1 << c;
      }
    }

    // Polygons, each fanned into triangles (first, previous, current).
    for (const std::vector<int>& polygon : table.polygons[pattern])
    {
      polygonVertices.clear();
      for (int edge : polygon)
      {
        const auto& ends = table.edgeCorners[edge];
        polygonVertices.push_back(edgeVertex(corners[ends[0]], corners[ends[1]]));
      }
      for (std::size_t t = 2; t < polygonVertices.size(); ++t)
      {
        triangles_.push_back({ polygonVertices[0], polygonVertices[t - 1], polygonVertices[t] });
      }
    }

    // Face neighbours across faces whose corners change sign.
    for (int f = 0; f < kFaces; ++f)
    {
      const int axis = f / 2;
      const int side = f % 2;
      int positives = 0;
      bool usableFace = true;
      for (int c = 0; c < kCorners && usableFace; ++c)
      {
        if (cornerOffset(c, axis) != side)
        {
          continue;
        }
        double x[3];
        position(corners[c], x);
        usableFace = usable(values[c]) && inDomain(x);
        positives += values[c] > 0 ? 1 : 0;
      }
      if (!usableFace || positives == 0 || positives == 4)
      {
        continue;
      }
      LatticePoint neighbour = cube;
      int* coordinate = axis == 0 ? &neighbour.i : (axis == 1 ? &neighbour.j : &neighbour.k);
      *coordinate += side == 1 ? 1 : -1;
      if (std::abs(neighbour.i) > rangeLimit || std::abs(neighbour.j) > rangeLimit ||
        std::abs(neighbour.k) > rangeLimit)
      {
        continue;
      }
      const std::size_t bucket = latticeHash(neighbour);
      if (!visitedCubes.find(bucket, neighbour.key()))
      {
        visitedCubes.insert(bucket, neighbour.key(), true);
        queue.push_back(neighbour);
      }
    }
  }
}

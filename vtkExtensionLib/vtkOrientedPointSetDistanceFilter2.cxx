// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
#include "vtkOrientedPointSetDistanceFilter2.h"

#include "ConsoleOutput.h"
#include "FileReplacement.h"
#include "TextFunctions.h"
#include "WorkerPartition.h"
#include "WorkerPool.h"

#include <vtkCellLocator.h>
#include <vtkDataArray.h>
#include <vtkDataSet.h>
#include <vtkDoubleArray.h>
#include <vtkGenericCell.h>
#include <vtkImageData.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkMath.h>
#include <vtkNew.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkStreamingDemandDrivenPipeline.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

vtkStandardNewMacro(vtkOrientedPointSetDistanceFilter2);

namespace
{
/// The largest grid computed: 8 bytes of distance and 8 of weight per voxel, 1 byte of band mark
/// and a coarse field of 8 bytes per voxel stay within about 2 GB.
constexpr vtkIdType kMaximumNumberOfVoxels = 80000000;

/// More threads than this gain nothing on any machine this runs on and only cost start-up time.
constexpr int kMaximumThreads = 256;

/// Progress throttling: a line per this many voxels in the worker threads, per this many points
/// while marking the band.
constexpr vtkIdType kVoxelProgressInterval = 100;
constexpr vtkIdType kPointProgressInterval = 500;

/// Room reserved once per thread for a neighbour list.
constexpr vtkIdType kInitialNeighbourCapacity = 64;

/// The band reaches at least this many voxels from every point.
constexpr double kMinimumMarkSize = 2.0;

/// The weight fall-off distance is at least this many voxels.
constexpr double kMinimumWeightVoxels = 2.0;

/// The blanks that end a progress line, so that it covers a longer previous one.
constexpr const char* kProgressTail = "            ";

enum class Measure
{
  Projected,       ///< d = n.(x - p)
  SignedEuclidean, ///< |x - p| with the sign of n.(x - p)
  NegatedEuclidean ///< -|x - p|
};

/// What each distance mode measures and how it combines the neighbours' values.
struct ModeRule
{
  Measure measure;
  bool median;
  const char* line; ///< the line written when the computation starts (none for 0, 1 and 7)
};

ModeRule modeRule(int mode)
{
  switch (mode)
  {
    case 0:
      return { Measure::SignedEuclidean, false, nullptr };
    case 1:
      return { Measure::Projected, false, nullptr };
    case 3:
      return { Measure::Projected, false,
        "Computing distances using average of projected distances" };
    case 4:
      return { Measure::SignedEuclidean, false,
        "Computing distances using average of Euclidean distances" };
    case 5:
      return { Measure::SignedEuclidean, true,
        "Computing distances using median of Euclidean distances" };
    case 6:
      return { Measure::NegatedEuclidean, true,
        "Computing unsigned distances using median of Euclidean distances" };
    case 7:
      return { Measure::NegatedEuclidean, true, "Computing unsigned distances to surface" };
    default:
      return { Measure::Projected, true,
        "Computing distances using median of projected distances" };
  }
}

bool modeNeedsNormals(int mode)
{
  return mode <= 5;
}

bool isPositiveNumber(double value)
{
  return std::isfinite(value) && value > 0;
}

/// Copies `count` 3-vectors, fetched by `fetch(i, v)`, into `values` (resized to hold them).
/// Returns the index of the first vector with a component that is not a finite number, -1 when
/// there is none; the copy stops there.
template <typename Fetch>
vtkIdType copyFiniteVectors(vtkIdType count, std::vector<double>& values, Fetch fetch)
{
  values.resize(3 * static_cast<std::size_t>(count));
  for (vtkIdType i = 0; i < count; ++i)
  {
    double* v = &values[3 * static_cast<std::size_t>(i)];
    fetch(i, v);
    if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2]))
    {
      return i;
    }
  }
  return -1;
}

void writeLine(const std::ostringstream& line)
{
  kelvora::writeOutput(line.str());
}

/// A point and its squared distance from a query position.
struct Neighbour
{
  double distance2;
  vtkIdType id;     ///< the point's id in the input
  std::size_t slot; ///< where the tree keeps its coordinates and normal
  bool operator<(const Neighbour& other) const
  {
    return this->distance2 < other.distance2 ||
      (this->distance2 == other.distance2 && this->id < other.id);
  }
};

/// Per-thread working memory of the tree's queries, reused from query to query.
struct SearchScratch
{
  std::vector<std::pair<int, double>> stack; ///< nodes still to visit and their box distances
};

/// A balanced kd-tree over the cloud, built once and then queried read-only from any number of
/// threads. The k nearest points are the k smallest by (squared distance, point id), so the answer
/// is unique even among equidistant points and does not depend on how the tree is searched.
///
/// The toolkit's bucket locators grow their search shell by shell, which costs a great deal for
/// the many voxels far from the surface (inside a closed object or in the margin); the tree's cost
/// depends little on the distance.
class PointTree
{
public:
  /// `normals` (3 per point, or empty) are kept beside the points in the tree's order, so that
  /// a point's neighbours lie close together in memory.
  PointTree(const std::vector<double>& points, const std::vector<double>& normals)
  {
    const std::size_t n = points.size() / 3;
    std::vector<vtkIdType> order(n);
    for (std::size_t i = 0; i < n; ++i)
    {
      order[i] = static_cast<vtkIdType>(i);
    }
    this->Nodes.reserve(2 * (n / kLeafSize + 1));
    this->Build(points, order, 0, n);
    this->Ids = std::move(order);
    this->Coordinates.resize(3 * n);
    this->Normals.resize(normals.empty() ? 0 : 3 * n);
    for (std::size_t slot = 0; slot < n; ++slot)
    {
      const std::size_t id = static_cast<std::size_t>(this->Ids[slot]);
      std::copy_n(&points[3 * id], 3, &this->Coordinates[3 * slot]);
      if (!normals.empty())
      {
        std::copy_n(&normals[3 * id], 3, &this->Normals[3 * slot]);
      }
    }
  }

  const double* Point(std::size_t slot) const { return &this->Coordinates[3 * slot]; }
  const double* Normal(std::size_t slot) const { return &this->Normals[3 * slot]; }

  /// The `k` nearest points of x (unordered) in `result`. `bound` is a squared distance within
  /// which at least k points are known to lie (infinity when nothing is known); it only speeds up
  /// the search.
  void Nearest(const double x[3], std::size_t k, double bound, SearchScratch& scratch,
    std::vector<Neighbour>& result) const
  {
    result.clear();
    if (k == 0 || this->Nodes.empty())
    {
      return;
    }
    auto& stack = scratch.stack;
    stack.clear();
    stack.emplace_back(0, this->BoxDistance2(0, x));
    while (!stack.empty())
    {
      const auto [index, boxDistance2] = stack.back();
      stack.pop_back();
      const double limit = result.size() < k ? bound : result.front().distance2;
      if (boxDistance2 > limit)
      {
        continue;
      }
      const Node& node = this->Nodes[static_cast<std::size_t>(index)];
      if (node.left < 0)
      {
        for (std::size_t slot = node.begin; slot < node.end; ++slot)
        {
          const Neighbour candidate{ this->Distance2(slot, x), this->Ids[slot], slot };
          if (result.size() < k)
          {
            if (candidate.distance2 <= bound)
            {
              result.push_back(candidate);
              std::push_heap(result.begin(), result.end());
            }
          }
          else if (candidate < result.front())
          {
            std::pop_heap(result.begin(), result.end());
            result.back() = candidate;
            std::push_heap(result.begin(), result.end());
          }
        }
        continue;
      }
      // Visit the nearer child first: it pushes last. A child beyond the limit is not pushed.
      const double leftDistance2 = this->BoxDistance2(node.left, x);
      const double rightDistance2 = this->BoxDistance2(node.right, x);
      const bool leftFirst = leftDistance2 <= rightDistance2;
      const int nearChild = leftFirst ? node.left : node.right;
      const int farChild = leftFirst ? node.right : node.left;
      const double nearDistance2 = leftFirst ? leftDistance2 : rightDistance2;
      const double farDistance2 = leftFirst ? rightDistance2 : leftDistance2;
      if (farDistance2 <= limit)
      {
        stack.emplace_back(farChild, farDistance2);
      }
      if (nearDistance2 <= limit)
      {
        stack.emplace_back(nearChild, nearDistance2);
      }
    }
  }

  /// Every point within the given squared distance of x (unordered) in `result`.
  void WithinRadius(
    const double x[3], double radius2, SearchScratch& scratch, std::vector<Neighbour>& result) const
  {
    result.clear();
    if (this->Nodes.empty())
    {
      return;
    }
    auto& stack = scratch.stack;
    stack.clear();
    stack.emplace_back(0, this->BoxDistance2(0, x));
    while (!stack.empty())
    {
      const auto [index, boxDistance2] = stack.back();
      stack.pop_back();
      if (boxDistance2 > radius2)
      {
        continue;
      }
      const Node& node = this->Nodes[static_cast<std::size_t>(index)];
      if (node.left < 0)
      {
        for (std::size_t slot = node.begin; slot < node.end; ++slot)
        {
          const double distance2 = this->Distance2(slot, x);
          if (distance2 <= radius2)
          {
            result.push_back({ distance2, this->Ids[slot], slot });
          }
        }
        continue;
      }
      stack.emplace_back(node.left, this->BoxDistance2(node.left, x));
      stack.emplace_back(node.right, this->BoxDistance2(node.right, x));
    }
  }

private:
  /// Points per leaf: small enough to prune well, large enough to keep the tree shallow.
  static constexpr std::size_t kLeafSize = 16;

  struct Node
  {
    double lo[3];
    double hi[3];
    std::size_t begin;
    std::size_t end;
    int left = -1; ///< -1 for a leaf
    int right = -1;
  };

  int Build(const std::vector<double>& points, std::vector<vtkIdType>& order, std::size_t begin,
    std::size_t end)
  {
    Node node{};
    node.begin = begin;
    node.end = end;
    for (int axis = 0; axis < 3; ++axis)
    {
      node.lo[axis] = std::numeric_limits<double>::infinity();
      node.hi[axis] = -std::numeric_limits<double>::infinity();
    }
    for (std::size_t i = begin; i < end; ++i)
    {
      const double* p = &points[3 * static_cast<std::size_t>(order[i])];
      for (int axis = 0; axis < 3; ++axis)
      {
        node.lo[axis] = std::min(node.lo[axis], p[axis]);
        node.hi[axis] = std::max(node.hi[axis], p[axis]);
      }
    }
    const int index = static_cast<int>(this->Nodes.size());
    this->Nodes.push_back(node);
    if (end - begin <= kLeafSize)
    {
      return index;
    }
    // Split at the median of the widest axis; ties in the coordinate are broken by point id so
    // that the tree does not depend on the standard library's partitioning.
    int axis = 0;
    for (int a = 1; a < 3; ++a)
    {
      if (node.hi[a] - node.lo[a] > node.hi[axis] - node.lo[axis])
      {
        axis = a;
      }
    }
    const std::size_t middle = begin + (end - begin) / 2;
    std::nth_element(order.begin() + static_cast<std::ptrdiff_t>(begin),
      order.begin() + static_cast<std::ptrdiff_t>(middle),
      order.begin() + static_cast<std::ptrdiff_t>(end),
      [&points, axis](vtkIdType a, vtkIdType b)
      {
        const double ca = points[3 * static_cast<std::size_t>(a) + axis];
        const double cb = points[3 * static_cast<std::size_t>(b) + axis];
        return ca < cb || (ca == cb && a < b);
      });
    const int left = this->Build(points, order, begin, middle);
    const int right = this->Build(points, order, middle, end);
    this->Nodes[static_cast<std::size_t>(index)].left = left;
    this->Nodes[static_cast<std::size_t>(index)].right = right;
    return index;
  }

  double Distance2(std::size_t slot, const double x[3]) const
  {
    const double* p = &this->Coordinates[3 * slot];
    const double d[3] = { x[0] - p[0], x[1] - p[1], x[2] - p[2] };
    return d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  }

  double BoxDistance2(int index, const double x[3]) const
  {
    const Node& node = this->Nodes[static_cast<std::size_t>(index)];
    double sum = 0;
    for (int axis = 0; axis < 3; ++axis)
    {
      const double below = node.lo[axis] - x[axis];
      const double above = x[axis] - node.hi[axis];
      const double outside = std::max({ below, above, 0.0 });
      sum += outside * outside;
    }
    return sum;
  }

  std::vector<Node> Nodes;
  std::vector<vtkIdType> Ids;      ///< original point id of each slot, in tree order
  std::vector<double> Coordinates; ///< 3 per slot, in tree order
  std::vector<double> Normals;     ///< 3 per slot, in tree order; empty without normals
};

/// The read-only data every worker shares, and the arrays they write (each voxel by one worker).
struct Field
{
  // Grid
  int dims[3] = { 0, 0, 0 };
  double origin[3] = { 0, 0, 0 };
  double h = 1;

  // Input
  std::vector<double> points;  ///< 3 per point
  std::vector<double> normals; ///< 3 per point; empty when the mode needs none
  const PointTree* tree = nullptr;

  // Parameters
  ModeRule rule{ Measure::Projected, true, nullptr };
  bool radiusSearch = false;
  double searchRadius = 1;
  int neighbours = 5;
  double weightMaxDistance = 3;

  // Results
  double* values = nullptr;
  double* weights = nullptr;           ///< null without weights
  const std::uint8_t* marks = nullptr; ///< band marks; null for the full volume
  vtkDataArray* coarse = nullptr;      ///< the fallback values of ComputationMode 1
  std::atomic<bool> failed{ false };   ///< a worker ran out of memory

  void position(vtkIdType v, double x[3]) const
  {
    const vtkIdType nx = this->dims[0];
    const vtkIdType nxy = nx * this->dims[1];
    const vtkIdType k = v / nxy;
    const vtkIdType rest = v - k * nxy;
    const vtkIdType j = rest / nx;
    const vtkIdType i = rest - j * nx;
    x[0] = this->origin[0] + static_cast<double>(i) * this->h;
    x[1] = this->origin[1] + static_cast<double>(j) * this->h;
    x[2] = this->origin[2] + static_cast<double>(k) * this->h;
  }

  double weightOf(double g) const
  {
    return 1.0 - std::clamp(g / this->weightMaxDistance, 0.0, 1.0);
  }
};

/// Estimates single voxels; one per thread, holding that thread's reusable scratch.
class VoxelEstimator
{
public:
  explicit VoxelEstimator(Field& field)
    : F(field)
  {
    this->Found.reserve(static_cast<std::size_t>(kInitialNeighbourCapacity));
    this->Previous.reserve(static_cast<std::size_t>(kInitialNeighbourCapacity));
    this->Pairs.reserve(static_cast<std::size_t>(kInitialNeighbourCapacity));
    this->Scratch.stack.reserve(static_cast<std::size_t>(kInitialNeighbourCapacity));
  }

  /// Sets the value (and weight) of voxel v at x from its neighbours; false, leaving the voxel
  /// untouched, when the search finds no point.
  bool Estimate(const double x[3], vtkIdType v, bool radiusSearch)
  {
    if (radiusSearch)
    {
      this->F.tree->WithinRadius(
        x, this->F.searchRadius * this->F.searchRadius, this->Scratch, this->Found);
    }
    else
    {
      // The previous voxel's neighbours are near this voxel too: the farthest of them bounds the
      // search. The answer is the same without the bound, only found faster.
      const std::size_t k = static_cast<std::size_t>(this->F.neighbours);
      double bound = std::numeric_limits<double>::infinity();
      if (this->Previous.size() == k)
      {
        bound = 0;
        for (const std::size_t slot : this->Previous)
        {
          bound = std::max(bound, vtkMath::Distance2BetweenPoints(x, this->F.tree->Point(slot)));
        }
      }
      this->F.tree->Nearest(x, k, bound, this->Scratch, this->Found);
      if (this->Found.size() < k && std::isfinite(bound))
      {
        // Cannot happen with exact arithmetic; costs only a second search if rounding ever
        // made the bound too tight.
        this->F.tree->Nearest(
          x, k, std::numeric_limits<double>::infinity(), this->Scratch, this->Found);
      }
      this->Previous.clear();
      for (const Neighbour& neighbour : this->Found)
      {
        this->Previous.push_back(neighbour.slot);
      }
    }
    const std::size_t count = this->Found.size();
    if (count == 0)
    {
      return false;
    }
    this->Pairs.clear();
    const PointTree& tree = *this->F.tree;
    for (const Neighbour& neighbour : this->Found)
    {
      const double* p = tree.Point(neighbour.slot);
      const double r[3] = { x[0] - p[0], x[1] - p[1], x[2] - p[2] };
      double d = 0;
      if (this->F.rule.measure == Measure::NegatedEuclidean)
      {
        d = -std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
      }
      else
      {
        const double* normal = tree.Normal(neighbour.slot);
        const double projected = normal[0] * r[0] + normal[1] * r[1] + normal[2] * r[2];
        if (this->F.rule.measure == Measure::Projected)
        {
          d = projected;
        }
        else
        {
          const double length = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
          d = projected < 0 ? -length : length;
        }
      }
      // The value takes the place of the distance: the pairs sort by (value, point id).
      this->Pairs.push_back({ d, neighbour.id, neighbour.slot });
    }
    // Ascending by value, then by point id, so that equal values pick the same point whatever
    // order the search returned them in.
    std::sort(this->Pairs.begin(), this->Pairs.end());
    const std::size_t middle = this->Pairs.size() / 2;
    double e = 0;
    if (this->F.rule.median)
    {
      e = this->Pairs[middle].distance2;
    }
    else
    {
      for (const Neighbour& pair : this->Pairs)
      {
        e += pair.distance2;
      }
      e /= static_cast<double>(this->Pairs.size());
    }
    this->F.values[v] = -e;
    if (this->F.weights)
    {
      const double* p = tree.Point(this->Pairs[middle].slot);
      const double g = std::sqrt(vtkMath::Distance2BetweenPoints(x, p));
      this->F.weights[v] = this->F.weightOf(g);
    }
    return true;
  }

  /// Full volume: every voxel gets a value; a radius search that finds nothing falls back to the
  /// nearest points.
  void EstimateEverywhere(const double x[3], vtkIdType v)
  {
    if (!this->Estimate(x, v, this->F.radiusSearch) && this->F.radiusSearch)
    {
      this->Estimate(x, v, false);
    }
  }

  /// Band: a marked voxel is estimated; an unmarked one, or one without neighbours, takes the
  /// fallback value and weight 0.
  void EstimateInBand(const double x[3], vtkIdType v)
  {
    if (this->F.marks[v] && this->Estimate(x, v, this->F.radiusSearch))
    {
      return;
    }
    this->F.values[v] = this->F.coarse ? this->F.coarse->GetComponent(v, 0) : 0.0;
    if (this->F.weights)
    {
      this->F.weights[v] = 0;
    }
  }

private:
  Field& F;
  SearchScratch Scratch;
  std::vector<Neighbour> Found;
  std::vector<std::size_t> Previous; ///< the last k-nearest answer, which bounds the next search
  std::vector<Neighbour> Pairs;      ///< each neighbour with its value in place of the distance
};

/// Runs `work(begin, end)` over T consecutive shares of [0, n): T - 1 new threads take the first
/// shares, the calling thread the last one; all threads are joined before returning. A thread
/// that cannot be started leaves its share to the calling thread, so the result is the same.
template <typename Work>
void runPartitioned(vtkIdType n, int threads, Work work)
{
  const std::vector<kelvora::WorkerShare> shares =
    kelvora::partitionWork(static_cast<std::size_t>(n), static_cast<std::size_t>(threads));
  std::vector<std::thread> workers;
  workers.reserve(shares.size());
  std::size_t started = 0;
  try
  {
    for (; started + 1 < shares.size(); ++started)
    {
      const kelvora::WorkerShare share = shares[started];
      workers.emplace_back(
        work, static_cast<vtkIdType>(share.begin), static_cast<vtkIdType>(share.end));
    }
  }
  catch (const std::system_error&)
  {
    // Fewer threads than asked for: the rest runs here.
  }
  for (std::size_t s = started; s < shares.size(); ++s)
  {
    work(static_cast<vtkIdType>(shares[s].begin), static_cast<vtkIdType>(shares[s].end));
  }
  for (std::thread& worker : workers)
  {
    worker.join();
  }
}

/// The marks of the narrow band: every voxel within `s` voxels (per axis) of the voxel holding a
/// point. Returns the number of marked voxels.
vtkIdType markNarrowBand(const Field& field, int s, std::vector<std::uint8_t>& marks)
{
  const int* dims = field.dims;
  const vtkIdType numberOfPoints = static_cast<vtkIdType>(field.points.size() / 3);
  // Many points share a voxel: collect the distinct voxels first (including those just outside
  // the grid whose box still reaches into it), then mark each box once, row by row.
  std::vector<std::array<int, 3>> seeds;
  seeds.reserve(static_cast<std::size_t>(numberOfPoints));
  for (vtkIdType i = 0; i < numberOfPoints; ++i)
  {
    if (i % kPointProgressInterval == 0)
    {
      kelvora::writeOutput("\r" + std::to_string(i) + "    ");
    }
    std::array<int, 3> seed{};
    bool reaches = true;
    for (int axis = 0; axis < 3 && reaches; ++axis)
    {
      const double c = std::trunc((field.points[3 * i + axis] - field.origin[axis]) / field.h);
      // A voxel farther than s outside the grid marks nothing; clamping first keeps the
      // conversion to int defined for far points.
      const double lowest = -static_cast<double>(s) - 1;
      const double highest = static_cast<double>(dims[axis]) + s;
      if (!(c >= lowest && c <= highest))
      {
        reaches = false;
        break;
      }
      seed[axis] = static_cast<int>(c);
      reaches = seed[axis] + s >= 0 && seed[axis] - s < dims[axis];
    }
    if (reaches)
    {
      seeds.push_back(seed);
    }
  }
  std::sort(seeds.begin(), seeds.end());
  seeds.erase(std::unique(seeds.begin(), seeds.end()), seeds.end());
  const vtkIdType nx = dims[0];
  const vtkIdType ny = dims[1];
  for (const auto& seed : seeds)
  {
    const int x0 = std::max(seed[0] - s, 0);
    const int x1 = std::min(seed[0] + s, dims[0] - 1);
    const int y0 = std::max(seed[1] - s, 0);
    const int y1 = std::min(seed[1] + s, dims[1] - 1);
    const int z0 = std::max(seed[2] - s, 0);
    const int z1 = std::min(seed[2] + s, dims[2] - 1);
    for (int z = z0; z <= z1; ++z)
    {
      for (int y = y0; y <= y1; ++y)
      {
        std::memset(
          marks.data() + x0 + nx * (y + ny * z), 1, static_cast<std::size_t>(x1 - x0 + 1));
      }
    }
  }
  return static_cast<vtkIdType>(std::count(marks.begin(), marks.end(), std::uint8_t{ 1 }));
}

} // namespace

/// The output grid.
struct vtkOrientedPointSetDistanceFilter2::Geometry
{
  int dims[3] = { 0, 0, 0 };
  double origin[3] = { 0, 0, 0 };
  double h = 0;
  vtkIdType count = 0;
  std::string problem; ///< why there is no grid; empty when there is one
};

//------------------------------------------------------------------------------
vtkOrientedPointSetDistanceFilter2::vtkOrientedPointSetDistanceFilter2() = default;

//------------------------------------------------------------------------------
vtkOrientedPointSetDistanceFilter2::~vtkOrientedPointSetDistanceFilter2() = default;

//------------------------------------------------------------------------------
vtkIdType vtkOrientedPointSetDistanceFilter2::GetMaximumNumberOfVoxels()
{
  return kMaximumNumberOfVoxels;
}

//------------------------------------------------------------------------------
vtkImageData* vtkOrientedPointSetDistanceFilter2::GetWeightVolume()
{
  return this->WeightVolume;
}

//------------------------------------------------------------------------------
void vtkOrientedPointSetDistanceFilter2::SetInputDistances(vtkImageData* distances)
{
  if (this->InputDistances != distances)
  {
    this->InputDistances = distances;
    this->Modified();
  }
}

//------------------------------------------------------------------------------
vtkImageData* vtkOrientedPointSetDistanceFilter2::GetInputDistances()
{
  return this->InputDistances;
}

//------------------------------------------------------------------------------
vtkMTimeType vtkOrientedPointSetDistanceFilter2::GetMTime()
{
  vtkMTimeType time = this->Superclass::GetMTime();
  if (this->InputDistances)
  {
    time = std::max(time, this->InputDistances->GetMTime());
  }
  return time;
}

//------------------------------------------------------------------------------
void vtkOrientedPointSetDistanceFilter2::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "Search Radius: " << this->SearchRadius << "\n";
  os << indent << "Weight Max Distance: " << this->WeightMaxDistance << "\n";
  os << indent << "Search Mode: " << this->SearchMode << "\n";
  os << indent << "Number Of Neighbours: " << this->NumberOfNeighbours << "\n";
  os << indent << "Number Of Threads: " << this->NumberOfThreads << "\n";
  os << indent << "Distance Mode: " << this->DistanceMode << "\n";
  os << indent << "Computation Mode: " << this->ComputationMode << "\n";
  os << indent << "Compute Weights: " << (this->ComputeWeights ? "On" : "Off") << "\n";
  os << indent << "Input Distances: " << this->InputDistances.Get() << "\n";
  os << indent << "Shortest Side Divisions: " << this->ShortestSideDivisions << "\n";
  os << indent << "Margin Voxels: " << this->MarginVoxels << "\n";
  os << indent << "Sample Spacing: " << this->SampleSpacing << "\n";
  os << indent << "Weight Volume: " << this->WeightVolume.Get() << "\n";
}

//------------------------------------------------------------------------------
int vtkOrientedPointSetDistanceFilter2::FillInputPortInformation(int, vtkInformation* info)
{
  info->Set(vtkAlgorithm::INPUT_REQUIRED_DATA_TYPE(), "vtkDataSet");
  return 1;
}

//------------------------------------------------------------------------------
bool vtkOrientedPointSetDistanceFilter2::ComputeGeometry(
  vtkDataSet* input, Geometry& geometry, bool report)
{
  geometry = Geometry();
  double count = 0;
  if (this->ComputationMode == 1)
  {
    vtkImageData* coarse = this->InputDistances;
    if (!coarse)
    {
      if (report)
      {
        kelvora::writeError("Problem with input distances\n");
      }
      geometry.problem = "Missing input distances: the band computation (ComputationMode 1) "
                         "takes the values outside the band from them";
      return false;
    }
    int dims[3];
    coarse->GetDimensions(dims);
    double bounds[6];
    coarse->GetBounds(bounds);
    geometry.h = coarse->GetSpacing()[0];
    count = static_cast<double>(dims[0]) * dims[1] * dims[2];
    if (!isPositiveNumber(geometry.h))
    {
      geometry.problem = "the input distances have a voxel spacing of " +
        std::to_string(geometry.h) + ": the spacing must be a positive number";
      return false;
    }
    if (dims[0] < 1 || dims[1] < 1 || dims[2] < 1)
    {
      geometry.problem = "the input distances have no voxels";
      return false;
    }
    std::copy(dims, dims + 3, geometry.dims);
    geometry.origin[0] = bounds[0];
    geometry.origin[1] = bounds[2];
    geometry.origin[2] = bounds[4];
  }
  else
  {
    if (!input || input->GetNumberOfPoints() < 1)
    {
      geometry.problem = "the input has no points";
      return false;
    }
    if (this->ShortestSideDivisions < 1)
    {
      geometry.problem = "ShortestSideDivisions is " + std::to_string(this->ShortestSideDivisions) +
        ": it must be at least 1";
      return false;
    }
    double bounds[6];
    input->GetBounds(bounds);
    double sides[3];
    double shortest = std::numeric_limits<double>::infinity();
    for (int axis = 0; axis < 3; ++axis)
    {
      sides[axis] = bounds[2 * axis + 1] - bounds[2 * axis];
      if (!std::isfinite(sides[axis]) || !std::isfinite(bounds[2 * axis]))
      {
        geometry.problem = "the input bounds are not finite numbers";
        return false;
      }
      // A flat cloud (all points in one plane or on one line) is divided along its shortest
      // side of non-zero length.
      if (sides[axis] > 0)
      {
        shortest = std::min(shortest, sides[axis]);
      }
    }
    if (!std::isfinite(shortest))
    {
      geometry.problem = "all input points lie at one place, so there is no extent to divide into "
                         "voxels";
      return false;
    }
    geometry.h = shortest / this->ShortestSideDivisions;
    if (!isPositiveNumber(geometry.h))
    {
      geometry.problem = "the voxel spacing would be 0";
      return false;
    }
    const double p = this->MarginVoxels;
    count = 1;
    for (int axis = 0; axis < 3; ++axis)
    {
      geometry.origin[axis] = bounds[2 * axis] - p * geometry.h;
      // The extent's maximum index is int(side / h + 2p) + 1.
      const double samples = std::floor(sides[axis] / geometry.h + 2 * p) + 2;
      count *= samples;
      geometry.dims[axis] = samples < VTK_INT_MAX ? static_cast<int>(samples) : VTK_INT_MAX;
    }
  }
  if (!(count <= static_cast<double>(kMaximumNumberOfVoxels)))
  {
    geometry.problem = "the grid would have " + std::to_string(geometry.dims[0]) + " x " +
      std::to_string(geometry.dims[1]) + " x " + std::to_string(geometry.dims[2]) +
      " voxels, more than the " + std::to_string(kMaximumNumberOfVoxels) +
      " that fit into memory; use fewer divisions or a larger spacing";
    return false;
  }
  geometry.count = static_cast<vtkIdType>(count);
  return true;
}

//------------------------------------------------------------------------------
int vtkOrientedPointSetDistanceFilter2::RequestInformation(
  vtkInformation*, vtkInformationVector** inputVector, vtkInformationVector* outputVector)
{
  vtkInformation* outInfo = outputVector->GetInformationObject(0);
  vtkDataSet* input = vtkDataSet::GetData(inputVector[0]);
  Geometry geometry;
  if (!this->ComputeGeometry(input, geometry, true))
  {
    // No grid yet: RequestData says why.
    int empty[6] = { 0, -1, 0, -1, 0, -1 };
    outInfo->Set(vtkStreamingDemandDrivenPipeline::WHOLE_EXTENT(), empty, 6);
    return 1;
  }
  this->SampleSpacing = geometry.h;
  int extent[6] = { 0, geometry.dims[0] - 1, 0, geometry.dims[1] - 1, 0, geometry.dims[2] - 1 };
  const double spacing[3] = { geometry.h, geometry.h, geometry.h };
  outInfo->Set(vtkStreamingDemandDrivenPipeline::WHOLE_EXTENT(), extent, 6);
  outInfo->Set(vtkDataObject::SPACING(), spacing, 3);
  outInfo->Set(vtkDataObject::ORIGIN(), geometry.origin, 3);
  vtkDataObject::SetPointDataActiveScalarInfo(outInfo, VTK_DOUBLE, 1);
  return 1;
}

//------------------------------------------------------------------------------
int vtkOrientedPointSetDistanceFilter2::RequestUpdateExtent(
  vtkInformation*, vtkInformationVector** inputVector, vtkInformationVector*)
{
  // The whole cloud is needed for every voxel.
  vtkInformation* inInfo = inputVector[0]->GetInformationObject(0);
  inInfo->Set(vtkStreamingDemandDrivenPipeline::UPDATE_PIECE_NUMBER(), 0);
  inInfo->Set(vtkStreamingDemandDrivenPipeline::UPDATE_NUMBER_OF_PIECES(), 1);
  inInfo->Set(vtkStreamingDemandDrivenPipeline::UPDATE_NUMBER_OF_GHOST_LEVELS(), 0);
  inInfo->Set(vtkStreamingDemandDrivenPipeline::EXACT_EXTENT(), 1);
  return 1;
}

//------------------------------------------------------------------------------
int vtkOrientedPointSetDistanceFilter2::RequestData(
  vtkInformation*, vtkInformationVector** inputVector, vtkInformationVector* outputVector)
{
  vtkDataSet* input = vtkDataSet::GetData(inputVector[0]);
  vtkImageData* output = vtkImageData::GetData(outputVector);
  if (!output)
  {
    vtkErrorMacro("The output is not image data");
    return 0;
  }
  output->Initialize();
  this->WeightVolume = nullptr;
  if (!input)
  {
    vtkErrorMacro("The distance field needs a data set with points as input");
    return 0;
  }

  // Check everything before anything is allocated, so that a refused request leaves an empty
  // output and no half-computed field.
  const vtkIdType numberOfPoints = input->GetNumberOfPoints();
  if (numberOfPoints < 1)
  {
    vtkErrorMacro("The input has no points: there is no distance field to compute");
    return 0;
  }
  const int mode = this->DistanceMode;
  vtkDataArray* inputNormals = input->GetPointData()->GetNormals();
  if (modeNeedsNormals(mode) && !inputNormals)
  {
    vtkErrorMacro("The input has no point normals: distance mode "
      << mode << " measures along oriented normals (orient the cloud's normals first, or use the "
      << "unsigned mode 6)");
    return 0;
  }
  if (mode == 7 && input->GetNumberOfCells() < 1)
  {
    vtkErrorMacro("The input has no cells: distance mode 7 measures the distance to its cells");
    return 0;
  }
  if (this->SearchMode == 0 && !isPositiveNumber(this->SearchRadius))
  {
    vtkErrorMacro("SearchRadius is " << this->SearchRadius
                                     << ": the radius search needs a positive search radius");
    return 0;
  }
  if (this->NumberOfNeighbours < 1)
  {
    vtkErrorMacro("NumberOfNeighbours is " << this->NumberOfNeighbours
                                           << ": each voxel needs at least 1 neighbour");
    return 0;
  }
  if (!std::isfinite(this->WeightMaxDistance))
  {
    vtkErrorMacro(
      "WeightMaxDistance is " << this->WeightMaxDistance << ": it must be a finite number");
    return 0;
  }
  if (this->NumberOfThreads < 0)
  {
    vtkErrorMacro(
      "NumberOfThreads is " << this->NumberOfThreads << ": use 0 (automatic) or a positive number");
    return 0;
  }

  Field field;
  try
  {
    const vtkIdType badPoint = copyFiniteVectors(
      numberOfPoints, field.points, [input](vtkIdType i, double* p) { input->GetPoint(i, p); });
    if (badPoint >= 0)
    {
      vtkErrorMacro("Point " << badPoint << " of the input has a coordinate that is not a finite "
                             << "number: no distances computed");
      return 0;
    }
    if (modeNeedsNormals(mode))
    {
      if (inputNormals->GetNumberOfTuples() < numberOfPoints ||
        inputNormals->GetNumberOfComponents() != 3)
      {
        vtkErrorMacro("The input normals do not hold 3 components for each of the "
          << numberOfPoints << " points: no distances computed");
        return 0;
      }
      const vtkIdType badNormal = copyFiniteVectors(numberOfPoints, field.normals,
        [inputNormals](vtkIdType i, double* n) { inputNormals->GetTuple(i, n); });
      if (badNormal >= 0)
      {
        vtkErrorMacro("The normal of point " << badNormal << " is not a finite vector: no "
                                             << "distances computed");
        return 0;
      }
    }
  }
  catch (const std::bad_alloc&)
  {
    vtkErrorMacro("Not enough memory to copy the " << numberOfPoints << " input points");
    return 0;
  }

  Geometry geometry;
  if (!this->ComputeGeometry(input, geometry, false))
  {
    vtkErrorMacro("No distance field computed: " << geometry.problem);
    return 0;
  }
  const bool band = this->ComputationMode == 1 || this->ComputationMode == 2;
  vtkDataArray* coarseValues = nullptr;
  if (this->ComputationMode == 1)
  {
    coarseValues = this->InputDistances->GetPointData()->GetScalars();
    if (!coarseValues || coarseValues->GetNumberOfTuples() < geometry.count ||
      coarseValues->GetNumberOfComponents() < 1)
    {
      vtkErrorMacro("Missing input distances: the coarse field has no scalar value for each of "
                    "its "
        << geometry.count << " voxels");
      return 0;
    }
  }

  // 1. The output grid.
  this->SampleSpacing = geometry.h;
  const vtkIdType n = geometry.count;
  vtkNew<vtkDoubleArray> distances;
  distances->SetName("Distances");
  vtkSmartPointer<vtkDoubleArray> weights;
  std::vector<std::uint8_t> marks;
  try
  {
    if (!distances->Allocate(n) || (distances->SetNumberOfTuples(n), !distances->GetPointer(0)))
    {
      throw std::bad_alloc();
    }
    if (this->ComputeWeights)
    {
      weights = vtkSmartPointer<vtkDoubleArray>::New();
      weights->SetName("Weights");
      if (!weights->Allocate(n) || (weights->SetNumberOfTuples(n), !weights->GetPointer(0)))
      {
        throw std::bad_alloc();
      }
    }
    if (band)
    {
      marks.assign(static_cast<std::size_t>(n), 0);
    }
  }
  catch (const std::bad_alloc&)
  {
    vtkErrorMacro("Not enough memory for a distance field of " << n << " voxels");
    return 0;
  }
  std::fill_n(distances->GetPointer(0), n, 0.0);
  output->SetExtent(0, geometry.dims[0] - 1, 0, geometry.dims[1] - 1, 0, geometry.dims[2] - 1);
  output->SetSpacing(geometry.h, geometry.h, geometry.h);
  output->SetOrigin(geometry.origin);
  output->GetPointData()->SetScalars(distances);
  {
    auto line = kelvora::classicStream();
    line << "Created output volume of dimensions: (" << geometry.dims[0] << ", " << geometry.dims[1]
         << ", " << geometry.dims[2] << ") size: " << n << "\n"
         << "Samplespacing " << geometry.h << "\n";
    writeLine(line);
  }

  // 2. Normals.
  if (!inputNormals)
  {
    kelvora::writeError("No normals found\n");
  }

  // 3. Weights.
  if (this->ComputeWeights)
  {
    this->WeightMaxDistance = std::max(this->WeightMaxDistance, kMinimumWeightVoxels * geometry.h);
    auto line = kelvora::classicStream();
    line << "Using weight value high: " << this->WeightMaxDistance << "\n";
    writeLine(line);
    std::fill_n(weights->GetPointer(0), n, 0.0);
    this->WeightVolume = vtkSmartPointer<vtkImageData>::New();
    this->WeightVolume->CopyStructure(output);
    this->WeightVolume->GetPointData()->SetScalars(weights);
  }

  // 4., 5. What is computed.
  {
    auto line = kelvora::classicStream();
    line << numberOfPoints << " points in input\n";
    const ModeRule rule = modeRule(mode);
    if (rule.line && mode != 0 && mode != 1)
    {
      line << rule.line << "\n";
    }
    if (this->SearchMode == 1)
    {
      line << "Using nearest neighbour search mode with " << this->NumberOfNeighbours
           << " neighbours to be found\n";
    }
    else
    {
      line << "Using search radius of " << this->SearchRadius << " to locate neighbours\n";
    }
    writeLine(line);
  }

  // 6. Threads.
  if (this->NumberOfThreads == 0)
  {
    const int hardware = static_cast<int>(kelvora::usableCores());
    this->NumberOfThreads = std::max(hardware - 1, 1);
  }
  if (mode == 7)
  {
    this->NumberOfThreads = 1;
  }
  const int threads = static_cast<int>(std::min<vtkIdType>(
    std::min(this->NumberOfThreads, kMaximumThreads), std::max<vtkIdType>(n, 1)));

  std::copy(geometry.dims, geometry.dims + 3, field.dims);
  std::copy(geometry.origin, geometry.origin + 3, field.origin);
  field.h = geometry.h;
  field.rule = modeRule(mode);
  field.radiusSearch = this->SearchMode == 0;
  field.searchRadius = this->SearchRadius;
  // The search returns at most as many points as there are.
  field.neighbours =
    static_cast<int>(std::min<vtkIdType>(this->NumberOfNeighbours, numberOfPoints));
  field.weightMaxDistance = this->WeightMaxDistance;
  field.values = distances->GetPointer(0);
  field.weights = weights ? weights->GetPointer(0) : nullptr;
  field.coarse = coarseValues;

  // 7. Dispatch.
  if (band)
  {
    const bool coarseFill = this->ComputationMode == 1;
    kelvora::writeOutput(coarseFill
        ? "Computing distances in band and interpolate the rest from lower resolution\n"
        : "Computing distances in band and set the rest to 0\n");
    auto first = kelvora::classicStream();
    first << "Marking narrow band with " << numberOfPoints << " points.\n";
    // s = int(max(WeightMaxDistance / h + 1, 2)); a box wider than the grid marks all of it.
    const double reach = std::max(this->WeightMaxDistance / geometry.h + 1, kMinimumMarkSize);
    const int widest = std::max({ geometry.dims[0], geometry.dims[1], geometry.dims[2] });
    const int s = reach < widest ? static_cast<int>(reach) : widest;
    first << "Mark size " << s << " voxels\n";
    writeLine(first);
    vtkIdType marked = 0;
    try
    {
      marked = markNarrowBand(field, s, marks);
    }
    catch (const std::bad_alloc&)
    {
      output->Initialize();
      this->WeightVolume = nullptr;
      vtkErrorMacro("Not enough memory to mark the narrow band");
      return 0;
    }
    auto last = kelvora::classicStream();
    last << "\nNarrow band consists of " << marked << " voxels\n";
    writeLine(last);
    field.marks = marks.data();
  }
  else
  {
    auto line = kelvora::classicStream();
    line << "Computing distances in full volume (" << n << " voxels)\n";
    writeLine(line);
  }

  std::unique_ptr<PointTree> tree;
  vtkNew<vtkCellLocator> cellLocator;
  if (mode == 7)
  {
    cellLocator->SetDataSet(input);
    cellLocator->SetNumberOfCellsPerNode(1);
    cellLocator->BuildLocator();
  }
  else
  {
    try
    {
      tree = std::make_unique<PointTree>(field.points, field.normals);
    }
    catch (const std::bad_alloc&)
    {
      output->Initialize();
      this->WeightVolume = nullptr;
      vtkErrorMacro("Not enough memory for the search tree of " << numberOfPoints << " points");
      return 0;
    }
    field.tree = tree.get();
  }
  this->UpdateProgress(0.05);

  const bool coarseFill = this->ComputationMode == 1;
  std::atomic<bool> stop{ false };
  const bool parallel = threads > 1 && mode != 7 && (!band || coarseFill);
  try
  {
    if (parallel)
    {
      auto line = kelvora::classicStream();
      line << (band ? "Running banded distance computation using "
                    : "Running distance computation using ")
           << threads << " threads\n";
      writeLine(line);
      // Every thread looks at the stop flag once per slice of voxels; the calling thread reports
      // the progress of its own range and raises the flag once the filter is asked to stop.
      const vtkIdType slice =
        std::max<vtkIdType>(static_cast<vtkIdType>(geometry.dims[0]) * geometry.dims[1], 1);
      // (When a thread cannot be started the calling thread runs several ranges; its progress
      // then only ever rises.)
      const std::thread::id caller = std::this_thread::get_id();
      double shown = 0.05;
      runPartitioned(n, threads,
        [this, &field, &stop, &shown, band, slice, caller](vtkIdType begin, vtkIdType end)
        {
          const bool reports = std::this_thread::get_id() == caller;
          try
          {
            VoxelEstimator estimator(field);
            double x[3];
            for (vtkIdType first = begin; first < end; first += slice)
            {
              if (reports)
              {
                shown = std::max(shown,
                  0.05 +
                    0.95 * static_cast<double>(first - begin) / static_cast<double>(end - begin));
                this->UpdateProgress(shown);
                if (this->GetAbortExecute() || kelvora::interruptRequested())
                {
                  stop = true;
                }
              }
              if (stop || kelvora::interruptRequested())
              {
                stop = true;
                return;
              }
              const vtkIdType last = std::min(end, first + slice);
              for (vtkIdType v = first; v < last; ++v)
              {
                if (!band && v % kVoxelProgressInterval == 0)
                {
                  kelvora::writeOutput("\rCalculating distances: " + std::to_string(v) + "/ [" +
                    std::to_string(begin) + ", " + std::to_string(end) + "[" + kProgressTail);
                }
                field.position(v, x);
                if (band)
                {
                  estimator.EstimateInBand(x, v);
                }
                else
                {
                  estimator.EstimateEverywhere(x, v);
                }
              }
            }
          }
          catch (const std::exception&)
          {
            // Out of memory in a search: the whole field is refused below.
            field.failed = true;
          }
        });
    }
    else
    {
      VoxelEstimator estimator(field);
      vtkNew<vtkGenericCell> cell;
      const vtkIdType slice = static_cast<vtkIdType>(geometry.dims[0]) * geometry.dims[1];
      double x[3];
      for (int z = 0; z < geometry.dims[2]; ++z)
      {
        kelvora::writeOutput("\rCalculating distances: " + std::to_string(z) + "/" +
          std::to_string(geometry.dims[2]) + kProgressTail);
        this->UpdateProgress(0.05 + 0.95 * z / geometry.dims[2]);
        if (this->GetAbortExecute() || kelvora::interruptRequested())
        {
          stop = true;
          break;
        }
        for (vtkIdType v = z * slice; v < (z + 1) * slice; ++v)
        {
          field.position(v, x);
          if (mode == 7)
          {
            if (band && !marks[v])
            {
              field.values[v] = coarseFill ? coarseValues->GetComponent(v, 0) : 0.0;
              continue;
            }
            double closest[3];
            vtkIdType cellId = -1;
            int subId = 0;
            double dist2 = 0;
            cellLocator->FindClosestPoint(x, closest, cell, cellId, subId, dist2);
            field.values[v] = std::sqrt(dist2);
            if (field.weights)
            {
              field.weights[v] = field.weightOf(std::sqrt(dist2));
            }
          }
          else if (band)
          {
            estimator.EstimateInBand(x, v);
          }
          else
          {
            estimator.EstimateEverywhere(x, v);
          }
        }
      }
    }
  }
  catch (const std::bad_alloc&)
  {
    field.failed = true;
  }
  kelvora::writeOutput("\n");
  if (field.failed)
  {
    output->Initialize();
    this->WeightVolume = nullptr;
    vtkErrorMacro("Not enough memory to compute the distances of " << n << " voxels");
    return 0;
  }
  if (stop)
  {
    // Stopped on request: no partial field.
    output->Initialize();
    this->WeightVolume = nullptr;
    return 1;
  }
  if (weights)
  {
    weights->Modified();
  }
  this->UpdateProgress(1.0);
  return 1;
}

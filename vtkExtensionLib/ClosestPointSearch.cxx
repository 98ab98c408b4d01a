// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
#include "ClosestPointSearch.h"

#include <vtkCell.h>
#include <vtkCellType.h>
#include <vtkDataArray.h>
#include <vtkGenericCell.h>
#include <vtkLine.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSMPThreadLocal.h>
#include <vtkSMPTools.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

namespace kelvora
{
namespace
{
/// Cells per leaf of the hierarchy: small leaves keep the number of cells measured per query low.
constexpr int kLeafSize = 8;

constexpr double kInfinity = std::numeric_limits<double>::infinity();

/// Squared distance from x to the box [lower, upper] (0 inside).
double boxDistance2(const double x[3], const double lower[3], const double upper[3])
{
  double d2 = 0;
  for (int k = 0; k < 3; ++k)
  {
    const double below = lower[k] - x[k];
    const double above = x[k] - upper[k];
    const double gap = below > 0 ? below : (above > 0 ? above : 0);
    d2 += gap * gap;
  }
  return d2;
}

/// Squared distance from p to triangle (a, b, c), by the Voronoi-region walk of Ericson,
/// "Real-Time Collision Detection", section 5.1.5. Used only to skip cells that cannot be closer
/// than the best so far; the reported distance comes from the cell's own EvaluatePosition.
double triangleDistance2(const double p[3], const double* a, const double* b, const double* c)
{
  const auto sub = [](const double* u, const double* v, double* w)
  {
    w[0] = u[0] - v[0];
    w[1] = u[1] - v[1];
    w[2] = u[2] - v[2];
  };
  const auto dot = [](const double* u, const double* v)
  { return u[0] * v[0] + u[1] * v[1] + u[2] * v[2]; };
  const auto distance2To = [&](const double q[3])
  {
    double d[3];
    sub(p, q, d);
    return dot(d, d);
  };
  double ab[3], ac[3], ap[3];
  sub(b, a, ab);
  sub(c, a, ac);
  sub(p, a, ap);
  const double d1 = dot(ab, ap);
  const double d2 = dot(ac, ap);
  if (d1 <= 0 && d2 <= 0)
  {
    return distance2To(a);
  }
  double bp[3];
  sub(p, b, bp);
  const double d3 = dot(ab, bp);
  const double d4 = dot(ac, bp);
  if (d3 >= 0 && d4 <= d3)
  {
    return distance2To(b);
  }
  double q[3];
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0 && d1 >= 0 && d3 <= 0)
  {
    const double v = d1 / (d1 - d3);
    for (int k = 0; k < 3; ++k)
    {
      q[k] = a[k] + v * ab[k];
    }
    return distance2To(q);
  }
  double cp[3];
  sub(p, c, cp);
  const double d5 = dot(ab, cp);
  const double d6 = dot(ac, cp);
  if (d6 >= 0 && d5 <= d6)
  {
    return distance2To(c);
  }
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0)
  {
    const double w = d2 / (d2 - d6);
    for (int k = 0; k < 3; ++k)
    {
      q[k] = a[k] + w * ac[k];
    }
    return distance2To(q);
  }
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0)
  {
    const double w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
    for (int k = 0; k < 3; ++k)
    {
      q[k] = b[k] + w * (c[k] - b[k]);
    }
    return distance2To(q);
  }
  const double sum = va + vb + vc;
  if (!(sum != 0))
  {
    return 0; // degenerate: no usable bound, measure it exactly
  }
  const double v = vb / sum;
  const double w = vc / sum;
  for (int k = 0; k < 3; ++k)
  {
    q[k] = a[k] + ab[k] * v + ac[k] * w;
  }
  return distance2To(q);
}

bool isClosedCellType(int type)
{
  return type == VTK_TRIANGLE || type == VTK_POLYGON || type == VTK_QUAD;
}
} // namespace

//------------------------------------------------------------------------------
ClosestPointSearch::Scratch::Scratch() = default;

//------------------------------------------------------------------------------
ClosestPointSearch::ClosestPointSearch(vtkPolyData* surface)
  : surface_(surface)
{
  if (!surface || surface->GetNumberOfCells() == 0 || !surface->GetPoints())
  {
    return;
  }
  if (surface->NeedToBuildCells())
  {
    surface->BuildCells();
  }
  const vtkIdType numberOfCells = surface->GetNumberOfCells();
  std::vector<double> centres(3 * static_cast<std::size_t>(numberOfCells));
  std::vector<double> bounds(6 * static_cast<std::size_t>(numberOfCells));
  this->cellIds_.reserve(static_cast<std::size_t>(numberOfCells));
  for (vtkIdType cellId = 0; cellId < numberOfCells; ++cellId)
  {
    vtkIdType npts = 0;
    const vtkIdType* pts = nullptr;
    surface->GetCellPoints(cellId, npts, pts);
    if (npts == 0)
    {
      continue;
    }
    double* box = &bounds[6 * static_cast<std::size_t>(cellId)];
    box[0] = box[1] = box[2] = kInfinity;
    box[3] = box[4] = box[5] = -kInfinity;
    bool finite = true;
    for (vtkIdType k = 0; k < npts; ++k)
    {
      double p[3];
      surface->GetPoint(pts[k], p);
      for (int c = 0; c < 3; ++c)
      {
        finite = finite && std::isfinite(p[c]);
        box[c] = std::min(box[c], p[c]);
        box[3 + c] = std::max(box[3 + c], p[c]);
      }
    }
    // A cell with a non-finite coordinate can never be the closest one.
    if (!finite)
    {
      continue;
    }
    for (int c = 0; c < 3; ++c)
    {
      centres[3 * static_cast<std::size_t>(cellId) + c] = 0.5 * (box[c] + box[3 + c]);
    }
    this->maxCellSize_ = std::max(this->maxCellSize_, static_cast<int>(npts));
    this->cellIds_.push_back(cellId);
  }
  if (this->cellIds_.empty())
  {
    return;
  }
  this->nodes_.reserve(2 * this->cellIds_.size() / kLeafSize + 2);
  this->nodes_.emplace_back();
  this->build(0, static_cast<int>(this->cellIds_.size()), centres, bounds);

  const std::size_t slots = this->cellIds_.size();
  this->slotOf_.assign(static_cast<std::size_t>(numberOfCells), -1);
  for (std::size_t slot = 0; slot < slots; ++slot)
  {
    this->slotOf_[static_cast<std::size_t>(this->cellIds_[slot])] = static_cast<long long>(slot);
  }
  this->corners_.assign(9 * slots, 0.0);
  this->isTriangle_.assign(slots, 0);
  double lower[3] = { kInfinity, kInfinity, kInfinity };
  double upper[3] = { -kInfinity, -kInfinity, -kInfinity };
  for (std::size_t slot = 0; slot < slots; ++slot)
  {
    const vtkIdType cellId = this->cellIds_[slot];
    for (int c = 0; c < 3; ++c)
    {
      lower[c] = std::min(lower[c], bounds[6 * static_cast<std::size_t>(cellId) + c]);
      upper[c] = std::max(upper[c], bounds[6 * static_cast<std::size_t>(cellId) + 3 + c]);
    }
    if (surface->GetCellType(cellId) != VTK_TRIANGLE)
    {
      continue;
    }
    vtkIdType npts = 0;
    const vtkIdType* pts = nullptr;
    surface->GetCellPoints(cellId, npts, pts);
    for (int k = 0; k < 3; ++k)
    {
      surface->GetPoint(pts[k], &this->corners_[9 * slot + 3 * static_cast<std::size_t>(k)]);
    }
    this->isTriangle_[slot] = 1;
  }
  // Squared distances are computed from coordinates of this size; the two ways of computing a
  // triangle's distance may differ by a few units in the last place of it.
  double scale2 = 0;
  for (int c = 0; c < 3; ++c)
  {
    const double extent = std::max(std::abs(lower[c]), std::abs(upper[c]));
    scale2 += extent * extent;
  }
  this->absoluteSlack_ = 1e-20 * scale2;
}

//------------------------------------------------------------------------------
// Fills node 0 with the hierarchy over cells [first, first + count).
// Inner nodes split at the median centre along the widest axis of the centres; ties are broken by
// cell id, so the hierarchy does not depend on the standard library's selection algorithm.
void ClosestPointSearch::build(
  int first, int count, std::vector<double>& centres, std::vector<double>& bounds)
{
  struct Task
  {
    int node, first, count;
  };
  std::vector<Task> tasks{ { 0, first, count } };
  while (!tasks.empty())
  {
    const Task task = tasks.back();
    tasks.pop_back();
    Node node;
    double centreLower[3] = { kInfinity, kInfinity, kInfinity };
    double centreUpper[3] = { -kInfinity, -kInfinity, -kInfinity };
    for (int c = 0; c < 3; ++c)
    {
      node.lower[c] = kInfinity;
      node.upper[c] = -kInfinity;
    }
    for (int i = task.first; i < task.first + task.count; ++i)
    {
      const std::size_t id = static_cast<std::size_t>(this->cellIds_[static_cast<std::size_t>(i)]);
      for (int c = 0; c < 3; ++c)
      {
        node.lower[c] = std::min(node.lower[c], bounds[6 * id + c]);
        node.upper[c] = std::max(node.upper[c], bounds[6 * id + 3 + c]);
        centreLower[c] = std::min(centreLower[c], centres[3 * id + c]);
        centreUpper[c] = std::max(centreUpper[c], centres[3 * id + c]);
      }
    }
    if (task.count <= kLeafSize)
    {
      node.first = task.first;
      node.count = task.count;
      this->nodes_[static_cast<std::size_t>(task.node)] = node;
      continue;
    }
    int axis = 0;
    for (int c = 1; c < 3; ++c)
    {
      if (centreUpper[c] - centreLower[c] > centreUpper[axis] - centreLower[axis])
      {
        axis = c;
      }
    }
    const int half = task.count / 2;
    auto begin = this->cellIds_.begin() + task.first;
    std::nth_element(begin, begin + half, begin + task.count,
      [&](vtkIdType a, vtkIdType b)
      {
        const double ca = centres[3 * static_cast<std::size_t>(a) + static_cast<std::size_t>(axis)];
        const double cb = centres[3 * static_cast<std::size_t>(b) + static_cast<std::size_t>(axis)];
        return ca < cb || (ca == cb && a < b);
      });
    node.first = static_cast<int>(this->nodes_.size());
    node.count = 0;
    this->nodes_[static_cast<std::size_t>(task.node)] = node;
    this->nodes_.emplace_back();
    this->nodes_.emplace_back();
    tasks.push_back({ node.first, task.first, half });
    tasks.push_back({ node.first + 1, task.first + half, task.count - half });
  }
}

//------------------------------------------------------------------------------
vtkGenericCell* ClosestPointSearch::cell(vtkIdType cellId, Scratch& scratch) const
{
  this->surface_->GetCell(cellId, scratch.cell_);
  return scratch.cell_;
}

//------------------------------------------------------------------------------
bool ClosestPointSearch::interpolateTriangleNormal(vtkIdType cellId, const double x[3],
  vtkDataArray* normals, Scratch& scratch, double normal[3]) const
{
  if (cellId < 0 || cellId >= this->surface_->GetNumberOfCells() ||
    this->surface_->GetCellType(cellId) != VTK_TRIANGLE)
  {
    return false;
  }
  vtkGenericCell* cell = this->cell(cellId, scratch);
  double closest[3], pcoords[3], weights[3] = { 0, 0, 0 }, distance2 = 0;
  int subId = 0;
  cell->EvaluatePosition(x, closest, subId, pcoords, distance2, weights);
  normal[0] = normal[1] = normal[2] = 0;
  for (int k = 0; k < 3; ++k)
  {
    double vertexNormal[3] = { 0, 0, 0 };
    normals->GetTuple(cell->GetPointId(k), vertexNormal);
    for (int c = 0; c < 3; ++c)
    {
      normal[c] += weights[k] * vertexNormal[c];
    }
  }
  return true;
}

//------------------------------------------------------------------------------
void ClosestPointSearch::measure(
  std::size_t slot, const double x[3], Scratch& scratch, ClosestPoint& best) const
{
  // Relative rounding allowance of the cheap bound against the exact measurement.
  constexpr double kRelativeSlack = 1e-9;
  const vtkIdType cellId = this->cellIds_[slot];
  if (this->isTriangle_[slot])
  {
    const double* corners = &this->corners_[9 * slot];
    const double bound = triangleDistance2(x, corners, corners + 3, corners + 6);
    if (bound > best.distance2 + kRelativeSlack * best.distance2 + this->absoluteSlack_)
    {
      return;
    }
  }
  vtkGenericCell* cell = this->cell(cellId, scratch);
  double closest[3];
  double pcoords[3];
  double distance2 = kInfinity;
  int subId = 0;
  const int status =
    cell->EvaluatePosition(x, closest, subId, pcoords, distance2, scratch.weights_.data());
  if (status == -1)
  {
    // Degenerate cell: measure along its edges instead.
    distance2 = kInfinity;
    vtkPoints* points = cell->GetPoints();
    const vtkIdType n = points->GetNumberOfPoints();
    const vtkIdType segments = isClosedCellType(cell->GetCellType()) ? n : n - 1;
    for (vtkIdType k = 0; k < std::max<vtkIdType>(segments, 1); ++k)
    {
      double p1[3], p2[3], onSegment[3], t = 0;
      points->GetPoint(k, p1);
      points->GetPoint(n > 1 ? (k + 1) % n : k, p2);
      const double d2 = vtkLine::DistanceToLine(x, p1, p2, t, onSegment);
      if (d2 < distance2)
      {
        distance2 = d2;
        std::copy(onSegment, onSegment + 3, closest);
      }
    }
  }
  if (distance2 < best.distance2 || (distance2 == best.distance2 && cellId < best.cellId))
  {
    best.distance2 = distance2;
    best.cellId = cellId;
    std::copy(closest, closest + 3, best.point);
  }
}

//------------------------------------------------------------------------------
ClosestPoint ClosestPointSearch::find(const double x[3], Scratch& scratch) const
{
  ClosestPoint best;
  if (this->nodes_.empty())
  {
    return best;
  }
  best.distance2 = kInfinity;
  if (scratch.weights_.size() < static_cast<std::size_t>(this->maxCellSize_) + 3)
  {
    scratch.weights_.resize(static_cast<std::size_t>(this->maxCellSize_) + 3);
  }
  // Triangles are first only bounded, by their cheap distance; the exact measurement, which
  // costs several times as much, is made at the end for the few whose cheap distance comes
  // within rounding of the least one. `bound` is the least cheap distance of a triangle or exact
  // distance of another cell so far. A cell's cheap and exact distances differ by at most the
  // rounding `slack`, so the closest cell's cheap distance is at most bound + 2 slack, and its
  // node's box at most bound + 3 slack away; boxes as far as that are still visited, for the
  // lowest-id rule on ties.
  constexpr double kRelativeSlack = 1e-9;
  const auto slack = [this](double d2) { return kRelativeSlack * d2 + this->absoluteSlack_; };
  double bound = kInfinity;
  auto& candidates = scratch.candidates_;
  candidates.clear();
  const auto consider = [&](std::size_t slot)
  {
    const double* corners = &this->corners_[9 * slot];
    const double d2 =
      this->isTriangle_[slot] ? triangleDistance2(x, corners, corners + 3, corners + 6) : 0.0;
    // Another cell, or a cheap distance of 0 (x on the triangle, or a triangle whose cheap
    // distance gives up): no bound to go by, measured exactly at once.
    if (!(d2 > 0))
    {
      this->measure(slot, x, scratch, best);
      bound = std::min(bound, best.distance2);
      return;
    }
    if (d2 <= bound + 2 * slack(bound))
    {
      candidates.emplace_back(d2, slot);
      bound = std::min(bound, d2);
    }
  };
  // The previous query's closest cell gives a bound to start from. The answer does not depend on
  // it: every cell that may be as close as the best is measured, and the lowest id wins among
  // equally close ones.
  std::size_t first = this->cellIds_.size();
  if (scratch.lastSlot_ >= 0 && static_cast<std::size_t>(scratch.lastSlot_) < this->cellIds_.size())
  {
    first = static_cast<std::size_t>(scratch.lastSlot_);
    consider(first);
  }
  auto& entries = scratch.stack_;
  entries.clear();
  entries.emplace_back(0, boxDistance2(x, this->nodes_[0].lower, this->nodes_[0].upper));
  while (!entries.empty())
  {
    const auto [nodeIndex, nodeDistance2] = entries.back();
    entries.pop_back();
    if (nodeDistance2 > bound + 3 * slack(bound))
    {
      continue;
    }
    const Node& node = this->nodes_[static_cast<std::size_t>(nodeIndex)];
    if (node.count > 0)
    {
      for (int i = node.first; i < node.first + node.count; ++i)
      {
        if (static_cast<std::size_t>(i) != first)
        {
          consider(static_cast<std::size_t>(i));
        }
      }
      continue;
    }
    const int left = node.first;
    const int right = node.first + 1;
    const Node& leftNode = this->nodes_[static_cast<std::size_t>(left)];
    const Node& rightNode = this->nodes_[static_cast<std::size_t>(right)];
    const double leftDistance2 = boxDistance2(x, leftNode.lower, leftNode.upper);
    const double rightDistance2 = boxDistance2(x, rightNode.lower, rightNode.upper);
    // Push the farther child first so that the nearer one is searched first.
    if (leftDistance2 <= rightDistance2)
    {
      entries.emplace_back(right, rightDistance2);
      entries.emplace_back(left, leftDistance2);
    }
    else
    {
      entries.emplace_back(left, leftDistance2);
      entries.emplace_back(right, rightDistance2);
    }
  }
  // The exact measurement of the triangles that may be the closest, nearest first, so that the
  // farther ones are mostly skipped by their cheap distance against the exact best.
  const double last = bound + 2 * slack(bound);
  std::sort(candidates.begin(), candidates.end());
  for (const auto& [d2, slot] : candidates)
  {
    if (d2 > last)
    {
      break;
    }
    this->measure(slot, x, scratch, best);
  }
  if (best.cellId < 0)
  {
    best.distance2 = 0;
    scratch.lastSlot_ = -1;
  }
  else
  {
    scratch.lastSlot_ = this->slotOf_[static_cast<std::size_t>(best.cellId)];
  }
  return best;
}

//------------------------------------------------------------------------------
bool forEachQuery(vtkIdType n,
  const std::function<void(vtkIdType begin, vtkIdType end, ClosestPointSearch::Scratch& scratch)>&
    body,
  const std::function<bool(double fraction)>& progress)
{
  // Below this many queries one block is enough: progress would only flicker.
  constexpr vtkIdType kBlockedRange = 10000;
  constexpr vtkIdType kBlocks = 10;
  if (n <= 0)
  {
    return true;
  }
  vtkSMPThreadLocal<std::shared_ptr<ClosestPointSearch::Scratch>> scratches;
  const vtkIdType blocks = n < kBlockedRange ? 1 : kBlocks;
  for (vtkIdType block = 0; block < blocks; ++block)
  {
    const vtkIdType first = n * block / blocks;
    const vtkIdType last = n * (block + 1) / blocks;
    vtkSMPTools::For(first, last,
      [&](vtkIdType begin, vtkIdType end)
      {
        std::shared_ptr<ClosestPointSearch::Scratch>& scratch = scratches.Local();
        if (!scratch)
        {
          scratch = std::make_shared<ClosestPointSearch::Scratch>();
        }
        body(begin, end, *scratch);
      });
    if (progress && !progress(static_cast<double>(last) / static_cast<double>(n)) &&
      block + 1 < blocks)
    {
      return false;
    }
  }
  return true;
}

//------------------------------------------------------------------------------
std::vector<vtkIdType> spatialOrder(vtkPoints* points)
{
  constexpr int kBits = 6; // per axis
  constexpr std::uint32_t kCells = 1u << kBits;
  const vtkIdType n = points ? points->GetNumberOfPoints() : 0;
  std::vector<vtkIdType> order(static_cast<std::size_t>(n));
  if (n == 0)
  {
    return order;
  }
  double bounds[6];
  points->GetBounds(bounds);
  double scale[3];
  for (int c = 0; c < 3; ++c)
  {
    const double extent = bounds[2 * c + 1] - bounds[2 * c];
    scale[c] = extent > 0 && std::isfinite(extent) ? kCells / extent : 0;
  }
  // The Morton code of each point's grid cell, then a counting sort by it.
  std::vector<std::uint32_t> keys(static_cast<std::size_t>(n));
  vtkSMPTools::For(0, n,
    [&](vtkIdType begin, vtkIdType end)
    {
      for (vtkIdType i = begin; i < end; ++i)
      {
        double p[3];
        points->GetPoint(i, p);
        std::uint32_t key = 0;
        std::uint32_t cell[3];
        for (int c = 0; c < 3; ++c)
        {
          const double t = (p[c] - bounds[2 * c]) * scale[c];
          cell[c] =
            t >= 0 && t < kCells ? static_cast<std::uint32_t>(t) : (t >= kCells ? kCells - 1 : 0);
        }
        for (int bit = kBits - 1; bit >= 0; --bit)
        {
          for (int c = 0; c < 3; ++c)
          {
            key = (key << 1) | ((cell[c] >> bit) & 1u);
          }
        }
        keys[static_cast<std::size_t>(i)] = key;
      }
    });
  std::vector<vtkIdType> start(std::size_t(1) << (3 * kBits), 0);
  for (const std::uint32_t key : keys)
  {
    ++start[key];
  }
  vtkIdType sum = 0;
  for (vtkIdType& count : start)
  {
    const vtkIdType c = count;
    count = sum;
    sum += c;
  }
  for (vtkIdType i = 0; i < n; ++i)
  {
    order[static_cast<std::size_t>(start[keys[static_cast<std::size_t>(i)]]++)] = i;
  }
  return order;
}

} // namespace kelvora

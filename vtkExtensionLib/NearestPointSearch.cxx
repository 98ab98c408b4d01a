// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
#include "NearestPointSearch.h"

#include <vtkIdList.h>
#include <vtkPoints.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace kelvora
{

namespace
{
/// Points of a leaf. A leaf is scanned without branches, so a larger leaf costs little more
/// than a small one, and fewer nodes are visited: 32 was the fastest of 6 to 64 for 2 to 256
/// neighbours.
constexpr int kLeafPoints = 32;
/// Queries whose k-th distances bound the next one's.
constexpr std::size_t kRecentQueries = 8;

/// Squared distance between the points a and b.
double distance2(const double a[3], const double b[3])
{
  return (a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
    (a[2] - b[2]) * (a[2] - b[2]);
}

/// Squared distance from x to the box `bounds` (0 inside).
double boxDistance2(const double x[3], const double bounds[6])
{
  double d2 = 0;
  for (int c = 0; c < 3; ++c)
  {
    const double below = bounds[2 * c] - x[c];
    const double above = x[c] - bounds[2 * c + 1];
    const double d = below > 0 ? below : (above > 0 ? above : 0.0);
    d2 += d * d;
  }
  return d2;
}

/// Sorts `entries`, whose squared distances lie in [0, bound], by (squared distance, id).
/// Comparison sorts spend most of a query in mispredicted branches on a few hundred entries.
/// Within a ball the squared distances of points on a surface or in a volume spread nearly
/// evenly over [0, bound], so a counting sort into about as many buckets as entries leaves
/// almost every entry in place, and an insertion sort finishes the exact order with branches
/// that nearly always go the same way.
void sortByDistanceThenId(std::vector<std::pair<double, vtkIdType>>& entries, double bound,
  std::vector<std::pair<double, vtkIdType>>& spare, std::vector<std::uint32_t>& counts)
{
  const std::size_t count = entries.size();
  // A few entries sort faster by comparison than by counting.
  constexpr std::size_t kFewEntries = 24;
  if (count <= kFewEntries || !(bound > 0))
  {
    std::sort(entries.begin(), entries.end());
    return;
  }
  constexpr std::size_t kMostBuckets = std::size_t(1) << 16;
  std::size_t buckets = 16;
  while (buckets < count && buckets < kMostBuckets)
  {
    buckets *= 2;
  }
  // Multiplication and truncation keep the order of the distances (equal ones may share a
  // bucket with their neighbours, which the insertion sort orders).
  const double scale = static_cast<double>(buckets) / bound;
  // Squared distances too small for the scale, or a bucket that holds so many entries that the
  // insertion sort would take long (a dense cluster): a comparison sort.
  constexpr std::uint32_t kMostInBucket = 64;
  if (!std::isfinite(scale))
  {
    std::sort(entries.begin(), entries.end());
    return;
  }
  const auto bucket = [scale, buckets](double d2)
  { return std::min(static_cast<std::size_t>(d2 * scale), buckets - 1); };
  counts.assign(buckets + 1, 0);
  for (const auto& entry : entries)
  {
    ++counts[bucket(entry.first) + 1];
  }
  if (*std::max_element(counts.begin(), counts.end()) > kMostInBucket)
  {
    std::sort(entries.begin(), entries.end());
    return;
  }
  for (std::size_t b = 0; b < buckets; ++b)
  {
    counts[b + 1] += counts[b];
  }
  spare.resize(count);
  for (const auto& entry : entries)
  {
    spare[counts[bucket(entry.first)]++] = entry;
  }
  entries.swap(spare);
  for (std::size_t i = 1; i < count; ++i)
  {
    if (entries[i] < entries[i - 1])
    {
      const auto entry = entries[i];
      std::size_t j = i;
      do
      {
        entries[j] = entries[j - 1];
        --j;
      } while (j > 0 && entry < entries[j - 1]);
      entries[j] = entry;
    }
  }
}

} // namespace

NearestPointSearch::NearestPointSearch(vtkPoints* points)
{
  const vtkIdType n = points ? points->GetNumberOfPoints() : 0;
  if (n == 0)
  {
    return;
  }
  const auto count = static_cast<std::size_t>(n);
  // Read in input order first; the build then moves slots, not coordinates.
  std::vector<double> input(3 * count);
  for (vtkIdType i = 0; i < n; ++i)
  {
    points->GetPoint(i, &input[3 * static_cast<std::size_t>(i)]);
  }
  // Points with a coordinate that is not a finite number have no distance: they stay out.
  std::vector<std::size_t> order;
  order.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
  {
    const double* p = &input[3 * i];
    if (std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]))
    {
      order.push_back(i);
    }
  }
  if (order.size() > static_cast<std::size_t>(std::numeric_limits<int>::max() / 2))
  {
    throw std::length_error("too many points for a nearest-point search");
  }
  this->slotOf_.assign(count, -1);
  if (order.empty())
  {
    return;
  }
  this->xyz_.swap(input);
  this->nodes_.reserve(2 * count / kLeafPoints + 2);
  this->build(0, static_cast<int>(order.size()), order);
  // Coordinates in tree order, so that a leaf's points lie together in memory.
  std::vector<double> sorted(3 * order.size());
  this->ids_.resize(order.size());
  for (std::size_t slot = 0; slot < order.size(); ++slot)
  {
    std::copy_n(&this->xyz_[3 * order[slot]], 3, &sorted[3 * slot]);
    this->ids_[slot] = static_cast<vtkIdType>(order[slot]);
    this->slotOf_[order[slot]] = static_cast<vtkIdType>(slot);
  }
  this->xyz_.swap(sorted);
}

int NearestPointSearch::build(int begin, int end, std::vector<std::size_t>& order)
{
  const int index = static_cast<int>(this->nodes_.size());
  this->nodes_.push_back(Node{});
  double bounds[6] = { std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
    std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
    std::numeric_limits<double>::max(), -std::numeric_limits<double>::max() };
  for (int s = begin; s < end; ++s)
  {
    const double* p = &this->xyz_[3 * order[static_cast<std::size_t>(s)]];
    for (int c = 0; c < 3; ++c)
    {
      bounds[2 * c] = std::min(bounds[2 * c], p[c]);
      bounds[2 * c + 1] = std::max(bounds[2 * c + 1], p[c]);
    }
  }
  Node& node = this->nodes_[static_cast<std::size_t>(index)];
  std::copy_n(bounds, 6, node.bounds);
  node.begin = begin;
  node.end = end;
  node.children[0] = node.children[1] = -1;
  if (end - begin <= kLeafPoints)
  {
    return index;
  }
  int axis = 0;
  for (int c = 1; c < 3; ++c)
  {
    if (bounds[2 * c + 1] - bounds[2 * c] > bounds[2 * axis + 1] - bounds[2 * axis])
    {
      axis = c;
    }
  }
  const int middle = begin + (end - begin) / 2;
  const double* xyz = this->xyz_.data();
  std::nth_element(order.begin() + begin, order.begin() + middle, order.begin() + end,
    [xyz, axis](std::size_t a, std::size_t b) { return xyz[3 * a + axis] < xyz[3 * b + axis]; });
  const int lower = this->build(begin, middle, order);
  const int upper = this->build(middle, end, order);
  this->nodes_[static_cast<std::size_t>(index)].children[0] = lower;
  this->nodes_[static_cast<std::size_t>(index)].children[1] = upper;
  return index;
}

std::size_t NearestPointSearch::gather(const double x[3], double bound, Scratch& scratch) const
{
  auto& found = scratch.found_;
  auto& stack = scratch.stack_;
  std::size_t size = 0;
  stack.clear();
  stack.push_back(0);
  while (!stack.empty())
  {
    const Node& node = this->nodes_[static_cast<std::size_t>(stack.back())];
    stack.pop_back();
    if (boxDistance2(x, node.bounds) > bound)
    {
      continue;
    }
    if (node.children[0] >= 0)
    {
      stack.push_back(node.children[0]);
      stack.push_back(node.children[1]);
      continue;
    }
    // Every point of the leaf is written, and those within the bound are kept: no branch.
    if (size + kLeafPoints > found.size())
    {
      found.resize(2 * found.size() + kLeafPoints);
    }
    for (int slot = node.begin; slot < node.end; ++slot)
    {
      const double* p = &this->xyz_[3 * static_cast<std::size_t>(slot)];
      const double d2 = distance2(p, x);
      found[size] = { d2, this->ids_[static_cast<std::size_t>(slot)] };
      size += d2 <= bound ? 1 : 0;
    }
  }
  return size;
}

void NearestPointSearch::search(const double x[3], int k, Scratch& scratch) const
{
  auto& found = scratch.found_;
  found.clear();
  if (this->nodes_.empty() || k <= 0 || !std::isfinite(x[0]) || !std::isfinite(x[1]) ||
    !std::isfinite(x[2]))
  {
    return;
  }
  const auto wanted = std::min(static_cast<std::size_t>(k), this->ids_.size());
  // A first bound on the k-th distance. A recent query's k nearest lie within its k-th distance
  // plus the step from there to x, and queries made in spatial order take small steps: the
  // smallest such bound of the recent queries. Otherwise the k-th nearest of the points of the
  // smallest node around x that holds k.
  double bound = std::numeric_limits<double>::infinity();
  if (scratch.recentSearch_ == this)
  {
    for (const Scratch::Recent& recent : scratch.recent_)
    {
      if (recent.count < wanted)
      {
        continue; // found fewer points than are wanted now
      }
      const double moved2 = distance2(recent.x, x);
      if (moved2 > recent.bound)
      {
        continue; // farther than its own k-th point: the node around x does better
      }
      const double reach = std::sqrt(recent.bound) + std::sqrt(moved2);
      bound = std::min(bound, reach * reach);
    }
  }
  if (bound < std::numeric_limits<double>::infinity())
  {
    // A margin far above the rounding of the squared distances.
    constexpr double kRoundingMargin = 1e-9;
    bound *= 1 + kRoundingMargin;
  }
  else
  {
    int home = 0;
    for (;;)
    {
      const Node& node = this->nodes_[static_cast<std::size_t>(home)];
      if (node.children[0] < 0)
      {
        break;
      }
      const Node& a = this->nodes_[static_cast<std::size_t>(node.children[0])];
      const Node& b = this->nodes_[static_cast<std::size_t>(node.children[1])];
      const Node& nearer = boxDistance2(x, a.bounds) <= boxDistance2(x, b.bounds) ? a : b;
      if (static_cast<std::size_t>(nearer.end - nearer.begin) < wanted)
      {
        break;
      }
      home = node.children[&nearer == &a ? 0 : 1];
    }
    const Node& homeNode = this->nodes_[static_cast<std::size_t>(home)];
    std::vector<double>& d2 = scratch.bounds_;
    d2.clear();
    for (int slot = homeNode.begin; slot < homeNode.end; ++slot)
    {
      const double* p = &this->xyz_[3 * static_cast<std::size_t>(slot)];
      d2.push_back(distance2(p, x));
    }
    std::nth_element(d2.begin(), d2.begin() + static_cast<std::ptrdiff_t>(wanted - 1), d2.end());
    bound = d2[wanted - 1];
  }
  // Every point within the bound, then the k first of them by (distance, id).
  std::size_t size = this->gather(x, bound, scratch);
  if (size < wanted)
  {
    // Only where squared distances overflow: every point.
    bound = std::numeric_limits<double>::infinity();
    size = this->gather(x, bound, scratch);
  }
  found.resize(size);
  sortByDistanceThenId(found, bound, scratch.sorting_, scratch.counts_);
  found.resize(std::min(found.size(), wanted));
  if (scratch.recentSearch_ != this)
  {
    scratch.recent_.clear();
    scratch.recentSearch_ = this;
  }
  Scratch::Recent recent;
  std::copy_n(x, 3, recent.x);
  recent.bound = found.empty() ? 0.0 : found.back().first;
  recent.count = found.size();
  if (scratch.recent_.size() < kRecentQueries)
  {
    scratch.recent_.push_back(recent);
  }
  else
  {
    scratch.recent_[scratch.nextRecent_] = recent;
  }
  scratch.nextRecent_ = (scratch.nextRecent_ + 1) % kRecentQueries;
}

void NearestPointSearch::findNearest(
  const double x[3], int k, std::vector<vtkIdType>& ids, Scratch& scratch) const
{
  this->search(x, k, scratch);
  ids.resize(scratch.found_.size());
  for (std::size_t i = 0; i < ids.size(); ++i)
  {
    ids[i] = scratch.found_[i].second;
  }
}

void NearestPointSearch::findNearest(
  const double x[3], int k, vtkIdList* ids, Scratch& scratch) const
{
  this->search(x, k, scratch);
  ids->SetNumberOfIds(static_cast<vtkIdType>(scratch.found_.size()));
  for (std::size_t i = 0; i < scratch.found_.size(); ++i)
  {
    ids->SetId(static_cast<vtkIdType>(i), scratch.found_[i].second);
  }
}

} // namespace kelvora

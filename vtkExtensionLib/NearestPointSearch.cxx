// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
#include "NearestPointSearch.h"

#include <vtkIdList.h>
#include <vtkPoints.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace kelvora
{

namespace
{
/// Points of a leaf: small enough that a leaf is cheap to scan, large enough that the tree is
/// shallow.
constexpr int kLeafPoints = 12;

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

/// Sorts `entries` by (squared distance, id). Comparison sorts spend most of a query in
/// mispredicted branches on a few hundred entries; the bits of a non-negative double order as
/// the number does, so a stable radix sort over them gives the distance order, and the rare
/// runs of equal distances are then put in id order.
void sortByDistanceThenId(std::vector<std::pair<double, vtkIdType>>& entries,
  std::vector<std::pair<double, vtkIdType>>& spare)
{
  const std::size_t count = entries.size();
  // A few entries sort faster by comparison than by the passes over the bytes.
  constexpr std::size_t kFewEntries = 24;
  if (count <= kFewEntries)
  {
    std::sort(entries.begin(), entries.end());
    return;
  }
  const auto key = [](double d2)
  {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &d2, sizeof bits);
    return bits;
  };
  spare.resize(count);
  for (int shift = 0; shift < 64; shift += 8)
  {
    std::size_t offsets[257] = {};
    for (const auto& entry : entries)
    {
      ++offsets[((key(entry.first) >> shift) & 0xff) + 1];
    }
    // A byte that all entries share leaves the order as it is.
    if (offsets[((key(entries[0].first) >> shift) & 0xff) + 1] == count)
    {
      continue;
    }
    for (int b = 0; b < 256; ++b)
    {
      offsets[b + 1] += offsets[b];
    }
    for (const auto& entry : entries)
    {
      spare[offsets[(key(entry.first) >> shift) & 0xff]++] = entry;
    }
    entries.swap(spare);
  }
  for (std::size_t begin = 0; begin < count;)
  {
    std::size_t end = begin + 1;
    while (end < count && entries[end].first == entries[begin].first)
    {
      ++end;
    }
    if (end - begin > 1)
    {
      std::sort(entries.begin() + static_cast<std::ptrdiff_t>(begin),
        entries.begin() + static_cast<std::ptrdiff_t>(end));
    }
    begin = end;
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

void NearestPointSearch::search(const double x[3], int k, Scratch& scratch) const
{
  auto& found = scratch.found_;
  auto& stack = scratch.stack_;
  found.clear();
  stack.clear();
  if (this->nodes_.empty() || k <= 0 || !std::isfinite(x[0]) || !std::isfinite(x[1]) ||
    !std::isfinite(x[2]))
  {
    return;
  }
  const auto wanted = std::min(static_cast<std::size_t>(k), this->ids_.size());
  const auto distance2 = [this, x](int slot)
  {
    const double* p = &this->xyz_[3 * static_cast<std::size_t>(slot)];
    return (p[0] - x[0]) * (p[0] - x[0]) + (p[1] - x[1]) * (p[1] - x[1]) +
      (p[2] - x[2]) * (p[2] - x[2]);
  };
  // A first bound on the k-th distance: the k-th nearest of k points of the set. The previous
  // query's answer, when it has as many points, lies close by for queries made in spatial
  // order; otherwise the points of the smallest node around x that holds at least k.
  auto& previous = scratch.previous_;
  const double* last = scratch.previousQuery_;
  const double moved2 = (last[0] - x[0]) * (last[0] - x[0]) + (last[1] - x[1]) * (last[1] - x[1]) +
    (last[2] - x[2]) * (last[2] - x[2]);
  if (scratch.previousSearch_ == this && previous.size() >= wanted &&
    moved2 <= scratch.previousBound_)
  {
    for (std::size_t m = 0; m < wanted; ++m)
    {
      const vtkIdType id = previous[m];
      found.emplace_back(
        distance2(static_cast<int>(this->slotOf_[static_cast<std::size_t>(id)])), id);
    }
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
    for (int slot = homeNode.begin; slot < homeNode.end; ++slot)
    {
      found.emplace_back(distance2(slot), this->ids_[static_cast<std::size_t>(slot)]);
    }
  }
  double bound = 0;
  if (found.size() == wanted)
  {
    for (const auto& candidate : found)
    {
      bound = std::max(bound, candidate.first);
    }
  }
  else
  {
    std::nth_element(
      found.begin(), found.begin() + static_cast<std::ptrdiff_t>(wanted - 1), found.end());
    bound = found[wanted - 1].first;
  }
  // Every point within the bound, then the k first of them by (distance, id).
  found.clear();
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
    for (int slot = node.begin; slot < node.end; ++slot)
    {
      const double d2 = distance2(slot);
      if (d2 <= bound)
      {
        found.emplace_back(d2, this->ids_[static_cast<std::size_t>(slot)]);
      }
    }
  }
  sortByDistanceThenId(found, scratch.sorting_);
  found.resize(std::min(found.size(), wanted));
  scratch.previousSearch_ = this;
  std::copy_n(x, 3, scratch.previousQuery_);
  scratch.previousBound_ = found.empty() ? 0.0 : found.back().first;
  previous.resize(found.size());
  for (std::size_t m = 0; m < found.size(); ++m)
  {
    previous[m] = found[m].second;
  }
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

// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
//
// Closest point on a surface for many query points at once, on all cores.
//
// The toolkit's cell locators keep per-query scratch inside the locator (visited flags, a
// generic cell), so one locator cannot serve several threads. ClosestPointSearch builds a
// bounding-volume hierarchy over the cells once and answers queries from any number of
// threads; every thread passes its own Scratch. Each cell is measured with the cell's own
// EvaluatePosition, exactly as a cell locator measures it, so a query returns the same closest
// point and squared distance as a vtkCellLocator. Where several cells are equally close (a point
// over a shared edge or vertex), the cell with the lowest id wins; the closest point is then the
// same location, up to rounding.
//
// A zero-area triangle or polygon (whose EvaluatePosition gives up) is measured along its edges.
#pragma once

#include <vtkNew.h>
#include <vtkSmartPointer.h>
#include <vtkType.h>

#include <functional>
#include <utility>
#include <vector>

class vtkDataArray;
class vtkGenericCell;
class vtkPoints;
class vtkPolyData;

namespace kelvora
{

/// Result of one closest-point query.
struct ClosestPoint
{
  double point[3] = { 0, 0, 0 };
  vtkIdType cellId = -1; ///< -1 when the surface has no cell to measure against
  double distance2 = 0;  ///< squared distance from the query point to `point`

  bool found() const { return this->cellId >= 0; }
};

class ClosestPointSearch
{
public:
  /// Per-thread working memory for queries; reuse one per thread.
  class Scratch
  {
  public:
    Scratch();

  private:
    friend class ClosestPointSearch;
    vtkNew<vtkGenericCell> cell_;
    std::vector<double> weights_;
    std::vector<std::pair<int, double>> stack_; ///< nodes to visit and their box distances
    /// Triangles that may be the closest: their cheap squared distance and leaf slot.
    std::vector<std::pair<double, std::size_t>> candidates_;
    /// The leaf slot of the previous query's closest cell, measured first by the next query: the
    /// queries of one thread are usually near each other.
    long long lastSlot_ = -1;
  };

  /// Builds the hierarchy over the cells of `surface` (vertices, lines, polygons and strips).
  /// The surface must stay unchanged while this object is used.
  explicit ClosestPointSearch(vtkPolyData* surface);

  ClosestPointSearch(const ClosestPointSearch&) = delete;
  ClosestPointSearch& operator=(const ClosestPointSearch&) = delete;

  /// Number of cells that can be found.
  vtkIdType numberOfCells() const { return static_cast<vtkIdType>(this->cellIds_.size()); }

  /// Closest point of the surface to x. Safe to call from several threads at once, each with
  /// its own scratch.
  ClosestPoint find(const double x[3], Scratch& scratch) const;

  /// Interpolates the point normals `normals` of triangle `cellId` at x, with the weights of x's
  /// position in the triangle (its EvaluatePosition), into `normal` (not normalised). Returns
  /// false, leaving `normal` alone, when the cell is not a triangle. Thread-safe.
  bool interpolateTriangleNormal(vtkIdType cellId, const double x[3], vtkDataArray* normals,
    Scratch& scratch, double normal[3]) const;

private:
  struct Node
  {
    double lower[3];
    double upper[3];
    int first = 0; ///< leaf: first index into cellIds_; inner: index of the left child
    int count = 0; ///< leaf: number of cells; inner: 0
  };

  void build(int first, int count, std::vector<double>& centres, std::vector<double>& bounds);
  vtkGenericCell* cell(vtkIdType cellId, Scratch& scratch) const;
  void measure(std::size_t slot, const double x[3], Scratch& scratch, ClosestPoint& best) const;

  vtkSmartPointer<vtkPolyData> surface_;
  std::vector<vtkIdType> cellIds_; ///< cells in leaf order
  std::vector<long long> slotOf_;  ///< the leaf slot of each cell id, -1 for cells left out
  /// Per leaf slot: the triangle's corners (9 values) when the cell is a triangle, for a cheap
  /// lower bound before the exact measurement; unused otherwise.
  std::vector<double> corners_;
  std::vector<char> isTriangle_;
  /// Rounding allowance when comparing the cheap triangle distance with the best so far.
  double absoluteSlack_ = 0;
  std::vector<Node> nodes_;
  int maxCellSize_ = 0;
};

/// The indices of `points` in the order of a space-filling curve through their bounding box, so
/// that queries taken in this order are near each other (the previous query's closest cell is
/// then a good start, and the hierarchy's nodes stay in the cache). Points in the same cell of a
/// 64 x 64 x 64 grid keep their order.
std::vector<vtkIdType> spatialOrder(vtkPoints* points);

/// Runs `body(begin, end, scratch)` over [0, n) in chunks on all cores (the toolkit's SMP
/// backend); every chunk gets the scratch of the thread that runs it. `body` must write only
/// elements of its own range, so that the result does not depend on the number of threads.
/// Large ranges run in ten blocks; after each block `progress(fraction done)` is called on the
/// calling thread, and returning false from it skips the remaining blocks. Returns false when
/// stopped that way.
bool forEachQuery(vtkIdType n,
  const std::function<void(vtkIdType begin, vtkIdType end, ClosestPointSearch::Scratch& scratch)>&
    body,
  const std::function<bool(double fraction)>& progress = {});

} // namespace kelvora

// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
//
// The k nearest points of a point set, for many queries from any number of threads.
//
// The toolkit's static point locator answers a k-nearest query by gathering whole buckets and
// sorting them, which costs most of the time of the normal estimators on clouds whose
// neighbourhoods hold hundreds of points. NearestPointSearch builds a k-d tree over a copy of
// the points once and answers queries from any number of threads, each with its own Scratch.
// A query returns exactly the k nearest points, nearest first; points at the same distance come
// in the order of their ids, so the answer does not depend on the tree or the thread. A point
// with a coordinate that is not a finite number is never found, and such a query finds nothing.
#pragma once

#include <vtkType.h>

#include <cstdint>
#include <utility>
#include <vector>

class vtkIdList;
class vtkPoints;

namespace kelvora
{

class NearestPointSearch
{
public:
  /// Per-thread working memory for queries; reuse one per thread.
  class Scratch
  {
  private:
    friend class NearestPointSearch;
    std::vector<std::pair<double, vtkIdType>> found_;   ///< candidates: squared distance, id
    std::vector<int> stack_;                            ///< nodes to visit
    std::vector<std::pair<double, vtkIdType>> sorting_; ///< the sort's second buffer
    std::vector<std::uint32_t> counts_;                 ///< the sort's buckets
    std::vector<double> bounds_;                        ///< squared distances for a first bound
    /// A recent query, whose k-th distance bounds those of queries near it.
    struct Recent
    {
      double x[3];
      double bound;      ///< its k-th squared distance
      std::size_t count; ///< the number of points it found
    };
    std::vector<Recent> recent_;
    std::size_t nextRecent_ = 0;                       ///< the entry the next query replaces
    const NearestPointSearch* recentSearch_ = nullptr; ///< the search that answered them
  };

  /// Builds the tree over a copy of `points`; later changes to `points` are not seen. Throws
  /// std::length_error for more points than a tree of int slots can hold.
  explicit NearestPointSearch(vtkPoints* points);

  NearestPointSearch(const NearestPointSearch&) = delete;
  NearestPointSearch& operator=(const NearestPointSearch&) = delete;

  /// The number of points that can be found.
  vtkIdType numberOfPoints() const { return static_cast<vtkIdType>(this->ids_.size()); }

  /// Every id once, in an order in which consecutive points lie near each other: queries made
  /// in this order find their neighbours in memory that the previous query used.
  const std::vector<vtkIdType>& spatialOrder() const { return this->ids_; }

  /// The coordinates of point `id` as the search holds them (the input's, in double); only for
  /// points that can be found.
  const double* point(vtkIdType id) const
  {
    return &this->xyz_[3 * static_cast<std::size_t>(this->slotOf_[static_cast<std::size_t>(id)])];
  }

  /// The ids of the `k` points nearest to x (all points when there are fewer), nearest first,
  /// ties in the order of their ids. Safe to call from several threads at once, each with its
  /// own scratch.
  void findNearest(const double x[3], int k, std::vector<vtkIdType>& ids, Scratch& scratch) const;

  /// The same into a toolkit id list.
  void findNearest(const double x[3], int k, vtkIdList* ids, Scratch& scratch) const;

private:
  /// A node holds the slots [begin, end); an inner node's children split them.
  struct Node
  {
    double bounds[6]; ///< of the node's points: xmin, xmax, ymin, ymax, zmin, zmax
    int begin;
    int end;
    int children[2]; ///< -1 for a leaf
  };

  int build(int begin, int end, std::vector<std::size_t>& order);
  void search(const double x[3], int k, Scratch& scratch) const;
  /// Writes every point within squared distance `bound` of x into scratch.found_ (the entries
  /// beyond the returned count are left over) and returns their number.
  std::size_t gather(const double x[3], double bound, Scratch& scratch) const;

  std::vector<double> xyz_;       ///< coordinates in tree order
  std::vector<vtkIdType> ids_;    ///< the input id of each slot
  std::vector<vtkIdType> slotOf_; ///< the slot of each input id
  std::vector<Node> nodes_;
};

} // namespace kelvora

// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
/**
 * @class   vtkPolyDataOrientNormalsByVoting
 * @brief   Makes the sign-ambiguous normals of a point cloud consistent by growing cliques of
 *          agreeing neighbours, orients each clique as a whole by a vote, and drops small
 *          cliques.
 *
 * Clique growing (breadth first, in point id order, one radius query per point): starting from
 * the lowest unvisited point, every point within SearchRadius of a clique member whose normal
 * differs from the member's by at most MaxAngle degrees, possibly after flipping it by 180
 * degrees, joins the clique, flipped when that was needed. So each clique is internally
 * consistent. Cliques are labelled 1, 2, ...; a point that joins nobody belongs to no clique.
 *
 * Each clique is then oriented as a whole:
 *   - with a ReferencePolyData that has point normals, by majority: each member compares its
 *     normal with the normal of the closest reference point, and the clique is flipped when more
 *     members disagree than agree;
 *   - otherwise by its spread: the clique is flipped when moving its points a short step along
 *     their normals spreads them further from their centroid, so that the normals end up pointing
 *     towards the inside of the clique's curvature (inwards on a closed surface). The step is one
 *     length unit, but at most 1 % of the clique's mean distance from its centroid, so small
 *     objects and coarse units are judged alike.
 *
 * Finally, when MinCliqueSize > 0, only the points of cliques with more than MinCliqueSize
 * members are kept (scalar: the index of the clique among the kept ones), or only the largest
 * clique when KeepLargestCliqueOnly is on (no scalars). With MinCliqueSize <= 0 the output is the
 * input with the oriented normals and each point's clique label as scalar.
 *
 * The input needs point normals (3 components); they need not be unit length. The input's own
 * arrays are never changed: the output carries a re-oriented double copy named "Normals".
 *
 * Defaults: SearchRadius 1, MaxAngle 15 degrees, MinCliqueSize 5, KeepLargestCliqueOnly off, no
 * ReferencePolyData.
 *
 * @warning Clique growing is order dependent and runs on one thread.
 * @sa vtkPolyDataPCANormals
 */
#pragma once

#include <vtkPolyDataAlgorithm.h>
#include <vtkSmartPointer.h> // for the reference surface member

#include <vector>

class vtkDoubleArray;

class vtkPolyDataOrientNormalsByVoting : public vtkPolyDataAlgorithm
{
public:
  static vtkPolyDataOrientNormalsByVoting* New();
  vtkTypeMacro(vtkPolyDataOrientNormalsByVoting, vtkPolyDataAlgorithm)
  void PrintSelf(ostream& os, vtkIndent indent) override;

  ///@{
  /// Radius of the neighbour search that grows the cliques. Default 1; must be > 0.
  vtkGetMacro(SearchRadius, double);
  vtkSetMacro(SearchRadius, double);
  ///@}

  ///@{
  /// Largest angle in degrees between two neighbouring normals (after a possible flip) that lets
  /// them join one clique. Default 15; meaningful range 0 to 90.
  vtkGetMacro(MaxAngle, double);
  vtkSetMacro(MaxAngle, double);
  ///@}

  ///@{
  /// Cliques with at most this many points are discarded. Default 5; 0 or less keeps every point.
  vtkGetMacro(MinCliqueSize, int);
  vtkSetMacro(MinCliqueSize, int);
  ///@}

  ///@{
  /// Instead of discarding small cliques, output only the largest one (when MinCliqueSize > 0).
  /// Default off.
  vtkSetMacro(KeepLargestCliqueOnly, int);
  vtkGetMacro(KeepLargestCliqueOnly, int);
  vtkBooleanMacro(KeepLargestCliqueOnly, int);
  ///@}

  ///@{
  /// Surface whose point normals decide each clique's orientation. Default none (orientation by
  /// spread). The filter holds a reference to it.
  virtual void SetReferencePolyData(vtkPolyData* reference);
  virtual vtkPolyData* GetReferencePolyData();
  ///@}

  /// Also considers the reference surface's modification time.
  vtkMTimeType GetMTime() override;

protected:
  vtkPolyDataOrientNormalsByVoting() = default;
  ~vtkPolyDataOrientNormalsByVoting() override = default;

  int RequestData(vtkInformation*, vtkInformationVector**, vtkInformationVector*) override;

  double SearchRadius = 1.0;
  double MaxAngle = 15.0;
  int MinCliqueSize = 5;
  int KeepLargestCliqueOnly = 0;
  vtkSmartPointer<vtkPolyData> ReferencePolyData;

private:
  vtkPolyDataOrientNormalsByVoting(const vtkPolyDataOrientNormalsByVoting&) = delete;
  void operator=(const vtkPolyDataOrientNormalsByVoting&) = delete;

  /// Grows the cliques over `points`, flipping entries of `normals` as points join.
  void GrowCliques(vtkPolyData* cloud, vtkDoubleArray* normals);
  /// Orients each clique by the reference surface; false when that is impossible.
  bool OrientByReference(vtkPolyData* cloud, vtkDoubleArray* normals);
  /// Orients each clique so that its normals point towards the inside of its curvature.
  void OrientBySpread(vtkPolyData* cloud, vtkDoubleArray* normals);
  /// Replaces `output` by the kept cliques.
  void DiscardSmallCliques(vtkPolyData* cloud, vtkDoubleArray* normals, vtkPolyData* output);

  /// Clique label per input point (0 = not reached) and the member lists, in joining order; for
  /// one execution.
  std::vector<int> Labels;
  std::vector<std::vector<vtkIdType>> Cliques;
};

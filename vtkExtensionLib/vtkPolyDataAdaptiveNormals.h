// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
/**
 * @class   vtkPolyDataAdaptiveNormals
 * @brief   Oriented normals of a point cloud whose noise may be as large as its point spacing,
 *          and whose thin parts may hold two sheets within one neighbourhood.
 *
 * Lengths measured from the point spacing fail on ordinary scans: when the noise is as large as
 * the spacing, a neighbourhood a few spacings wide is as thick as it is wide, fits no plane, and
 * a plane-distance test of one spacing rejects most points. This filter measures instead how
 * large a neighbourhood the cloud needs:
 *
 * 1. Neighbourhood size. On up to 2000 evenly chosen points, the ratio l3 / l2 of the smallest
 *    to the middle eigenvalue of the neighbourhood covariance (the spread across the fitted plane
 *    against the spread along it) is measured for MinimumNeighbours nearest points. Noise keeps
 *    l3 while l2 grows with the neighbourhood, so the number of neighbours is raised in proportion
 *    until the median ratio is at most MaxNoiseRatio, within [MinimumNeighbours,
 *    MaximumNeighbours].
 * 2. Thin parts. Among at least the 72 nearest points, the offsets across their fitted plane are
 *    split in two groups; when the groups lie apart by more than 3.5 times their spread and by a
 *    quarter of the spread along the plane, with few points between them, the neighbourhood
 *    holds two sheets (both sides of a plate, an ear, a thin tube): the plane is fit again to the
 *    point's own sheet, and the point remembers on which side of the other sheet it lies.
 *    Towards the rim of a thin part the sheets come closer than the noise can tell apart; in a
 *    noisy cloud, points joined to a thin part whose spread across the plane through all their
 *    neighbours (the middle of the part) is well above the cloud's noise, and whose middle is
 *    parallel to the thin part's, are taken to lie on the side of the middle their offset shows.
 * 3. Outliers. A point farther from its fitted plane than 4 times the spread of its neighbours
 *    across that plane, or than 6 times the cloud's noise (the median spread), or whose
 *    neighbourhood has no plane at all (l3 / l2 above 0.8), is dropped.
 * 4. Orientation. Each point is joined to its 10 nearest kept points (up to 4 times the cloud's
 *    median distance to the 10th neighbour), not across the two sheets of a thin part nor
 *    between parallel sheets stacked farther apart than the noise explains. A join's confidence
 *    is how well the two normals fit one smooth surface through both points (the first normal
 *    mirrored at the plane halfway between them, against the second), so that a join around a
 *    fold says "opposite". Patches of thin-part points on one sheet, large enough and agreeing on
 *    their side (counted over the points whose sheets were told apart), are turned to point
 *    towards their other sheet; signs then spread from them, and from a seed in every part they
 *    do not reach, along the most confident joins first (joins of more than MaxAngle degrees are
 *    not used; a point of a thin part near its middle is reached after the others). Components
 *    holding the two sheets of a thin part are joined by the votes of the point pairs facing each
 *    other across it.
 * 5. Sign of each connected component: with a ReferencePolyData that has normals, the majority
 *    of the members' agreements with the closest reference normal; a component at least a fifth
 *    on thin parts keeps the sign of its thin patches, or else points as most of its thin points
 *    do towards their other sheet; otherwise, when the component is an open single-view scan as
 *    seen from SensorPosition (the sensor lies outside its bounding box and at least 90 % of the
 *    points that face it clearly, or face away clearly, do the same), the normals face the
 *    sensor (SensorSide +1) or away from it (-1); otherwise the normals point into the
 *    component's inside (towards its centroid: inwards on a closed object). The thin patches of
 *    a component signed by these last two rules (an object with small ears) are then turned
 *    towards their other sheet again.
 *    A point whose neighbourhood looks like one sheet but a third of whose joins lead to thin
 *    points with a middle like its own (where the noise merges a tapering part's sheets) points
 *    along the side of the middle its offset shows, with the sign of those thin points. Such
 *    points, and those of merged slabs, take the direction of the mean of their thin neighbours'
 *    sides: their own plane spans both sheets and is about as thick as it is wide.
 *    Where a thin part ends in a rounded rim (a plate's edge), the surface turns through a half
 *    circle within the part's thickness while the neighbourhood's plane still points across the
 *    part: points of thin parts and their neighbours whose neighbourhood fits a plate of the
 *    part's measured thickness (the upper quartile of the distances between its sheets: near a
 *    rim they come out smaller) that ends before them in a half circle take the normal of that
 *    plate where it is nearest to them, with the sign their component's thin points have. A part
 *    that tapers towards its edge is left alone.
 * 6. With SmoothingRounds, each normal away from thin parts is averaged, round by round, with
 *    those of its joins that agreed with it within 30 degrees as estimated (so that the rounds
 *    do not creep round an edge).
 * 7. Components of at most MinComponentSize points are dropped (0 keeps all), or only the largest
 *    is kept with KeepLargestComponentOnly.
 *
 * Output: the kept points in input order, one vertex cell each, unit normals "Normals" (double)
 * and, unless only the largest component is kept, the component index (0, 1, ...) as unnamed
 * double scalars. Input point data and cells are not passed on. The filter reports the
 * neighbourhood size, the thin and dropped points and the components on the standard output,
 * reports progress and stops early, with an empty output, on kelvora::interruptRequested().
 *
 * Defaults: MinimumNeighbours 24, MaximumNeighbours 256, MaxNoiseRatio 0.15, MaxAngle 60,
 * MinComponentSize 0, KeepLargestComponentOnly off, SmoothingRounds 0, no ReferencePolyData,
 * SensorPosition at the origin (where single-view scanners put their sensor), SensorSide +1.
 *
 * @warning The neighbourhood analysis runs on all cores (vtkSMPTools); the result does not depend
 * on the number of threads.
 * @sa vtkPolyDataPCANormals vtkPolyDataOrientNormalsByVoting
 */
#pragma once

#include <vtkPolyDataAlgorithm.h>
#include <vtkWeakPointer.h> // the reference is not owned

class vtkDataArray;

class vtkPolyDataAdaptiveNormals : public vtkPolyDataAlgorithm
{
public:
  static vtkPolyDataAdaptiveNormals* New();
  vtkTypeMacro(vtkPolyDataAdaptiveNormals, vtkPolyDataAlgorithm)
  void PrintSelf(ostream& os, vtkIndent indent) override;

  ///@{
  /// The range of the number of nearest points (the point itself included) of a neighbourhood.
  /// Defaults 24 and 256; at least 6.
  vtkSetClampMacro(MinimumNeighbours, int, 6, 4096);
  vtkGetMacro(MinimumNeighbours, int);
  vtkSetClampMacro(MaximumNeighbours, int, 6, 4096);
  vtkGetMacro(MaximumNeighbours, int);
  ///@}

  ///@{
  /// The largest median ratio of the spread across the fitted planes to the spread along them
  /// (l3 / l2) that the neighbourhood size accepts before it grows. Default 0.15.
  vtkSetClampMacro(MaxNoiseRatio, double, 0.01, 1.0);
  vtkGetMacro(MaxNoiseRatio, double);
  ///@}

  ///@{
  /// Joins between normals more than this many degrees apart (after a flip) carry no sign.
  /// Default 60.
  vtkSetClampMacro(MaxAngle, double, 0.0, 90.0);
  vtkGetMacro(MaxAngle, double);
  ///@}

  ///@{
  /// Components of at most this many points are dropped; 0 or less keeps every component.
  vtkSetMacro(MinComponentSize, int);
  vtkGetMacro(MinComponentSize, int);
  vtkSetClampMacro(KeepLargestComponentOnly, int, 0, 1);
  vtkGetMacro(KeepLargestComponentOnly, int);
  vtkBooleanMacro(KeepLargestComponentOnly, int);
  ///@}

  ///@{
  /// Rounds of averaging each normal with those of its joins that agree with it within 30
  /// degrees, away from thin parts (for a distance field, which follows the normals' scatter).
  /// Default 0: the normals as estimated.
  vtkSetClampMacro(SmoothingRounds, int, 0, 16);
  vtkGetMacro(SmoothingRounds, int);
  ///@}

  ///@{
  /// The sensor of single-view scans and which way their normals point: +1 towards it, -1 away.
  vtkSetVector3Macro(SensorPosition, double);
  vtkGetVector3Macro(SensorPosition, double);
  vtkSetClampMacro(SensorSide, int, -1, 1);
  vtkGetMacro(SensorSide, int);
  ///@}

  ///@{
  /// A surface whose point normals decide the sign of each component; not owned.
  void SetReferencePolyData(vtkPolyData* reference);
  vtkPolyData* GetReferencePolyData();
  ///@}

  /// The number of neighbours the last run chose, and how many of its points were found on thin
  /// parts.
  int GetChosenNeighbours() const { return this->ChosenNeighbours; }
  vtkIdType GetNumberOfThinPoints() const { return this->NumberOfThinPoints; }

protected:
  vtkPolyDataAdaptiveNormals() = default;
  ~vtkPolyDataAdaptiveNormals() override = default;

  int RequestData(vtkInformation*, vtkInformationVector**, vtkInformationVector*) override;
  vtkMTimeType GetMTime() override;

  int MinimumNeighbours = 24;
  int MaximumNeighbours = 256;
  double MaxNoiseRatio = 0.15;
  double MaxAngle = 60.0;
  int MinComponentSize = 0;
  int KeepLargestComponentOnly = 0;
  int SmoothingRounds = 0;
  double SensorPosition[3] = { 0, 0, 0 };
  int SensorSide = 1;
  vtkWeakPointer<vtkPolyData> ReferencePolyData;
  int ChosenNeighbours = 0;
  vtkIdType NumberOfThinPoints = 0;

private:
  vtkPolyDataAdaptiveNormals(const vtkPolyDataAdaptiveNormals&) = delete;
  void operator=(const vtkPolyDataAdaptiveNormals&) = delete;
};

namespace kelvora
{
/// Turns each component of an oriented cloud that is an open single-view scan as seen from
/// `sensor` (the rule of vtkPolyDataAdaptiveNormals, step 5) to face the sensor (`side` +1) or
/// away from it (-1). `labels` gives each point's component (null: the whole cloud is one).
/// Returns the number of components turned.
int orientSingleViewComponents(
  vtkPolyData* cloud, vtkDataArray* labels, const double sensor[3], int side);
} // namespace kelvora

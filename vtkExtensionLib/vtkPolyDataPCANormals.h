// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
/**
 * @class   vtkPolyDataPCANormals
 * @brief   Estimates a normal for every point of a cloud from the principal components of its
 *          neighbourhood, and drops the points whose neighbourhood is not plane-like.
 *
 * For each input point the filter gathers its neighbours, either all points within SearchRadius
 * or its NumberOfNeighbours nearest points (the point itself counts among them), and fits a
 * plane by principal component analysis (FitPlaneByPCA; Hoppe et al., "Surface reconstruction
 * from unorganized points", SIGGRAPH 1992). With the eigenvalues l1 >= l2 >= l3 of the
 * neighbourhood covariance, S = l1 + l2 + l3, P = 100 l3 / S and d the distance of the point
 * from the fitted plane, a point is kept only when
 *   - it has at least 4 neighbours (itself included),
 *   - S > 0 (its neighbours are not all at one place),
 *   - P < MaxThirdEigenvaluePercent (the neighbourhood is flat enough), and
 *   - d < MaxPlaneDistance (the point lies close to the plane of its neighbours).
 * So the filter removes outliers and noise while it computes the normals.
 *
 * The output holds the kept points in input order, one vertex cell each, their unit normals as
 * a 3-component double array "Normals" (of arbitrary sign: vtkPolyDataOrientNormalsByVoting
 * makes them consistent) and an unnamed 1-component double scalar: d when PlaneDistanceAsScalars
 * is on, otherwise P. Input point data, lines and polygons are not passed on. The filter writes
 * how many points were kept and why the others were dropped to the standard output.
 *
 * Defaults: SearchRadius 1, NumberOfNeighbours 5, MaxPlaneDistance 1,
 * MaxThirdEigenvaluePercent 20, PlaneDistanceAsScalars on, UseNearestNeighbours off (radius
 * search).
 *
 * @warning The neighbourhood analysis runs on all cores (vtkSMPTools); each point is analysed on
 * its own, so the output is the same whatever the number of threads.
 * @warning A radius search needs SearchRadius > 0; the filter refuses a non-positive radius. The
 * cost grows with the number of points within the radius.
 * @sa vtkPolyDataOrientNormalsByVoting FitPlaneByPCA
 */
#pragma once

#include <vtkPolyDataAlgorithm.h>

class vtkPolyDataPCANormals : public vtkPolyDataAlgorithm
{
public:
  static vtkPolyDataPCANormals* New();
  vtkTypeMacro(vtkPolyDataPCANormals, vtkPolyDataAlgorithm)
  void PrintSelf(ostream& os, vtkIndent indent) override;

  ///@{
  /// Radius of the neighbour search when UseNearestNeighbours is off. Default 1; must be > 0.
  vtkGetMacro(SearchRadius, double);
  vtkSetMacro(SearchRadius, double);
  ///@}

  ///@{
  /// Number of nearest points (the point itself included) when UseNearestNeighbours is on.
  /// Default 5; fewer than 4 rejects every point. At most the number of input points is used.
  vtkGetMacro(NumberOfNeighbours, int);
  vtkSetMacro(NumberOfNeighbours, int);
  ///@}

  ///@{
  /// A point is kept only if its distance to the plane fitted to its neighbours is smaller than
  /// this, in the length unit of the data. Default 1; 0 or less rejects every point.
  vtkGetMacro(MaxPlaneDistance, double);
  vtkSetMacro(MaxPlaneDistance, double);
  ///@}

  ///@{
  /// A point is kept only if the smallest eigenvalue of its neighbourhood covariance is less than
  /// this percentage of the eigenvalue sum. Default 20; meaningful range 0 to 33.4 (the smallest
  /// of three eigenvalues is at most a third of their sum).
  vtkGetMacro(MaxThirdEigenvaluePercent, double);
  vtkSetMacro(MaxThirdEigenvaluePercent, double);
  ///@}

  ///@{
  /// The output scalar: 1 = the point's distance to its fitted plane, 0 = the smallest
  /// eigenvalue's percentage of the eigenvalue sum. Default 1.
  vtkSetClampMacro(PlaneDistanceAsScalars, int, 0, 1);
  vtkGetMacro(PlaneDistanceAsScalars, int);
  vtkBooleanMacro(PlaneDistanceAsScalars, int);
  ///@}

  ///@{
  /// 1 = k-nearest search with NumberOfNeighbours, 0 = radius search with SearchRadius.
  /// Default 0.
  vtkSetClampMacro(UseNearestNeighbours, int, 0, 1);
  vtkGetMacro(UseNearestNeighbours, int);
  vtkBooleanMacro(UseNearestNeighbours, int);
  ///@}

protected:
  vtkPolyDataPCANormals() = default;
  ~vtkPolyDataPCANormals() override = default;

  int RequestData(vtkInformation*, vtkInformationVector**, vtkInformationVector*) override;

  double SearchRadius = 1.0;
  int NumberOfNeighbours = 5;
  double MaxPlaneDistance = 1.0;
  double MaxThirdEigenvaluePercent = 20.0;
  int PlaneDistanceAsScalars = 1;
  int UseNearestNeighbours = 0;

private:
  vtkPolyDataPCANormals(const vtkPolyDataPCANormals&) = delete;
  void operator=(const vtkPolyDataPCANormals&) = delete;
};

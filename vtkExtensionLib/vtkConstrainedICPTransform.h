// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
/**
 * @class   vtkConstrainedICPTransform
 * @brief   Rigid alignment of a source point set to a target surface by iterative closest
 *          points that ignores the target's border.
 *
 * Beyond the toolkit's vtkIterativeClosestPointTransform this transform
 * - skips matches that fall on the target's boundary edges (a target point is on the border when
 *   its squared distance to the boundary edges is below half the median nearest-neighbour
 *   spacing of the target points);
 * - matches a growing share of the sampled source points: 3 % of the samples while the iteration
 *   count is at most 10 % of MaximumNumberOfIterations, then 5 %, 10 % and from 30 % on all of
 *   them, every stage taking every (samples / stage size)-th sample; a stage that rounds down
 *   to no sample (the first one below 34 samples) matches one; the mean-distance rule runs only
 *   in the last stage, the one of all samples;
 * - starts, by default, matching the nearest target vertex and switches to the nearest point on
 *   the target surface when it would otherwise stop, for one more iteration at least;
 * - after the loop fits the untransformed samples to their last matches directly with
 *   vtkLandmarkTransformDirectQuart and keeps that fit's quaternion, translation and matrix.
 * The mean distance of the stop rule is how far the samples moved in the last iteration.
 *
 * Defaults: MaximumNumberOfIterations 50, CheckMeanDistance off, MeanDistanceMode 0 (RMS),
 * MaximumMeanDistance 0.01, MaximumNumberOfLandmarks 200 (values below 1 count as 1),
 * StartByMatchingCentroids off, PointToPointMode 1, UseMaximumDistance off, MaximumDistance 10.
 * The target must be poly data; the source may be any data set (only its points are used).
 *
 * Progress: after every iteration the progress callback, when set, receives ("Registration",
 * iterations done / MaximumNumberOfIterations, at most 1). Before every iteration, and between the
 * blocks of the border search, the update looks at kelvora::interruptRequested(): once a stop was
 * requested it ends there, GetStopped() is true and the matrix is the identity (call Modified()
 * before updating it again).
 *
 * @warning The closest-point queries run on all cores (vtkSMPTools); the result does not depend
 * on the number of threads. A switch to point-to-surface matching sets PointToPointMode to 0.
 * @sa vtkIterativeClosestPointTransform vtkLandmarkTransformDirectQuart
 */
#pragma once

#include "Progress.h" // for the progress callback

#include <vtkLinearTransform.h>
#include <vtkSmartPointer.h> // for the members

#include <vector> // for the border flags

class vtkDataSet;
class vtkLandmarkTransform;
class vtkMatrix4x4;
class vtkPolyData;

class vtkConstrainedICPTransform : public vtkLinearTransform
{
public:
  static vtkConstrainedICPTransform* New();
  vtkTypeMacro(vtkConstrainedICPTransform, vtkLinearTransform)
  void PrintSelf(ostream& os, vtkIndent indent) override;

  ///@{
  /// The moving point set and the fixed surface.
  void SetSource(vtkDataSet* source);
  void SetTarget(vtkDataSet* target);
  virtual vtkDataSet* GetSource();
  virtual vtkDataSet* GetTarget();
  ///@}

  ///@{
  /// Iteration limit. Default 50.
  vtkSetMacro(MaximumNumberOfIterations, int);
  vtkGetMacro(MaximumNumberOfIterations, int);
  ///@}

  /// Iterations done by the last update.
  vtkGetMacro(NumberOfIterations, int);

  /// Receives the progress of the iterations; empty (the default): no reports.
  void SetProgressCallback(kelvora::ProgressCallback callback);

  /// True when the last update was stopped by a stop request; its matrix is then the identity.
  bool GetStopped() const { return this->Stopped; }

  ///@{
  /// Evaluate the mean-distance stop rule. Default off.
  vtkSetMacro(CheckMeanDistance, int);
  vtkGetMacro(CheckMeanDistance, int);
  vtkBooleanMacro(CheckMeanDistance, int);
  ///@}

  ///@{
  /// 0 "RMS" (default) or 1 "AbsoluteValue".
  vtkSetClampMacro(MeanDistanceMode, int, 0, 1);
  vtkGetMacro(MeanDistanceMode, int);
  ///@}

  ///@{
  /// Stop threshold for the mean distance. Default 0.01.
  vtkSetMacro(MaximumMeanDistance, double);
  vtkGetMacro(MaximumMeanDistance, double);
  ///@}

  /// Mean distance of the last evaluated iteration.
  vtkGetMacro(MeanDistance, double);

  /// Print the diagnostics of every update. Default off.
  vtkSetMacro(Verbose, bool);

  ///@{
  /// Upper bound for the number of source samples. Default 200.
  vtkSetMacro(MaximumNumberOfLandmarks, int);
  vtkGetMacro(MaximumNumberOfLandmarks, int);
  ///@}

  ///@{
  /// 1 matches the nearest target vertex (default), 0 the nearest point on the target surface.
  vtkSetMacro(PointToPointMode, int);
  vtkGetMacro(PointToPointMode, int);
  ///@}

  ///@{
  /// Pair distance limit (point-to-surface mode, with UseMaximumDistance). Default 10.
  vtkSetMacro(MaximumDistance, double);
  vtkGetMacro(MaximumDistance, double);
  vtkSetMacro(UseMaximumDistance, int);
  vtkGetMacro(UseMaximumDistance, int);
  vtkBooleanMacro(UseMaximumDistance, int);
  ///@}

  ///@{
  /// Translate the source centroid onto the target centroid first. Default off.
  vtkSetMacro(StartByMatchingCentroids, int);
  vtkGetMacro(StartByMatchingCentroids, int);
  vtkBooleanMacro(StartByMatchingCentroids, int);
  ///@}

  /// The toolkit landmark transform that solves each iteration's fit (its mode decides the fit).
  virtual vtkLandmarkTransform* GetLandmarkTransform();
  /// Quaternion (x, y, z, w), translation and matrix of the final direct fit.
  virtual double* GetDirectQuaternion() { return this->DirectQuaternion; }
  virtual double* GetDirectTranslation() { return this->DirectTranslation; }
  virtual vtkMatrix4x4* GetDirectMatrix();
  /// Mean distance of the accepted pairs of the last iteration (point-to-surface mode only).
  vtkGetMacro(MeanDistanceAfterThreshold, double);

  /// One flag per target point of the last update: 1 on the border.
  const std::vector<int>& GetBorderFlags() const { return this->BorderFlags; }

  /// Nearest-neighbour spacing of the points of `dataSet`: minimum, maximum, mean, population
  /// standard deviation, median and 5 % / 95 % fractiles (element int(count f) of the sorted
  /// distances; coincident points are not counted). False, with "Less than 2 points" on the
  /// error stream and the outputs unchanged, for fewer than two points.
  static bool ComputePointSpacingStatistics(vtkDataSet* dataSet, double& minimum, double& maximum,
    double& mean, double& standardDeviation, double& median, double& fractile5, double& fractile95);

  void Inverse() override;
  vtkMTimeType GetMTime() override;
  vtkAbstractTransform* MakeTransform() override;

protected:
  vtkConstrainedICPTransform();
  ~vtkConstrainedICPTransform() override;

  void InternalUpdate() override;
  void InternalDeepCopy(vtkAbstractTransform* transform) override;

  vtkSmartPointer<vtkDataSet> Source;
  vtkSmartPointer<vtkDataSet> Target;
  vtkSmartPointer<vtkLandmarkTransform> LandmarkTransform;
  vtkSmartPointer<vtkMatrix4x4> DirectMatrix;
  int MaximumNumberOfIterations = 50;
  int NumberOfIterations = 0;
  int CheckMeanDistance = 0;
  int MeanDistanceMode = 0;
  double MaximumMeanDistance = 0.01;
  double MeanDistance = 0;
  int MaximumNumberOfLandmarks = 200;
  int StartByMatchingCentroids = 0;
  int PointToPointMode = 1;
  bool Verbose = false;
  int UseMaximumDistance = 0;
  double MaximumDistance = 10.0;
  double MeanDistanceAfterThreshold = 0;
  double DirectQuaternion[4] = { 0, 0, 0, 0 };
  double DirectTranslation[3] = { 0, 0, 0 };
  std::vector<int> BorderFlags;
  kelvora::ProgressCallback Progress;
  bool Stopped = false;

private:
  vtkConstrainedICPTransform(const vtkConstrainedICPTransform&) = delete;
  void operator=(const vtkConstrainedICPTransform&) = delete;
};

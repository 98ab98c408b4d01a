// Kelvora: the surface reconstruction pipeline.
#pragma once

#include "CMRFReconstructionParameters.h"
#include "Progress.h"

#include <vtkSmartPointer.h> // stage results

#include <string>
#include <utility>

class vtkImageData;
class vtkPolyData;

/// Runs the reconstruction stages in order and keeps each stage's result in memory until the next
/// run. Each stage can write its result to a stage file (OutputFolder + BaseName + suffix, by
/// DiagnosticsLevel) and, with a CacheTag, reuse an existing one.
///
/// Stages, in order: point-cloud statistics and adaptive lengths (PointCloudStatistics.h), normals
/// (NormalsStage.h), the distance field and its multilevel regularisation (DistanceFieldStage.h,
/// RegularisationStage.h), iso-surface extraction (IsoSurfaceExtraction.h) and cropping by the
/// points that cover the surface (CropSurface.h). Each stage writes its progress lines to the
/// console and times itself with CMultiTimer.
///
/// The progress callback, when set, receives each stage's name ("Computing normals", "Regularising
/// level 2", ...) with the fraction of the whole run, non-decreasing and 1 at the end of a
/// successful run; the long filters of the stages report within their stage's share. Once
/// kelvora::interruptRequested() is set the running filter stops at its next progress point, no
/// later stage starts and no further stage file is written: the run fails with GetMessage()
/// "Cancelled".
class CMRFSurfaceReconstructor
{
public:
  CMRFSurfaceReconstructor() = default;
  CMRFSurfaceReconstructor(const CMRFSurfaceReconstructor&) = delete;
  CMRFSurfaceReconstructor& operator=(const CMRFSurfaceReconstructor&) = delete;

  /// GetMessage() of a run that was stopped on request.
  static constexpr const char* kCancelledMessage = "Cancelled";

  /// Receives the progress of the runs; empty (the default): no reports.
  void SetProgressCallback(kelvora::ProgressCallback callback) { progress_ = std::move(callback); }

  /// The full reconstruction of `cloud` (copied; null: the "_raw.vtk" stage file): statistics,
  /// normals, the regularised distance field and, when ExtractSurface is on, the iso-surface and
  /// its crops. Stops at the first failing stage: false, with the reason in GetMessage() and on the
  /// error stream. Refused up front: a cloud of fewer than 5 points, and stage files
  /// (DiagnosticsLevel above 0) in a folder that does not exist or cannot be written.
  bool Run(const CMRFReconstructionParameters& parameters, vtkPolyData* cloud);

  /// Why the last Run failed (one line), empty after a successful one.
  const std::string& GetMessage() const { return message_; }

  /// The statistics stage (when AdaptiveParameters is on) and the normals stage on a copy of
  /// `cloud` (null: the "_raw.vtk" stage file). False with the reason in `message` ("Could not
  /// calculate input statistics" or "Could not calculate normals", each followed by the detail).
  bool RunNormalsOnly(
    const CMRFReconstructionParameters& parameters, vtkPolyData* cloud, std::string& message);

  /// The parameters of the last run, with the adaptive lengths it measured.
  const CMRFReconstructionParameters& GetParameters() const { return parameters_; }

  /// Stage results of the last run; null when not produced.
  vtkPolyData* GetOrientedCloud() const { return orientedCloud_; }
  vtkPolyData* GetIsoSurface() const { return isoSurface_; }
  vtkPolyData* GetCroppedSurface() const { return croppedSurface_; }
  vtkPolyData* GetAggressiveCrop() const { return aggressiveCrop_; }
  /// The final regularised distance field of the last run (positive outside the surface).
  vtkImageData* GetDistanceField() const;

private:
  void ReleaseResults();
  void CopyInput(vtkPolyData* cloud);
  bool ComputeStatistics(std::string& message);
  /// The normals stage, reporting its progress from `begin` to `end` of the run.
  bool ComputeNormals(std::string& message, double begin, double end);
  bool CheckRequest(std::string& message) const;
  bool ComputeRegularisedField(std::string& message);
  bool ExtractIsoSurface(std::string& message);
  bool CropIsoSurface(std::string& message);
  /// Raises MinCellSize to NoiseCellSizeFactor times the oriented cloud's noise (see there).
  void SizeCellsToNoise();
  /// The oriented cloud, read from its stage file when this run did not compute it.
  bool LoadOrientedCloud(std::string& message);
  /// Moves the remeshed `surface` onto the oriented cloud (parameter FitToPoints).
  bool FitToOrientedCloud(vtkPolyData* surface, std::string& message);
  /// Reports `step` at `fraction` of the whole run.
  void Report(const std::string& step, double fraction);
  /// A callback that reports `step` over [begin, end] of the whole run as its own fraction goes
  /// from 0 to 1; empty without a progress callback.
  kelvora::ProgressCallback Share(const std::string& step, double begin, double end);

  CMRFReconstructionParameters parameters_;
  vtkSmartPointer<vtkPolyData> input_;
  vtkSmartPointer<vtkPolyData> orientedCloud_;
  vtkSmartPointer<vtkImageData> distanceField_;
  vtkSmartPointer<vtkPolyData> isoSurface_;
  vtkSmartPointer<vtkPolyData> croppedSurface_;
  vtkSmartPointer<vtkPolyData> aggressiveCrop_;
  std::string message_;
  kelvora::ProgressCallback progress_;
  std::string lastStep_; ///< the step of the last report, which the closing report repeats
  double lastFraction_ = 0;
};

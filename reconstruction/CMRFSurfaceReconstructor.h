// Kelvora: the surface reconstruction pipeline.
#pragma once

#include "CMRFReconstructionParameters.h"

#include <vtkSmartPointer.h> // stage results

#include <string>

class vtkImageData;
class vtkPolyData;

/// Runs the reconstruction stages in order and keeps each stage's result in memory until the next
/// run. Each stage can write its result to a stage file (OutputFolder + BaseName + suffix, by
/// DiagnosticsLevel) and, with a CacheTag, reuse an existing one.
///
/// Stages: point-cloud statistics and adaptive lengths (PointCloudStatistics.h), then normals
/// (NormalsStage.h).
class CMRFSurfaceReconstructor
{
public:
  CMRFSurfaceReconstructor() = default;
  CMRFSurfaceReconstructor(const CMRFSurfaceReconstructor&) = delete;
  CMRFSurfaceReconstructor& operator=(const CMRFSurfaceReconstructor&) = delete;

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

private:
  void ReleaseResults();
  void CopyInput(vtkPolyData* cloud);
  bool ComputeStatistics(std::string& message);
  bool ComputeNormals(std::string& message);

  CMRFReconstructionParameters parameters_;
  vtkSmartPointer<vtkPolyData> input_;
  vtkSmartPointer<vtkPolyData> orientedCloud_;
  vtkSmartPointer<vtkImageData> distanceField_;
  vtkSmartPointer<vtkPolyData> isoSurface_;
  vtkSmartPointer<vtkPolyData> croppedSurface_;
  vtkSmartPointer<vtkPolyData> aggressiveCrop_;
};

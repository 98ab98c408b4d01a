// Kelvora: the MRF regularisation of the reconstruction's distance fields.
#pragma once

#include "CMRFReconstructionParameters.h"
#include "Progress.h"

#include <vtkSmartPointer.h> // the regularised field is handed back

#include <string>

class vtkImageData;

/// What the pipeline varies between the regularisation of the initial field and of each
/// refinement level; everything else comes from the parameter record.
struct RegularisationSchedule
{
  int maxIterations = 1000;       ///< iteration limit (W)
  double rmsThreshold = 1e-6;     ///< stop when the RMS change of an iteration falls below
  double gradientTolerance = 2.0; ///< conjugate-gradient tolerance (X)
  bool swappedVisitOrder = false; ///< visit only the interior voxels near the zero level
};

/// The schedule of the initial (coarse) field: 1000 iterations, tolerance 2, all voxels visited.
RegularisationSchedule InitialRegularisationSchedule();

/// The schedule of refinement level `level` (1, 2, ...): the iteration limit starts at 1000 and is
/// divided by 4 (integer division) after each level while it is at least 26 (1000, 250, 62, 15,
/// 15, ...); the tolerance starts at 1 and is multiplied by 0.25 while it is above 0.1 (1, 0.25,
/// 0.0625, 0.0625, ...); from the second level on only the interior voxels near the zero level are
/// visited, when SwappedVisitOrderOnLevels is on. A level below 1 counts as 1.
RegularisationSchedule LevelRegularisationSchedule(
  const CMRFReconstructionParameters& parameters, int level);

/// Result of one regularisation.
struct RegularisationResult
{
  vtkSmartPointer<vtkImageData> field; ///< the regularised field; null on failure
  double finalSplineEnergy = 0;        ///< spline energy of the result
  std::string message;                 ///< why it failed (one line), empty on success
};

/// Regularises `distances` (one double per voxel) with the per-voxel `weights` (double scalars of
/// the same size, from the distance field; null for the global weight alone) by
/// vtkDistanceFieldMRFRegularisation with GlobalWeight, DistanceWeights, LocalWeightMaxDist (as
/// WeightMaxDistance), Prior and Optimiser from `parameters` and the rest from `schedule`. Never
/// throws; a refused field gives a null result field and the filter's reason. `progress` receives
/// the filter's progress; once kelvora::interruptRequested() is set the filter stops at its next
/// iteration and the result is null with the reason "stopped".
RegularisationResult RegulariseDistanceField(const CMRFReconstructionParameters& parameters,
  vtkImageData* distances, vtkImageData* weights, const RegularisationSchedule& schedule,
  const kelvora::ProgressCallback& progress = {});

/// The regularisation of the initial field as the pipeline runs it: writes "Initial MRF
/// regularisation", times it as "Initial MRF Regularisation" and, with DiagnosticsLevel above 2,
/// writes "Final SplineEnergy: " and the energy to the "_Diagnostics_it0.txt" stage file.
RegularisationResult RunInitialRegularisation(const CMRFReconstructionParameters& parameters,
  vtkImageData* distances, vtkImageData* weights, const kelvora::ProgressCallback& progress = {});

/// The regularisation of refinement level `level` (1, 2, ...) as the pipeline runs it: writes
/// "Regularisation", times it under that name and, with DiagnosticsLevel above 2, writes the
/// level's "_Diagnostics_it" level ".txt" file.
RegularisationResult RunLevelRegularisation(const CMRFReconstructionParameters& parameters,
  vtkImageData* distances, vtkImageData* weights, int level,
  const kelvora::ProgressCallback& progress = {});

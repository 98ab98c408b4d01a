// Kelvora: the settings of one surface reconstruction.
#include "CMRFReconstructionParameters.h"

//------------------------------------------------------------------------------
CMRFReconstructionParameters CMRFReconstructionParameters::ForReconstructionCommand(int inputType)
{
  CMRFReconstructionParameters p;
  // Sets the three normal flags, which nothing below assigns again, so the input type alone
  // decides them.
  p.SetInputType(inputType);
  p.DiagnosticsLevel = 0;
  p.NormalRadius = 2.5;
  p.PointsPerDistanceEstimate = 5;
  p.DistanceMode = 2;
  p.UseMarchingCubes = true;
  p.GlobalWeight = 0.9;
  p.DistanceWeights = true;
  p.LocalWeightMaxDist = 3.0;
  p.Prior = 0;
  p.Optimiser = 0;
  p.MaxVoxels = 10000000;
  // With this margin even data shrunk to a single voxel needs 2 * 5 + 1 = 11 voxels a side.
  p.MarginVoxels = 5;
  p.TriangleSizeFactor = 1.0;
  p.SwappedVisitOrderOnLevels = true;
  p.UseCutNormalsFile = false;
  p.UseNoiseNormalsFile = false;
  p.RemeshMode = 1;
  p.AdaptiveParameters = true;
  // The dialog offers no radius factor: a cloud too noisy for the measured one gets normals
  // sized to its noise instead of a failure. The field is positive outside, on the sensor's side.
  p.AdaptiveNormals = true;
  p.SmoothNormalsRounds = 6;
  p.SingleViewNormalsFaceSensor = false;
  p.ReverseOutwardNormals = true;
  p.AggressiveCrop = true;
  // Takes effect only for a signed field with remesh mode 0 or 1; SignedField keeps its default of
  // true here.
  p.FitToPoints = true;
  // A noise of 0.4 asks for cells of 1.3, which replace MinCellSize only when larger than it.
  p.NoiseCellSizeFactor = 3.25;
  return p;
}

//------------------------------------------------------------------------------
void CMRFReconstructionParameters::SetInputType(int type)
{
  this->InputType = type;
  // The enum's underlying type is int, so casting an unlisted value such as 7 is well defined and
  // reaches the default case.
  switch (static_cast<ReconstructionInputType>(type))
  {
    case ReconstructionInputType::PointsWithoutNormals:
      this->ComputePCANormals = true;
      this->OrientNormals = true;
      this->UseInputNormalsAsReference = false;
      break;
    case ReconstructionInputType::PointsWithApproximateNormals:
    case ReconstructionInputType::MeshWithoutNormals:
    case ReconstructionInputType::MeshWithApproximateNormals:
      this->ComputePCANormals = true;
      this->OrientNormals = true;
      this->UseInputNormalsAsReference = true;
      break;
    case ReconstructionInputType::PointsWithGoodNormals:
    case ReconstructionInputType::MeshWithGoodNormals:
      this->ComputePCANormals = false;
      this->OrientNormals = false;
      this->UseInputNormalsAsReference = true;
      break;
    // The flags keep their earlier values; in a fresh record these equal the ones for points
    // without normals.
    default:
      break;
  }
}

std::string CMRFReconstructionParameters::StageFileName(const std::string& suffix) const
{
  // No separator is inserted: "out/" and "scan" with "_raw.vtk" give "out/scan_raw.vtk", while
  // "out" would give "outscan_raw.vtk".
  return this->OutputFolder + this->BaseName + suffix;
}

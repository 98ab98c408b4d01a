// Kelvora: the settings of one surface reconstruction.
#include "CMRFReconstructionParameters.h"

void CMRFReconstructionParameters::SetInputType(int type)
{
  this->InputType = type;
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
    default:
      break;
  }
}

std::string CMRFReconstructionParameters::StageFileName(const std::string& suffix) const
{
  return this->OutputFolder + this->BaseName + suffix;
}

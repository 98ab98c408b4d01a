// Kelvora: the surface reconstruction pipeline.
#include "CMRFSurfaceReconstructor.h"

#include "ConsoleOutput.h"
#include "NormalsStage.h"
#include "PointCloudStatistics.h"
#include "StageFiles.h"

#include <vtkImageData.h>
#include <vtkPolyData.h>

#include <filesystem>
#include <system_error>

//------------------------------------------------------------------------------
void CMRFSurfaceReconstructor::ReleaseResults()
{
  input_ = nullptr;
  orientedCloud_ = nullptr;
  distanceField_ = nullptr;
  isoSurface_ = nullptr;
  croppedSurface_ = nullptr;
  aggressiveCrop_ = nullptr;
}

//------------------------------------------------------------------------------
void CMRFSurfaceReconstructor::CopyInput(vtkPolyData* cloud)
{
  if (cloud)
  {
    // A copy of its own, so that no stage changes the caller's data.
    input_ = vtkSmartPointer<vtkPolyData>::New();
    input_->DeepCopy(cloud);
  }
}

//------------------------------------------------------------------------------
bool CMRFSurfaceReconstructor::ComputeStatistics(std::string& message)
{
  return RunPointCloudStatisticsStage(input_, parameters_, message);
}

//------------------------------------------------------------------------------
bool CMRFSurfaceReconstructor::ComputeNormals(std::string& message)
{
  if (orientedCloud_)
  {
    return true;
  }
  if (!parameters_.CacheTag.empty())
  {
    // Reuse the file of an earlier run, and load it: the later stages and the caller need it.
    const std::string cached = parameters_.StageFileName("_Orientednormals.vtk");
    std::error_code ignored;
    if (std::filesystem::exists(cached, ignored))
    {
      std::string reason;
      orientedCloud_ = ReadPolyDataStageFile(cached, reason);
      if (!orientedCloud_)
      {
        message = "Could not read " + cached + (reason.empty() ? "" : ": " + reason);
        kelvora::writeError(message + "\n");
        return false;
      }
      return true;
    }
  }
  if (!input_)
  {
    const std::string rawFile = parameters_.StageFileName("_raw.vtk");
    std::string reason;
    input_ = ReadPolyDataStageFile(rawFile, reason);
    if (!input_)
    {
      message = "Could not read " + rawFile + (reason.empty() ? "" : ": " + reason);
      kelvora::writeError(message + "\n");
      return false;
    }
  }
  return RunNormalsStage(parameters_, input_, orientedCloud_, message);
}

//------------------------------------------------------------------------------
bool CMRFSurfaceReconstructor::RunNormalsOnly(
  const CMRFReconstructionParameters& parameters, vtkPolyData* cloud, std::string& message)
{
  parameters_ = parameters;
  ReleaseResults();
  CopyInput(cloud);
  std::string reason;
  if (parameters_.AdaptiveParameters && !ComputeStatistics(reason))
  {
    message = "Could not calculate input statistics: " + reason;
    return false;
  }
  if (!ComputeNormals(reason))
  {
    message = "Could not calculate normals: " + reason;
    return false;
  }
  message.clear();
  return true;
}

// Kelvora: Markov random field surface reconstruction of a surface of the scene.
#include "C3DScene.h"

#include "CMRFReconstructionParameters.h"
#include "CMRFSurfaceReconstructor.h"
#include "FileReplacement.h"
#include "FilterErrorWatch.h"
#include "ProgressWatch.h"
#include "ResultName.h"
#include "UserMessage.h"
#include "vtkPolyDataRandomResamplePoint.h"

#include <vtkActor.h>
#include <vtkCellArray.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <new>
#include <numeric>
#include <random>
#include <sstream>
#include <vector>

namespace
{
constexpr const char* kNoNormalsMessage = "Selected input does not have normals";
/// The priors the command offers: the difference of Laplacians (0) and the membrane (1).
constexpr int kLastPrior = 1;
/// The highest diagnostics level; every level above it writes the same files.
constexpr int kHighestDiagnosticsLevel = 3;
/// The seed of the random choice of points, so that the same cloud always gives the same surface.
constexpr unsigned kSubsetSeed = 20061;

/// Shows "The <what> must be <range>, not <value>" and returns false.
template <typename T>
bool RefuseValue(const std::string& what, const std::string& range, T value)
{
  std::ostringstream message;
  message << "The " << what << " must be " << range << ", not " << value;
  kelvora::showError(message.str());
  return false;
}

/// True when the input type reads the normals of the surface.
bool NeedsNormals(ReconstructionInputType type)
{
  return type == ReconstructionInputType::PointsWithApproximateNormals ||
    type == ReconstructionInputType::PointsWithGoodNormals ||
    type == ReconstructionInputType::MeshWithApproximateNormals ||
    type == ReconstructionInputType::MeshWithGoodNormals;
}

/// `count` points of `cloud` chosen at random without repeats (a partial Fisher-Yates shuffle),
/// kept in their original order with all their point values, one vertex cell each.
vtkSmartPointer<vtkPolyData> RandomSubset(vtkPolyData* cloud, vtkIdType count)
{
  const vtkIdType n = cloud->GetNumberOfPoints();
  std::vector<vtkIdType> ids(static_cast<std::size_t>(n));
  std::iota(ids.begin(), ids.end(), vtkIdType{ 0 });
  std::mt19937 generator(kSubsetSeed);
  for (vtkIdType i = 0; i < count; ++i)
  {
    std::uniform_int_distribution<vtkIdType> pick(i, n - 1);
    std::swap(ids[static_cast<std::size_t>(i)], ids[static_cast<std::size_t>(pick(generator))]);
  }
  ids.resize(static_cast<std::size_t>(count));
  std::sort(ids.begin(), ids.end());

  vtkNew<vtkPoints> points;
  points->SetDataType(cloud->GetPoints()->GetDataType());
  points->SetNumberOfPoints(count);
  vtkNew<vtkCellArray> vertices;
  auto subset = vtkSmartPointer<vtkPolyData>::New();
  subset->GetPointData()->CopyAllocate(cloud->GetPointData(), count);
  for (vtkIdType k = 0; k < count; ++k)
  {
    const vtkIdType id = ids[static_cast<std::size_t>(k)];
    points->SetPoint(k, cloud->GetPoint(id));
    subset->GetPointData()->CopyData(cloud->GetPointData(), id, k);
    vertices->InsertNextCell(1, &k);
  }
  subset->SetPoints(points);
  subset->SetVerts(vertices);
  return subset;
}

/// A copy of `surface` without point scalars.
vtkSmartPointer<vtkPolyData> WithoutPointScalars(vtkPolyData* surface)
{
  auto copy = vtkSmartPointer<vtkPolyData>::New();
  copy->DeepCopy(surface);
  if (vtkDataArray* scalars = copy->GetPointData()->GetScalars())
  {
    copy->GetPointData()->RemoveArray(scalars->GetName());
    copy->GetPointData()->SetScalars(nullptr);
  }
  return copy;
}

} // namespace

//------------------------------------------------------------------------------
bool C3DScene::MRFSurfaceReconstruction(int index, bool replaceSource, bool recomputeNormals,
  int prior, bool largestComponentOnly, bool useMarchingCubes, bool consistentNormals,
  int inputType, int maxPoints, int pointsPerNormal, int pointsPerDistanceEstimate,
  double triangleSizeFactor, bool useScalarsAsTargetLengths)
{
  return MRFSurfaceReconstruction(index, replaceSource, recomputeNormals, prior,
    largestComponentOnly, useMarchingCubes, consistentNormals, inputType, maxPoints,
    pointsPerNormal, pointsPerDistanceEstimate, triangleSizeFactor, useScalarsAsTargetLengths,
    ReconstructionStageFiles{});
}

//------------------------------------------------------------------------------
bool C3DScene::MRFSurfaceReconstruction(int index, bool replaceSource, bool recomputeNormals,
  int prior, bool largestComponentOnly, bool useMarchingCubes, bool consistentNormals,
  int inputType, int maxPoints, int pointsPerNormal, int pointsPerDistanceEstimate,
  double triangleSizeFactor, bool useScalarsAsTargetLengths,
  const ReconstructionStageFiles& stageFiles)
{
  lastResults_.clear();
  if (!CheckIndex(index))
  {
    return false;
  }
  // Values no dialog lets through, but a caller might: refused before any work.
  const int lastType = static_cast<int>(ReconstructionInputType::MeshWithGoodNormals);
  if (inputType < 0 || inputType > lastType)
  {
    return RefuseValue("input type", "0 to " + std::to_string(lastType), inputType);
  }
  if (prior < 0 || prior > kLastPrior)
  {
    return RefuseValue("prior", "0 (difference of Laplacians) or 1 (membrane)", prior);
  }
  // No points at all cannot make a surface: the pipeline would only fail later, less clearly.
  if (maxPoints == 0 || maxPoints < -1)
  {
    return RefuseValue(
      "maximum number of points to use", "-1 (all points) or at least 1", maxPoints);
  }
  if (pointsPerNormal < -1)
  {
    return RefuseValue(
      "number of points per normal", "-1 (adaptive radius) or at least 1", pointsPerNormal);
  }
  if (pointsPerDistanceEstimate < 1)
  {
    return RefuseValue(
      "number of points per distance estimate", "at least 1", pointsPerDistanceEstimate);
  }
  if (!(std::isfinite(triangleSizeFactor) && triangleSizeFactor > 0))
  {
    return RefuseValue("triangle size factor", "a number greater than 0", triangleSizeFactor);
  }
  if (stageFiles.diagnosticsLevel < 0 || stageFiles.diagnosticsLevel > kHighestDiagnosticsLevel)
  {
    return RefuseValue("diagnostics level", "0 to " + std::to_string(kHighestDiagnosticsLevel),
      stageFiles.diagnosticsLevel);
  }

  CMRFReconstructionParameters parameters =
    CMRFReconstructionParameters::ForReconstructionCommand(inputType);
  parameters.ComputePCANormals = recomputeNormals;
  parameters.OrientNormals = consistentNormals;
  parameters.KeepLargestCliqueOnly = largestComponentOnly;
  parameters.DiagnosticsLevel = stageFiles.diagnosticsLevel;
  if (stageFiles.diagnosticsLevel > 0)
  {
    parameters.OutputFolder = stageFiles.outputFolder;
    if (!parameters.OutputFolder.empty() && parameters.OutputFolder.back() != '/')
    {
      parameters.OutputFolder += '/';
    }
    // The files are named after the surface; a separator in its name would lead elsewhere.
    parameters.BaseName = GetSurfaceName(index);
    std::replace(parameters.BaseName.begin(), parameters.BaseName.end(), '/', '_');
  }
  if (pointsPerNormal > 0)
  {
    parameters.UseNearestNeighbours = true;
    parameters.NumberOfNormalNeighbours = pointsPerNormal;
  }
  parameters.PointsPerDistanceEstimate = pointsPerDistanceEstimate;
  parameters.UseMarchingCubes = useMarchingCubes;
  parameters.Prior = prior;
  parameters.TriangleSizeFactor = triangleSizeFactor;
  parameters.UseScalarsAsTargetLengths = useScalarsAsTargetLengths;

  vtkPolyData* source = GetPolyData(index);
  if (NeedsNormals(static_cast<ReconstructionInputType>(inputType)) &&
    !source->GetPointData()->GetNormals())
  {
    const bool mesh = source->GetNumberOfPolys() + source->GetNumberOfStrips() > 0;
    kelvora::showError(std::string(kNoNormalsMessage) + ": choose the input type \"" +
      (mesh ? "Mesh with no normals" : "Points with no normals") + "\"");
    return false;
  }

  // The surface as stored: the results appear where the source would be without its pose.
  vtkSmartPointer<vtkPolyData> input = source;
  if (maxPoints > 0)
  {
    if (source->GetNumberOfPolys() + source->GetNumberOfStrips() > 0)
    {
      // New points on the surface, with its normals interpolated where it has them (the input
      // types that read normals need them on the resampled points too).
      vtkNew<vtkPolyDataRandomResamplePoint> resample;
      resample->SetInputData(source);
      resample->SetNumberOfPoints(maxPoints);
      resample->SetCopyNormals(source->GetPointData()->GetNormals() ? 1 : 0);
      kelvora::ProgressWatch progress(resample, progressCallback_, "Resampling");
      if (!kelvora::runFilter(
            resample, "Random resampling of " + GetSurfaceName(index) + " failed"))
      {
        return false;
      }
      input = resample->GetOutput();
    }
    else if (maxPoints < source->GetNumberOfPoints())
    {
      // A cloud has no surface to place new points on: a random choice of its own points, which
      // keeps their normals.
      input = RandomSubset(source, maxPoints);
    }
  }

  CMRFSurfaceReconstructor reconstructor;
  reconstructor.SetProgressCallback(progressCallback_);
  bool done = false;
  try
  {
    done = reconstructor.Run(parameters, input);
  }
  catch (const std::bad_alloc&)
  {
    kelvora::showError("Not enough memory to reconstruct a surface from " + GetSurfaceName(index));
    return false;
  }
  catch (const std::exception& exception)
  {
    kelvora::showError(
      "The surface reconstruction of " + GetSurfaceName(index) + " failed: " + exception.what());
    return false;
  }
  if (!done && kelvora::interruptRequested())
  {
    // Stopped on request: no result, and the front end says so, not an error message.
    return false;
  }
  if (!done)
  {
    const std::string& message = reconstructor.GetMessage();
    kelvora::showError(message.empty()
        ? "The surface reconstruction of " + GetSurfaceName(index) + " failed"
        : message);
    return false;
  }

  vtkPolyData* cropped = reconstructor.GetCroppedSurface();
  if (!IsUsableResult(cropped))
  {
    kelvora::showError("The cropped surface of " + GetSurfaceName(index) +
      " is empty: no part of the reconstructed surface lies near the points");
    return false;
  }
  const auto croppedWithoutScalars = WithoutPointScalars(cropped);
  if (replaceSource)
  {
    return ReplaceWithResult(index, croppedWithoutScalars, ReplaceMode::Data, "", false);
  }

  struct Result
  {
    vtkPolyData* polyData;
    const char* suffix;
    bool visible;
  };
  const Result results[] = {
    { reconstructor.GetIsoSurface(), "_MRFSurface", false },
    { croppedWithoutScalars, "_MRFSurface_Cropped", true },
    { reconstructor.GetAggressiveCrop(), "_MRFSurface_AggresiveCrop", false },
    { reconstructor.GetOrientedCloud(), "_NormalData", false },
  };
  const std::string sourceName = GetSurfaceName(index);
  // The closed surface and its crop are the reconstruction: without either nothing is added.
  if (!IsUsableResult(results[0].polyData))
  {
    kelvora::showError("The surface reconstruction of " + sourceName + " made no surface");
    return false;
  }
  for (const Result& result : results)
  {
    const std::string name = kelvora::ResultName(sourceName, result.suffix);
    // The other two only accompany it: an empty one is left out rather than losing the surface.
    if (!IsUsableResult(result.polyData))
    {
      kelvora::showUserMessage(
        kelvora::MessageSeverity::Warning, name + " is empty and was not added");
      continue;
    }
    AddResult(result.polyData, name);
    GetActor(GetNumberOfSurfaces() - 1)->SetVisibility(result.visible ? 1 : 0);
  }
  return true;
}

// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
#include "CropSurface.h"

#include "CMultiTimer.h"
#include "ConsoleOutput.h"
#include "FileReplacement.h"
#include "IsoSurfaceExtraction.h"
#include "Progress.h"
#include "TextFunctions.h"
#include "vtkCropPolyData.h"
#include "vtkPolyDataMarkCoveredCells.h"

#include <vtkClipPolyData.h>
#include <vtkDataArray.h>
#include <vtkDataSet.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>

#include <algorithm>
#include <cmath>

namespace
{

using StageTimer = CMultiTimer::ScopedStage;

/// Clip values between the labels: 0 (uncovered) | 1 (covered) | 2 (border-connected).
constexpr double kBelowBorderConnected = 1.5;
constexpr double kAboveUncovered = 0.5;

/// The part of `input` whose point scalars are below `value` (insideOut) or above it.
vtkSmartPointer<vtkPolyData> clipByLabel(vtkPolyData* input, double value, bool insideOut)
{
  vtkNew<vtkClipPolyData> clip;
  clip->SetInputData(input);
  clip->SetValue(value);
  clip->SetInsideOut(insideOut);
  clip->GenerateClipScalarsOff();
  clip->GenerateClippedOutputOff();
  clip->Update();
  auto part = vtkSmartPointer<vtkPolyData>::New();
  part->DeepCopy(clip->GetOutput());
  return part;
}

/// The label of the border-connected points while clipping them off: an edge from a kept point
/// to a removed one is cut a sixth of the way from a covered point (3/8 from an uncovered one)
/// instead of halfway, so that the cut's new points stay near the data where the invented
/// surface leaves it steeply.
constexpr double kBorderConnectedLabel = 2.0;
constexpr double kBorderConnectedClipLabel = 4.0;

/// `input` without its border-connected points (labels below kBelowBorderConnected kept); the
/// kept points keep their labels, the cut's new points get the clip value.
vtkSmartPointer<vtkPolyData> withoutBorderConnected(vtkPolyData* input)
{
  vtkNew<vtkPolyData> relabelled;
  relabelled->ShallowCopy(input);
  if (vtkDataArray* labels = input->GetPointData()->GetScalars())
  {
    vtkSmartPointer<vtkDataArray> moved;
    moved.TakeReference(labels->NewInstance());
    moved->DeepCopy(labels);
    for (vtkIdType i = 0; i < moved->GetNumberOfTuples(); ++i)
    {
      if (moved->GetTuple1(i) == kBorderConnectedLabel)
      {
        moved->SetTuple1(i, kBorderConnectedClipLabel);
      }
    }
    relabelled->GetPointData()->SetScalars(moved);
  }
  return clipByLabel(relabelled, kBelowBorderConnected, true);
}

/// Pieces of a cropped surface with fewer triangles than this, and less than kCrumbShare of it,
/// are crumbs the cut left between two uncovered regions, not parts of the object.
constexpr vtkIdType kCrumbTriangles = 50;
constexpr double kCrumbShare = 0.01;

/// Removes the crumbs of `surface`, and logs how many went from `what`.
void removeCrumbs(vtkPolyData* surface, const char* what)
{
  const double fewest = std::min(static_cast<double>(kCrumbTriangles),
    kCrumbShare * static_cast<double>(surface->GetNumberOfCells()));
  const vtkIdType removed = RemovePiecesSmallerThan(surface, fewest);
  if (removed > 0)
  {
    auto line = kelvora::classicStream();
    line << "Removed " << removed << (removed == 1 ? " piece" : " pieces") << " of fewer than "
         << kCrumbTriangles << " triangles from the " << what << "\n";
    kelvora::writeOutput(line.str());
  }
}

} // namespace

//------------------------------------------------------------------------------------------------
bool CropSurfaceByCoverage(vtkPolyData* surface, vtkDataSet* cloud, double searchRadius,
  const double volumeBounds[6], double borderDistance, bool aggressive, CroppedSurfaces& result,
  std::string& message, double farDistance)
{
  result = CroppedSurfaces{};
  if (!surface || surface->GetNumberOfPolys() == 0)
  {
    message = "Cannot crop the surface: it has no triangles";
    return false;
  }
  if (!cloud || cloud->GetNumberOfPoints() == 0)
  {
    message = "Cannot crop the surface: the point cloud is empty";
    return false;
  }
  if (!(searchRadius >= 0) || !std::isfinite(searchRadius) || !(borderDistance >= 0) ||
    !std::isfinite(borderDistance))
  {
    message = "Cannot crop the surface: the search radius and the border distance must be "
              "non-negative numbers";
    return false;
  }

  StageTimer whole("Crop surface");
  vtkNew<vtkPolyDataMarkCoveredCells> mark;
  {
    StageTimer timer("vtkPolyDataMarkCoveredCells");
    mark->SetInputData(surface);
    mark->SetCoveringPoints(cloud);
    mark->SetSearchRadius(searchRadius);
    mark->Update();
  }
  if (kelvora::interruptRequested())
  {
    message = kelvora::kStoppedReason;
    return false;
  }
  vtkNew<vtkCropPolyData> crop;
  {
    StageTimer timer("vtkCropPolyData");
    crop->SetInputConnection(mark->GetOutputPort());
    crop->SetBounds(volumeBounds);
    crop->SetBorderDistance(borderDistance);
    crop->SetFarDistance(farDistance);
    crop->Update();
  }
  if (kelvora::interruptRequested())
  {
    message = kelvora::kStoppedReason;
    return false;
  }
  result.marked = vtkSmartPointer<vtkPolyData>::New();
  result.marked->DeepCopy(crop->GetOutput());
  {
    StageTimer timer("vtkClipPolyData");
    result.cropped = withoutBorderConnected(result.marked);
    removeCrumbs(result.cropped, "cropped surface");
  }
  if (aggressive)
  {
    const auto covered = clipByLabel(result.marked, kAboveUncovered, false);
    result.aggressiveCrop = withoutBorderConnected(covered);
    removeCrumbs(result.aggressiveCrop, "aggressive crop");
    vtkPointData* pointData = result.aggressiveCrop->GetPointData();
    vtkDataArray* labels = pointData->GetScalars();
    for (int i = 0; labels && i < pointData->GetNumberOfArrays(); ++i)
    {
      if (pointData->GetAbstractArray(i) == labels)
      {
        pointData->RemoveArray(i);
        break;
      }
    }
  }
  return true;
}

// Kelvora: operations on the point scalars of a surface: threshold and smoothing.
#include "C3DScene.h"

#include "CSurfaceObject.h"
#include "FilterErrorWatch.h"
#include "ResultName.h"
#include "UserMessage.h"

#include <vtkActor.h>
#include <vtkClipPolyData.h>
#include <vtkDoubleArray.h>
#include <vtkIdList.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPointLocator.h>
#include <vtkPolyData.h>

namespace
{
// Cuts a surface to a range of its point scalars, or smooths those scalars by averaging over a
// radius. Both operations clear lastResults_, check the index and the scalars, and work on the
// stored geometry without the actor's pose. Replacing the source therefore keeps its pose, while a
// new surface is first transformed by the source's actor. The source is not modified until the
// result is complete.
constexpr const char* kNoScalarsMessage = "Selected object does not contain scalar values";
constexpr const char* kEmptyThresholdMessage =
  "Thresholding resulted in zero points, new point cloud was not created!";

} // namespace

//------------------------------------------------------------------------------
bool C3DScene::ScalarThreshold(int index, bool replaceSource, double low, double high)
{
  lastResults_.clear();
  if (!CheckIndex(index))
  {
    return false;
  }
  if (!GetPolyData(index)->GetPointData()->GetScalars())
  {
    kelvora::showError(kNoScalarsMessage);
    return false;
  }
  // Two clips in a row keep the band between low and high: the first drops what lies under low,
  // the second what lies over high. Cells that cross a limit are cut, not dropped: with low 2, an
  // edge with scalars 0 and 4 gets a new point at its middle. The second clip relies on the
  // scalars interpolated for such points by the first.
  vtkNew<vtkClipPolyData> above;
  above->SetInputData(GetPolyData(index));
  above->GenerateClipScalarsOff();
  above->GenerateClippedOutputOff();
  above->SetValue(low);
  above->InsideOutOff();
  vtkNew<vtkClipPolyData> below;
  below->SetInputConnection(above->GetOutputPort());
  below->GenerateClipScalarsOff();
  below->GenerateClippedOutputOff();
  below->SetValue(high);
  below->InsideOutOn();
  // Only the second filter is passed on; its input connection makes the first one run before it.
  if (!kelvora::runFilter(below, "Thresholding " + GetSurfaceName(index) + " failed"))
  {
    return false;
  }
  vtkPolyData* result = below->GetOutput();
  // Also reached when low is greater than high, since no value can pass both clips.
  if (result->GetNumberOfPoints() == 0)
  {
    kelvora::showError(kEmptyThresholdMessage);
    return false;
  }
  const std::string name =
    kelvora::ResultName(GetSurfaceName(index), "_threshold_", low, "_to_", high);
  if (replaceSource)
  {
    return ReplaceWithResult(index, result, ReplaceMode::DataNameScalars, name, false);
  }
  // A new result lies where its source is shown.
  return AddResult(TransformByActor(result, GetActor(index)), name) != nullptr;
}

//------------------------------------------------------------------------------
bool C3DScene::ScalarFilter(int index, bool replaceSource, double radius)
{
  lastResults_.clear();
  if (!CheckIndex(index))
  {
    return false;
  }
  // Colours and other multi-component scalars are not values to average.
  vtkDataArray* scalars = GetPolyData(index)->GetPointData()->GetScalars();
  // The loop below reads component 0 only, so the scalars must have exactly one.
  if (!scalars || scalars->GetNumberOfComponents() != 1)
  {
    kelvora::showError(kNoScalarsMessage);
    return false;
  }
  vtkNew<vtkPolyData> smoothed;
  smoothed->DeepCopy(GetPolyData(index));
  const vtkIdType n = scalars->GetNumberOfTuples();
  vtkNew<vtkDoubleArray> values;
  values->SetNumberOfValues(n);
  // With no scalar tuples there is nothing to look up, and the locator is not built.
  if (n > 0)
  {
    vtkNew<vtkPointLocator> locator;
    locator->SetDataSet(smoothed);
    locator->BuildLocator();
    vtkNew<vtkIdList> neighbours;
    for (vtkIdType i = 0; i < n; ++i)
    {
      double p[3];
      smoothed->GetPoint(i, p);
      // The radius is measured in stored coordinates: on an actor scaled by 2, a radius of 1
      // covers 2 units in the view.
      locator->FindPointsWithinRadius(radius, p, neighbours);
      if (neighbours->GetNumberOfIds() == 0)
      {
        // A point without neighbours keeps its value, which also avoids a division by zero.
        values->SetValue(i, scalars->GetComponent(i, 0));
        continue;
      }
      double sum = 0;
      for (vtkIdType k = 0; k < neighbours->GetNumberOfIds(); ++k)
      {
        // Sums the original scalars, not the new values, so the result does not depend on the
        // order of the points. Neighbours with 1, 2 and 6 give 9 / 3 = 3.
        sum += scalars->GetComponent(neighbours->GetId(k), 0);
      }
      values->SetValue(i, sum / static_cast<double>(neighbours->GetNumberOfIds()));
    }
  }
  smoothed->GetPointData()->SetScalars(values);
  const std::string name = kelvora::ResultName(GetSurfaceName(index), "_ScalarSmooth_", radius);
  if (replaceSource)
  {
    return ReplaceWithResult(index, smoothed, ReplaceMode::DataNameScalars, name, false);
  }
  return AddResult(TransformByActor(smoothed, GetActor(index)), name) != nullptr;
}

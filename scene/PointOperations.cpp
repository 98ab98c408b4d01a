// Kelvora: operations that relate the points of surfaces: compare, closest points, merging,
// projection and resampling.
#include "C3DScene.h"

#include "CSurfaceObject.h"
#include "FilterErrorWatch.h"
#include "ProgressWatch.h"
#include "ResultName.h"
#include "UserMessage.h"
#include "VertexCells.h"
#include "vtkPolyDataDifference.h"
#include "vtkPolyDataProjection.h"
#include "vtkPolyDataRandomResamplePoint.h"
#include "vtkPolyDataResamplePoints.h"

#include <vtkActor.h>
#include <vtkCellArray.h>
#include <vtkDoubleArray.h>
#include <vtkIdList.h>
#include <vtkMatrix4x4.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPointLocator.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkUnsignedCharArray.h>

#include <vector>

namespace
{
constexpr const char* kNoClosestPointsMessage =
  "Find Closest point resulted in zero points, new point cloud was not created!";
constexpr const char* kLinesLostMessage = "Lines and Strips will be lost in the resulting object";

} // namespace

//------------------------------------------------------------------------------
bool C3DScene::CompareSurfaces(
  int sourceIndex, int targetIndex, bool replaceSource, bool signedDistance, bool excludeEdgePoints)
{
  lastResults_.clear();
  if (!CheckIndices(sourceIndex, targetIndex))
  {
    return false;
  }
  // A null target ends the comparison before the source is touched.
  auto target = TriangulatedTargetInWorld(targetIndex);
  if (!target)
  {
    return false;
  }
  // The filter only reads its input: a source that is not moved is measured as it is, without a
  // copy in world coordinates (the result is copied into the scene).
  vtkSmartPointer<vtkPolyData> source = GetActor(sourceIndex)->GetMatrix()->IsIdentity()
    ? vtkSmartPointer<vtkPolyData>(GetPolyData(sourceIndex))
    : TransformToWorld(sourceIndex);

  vtkNew<vtkPolyDataDifference> difference;
  // The input order sets the roles: port 0 is the surface that is measured and port 1 the one it
  // is measured against.
  difference->SetInputData(source);
  difference->SetInputData(1, target);
  difference->SetSignedDistance(signedDistance);
  difference->SetExcludeEdgePoints(excludeEdgePoints);
  // Declared after the filter and so destroyed before it: the watch's destructor still needs a
  // living algorithm to take its observer off.
  kelvora::ProgressWatch progress(difference, progressCallback_, "Comparing");
  if (!kelvora::runFilter(difference,
        "Comparing " + GetSurfaceName(sourceIndex) + " to " + GetSurfaceName(targetIndex) +
          " failed"))
  {
    return false;
  }

  const std::string name =
    kelvora::ResultName(GetSurfaceName(sourceIndex), "_ComparedTo_", GetSurfaceName(targetIndex));
  return KeepResult(sourceIndex, difference->GetOutput(), replaceSource,
    ReplaceMode::DataNameScalarsBar, name, true);
}

//------------------------------------------------------------------------------
bool C3DScene::FindClosestPoints(
  int sourceIndex, int targetIndex, bool replaceSource, double maximumDistance)
{
  lastResults_.clear();
  // This two-surface operation reports an invalid choice in the singular.
  if (!IsValidIndex(sourceIndex) || !IsValidIndex(targetIndex))
  {
    // -1 is no valid index, so this call reports the error and returns false.
    return CheckIndex(-1);
  }
  auto a = TransformToWorld(sourceIndex);
  auto b = TransformToWorld(targetIndex);
  // Only a notice, and the operation goes on: the result is given points, vertex cells and
  // polygons, but no lines or strips.
  if (a->GetNumberOfLines() + a->GetNumberOfStrips() + b->GetNumberOfLines() +
      b->GetNumberOfStrips() >
    0)
  {
    kelvora::showUserMessage(kelvora::MessageSeverity::Info, kLinesLostMessage);
  }

  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  vtkNew<vtkDoubleArray> scalars;
  // Null when the source has no scalars or has them in another type than double; the result then
  // gets none.
  auto* sourceScalars = vtkDoubleArray::SafeDownCast(a->GetPointData()->GetScalars());
  // For each source point its index in the result, or -1 while it has not been taken. It keeps
  // points from being taken twice and later renumbers the polygons.
  std::vector<vtkIdType> map(static_cast<std::size_t>(a->GetNumberOfPoints()), -1);
  if (a->GetNumberOfPoints() > 0 && b->GetNumberOfPoints() > 0)
  {
    vtkNew<vtkPointLocator> locator;
    // The locator holds the source points while the loop runs over the target points, so the
    // result consists of source points: those that are closest to some target point.
    locator->SetDataSet(a);
    locator->BuildLocator();
    for (vtkIdType i = 0; i < b->GetNumberOfPoints(); ++i)
    {
      double q[3], distance2 = 0;
      b->GetPoint(i, q);
      const vtkIdType j = locator->FindClosestPointWithinRadius(maximumDistance, q, distance2);
      // j is negative when no source point lies within maximumDistance. If target points 0 and 1
      // both have source point 7 as their closest and target point 2 has none in reach, the result
      // holds one point and map[7] is 0.
      if (j < 0 || map[static_cast<std::size_t>(j)] != -1)
      {
        continue;
      }
      map[static_cast<std::size_t>(j)] = points->InsertNextPoint(a->GetPoint(j));
      if (sourceScalars)
      {
        // Added in step with the point, so that value and point share one index. Only the first
        // component is kept.
        scalars->InsertNextValue(sourceScalars->GetComponent(j, 0));
      }
    }
  }
  // Checked before the scene is changed, so a failed search leaves the source as it was even when
  // it was to be replaced.
  if (points->GetNumberOfPoints() == 0)
  {
    kelvora::showError(kNoClosestPointsMessage);
    return false;
  }

  vtkNew<vtkPolyData> result;
  result->SetPoints(points);
  // VTK draws cells, not bare points: without these, points that no kept polygon uses would not be
  // seen.
  result->SetVerts(kelvora::vertexCells(points->GetNumberOfPoints()));
  if (sourceScalars)
  {
    result->GetPointData()->SetScalars(scalars);
  }
  if (a->GetNumberOfPolys() > 0)
  {
    vtkNew<vtkCellArray> polys;
    vtkNew<vtkIdList> ids;
    vtkCellArray* sourcePolys = a->GetPolys();
    for (sourcePolys->InitTraversal(); sourcePolys->GetNextCell(ids);)
    {
      // A polygon survives only if all its points were taken. With map[4] = 0, map[7] = 2 and
      // map[9] = 1, the triangle (4, 7, 9) becomes (0, 2, 1); with map[9] = -1 it is dropped.
      bool kept = true;
      for (vtkIdType k = 0; k < ids->GetNumberOfIds() && kept; ++k)
      {
        const vtkIdType mapped = map[static_cast<std::size_t>(ids->GetId(k))];
        kept = mapped != -1;
        // Overwrites the id in the list, not in the source. A list left half renumbered by a
        // dropped polygon does no harm, since GetNextCell fills it anew.
        ids->SetId(k, mapped);
      }
      if (kept)
      {
        polys->InsertNextCell(ids);
      }
    }
    result->SetPolys(polys);
  }

  return KeepResult(sourceIndex, result, replaceSource, ReplaceMode::Data,
    kelvora::ResultName(
      GetSurfaceName(sourceIndex), "_ClosestPointsTo_", GetSurfaceName(targetIndex)),
    true);
}

//------------------------------------------------------------------------------
bool C3DScene::MergePoints(int index1, int index2)
{
  lastResults_.clear();
  if (!CheckIndices(index1, index2))
  {
    return false;
  }
  const vtkSmartPointer<vtkPolyData> inputs[2] = { TransformToWorld(index1),
    TransformToWorld(index2) };
  // Both surfaces must have normals, because the merged array needs one entry for every point.
  const bool withNormals =
    inputs[0]->GetPointData()->GetNormals() && inputs[1]->GetPointData()->GetNormals();
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  vtkNew<vtkDoubleArray> normals;
  normals->SetName("Normals");
  normals->SetNumberOfComponents(3);
  for (const auto& input : inputs)
  {
    vtkDataArray* inputNormals = input->GetPointData()->GetNormals();
    for (vtkIdType i = 0; i < input->GetNumberOfPoints(); ++i)
    {
      // The points of the first surface come first, and points at the same place are not joined:
      // after a first surface of 100 points, point 0 of the second becomes point 100.
      points->InsertNextPoint(input->GetPoint(i));
      if (withNormals)
      {
        double normal[3];
        // Read through the general interface, which converts to double, so the two surfaces may
        // store their normals in different types.
        inputNormals->GetTuple(i, normal);
        normals->InsertNextTuple(normal);
      }
    }
  }
  vtkNew<vtkPolyData> result;
  result->SetPoints(points);
  result->SetVerts(kelvora::vertexCells(points->GetNumberOfPoints()));
  if (withNormals)
  {
    result->GetPointData()->SetNormals(normals);
  }
  return AddResult(result,
           kelvora::ResultName(GetSurfaceName(index1), "_MergedWith_", GetSurfaceName(index2))) !=
    nullptr;
}

//------------------------------------------------------------------------------
bool C3DScene::MergeAllSets()
{
  lastResults_.clear();
  if (GetNumberOfSurfaces() == 0)
  {
    // With an empty scene index 0 is not valid either, so this reports the error and returns
    // false.
    return CheckIndex(0);
  }
  // The first surface settles which scalars the result can have: each later one must match its
  // number of components.
  vtkDataArray* firstScalars = GetPolyData(0)->GetPointData()->GetScalars();
  const int components = firstScalars ? firstScalars->GetNumberOfComponents() : 0;
  vtkNew<vtkDoubleArray> doubleScalars;
  // components is 0 when the first surface has no scalars; the array still needs at least one
  // component, though it then stays unused.
  doubleScalars->SetNumberOfComponents(components > 0 ? components : 1);
  vtkNew<vtkUnsignedCharArray> colourScalars;
  colourScalars->SetNumberOfComponents(components > 0 ? components : 1);
  vtkNew<vtkDoubleArray> normals;
  normals->SetName("Normals");
  normals->SetNumberOfComponents(3);
  bool keepNormals = true;
  bool keepScalars = firstScalars != nullptr;
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();

  for (int index = 0; index < GetNumberOfSurfaces(); ++index)
  {
    vtkPolyData* polyData = GetPolyData(index);
    // Normals stored in another type than double count as missing here.
    auto* surfaceNormals = vtkDoubleArray::SafeDownCast(polyData->GetPointData()->GetNormals());
    // Once false it stays false. If the third of three surfaces has no normals, those gathered
    // from the first two are left unused, so an array shorter than the points is never attached.
    keepNormals = keepNormals && surfaceNormals;
    vtkDataArray* scalars = polyData->GetPointData()->GetScalars();
    auto* doubles = vtkDoubleArray::SafeDownCast(scalars);
    auto* colours = vtkUnsignedCharArray::SafeDownCast(scalars);
    // Two kinds are merged: single double values and colours of three unsigned chars. Anything
    // else in one surface drops the scalars of the whole result.
    const bool scalarsCount = scalars && scalars->GetNumberOfComponents() == components &&
      ((components == 1 && doubles) || (components == 3 && colours));
    keepScalars = keepScalars && scalarsCount;
    for (vtkIdType i = 0; i < polyData->GetNumberOfPoints(); ++i)
    {
      points->InsertNextPoint(polyData->GetPoint(i));
      if (keepNormals)
      {
        // surfaceNormals is not null here, because keepNormals was combined with it above.
        normals->InsertNextTuple(surfaceNormals->GetTuple3(i));
      }
      if (keepScalars && components == 1)
      {
        doubleScalars->InsertNextValue(doubles->GetValue(i));
      }
      else if (keepScalars)
      {
        // Three entries are enough: this branch is reached only with components equal to 3, which
        // the test above ties to the unsigned char array.
        unsigned char colour[3];
        colours->GetTypedTuple(i, colour);
        colourScalars->InsertNextTypedTuple(colour);
      }
    }
  }
  vtkNew<vtkPolyData> result;
  result->SetPoints(points);
  result->SetVerts(kelvora::vertexCells(points->GetNumberOfPoints()));
  if (keepNormals)
  {
    result->GetPointData()->SetNormals(normals);
  }
  if (keepScalars && components == 1)
  {
    result->GetPointData()->SetScalars(doubleScalars);
  }
  else if (keepScalars)
  {
    result->GetPointData()->SetScalars(colourScalars);
  }
  return AddResult(result, "AllMerged") != nullptr;
}

//------------------------------------------------------------------------------
bool C3DScene::ProjectSurface(
  int sourceIndex, int targetIndex, bool createDisplacement, bool replaceSource)
{
  lastResults_.clear();
  if (!CheckIndices(sourceIndex, targetIndex))
  {
    return false;
  }
  auto source = TransformToWorld(sourceIndex);
  auto target = TransformToWorld(targetIndex);
  vtkNew<vtkPolyDataProjection> projection;
  projection->SetInputData(source);
  projection->SetInputData(1, target);
  kelvora::ProgressWatch progress(projection, progressCallback_, "Projecting");
  // Held in a variable because it is needed again after KeepResult, for the name of the
  // displacements.
  const std::string targetName = GetSurfaceName(targetIndex);
  if (!kelvora::runFilter(projection,
        "Projecting " + GetSurfaceName(sourceIndex) + " onto " + targetName + " failed"))
  {
    return false;
  }
  const std::string name =
    kelvora::ResultName(GetSurfaceName(sourceIndex), "_ProjectedTo_", targetName);
  // The second output of the same run, so it is there only after runFilter has succeeded.
  vtkSmartPointer<vtkPolyData> displacements = projection->GetDisplacements();
  // Both results are checked before either enters the scene.
  if (createDisplacement && !IsUsableResult(displacements))
  {
    kelvora::showError("The displacements of " + name + " are empty; nothing was added");
    return false;
  }
  // If the projected surface cannot be kept, its displacements are not added either.
  if (!KeepResult(sourceIndex, projection->GetOutput(), replaceSource,
        ReplaceMode::DataNameScalarsBar, name, true))
  {
    return false;
  }
  if (createDisplacement)
  {
    // Named from the source's current name: after a replace that is already the result name.
    AddResult(displacements,
      kelvora::ResultName(
        GetSurfaceName(sourceIndex), "_ProjectedTo_", targetName, "_displacements"));
  }
  return true;
}

//------------------------------------------------------------------------------
bool C3DScene::RandomResample(int index, bool replaceSource, int numberOfPoints, bool copyNormals)
{
  lastResults_.clear();
  if (!CheckIndex(index))
  {
    return false;
  }
  // Refused before the surface is transformed, so that a count of 0 or less costs no work.
  if (numberOfPoints < 1)
  {
    kelvora::showError("The number of points to draw must be at least 1");
    return false;
  }
  auto surface = TransformToWorld(index);
  // Points alone are not enough here, since the new points are placed on cells.
  // SubsamplePointCloud asks only for points.
  if (surface->GetNumberOfCells() == 0)
  {
    kelvora::showError("Random resampling needs a surface: " + GetSurfaceName(index) +
      " has no cells to place points on");
    return false;
  }
  vtkNew<vtkPolyDataRandomResamplePoint> resample;
  resample->SetInputData(surface);
  resample->SetNumberOfPoints(numberOfPoints);
  resample->SetCopyNormals(copyNormals);
  // The observer has to be in place before runFilter starts the filter, or progress would go
  // unreported and an interrupt unnoticed.
  kelvora::ProgressWatch progress(resample, progressCallback_, "Resampling");
  if (!kelvora::runFilter(resample, "Random resampling of " + GetSurfaceName(index) + " failed"))
  {
    return false;
  }
  const std::string name = kelvora::ResultName(GetSurfaceName(index), "_PointResampled");
  return KeepResult(
    index, resample->GetOutput(), replaceSource, ReplaceMode::DataNameScalarsBar, name, true);
}

//------------------------------------------------------------------------------
bool C3DScene::SubsamplePointCloud(int index, bool replaceSource, int numberOfPoints)
{
  lastResults_.clear();
  if (!CheckIndex(index))
  {
    return false;
  }
  if (numberOfPoints < 1)
  {
    kelvora::showError("The number of points to keep must be at least 1");
    return false;
  }
  auto surface = TransformToWorld(index);
  // Tests points, not cells, so a cloud without any cells is accepted.
  if (surface->GetNumberOfPoints() == 0)
  {
    kelvora::showError(GetSurfaceName(index) + " has no points to subsample");
    return false;
  }
  vtkNew<vtkPolyDataResamplePoints> resample;
  resample->SetInputData(surface);
  resample->SetNumberOfPoints(numberOfPoints);
  kelvora::ProgressWatch progress(resample, progressCallback_, "Subsampling");
  if (!kelvora::runFilter(resample, "Subsampling " + GetSurfaceName(index) + " failed"))
  {
    return false;
  }
  // Built from the name the source has now, before KeepResult may replace it.
  const std::string name = kelvora::ResultName(GetSurfaceName(index), "_PointSubSampled");
  return KeepResult(
    index, resample->GetOutput(), replaceSource, ReplaceMode::DataNameScalarsBar, name, true);
}

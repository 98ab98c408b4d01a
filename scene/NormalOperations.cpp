// Kelvora: the normal operations: point normals by the toolkit's normals filter, normals drawn as
// short lines (with markers where adjacent faces point against each other), and normals that
// point from every point towards the camera.
#include "C3DScene.h"

#include "CSurfaceObject.h"
#include "FilterErrorWatch.h"
#include "FoldedFaces.h"
#include "HXMConversion.h"
#include "ResultName.h"
#include "UserMessage.h"

#include <vtkCamera.h>
#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkIdList.h>
#include <vtkMath.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataNormals.h>
#include <vtkRenderer.h>

#include <algorithm>
#include <cmath>

namespace
{
/// Normal lines are this fraction of the diagonal of the surface's bounding box long.
constexpr double kLineLengthFraction = 0.01;

/// `v` scaled to unit length; the zero vector for a zero, tiny or non-finite vector. Scaling by the
/// largest component first keeps the squares from underflowing for very short vectors.
void unitOrZero(double v[3])
{
  const double largest = std::max({ std::abs(v[0]), std::abs(v[1]), std::abs(v[2]) });
  if (!(largest > 0) || !std::isfinite(largest))
  {
    v[0] = v[1] = v[2] = 0;
    return;
  }
  for (int k = 0; k < 3; ++k)
  {
    v[k] /= largest;
  }
  const double length = vtkMath::Norm(v);
  for (int k = 0; k < 3; ++k)
  {
    v[k] /= length;
  }
}

/// One line per point, from the point along its unit normal, `length` long.
vtkSmartPointer<vtkPolyData> normalLines(vtkPolyData* polyData, double length)
{
  vtkDataArray* normals = polyData->GetPointData()->GetNormals();
  const vtkIdType count = polyData->GetNumberOfPoints();
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  points->Allocate(2 * count);
  vtkNew<vtkCellArray> lines;
  lines->AllocateExact(count, 2 * count);
  for (vtkIdType i = 0; i < count; ++i)
  {
    double p[3];
    double n[3];
    polyData->GetPoint(i, p);
    normals->GetTuple(i, n);
    unitOrZero(n);
    const vtkIdType ids[2] = { points->InsertNextPoint(p),
      points->InsertNextPoint(p[0] + length * n[0], p[1] + length * n[1], p[2] + length * n[2]) };
    lines->InsertNextCell(2, ids);
  }
  auto result = vtkSmartPointer<vtkPolyData>::New();
  result->SetPoints(points);
  result->SetLines(lines);
  return result;
}
/// Centroid and unit normal of polygon `cell`: the normalised sum of the cross products of
/// consecutive corner vectors taken from the centroid (the halfedge mesh's face normal). The normal
/// is zero for a degenerate polygon.
void polygonFrame(vtkPolyData* polygons, vtkIdType cell, double centroid[3], double normal[3])
{
  vtkIdType size = 0;
  const vtkIdType* ids = nullptr;
  polygons->GetCellPoints(cell, size, ids);
  centroid[0] = centroid[1] = centroid[2] = 0;
  normal[0] = normal[1] = normal[2] = 0;
  if (size == 0)
  {
    return;
  }
  for (vtkIdType i = 0; i < size; ++i)
  {
    const double* p = polygons->GetPoint(ids[i]);
    for (int k = 0; k < 3; ++k)
    {
      centroid[k] += p[k] / static_cast<double>(size);
    }
  }
  for (vtkIdType i = 0; i < size; ++i)
  {
    double a[3];
    double b[3];
    polygons->GetPoint(ids[i], a);
    polygons->GetPoint(ids[(i + 1) % size], b);
    for (int k = 0; k < 3; ++k)
    {
      a[k] -= centroid[k];
      b[k] -= centroid[k];
    }
    double cross[3];
    vtkMath::Cross(a, b, cross);
    for (int k = 0; k < 3; ++k)
    {
      normal[k] += cross[k];
    }
  }
  unitOrZero(normal);
}

/// True when polygon `cell` runs from `a` straight to `b`.
bool runsFromTo(vtkPolyData* polygons, vtkIdType cell, vtkIdType a, vtkIdType b)
{
  vtkIdType size = 0;
  const vtkIdType* ids = nullptr;
  polygons->GetCellPoints(cell, size, ids);
  for (vtkIdType i = 0; i < size; ++i)
  {
    if (ids[i] == a && ids[(i + 1) % size] == b)
    {
      return true;
    }
  }
  return false;
}

/// Adds to `lines` the flipped pairs the halfedge mesh cannot show: two polygons that share an
/// edge but run along it in the same direction (one of them is wound the other way round) cannot
/// be joined into one oriented mesh, so they stay apart there. For each such pair whose normals
/// are 120 degrees or more apart, a line from each polygon's centroid along its normal.
void addReversedNeighbourLines(vtkPolyData* polyData, double length, vtkPolyData* lines)
{
  if (polyData->GetNumberOfPolys() == 0)
  {
    return;
  }
  vtkNew<vtkPolyData> polygons;
  polygons->SetPoints(polyData->GetPoints());
  polygons->SetPolys(polyData->GetPolys());
  polygons->BuildLinks();
  vtkPoints* points = lines->GetPoints();
  vtkCellArray* cells = lines->GetLines();
  vtkNew<vtkIdList> neighbours;
  for (vtkIdType cell = 0; cell < polygons->GetNumberOfCells(); ++cell)
  {
    vtkIdType size = 0;
    const vtkIdType* ids = nullptr;
    polygons->GetCellPoints(cell, size, ids);
    double centroid[3];
    double normal[3];
    polygonFrame(polygons, cell, centroid, normal);
    for (vtkIdType i = 0; i < size; ++i)
    {
      const vtkIdType a = ids[i];
      const vtkIdType b = ids[(i + 1) % size];
      polygons->GetCellEdgeNeighbors(cell, a, b, neighbours);
      for (vtkIdType k = 0; k < neighbours->GetNumberOfIds(); ++k)
      {
        const vtkIdType other = neighbours->GetId(k);
        if (!runsFromTo(polygons, other, a, b))
        {
          continue; // consistently wound: the halfedge mesh joins these and judges them
        }
        double otherCentroid[3];
        double otherNormal[3];
        polygonFrame(polygons, other, otherCentroid, otherNormal);
        if (vtkMath::Dot(normal, otherNormal) > HMesh::kFoldedFaceDot)
        {
          continue;
        }
        const vtkIdType segment[2] = { points->InsertNextPoint(centroid),
          points->InsertNextPoint(centroid[0] + length * normal[0],
            centroid[1] + length * normal[1], centroid[2] + length * normal[2]) };
        cells->InsertNextCell(2, segment);
      }
    }
  }
}

/// The lines of every pair of adjacent polygons whose normals are 120 degrees or more apart, on
/// both faces of each pair, `length` long (0 counts as 1); empty when there is none.
vtkSmartPointer<vtkPolyData> flippedFaceLines(vtkPolyData* polyData, double length)
{
  if (length == 0)
  {
    length = 1;
  }
  auto lines = vtkSmartPointer<vtkPolyData>::New();
  HMesh::FoldedFaceLines(polyData, lines, length);
  if (!lines->GetPoints())
  {
    vtkNew<vtkPoints> points;
    points->SetDataTypeToDouble();
    lines->SetPoints(points);
  }
  if (!lines->GetLines() || lines->GetNumberOfLines() == 0)
  {
    vtkNew<vtkCellArray> cells;
    lines->SetLines(cells);
  }
  addReversedNeighbourLines(polyData, length, lines);
  return lines;
}
} // namespace

//------------------------------------------------------------------------------
bool C3DScene::CalculateNormals(
  int index, bool replaceSource, bool flipNormals, bool splitSharpEdges, double featureAngle)
{
  lastResults_.clear();
  if (!CheckIndex(index))
  {
    return false;
  }
  if (!CheckHasPolygons(index, "calculating normals"))
  {
    return false;
  }
  vtkNew<vtkPolyDataNormals> normals;
  normals->SetInputData(GetPolyData(index));
  normals->SetSplitting(splitSharpEdges);
  normals->SetFeatureAngle(featureAngle);
  normals->SetFlipNormals(flipNormals);
  normals->ConsistencyOn();
  normals->NonManifoldTraversalOff();
  if (!kelvora::runFilter(
        normals, "Calculating the normals of " + GetSurfaceName(index) + " failed"))
  {
    return false;
  }
  return KeepResult(index, normals->GetOutput(), replaceSource, ReplaceMode::Data,
    kelvora::ResultName(GetSurfaceName(index), "_normals"), false);
}

//------------------------------------------------------------------------------
bool C3DScene::VisualiseNormals(int index, bool showFlippedFaces)
{
  lastResults_.clear();
  if (!CheckIndex(index))
  {
    return false;
  }
  if (!GetPolyData(index)->GetPointData()->GetNormals())
  {
    kelvora::showError("No normals computed for object!");
    return false;
  }
  vtkSmartPointer<vtkPolyData> world = TransformToWorld(index);
  const double length = kLineLengthFraction * world->GetLength();
  const std::string name = GetSurfaceName(index);
  if (!AddResult(normalLines(world, length), name + "_LineNormals"))
  {
    return false;
  }
  if (!showFlippedFaces)
  {
    return true;
  }
  vtkSmartPointer<vtkPolyData> flipped = flippedFaceLines(world, length);
  if (flipped->GetNumberOfLines() > 0)
  {
    return AddResult(flipped, name + "_AdjacentFlippedNormals") != nullptr;
  }
  kelvora::showUserMessage(
    kelvora::MessageSeverity::Info, "No adjacent faces with flipped normals");
  return true;
}

//------------------------------------------------------------------------------
bool C3DScene::CreateNormalsFromCamera(int index)
{
  lastResults_.clear();
  if (!CheckIndex(index))
  {
    return false;
  }
  double camera[3];
  GetRenderer()->GetActiveCamera()->GetPosition(camera);
  vtkSmartPointer<vtkPolyData> world = TransformToWorld(index);
  const vtkIdType count = world->GetNumberOfPoints();
  vtkNew<vtkDoubleArray> normals;
  normals->SetName("Normals");
  normals->SetNumberOfComponents(3);
  normals->SetNumberOfTuples(count);
  for (vtkIdType i = 0; i < count; ++i)
  {
    double p[3];
    world->GetPoint(i, p);
    // A point at the camera position has no direction to the camera: it keeps (0, 0, 0).
    double towards[3] = { camera[0] - p[0], camera[1] - p[1], camera[2] - p[2] };
    unitOrZero(towards);
    normals->SetTypedTuple(i, towards);
  }
  vtkPolyData* stored = GetPolyData(index);
  stored->GetPointData()->SetNormals(normals);
  stored->Modified();
  lastResults_.push_back(index);
  return true;
}

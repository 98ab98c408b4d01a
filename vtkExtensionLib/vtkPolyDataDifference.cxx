// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
#include "vtkPolyDataDifference.h"

#include "CMultiTimer.h"
#include "ClosestPointSearch.h"
#include "VertexCells.h"

#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkDoubleArray.h>
#include <vtkFeatureEdges.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkNew.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

// Measures how far the points of a source surface lie from a target surface and writes the
// distances as point scalars. The run builds one search over the target, wraps it in a query
// object that adds the sign, and shares that object between worker threads, each bringing its own
// scratch. One branch copies the source and fills a distance per point; the other samples points
// at a stride, drops those whose closest target point touches an open edge, and gathers the rest
// as vertices. Workers write to slots sized beforehand, and errors about cell types wait in a flag
// until they are done.
vtkStandardNewMacro(vtkPolyDataDifference);

namespace
{
/// Distance from p to its closest point on the target, negative below the target when signing.
class SignedDistanceQuery
{
public:
  SignedDistanceQuery(const kelvora::ClosestPointSearch& search, vtkDataArray* normals)
    : search_(search)
    , normals_(normals)
  {
  }

  /// Returns the distance; `closest` receives the closest target point.
  double distance(const double p[3], kelvora::ClosestPointSearch::Scratch& scratch,
    kelvora::ClosestPoint& closest)
  {
    closest = this->search_.find(p, scratch);
    double d = std::sqrt(closest.distance2);
    if (this->normals_ && closest.found())
    {
      double n[3];
      if (!this->search_.interpolateTriangleNormal(closest.cellId, p, this->normals_, scratch, n))
      {
        // Worker threads only raise the flag; the distance stays unsigned and the run goes on.
        this->nonTriangle_ = true;
        return d;
      }
      // Only the sign of the product is used, so n need not have unit length. With n = (0, 0, 2)
      // and p 3 below the closest point, the product is -6 and the distance becomes -3; a product
      // of 0 leaves it positive.
      const double dot = n[0] * (p[0] - closest.point[0]) + n[1] * (p[1] - closest.point[1]) +
        n[2] * (p[2] - closest.point[2]);
      if (dot < 0)
      {
        d = -d;
      }
    }
    return d;
  }

  /// True when a closest point fell on a cell that is not a triangle.
  bool metNonTriangle() const { return this->nonTriangle_; }

private:
  // Held by reference, so the search must outlive the query; in RequestData both are locals and
  // the search is declared first.
  const kelvora::ClosestPointSearch& search_;
  vtkDataArray* normals_;
  // Atomic because several threads may set it at once. It only ever goes from false to true, so
  // the order of the writes does not matter.
  std::atomic<bool> nonTriangle_{ false };
};
} // namespace

//------------------------------------------------------------------------------
vtkPolyDataDifference::vtkPolyDataDifference()
{
  this->SetNumberOfInputPorts(2);
}

//------------------------------------------------------------------------------
int vtkPolyDataDifference::FillInputPortInformation(int port, vtkInformation* info)
{
  if (!this->Superclass::FillInputPortInformation(port, info))
  {
    return 0;
  }
  if (port == 1)
  {
    // Lets the pipeline run without a target, so that RequestData reports the missing surface with
    // its own message.
    info->Set(vtkAlgorithm::INPUT_IS_OPTIONAL(), 1);
  }
  return 1;
}

//------------------------------------------------------------------------------
void vtkPolyDataDifference::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "SignedDistance: " << (this->SignedDistance ? "On" : "Off") << "\n";
  os << indent << "ExcludeEdgePoints: " << (this->ExcludeEdgePoints ? "On" : "Off") << "\n";
  os << indent << "MaximumNumberOfPoints: " << this->MaximumNumberOfPoints << "\n";
  os << indent << "EdgeTolerance: " << this->EdgeTolerance << "\n";
}

//------------------------------------------------------------------------------
int vtkPolyDataDifference::RequestData(
  vtkInformation*, vtkInformationVector** inputVector, vtkInformationVector* outputVector)
{
  vtkPolyData* source = vtkPolyData::GetData(inputVector[0]);
  vtkPolyData* target = vtkPolyData::GetData(inputVector[1]);
  vtkPolyData* output = vtkPolyData::GetData(outputVector);
  if (!target)
  {
    vtkErrorMacro("No target surface: connect one to input port 1");
    return 0;
  }
  CMultiTimer::Instance().Start("Building the locator");
  kelvora::ClosestPointSearch search(target);
  CMultiTimer::Instance().Stop("Building the locator");
  if (search.numberOfCells() == 0)
  {
    vtkErrorMacro("The target surface has no cells to measure distances to");
    return 0;
  }
  // Null when signing is off and also when the target has no point normals; in both cases the
  // distances stay unsigned without an error.
  vtkDataArray* normals = this->SignedDistance ? target->GetPointData()->GetNormals() : nullptr;
  SignedDistanceQuery query(search, normals);
  const auto progress = [this](double fraction)
  {
    this->UpdateProgress(fraction);
    return !this->GetAbortExecute();
  };
  vtkIdType numberOfPoints = source->GetNumberOfPoints();
  const CMultiTimer::ScopedStage queryStage("Measuring distances");

  if (!this->ExcludeEdgePoints)
  {
    output->CopyStructure(source);
    output->GetPointData()->PassData(source->GetPointData());
    output->GetCellData()->PassData(source->GetCellData());
    vtkNew<vtkDoubleArray> distances;
    distances->SetNumberOfValues(numberOfPoints);
    // Near points one after the other: each query starts from its predecessor's closest cell.
    const std::vector<vtkIdType> order = kelvora::spatialOrder(source->GetPoints());
    kelvora::forEachQuery(
      numberOfPoints,
      [&](vtkIdType begin, vtkIdType end, kelvora::ClosestPointSearch::Scratch& scratch)
      {
        kelvora::ClosestPoint closest;
        for (vtkIdType k = begin; k < end; ++k)
        {
          const vtkIdType i = order[static_cast<std::size_t>(k)];
          double p[3];
          source->GetPoint(i, p);
          // Written to slot i, not k, so the distances line up with the source's points although
          // they are measured in another order.
          distances->SetValue(i, query.distance(p, scratch, closest));
        }
      },
      progress);
    // Set after PassData, so the distances and not the source's own scalars become the active
    // ones.
    output->GetPointData()->SetScalars(distances);
  }
  else
  {
    vtkIdType visited = numberOfPoints;
    if (this->MaximumNumberOfPoints >= 0)
    {
      visited = std::min<vtkIdType>(numberOfPoints, this->MaximumNumberOfPoints);
    }
    // Leaves the output empty and keeps the division below from dividing by zero.
    if (visited == 0)
    {
      return 1;
    }
    // Integer division rounds down, so the last index (visited - 1) * stride stays in range. With
    // 1000 points and a maximum of 300 the stride is 3, and points 0, 3, ... 897 are visited.
    const vtkIdType stride = numberOfPoints / visited;

    vtkNew<vtkPolyData> targetCopy;
    targetCopy->ShallowCopy(target);
    vtkNew<vtkFeatureEdges> boundaryFilter;
    boundaryFilter->SetInputData(targetCopy);
    // Keeps just the edges used by a single polygon; the other kinds are switched off because they
    // lie inside the surface, where points should be kept.
    boundaryFilter->BoundaryEdgesOn();
    boundaryFilter->FeatureEdgesOff();
    boundaryFilter->NonManifoldEdgesOff();
    boundaryFilter->ManifoldEdgesOff();
    boundaryFilter->Update();
    vtkNew<vtkPolyData> boundary;
    boundary->DeepCopy(boundaryFilter->GetOutput());
    kelvora::ClosestPointSearch boundarySearch(boundary);

    // Each visited point stores its distance and whether it is kept; the output is then
    // assembled in point order.
    std::vector<double> distances(static_cast<std::size_t>(visited));
    // One char per point rather than vector<bool>, whose packed bits would make threads writing
    // neighbouring entries touch the same byte.
    std::vector<char> keep(static_cast<std::size_t>(visited));
    kelvora::forEachQuery(
      visited,
      [&](vtkIdType begin, vtkIdType end, kelvora::ClosestPointSearch::Scratch& scratch)
      {
        kelvora::ClosestPoint closest;
        for (vtkIdType j = begin; j < end; ++j)
        {
          double p[3];
          source->GetPoint(j * stride, p);
          distances[static_cast<std::size_t>(j)] = query.distance(p, scratch, closest);
          const kelvora::ClosestPoint onEdge = boundarySearch.find(closest.point, scratch);
          // Both sides are squared lengths: 1e-9 corresponds to about 3.2e-5 in the units of the
          // points. Where no edge is found, as on a closed target, the point is kept.
          keep[static_cast<std::size_t>(j)] =
            !onEdge.found() || onEdge.distance2 >= this->EdgeTolerance;
        }
      },
      progress);

    vtkNew<vtkPoints> points;
    // Keeps the coordinate precision of the source; a new vtkPoints would otherwise store floats.
    points->SetDataType(source->GetPoints()->GetDataType());
    vtkNew<vtkDoubleArray> keptDistances;
    for (vtkIdType j = 0; j < visited; ++j)
    {
      if (keep[static_cast<std::size_t>(j)])
      {
        // Must use the same j * stride as the query loop, or points and distances would no longer
        // match.
        points->InsertNextPoint(source->GetPoint(j * stride));
        keptDistances->InsertNextValue(distances[static_cast<std::size_t>(j)]);
      }
    }
    output->SetPoints(points);
    output->SetVerts(kelvora::vertexCells(points->GetNumberOfPoints()));
    output->GetPointData()->SetScalars(keptDistances);
    output->GetPointData()->SetNormals(nullptr);
  }

  // Read after the threaded loops have ended, so the error appears once instead of once per point;
  // the output is still delivered.
  if (query.metNonTriangle())
  {
    vtkErrorMacro("Update: Only able to handle triangles");
  }
  return 1;
}

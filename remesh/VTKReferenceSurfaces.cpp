// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
#include "VTKReferenceSurfaces.h"

#include "ClosestPointSearch.h"
#include "ConsoleOutput.h"

#include <vtkCellLocator.h>
#include <vtkDataArray.h>
#include <vtkGenericCell.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPointLocator.h>
#include <vtkPolyData.h>

#include <limits>

namespace HMesh
{

//------------------------------------------------------------------------------------------------
PolyDataTargetLengthField::PolyDataTargetLengthField(vtkPolyData* polyData, vtkDataArray* scalars)
  : polyData_(polyData)
  , scalars_(scalars ? scalars : (polyData ? polyData->GetPointData()->GetScalars() : nullptr))
{
  // Without points no locator is built, and targetAt then answers every query with its fallback
  // length of 1.
  if (polyData_ && polyData_->GetNumberOfPoints() > 0)
  {
    locator_ = vtkSmartPointer<vtkPointLocator>::New();
    locator_->SetDataSet(polyData_);
    locator_->SetNumberOfPointsPerBucket(1);
    locator_->BuildLocator();
  }
}

PolyDataTargetLengthField::~PolyDataTargetLengthField() = default;

//------------------------------------------------------------------------------------------------
double PolyDataTargetLengthField::targetAt(const Vec3d& x) const
{
  // Starting from 0 sends a missing locator, missing scalars and an index out of range down the
  // same path as a stored 0: the replacement below.
  double value = 0;
  if (locator_ && scalars_)
  {
    const double point[3] = { x.x, x.y, x.z };
    const vtkIdType id = locator_->FindClosestPoint(point);
    // The bound is the number of values, not of tuples, because the point id is used as an index
    // into the flattened array.
    const vtkIdType values = scalars_->GetNumberOfValues();
    if (id >= 0 && id < values)
    {
      const vtkIdType components = scalars_->GetNumberOfComponents();
      // The flat index is split into tuple and component. With one component, id 7 reads tuple 7;
      // with three components, id 7 reads component 1 of tuple 2, since 7 / 3 = 2 and 7 % 3 = 1.
      value = scalars_->GetComponent(id / components, static_cast<int>(id % components));
    }
  }
  // Keeps the promise of TargetLengthField that a target is never 0. The test is exact, so other
  // values, however small, pass through unchanged.
  if (value == 0)
  {
    kelvora::writeError("Target value of 0 found on target mesh - can not remesh to 0 length. "
                        "Setting it to 1!!!!!!\n");
    value = 1;
  }
  return value;
}

//------------------------------------------------------------------------------------------------
CellLocatorProjector::CellLocatorProjector(vtkPolyData* surface)
  : surface_(surface)
{
  // For a null or empty surface locator_ stays null, which closestPoints takes as having no answer
  // for any query.
  if (surface_ && surface_->GetNumberOfCells() > 0)
  {
    locator_ = vtkSmartPointer<vtkCellLocator>::New();
    locator_->SetDataSet(surface_);
    locator_->SetNumberOfCellsPerBucket(1);
    locator_->BuildLocator();
  }
}

CellLocatorProjector::~CellLocatorProjector() = default;

//------------------------------------------------------------------------------------------------
void CellLocatorProjector::closestPoints(const std::vector<Vec3d>& queries,
  std::vector<Vec3d>& closest, std::vector<double>& distance2) const
{
  // Both outputs are resized and lose their old contents. The infinite distance marks a query as
  // unanswered until a hit overwrites it, so a caller comparing it with a finite limit leaves that
  // point alone.
  closest.assign(queries.size(), Vec3d());
  distance2.assign(queries.size(), std::numeric_limits<double>::infinity());
  if (!locator_)
  {
    return;
  }
  // One cell object serves as working storage for the whole loop, which saves creating one per
  // query.
  vtkNew<vtkGenericCell> cell;
  for (std::size_t i = 0; i < queries.size(); ++i)
  {
    const double x[3] = { queries[i].x, queries[i].y, queries[i].z };
    double c[3];
    // The invalid id set before each search lets the test after it tell a hit from a miss.
    vtkIdType cellId = -1;
    int subId = 0;
    double d2 = 0;
    locator_->FindClosestPoint(x, c, cell, cellId, subId, d2);
    if (cellId >= 0)
    {
      closest[i] = Vec3d(c[0], c[1], c[2]);
      distance2[i] = d2;
    }
  }
}

//------------------------------------------------------------------------------------------------
ThreadedClosestPointProjector::ThreadedClosestPointProjector(vtkPolyData* surface)
{
  if (surface && surface->GetNumberOfCells() > 0)
  {
    search_ = std::make_unique<kelvora::ClosestPointSearch>(surface);
  }
}

// Defined here, where ClosestPointSearch is a complete type, because the unique_ptr must be able
// to delete it; the header only forward-declares the class.
ThreadedClosestPointProjector::~ThreadedClosestPointProjector() = default;

//------------------------------------------------------------------------------------------------
void ThreadedClosestPointProjector::closestPoints(const std::vector<Vec3d>& queries,
  std::vector<Vec3d>& closest, std::vector<double>& distance2) const
{
  // Both vectors get their full size before the threads start, since the chunks write by index and
  // a resize during the run would move the storage under them.
  closest.assign(queries.size(), Vec3d());
  distance2.assign(queries.size(), std::numeric_limits<double>::infinity());
  if (!search_ || search_->numberOfCells() == 0)
  {
    return;
  }
  // Each chunk writes only its own queries' answers, so the result does not depend on how the
  // queries are split over the threads.
  kelvora::forEachQuery(static_cast<vtkIdType>(queries.size()),
    [&](vtkIdType begin, vtkIdType end, kelvora::ClosestPointSearch::Scratch& scratch)
    {
      // The chunks share search_, while the working state of a lookup goes through the scratch
      // object handed to this call.
      for (vtkIdType k = begin; k < end; ++k)
      {
        const auto i = static_cast<std::size_t>(k);
        const double x[3] = { queries[i].x, queries[i].y, queries[i].z };
        const kelvora::ClosestPoint answer = search_->find(x, scratch);
        if (answer.found())
        {
          closest[i] = Vec3d(answer.point[0], answer.point[1], answer.point[2]);
          distance2[i] = answer.distance2;
        }
      }
    });
}

} // namespace HMesh

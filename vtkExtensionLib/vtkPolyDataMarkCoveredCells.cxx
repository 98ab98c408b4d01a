// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
#include "vtkPolyDataMarkCoveredCells.h"

#include "ConsoleOutput.h"
#include "FileReplacement.h"
#include "NearestPointSearch.h"

#include <vtkDataSet.h>
#include <vtkDoubleArray.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkMath.h>
#include <vtkNew.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPointSet.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSMPThreadLocal.h>
#include <vtkSMPTools.h>
#include <vtkStaticPointLocator.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

vtkStandardNewMacro(vtkPolyDataMarkCoveredCells);

namespace
{
/// Label of a surface point without a covering point nearby, and of a covered one.
constexpr double kUncovered = 0;
constexpr double kCovered = 1;
} // namespace

//------------------------------------------------------------------------------
void vtkPolyDataMarkCoveredCells::SetCoveringPoints(vtkDataSet* points)
{
  if (this->CoveringPoints != points)
  {
    this->CoveringPoints = points;
    this->Modified();
  }
}

//------------------------------------------------------------------------------
vtkDataSet* vtkPolyDataMarkCoveredCells::GetCoveringPoints()
{
  return this->CoveringPoints;
}

//------------------------------------------------------------------------------
vtkMTimeType vtkPolyDataMarkCoveredCells::GetMTime()
{
  vtkMTimeType time = this->Superclass::GetMTime();
  if (this->CoveringPoints)
  {
    time = std::max(time, this->CoveringPoints->GetMTime());
  }
  return time;
}

//------------------------------------------------------------------------------
void vtkPolyDataMarkCoveredCells::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "Covering Points: " << this->CoveringPoints.GetPointer() << "\n";
  os << indent << "Search Radius: " << this->SearchRadius << "\n";
}

namespace
{
/// Surface points marked between two looks at a stop request.
constexpr vtkIdType kStopCheckInterval = 1024;
} // namespace

//------------------------------------------------------------------------------
int vtkPolyDataMarkCoveredCells::RequestData(
  vtkInformation*, vtkInformationVector** inputVector, vtkInformationVector* outputVector)
{
  vtkPolyData* input = vtkPolyData::GetData(inputVector[0]);
  vtkPolyData* output = vtkPolyData::GetData(outputVector);
  kelvora::writeOutput("Beginning vtkPolyDataMarkCoveredCells\n");
  if (!input || !input->GetPoints() || input->GetNumberOfPoints() == 0 || !this->CoveringPoints)
  {
    return 1;
  }
  output->ShallowCopy(input);
  const vtkIdType count = input->GetNumberOfPoints();
  vtkNew<vtkDoubleArray> labels;
  labels->SetName("CoverageLabels");
  labels->SetNumberOfTuples(count);
  labels->FillValue(kUncovered);
  vtkNew<vtkDoubleArray> distances;
  distances->SetName("CoverageDistance");
  distances->SetNumberOfTuples(count);
  distances->FillValue(VTK_DOUBLE_MAX);

  // A surface point is covered when its nearest covering point is within the radius: the same
  // as marking every surface point within the radius of each covering point, and one writer per
  // label.
  if (this->CoveringPoints->GetNumberOfPoints() > 0 && this->SearchRadius >= 0)
  {
    // The nearest covering point from our k-d tree, whose queries cost little however far a
    // surface point lies from the cloud (the surface is closed at the sides of the volume, far
    // from any point); the toolkit's locator for covering data sets that are not point sets.
    auto* pointSet = vtkPointSet::SafeDownCast(this->CoveringPoints);
    std::unique_ptr<kelvora::NearestPointSearch> search;
    vtkNew<vtkStaticPointLocator> locator;
    try
    {
      if (pointSet && pointSet->GetPoints())
      {
        search = std::make_unique<kelvora::NearestPointSearch>(pointSet->GetPoints());
      }
    }
    catch (const std::length_error&)
    {
      search.reset(); // more points than the tree holds: the locator
    }
    if (!search)
    {
      locator->SetDataSet(this->CoveringPoints);
      locator->BuildLocator();
    }
    const double radius2 = this->SearchRadius * this->SearchRadius;
    vtkDataSet* covering = this->CoveringPoints;
    vtkPoints* points = input->GetPoints();
    vtkSMPThreadLocal<kelvora::NearestPointSearch::Scratch> scratches;
    vtkSMPThreadLocal<std::vector<vtkIdType>> found;
    vtkSMPTools::For(0, count,
      [&](vtkIdType begin, vtkIdType end)
      {
        kelvora::NearestPointSearch::Scratch& scratch = scratches.Local();
        std::vector<vtkIdType>& nearest = found.Local();
        for (vtkIdType i = begin; i < end; ++i)
        {
          if ((i - begin) % kStopCheckInterval == 0 && kelvora::interruptRequested())
          {
            return;
          }
          double x[3];
          points->GetPoint(i, x);
          double c[3];
          if (search)
          {
            search->findNearest(x, 1, nearest, scratch);
            if (nearest.empty())
            {
              continue;
            }
            std::copy_n(search->point(nearest[0]), 3, c);
          }
          else
          {
            const vtkIdType closest = locator->FindClosestPoint(x);
            if (closest < 0)
            {
              continue;
            }
            covering->GetPoint(closest, c);
          }
          const double distance2 = vtkMath::Distance2BetweenPoints(x, c);
          distances->SetValue(i, std::sqrt(distance2));
          if (distance2 <= radius2)
          {
            labels->SetValue(i, kCovered);
          }
        }
      });
  }
  output->GetPointData()->SetScalars(labels);
  output->GetPointData()->AddArray(distances);
  return 1;
}

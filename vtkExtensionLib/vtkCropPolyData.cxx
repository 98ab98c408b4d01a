// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
#include "vtkCropPolyData.h"

#include "ConsoleOutput.h"
#include "FileReplacement.h"
#include "TextFunctions.h"

#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkIdList.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkNew.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <cmath>
#include <deque>

// Floods label 2 over the uncovered points of a surface, starting from seed points and spreading
// across shared cells. RequestData passes the geometry through, works on its own copy of the
// labels, and fills one queue from two seed passes: nearness to a bounding plane, then optionally
// distance from the data. The flood then empties that queue breadth-first. Labels and queue move
// together: a point is set to 2 at the moment it is queued, so it enters the queue at most once
// and the loop ends.
vtkStandardNewMacro(vtkCropPolyData);

namespace
{
/// Labels: not covered, covered, not covered and connected to the volume's border.
constexpr double kUncovered = 0;
constexpr double kBorderConnected = 2;
/// Points flooded between two looks at a stop request.
constexpr vtkIdType kStopCheckInterval = 4096;
} // namespace

//------------------------------------------------------------------------------
void vtkCropPolyData::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "Bounds: (" << this->Bounds[0] << ", " << this->Bounds[1] << ", "
     << this->Bounds[2] << ", " << this->Bounds[3] << ", " << this->Bounds[4] << ", "
     << this->Bounds[5] << ")\n";
  os << indent << "Border Distance: " << this->BorderDistance << "\n";
  os << indent << "Far Distance: " << this->FarDistance << "\n";
}

//------------------------------------------------------------------------------
int vtkCropPolyData::RequestData(
  vtkInformation*, vtkInformationVector** inputVector, vtkInformationVector* outputVector)
{
  vtkPolyData* input = vtkPolyData::GetData(inputVector[0]);
  vtkPolyData* output = vtkPolyData::GetData(outputVector);
  kelvora::writeOutput("Beginning vtkCropPolyData\n");
  if (!input || !input->GetPoints() || input->GetNumberOfPoints() == 0)
  {
    return 1;
  }
  output->ShallowCopy(input);
  // Scalars of another type, such as float, fail this cast and take the same error path as missing
  // ones.
  auto* inputLabels = vtkDoubleArray::SafeDownCast(input->GetPointData()->GetScalars());
  if (!inputLabels)
  {
    vtkErrorMacro(<< "No scalars in input");
    return 1;
  }
  // The output gets its own copy of the labels; the input's stay as they are.
  vtkNew<vtkDoubleArray> labels;
  labels->DeepCopy(inputLabels);
  output->GetPointData()->SetScalars(labels);

  // Border points: uncovered and nearer than BorderDistance to a bounding plane.
  const vtkIdType count = input->GetNumberOfPoints();
  vtkIdType borderPoints = 0;
  std::deque<vtkIdType> queue;
  for (vtkIdType i = 0; i < count; ++i)
  {
    if (inputLabels->GetValue(i) != kUncovered)
    {
      continue;
    }
    double x[3];
    input->GetPoint(i, x);
    bool border = false;
    for (int axis = 0; axis < 3 && !border; ++axis)
    {
      // Distance is measured to the plane, on either side of it. With x bounds 0 and 10 and
      // BorderDistance 0.5, x = 9.6 is 0.4 away and counts, while x = 9.5 is exactly 0.5 away and
      // does not.
      border = std::abs(x[axis] - this->Bounds[2 * axis]) < this->BorderDistance ||
        std::abs(x[axis] - this->Bounds[2 * axis + 1]) < this->BorderDistance;
    }
    if (border)
    {
      labels->SetValue(i, kBorderConnected);
      queue.push_back(i);
      ++borderPoints;
    }
  }
  kelvora::writeOutput("Found " + std::to_string(borderPoints) + " edgepoints\n");
  vtkDataArray* distances = input->GetPointData()->GetArray("CoverageDistance");
  if (this->FarDistance > 0 && distances)
  {
    vtkIdType farPoints = 0;
    for (vtkIdType i = 0; i < count; ++i)
    {
      // Tests the working labels, not the input's, so a point already queued by the border pass is
      // not queued again.
      if (labels->GetValue(i) == kUncovered && distances->GetTuple1(i) > this->FarDistance)
      {
        labels->SetValue(i, kBorderConnected);
        queue.push_back(i);
        ++farPoints;
      }
    }
    auto line = kelvora::classicStream();
    line << "Found " << farPoints << " points farther than " << this->FarDistance
         << " from the data\n";
    kelvora::writeOutput(line.str());
  }

  // Flood fill from the border points through uncovered points that share a cell.
  if (!queue.empty())
  {
    vtkNew<vtkPolyData> linked;
    // The links are built on a local shallow copy, so BuildLinks is not called on the pipeline's
    // input.
    linked->ShallowCopy(input);
    linked->BuildLinks();
    vtkNew<vtkIdList> cells;
    vtkNew<vtkIdList> cellPoints;
    vtkIdType visited = 0;
    while (!queue.empty())
    {
      // The first look comes at the 4096th point taken from the queue. A stop drops the points
      // still waiting, and labels already set to 2 stay in the output.
      if (++visited % kStopCheckInterval == 0 && kelvora::interruptRequested())
      {
        break;
      }
      const vtkIdType p = queue.front();
      queue.pop_front();
      linked->GetPointCells(p, cells);
      for (vtkIdType c = 0; c < cells->GetNumberOfIds(); ++c)
      {
        linked->GetCellPoints(cells->GetId(c), cellPoints);
        for (vtkIdType k = 0; k < cellPoints->GetNumberOfIds(); ++k)
        {
          const vtkIdType q = cellPoints->GetId(k);
          // Covered points (1) and points already reached (2), including p itself, both fail this
          // test. In a triangle labelled 2, 1, 0 the last point still becomes 2, because sharing
          // the cell is enough.
          if (labels->GetValue(q) == kUncovered)
          {
            labels->SetValue(q, kBorderConnected);
            queue.push_back(q);
          }
        }
      }
    }
  }
  // SetValue does not update the array's modification time, so it is done once here after all the
  // edits.
  labels->Modified();
  return 1;
}

// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
#include "vtkPolyDataRandomResamplePoint.h"

#include "ClosestPointSearch.h"
#include "VertexCells.h"

#include <vtkCellArray.h>
#include <vtkDoubleArray.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkMath.h>
#include <vtkNew.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <atomic>
#include <new>
#include <vector>

// Builds the closest-point search, reserves the storage, fills the sample array serially, then
// lets parallel ranges snap each sample and, if asked, interpolate its normal. Sample, output
// point and normal share one index, so threads write to separate slots without a lock. The output
// is filled only after the loop has run to its end, so an earlier error or an abort attaches
// nothing to it.
vtkStandardNewMacro(vtkPolyDataRandomResamplePoint);

//------------------------------------------------------------------------------
void vtkPolyDataRandomResamplePoint::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "NumberOfPoints: " << this->NumberOfPoints << "\n";
  os << indent << "CopyNormals: " << (this->CopyNormals ? "On" : "Off") << "\n";
  os << indent << "BoundsMargin: " << this->BoundsMargin << "\n";
}

//------------------------------------------------------------------------------
int vtkPolyDataRandomResamplePoint::RequestData(
  vtkInformation*, vtkInformationVector** inputVector, vtkInformationVector* outputVector)
{
  vtkPolyData* input = vtkPolyData::GetData(inputVector[0]);
  vtkPolyData* output = vtkPolyData::GetData(outputVector);
  // Settled before the search is built, so a count of zero succeeds even on an input without
  // cells.
  if (this->NumberOfPoints <= 0)
  {
    return 1;
  }
  kelvora::ClosestPointSearch search(input);
  if (search.numberOfCells() == 0)
  {
    vtkErrorMacro("The input has no cells to place points on: random resampling needs a surface");
    return 0;
  }
  const vtkIdType count = this->NumberOfPoints;
  // A null pointer switches off the normal work below, both when CopyNormals is off and when the
  // input has no normals.
  vtkDataArray* inputNormals = this->CopyNormals ? input->GetPointData()->GetNormals() : nullptr;

  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  vtkNew<vtkDoubleArray> normals;
  normals->SetName("Normals");
  normals->SetNumberOfComponents(3);
  std::vector<double> samples;
  try
  {
    samples.resize(3 * static_cast<std::size_t>(count));
    points->SetNumberOfPoints(count);
    if (inputNormals)
    {
      normals->SetNumberOfTuples(count);
    }
  }
  catch (const std::bad_alloc&)
  {
    vtkErrorMacro("Not enough memory for " << count << " points");
    return 0;
  }
  // Catches an allocation that fell short without throwing, because SetPoint in the loop does no
  // range check.
  if (points->GetNumberOfPoints() != count)
  {
    vtkErrorMacro("Not enough memory for " << count << " points");
    return 0;
  }

  // The draws come first and in order: the generator's sequence decides the points.
  double bounds[6];
  input->GetBounds(bounds);
  const double m = this->BoundsMargin;
  for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i)
  {
    // With x bounds 0 to 10 and m = 5, x is drawn from -5 to 15. Reordering the three axes would
    // give each point different numbers of the sequence.
    samples[3 * i + 0] = vtkMath::Random(bounds[0] - m, bounds[1] + m);
    samples[3 * i + 1] = vtkMath::Random(bounds[2] - m, bounds[3] + m);
    samples[3 * i + 2] = vtkMath::Random(bounds[4] - m, bounds[5] + m);
  }
  this->UpdateProgress(0.1);

  // Atomic because several threads may set it; testing it after the loop raises one error instead
  // of one per point.
  std::atomic<bool> nonTriangle{ false };
  const bool finished = kelvora::forEachQuery(
    count,
    [&](vtkIdType begin, vtkIdType end, kelvora::ClosestPointSearch::Scratch& scratch)
    {
      for (vtkIdType i = begin; i < end; ++i)
      {
        const double* q = &samples[3 * static_cast<std::size_t>(i)];
        const kelvora::ClosestPoint closest = search.find(q, scratch);
        points->SetPoint(i, closest.point);
        if (inputNormals)
        {
          double n[3] = { 0, 0, 0 };
          if (!search.interpolateTriangleNormal(closest.cellId, q, inputNormals, scratch, n))
          {
            nonTriangle = true;
          }
          normals->SetTypedTuple(i, n);
        }
      }
    },
    [this](double fraction)
    {
      // The draws took the first tenth of the progress range, so a fraction of 0.5 is shown as
      // 0.55.
      this->UpdateProgress(0.1 + 0.9 * fraction);
      return !this->GetAbortExecute();
    });
  // An abort returns success but attaches no points, since some slots may still be unwritten.
  if (!finished)
  {
    return 1;
  }
  if (nonTriangle)
  {
    vtkErrorMacro("Update: Only able to handle triangles");
  }
  output->SetPoints(points);
  output->SetVerts(kelvora::vertexCells(count));
  if (inputNormals)
  {
    output->GetPointData()->SetNormals(normals);
  }
  return 1;
}

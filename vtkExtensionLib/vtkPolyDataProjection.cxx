// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
#include "vtkPolyDataProjection.h"

#include "ClosestPointSearch.h"
#include "VertexCells.h"

#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkNew.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

// Copies the source's structure and attributes to the output, builds one search over the target,
// and lets parallel ranges of point ids write closest points and offsets into two arrays sized
// beforehand. The offsets live in the Displacements member, which outlives the request, so the
// filter must be updated before they are read. Both arrays are attached only after the loop
// returns.
vtkStandardNewMacro(vtkPolyDataProjection);

//------------------------------------------------------------------------------
vtkPolyDataProjection::vtkPolyDataProjection()
  : Displacements(vtkSmartPointer<vtkPolyData>::New())
{
  this->SetNumberOfInputPorts(2);
}

//------------------------------------------------------------------------------
vtkPolyDataProjection::~vtkPolyDataProjection() = default;

//------------------------------------------------------------------------------
vtkPolyData* vtkPolyDataProjection::GetDisplacements()
{
  return this->Displacements;
}

//------------------------------------------------------------------------------
int vtkPolyDataProjection::FillInputPortInformation(int port, vtkInformation* info)
{
  if (!this->Superclass::FillInputPortInformation(port, info))
  {
    return 0;
  }
  if (port == 1)
  {
    // Lets the pipeline run RequestData with nothing connected to port 1, so that a missing target
    // is reported there.
    info->Set(vtkAlgorithm::INPUT_IS_OPTIONAL(), 1);
  }
  return 1;
}

//------------------------------------------------------------------------------
void vtkPolyDataProjection::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "Displacements: " << this->Displacements.Get() << "\n";
}

//------------------------------------------------------------------------------
int vtkPolyDataProjection::RequestData(
  vtkInformation*, vtkInformationVector** inputVector, vtkInformationVector* outputVector)
{
  vtkPolyData* source = vtkPolyData::GetData(inputVector[0]);
  vtkPolyData* target = vtkPolyData::GetData(inputVector[1]);
  vtkPolyData* output = vtkPolyData::GetData(outputVector);
  // Cleared before the first early return, so a failed or empty run cannot leave offsets that
  // belong to an earlier input.
  this->Displacements->Initialize();
  if (!target)
  {
    vtkErrorMacro("No target surface: connect one to input port 1");
    return 0;
  }
  const vtkIdType numberOfPoints = source->GetNumberOfPoints();
  output->CopyStructure(source);
  output->GetPointData()->PassData(source->GetPointData());
  output->GetCellData()->PassData(source->GetCellData());
  if (numberOfPoints == 0)
  {
    return 1;
  }
  kelvora::ClosestPointSearch search(target);
  if (search.numberOfCells() == 0)
  {
    vtkErrorMacro("The target surface has no cells to project onto");
    // Drops the structure and attributes copied above; otherwise the unmoved source would remain
    // as the output.
    output->Initialize();
    return 0;
  }

  // CopyStructure made the output share the source's points, so the moved ones need their own
  // storage. Its type is set first because vtkPoints defaults to float and DeepCopy converts to
  // the destination's type, which would round double coordinates.
  vtkNew<vtkPoints> projected;
  projected->SetDataType(source->GetPoints()->GetDataType());
  projected->DeepCopy(source->GetPoints());
  vtkNew<vtkPoints> displacements;
  displacements->SetDataTypeToDouble();
  displacements->SetNumberOfPoints(numberOfPoints);
  kelvora::forEachQuery(
    numberOfPoints,
    [&](vtkIdType begin, vtkIdType end, kelvora::ClosestPointSearch::Scratch& scratch)
    {
      for (vtkIdType i = begin; i < end; ++i)
      {
        double p[3];
        source->GetPoint(i, p);
        const kelvora::ClosestPoint closest = search.find(p, scratch);
        projected->SetPoint(i, closest.point);
        // For p = (1, 2, 5) and a target plane z = 0, the closest point (1, 2, 0) gives the offset
        // (0, 0, -5).
        displacements->SetPoint(
          i, closest.point[0] - p[0], closest.point[1] - p[1], closest.point[2] - p[2]);
      }
    },
    [this](double fraction)
    {
      this->UpdateProgress(fraction);
      return !this->GetAbortExecute();
    });
  projected->Modified();
  output->SetPoints(projected);
  this->Displacements->SetPoints(displacements);
  this->Displacements->SetVerts(kelvora::vertexCells(numberOfPoints));
  return 1;
}

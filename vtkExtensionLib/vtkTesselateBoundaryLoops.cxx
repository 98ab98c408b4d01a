// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
#include "vtkTesselateBoundaryLoops.h"

#include <vtkAppendPolyData.h>
#include <vtkCellArray.h>
#include <vtkCellArrayIterator.h>
#include <vtkCleanPolyData.h>
#include <vtkFeatureEdges.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkNew.h>
#include <vtkObjectFactory.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkReverseSense.h>
#include <vtkStripper.h>
#include <vtkTriangleFilter.h>
#include <vtkTriangleStrip.h>

vtkStandardNewMacro(vtkTesselateBoundaryLoops);

//------------------------------------------------------------------------------
vtkTesselateBoundaryLoops::vtkTesselateBoundaryLoops()
  : Edges(vtkSmartPointer<vtkFeatureEdges>::New())
  , EdgeCleaner(vtkSmartPointer<vtkCleanPolyData>::New())
  , Stripper(vtkSmartPointer<vtkStripper>::New())
  , Loops(vtkSmartPointer<vtkPolyData>::New())
  , Reverser(vtkSmartPointer<vtkReverseSense>::New())
  , Triangulator(vtkSmartPointer<vtkTriangleFilter>::New())
  , Appender(vtkSmartPointer<vtkAppendPolyData>::New())
  , MergeCleaner(vtkSmartPointer<vtkCleanPolyData>::New())
{
  this->Edges->BoundaryEdgesOn();
  this->Edges->FeatureEdgesOff();
  this->Edges->ManifoldEdgesOff();
  this->Edges->ColoringOff();
  this->EdgeCleaner->SetInputConnection(this->Edges->GetOutputPort());
  this->Stripper->SetInputConnection(this->EdgeCleaner->GetOutputPort());
  this->Reverser->SetInputData(this->Loops);
  this->Reverser->ReverseNormalsOff();
  this->Triangulator->SetInputConnection(this->Reverser->GetOutputPort());
  this->MergeCleaner->SetInputConnection(this->Appender->GetOutputPort());
}

//------------------------------------------------------------------------------
vtkTesselateBoundaryLoops::~vtkTesselateBoundaryLoops() = default;

//------------------------------------------------------------------------------
void vtkTesselateBoundaryLoops::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "Tolerance: " << this->Tolerance << "\n";
  os << indent << "MaximumLength: " << this->MaximumLength << "\n";
  os << indent << "AppendInput: " << (this->AppendInput ? "On" : "Off") << "\n";
  os << indent << "ReverseLoops: " << (this->ReverseLoops ? "On" : "Off") << "\n";
  os << indent << "NonManifoldEdges: " << (this->NonManifoldEdges ? "On" : "Off") << "\n";
  os << indent << "NumberOfLoops: " << this->NumberOfLoops << "\n";
}

//------------------------------------------------------------------------------
int vtkTesselateBoundaryLoops::RequestData(
  vtkInformation*, vtkInformationVector** inputVector, vtkInformationVector* outputVector)
{
  vtkPolyData* input = vtkPolyData::GetData(inputVector[0]);
  vtkPolyData* output = vtkPolyData::GetData(outputVector);
  this->NumberOfLoops = 0;
  if (input->GetNumberOfPoints() == 0)
  {
    return 1;
  }
  if (input->GetNumberOfPolys() == 0 && input->GetNumberOfStrips() == 0)
  {
    // No faces, so no holes: a point cloud or a set of lines. Merging it with no patches gives
    // back its geometry; dropping its vertices as well would leave points nothing refers to.
    if (this->AppendInput)
    {
      output->CopyStructure(input);
    }
    return 1;
  }
  // The internal pipeline works on a copy, so that it holds no reference into the caller's one.
  // Triangle strips take part as the triangles they stand for, both in finding the boundary and
  // in the merged output.
  vtkNew<vtkPolyData> surface;
  surface->ShallowCopy(input);
  if (input->GetNumberOfStrips() > 0)
  {
    vtkNew<vtkCellArray> faces;
    faces->DeepCopy(input->GetPolys());
    vtkIdType npts = 0;
    const vtkIdType* pts = nullptr;
    auto strips = vtk::TakeSmartPointer(input->GetStrips()->NewIterator());
    for (strips->GoToFirstCell(); !strips->IsDoneWithTraversal(); strips->GoToNextCell())
    {
      strips->GetCurrentCell(npts, pts);
      vtkTriangleStrip::DecomposeStrip(static_cast<int>(npts), pts, faces);
    }
    surface->SetPolys(faces);
    surface->SetStrips(nullptr);
  }

  this->Edges->SetInputData(surface);
  this->Edges->SetNonManifoldEdges(this->NonManifoldEdges);
  this->EdgeCleaner->SetTolerance(this->Tolerance);
  this->Stripper->SetMaximumLength(this->MaximumLength);
  this->Stripper->Update();
  vtkPolyData* strips = this->Stripper->GetOutput();
  this->NumberOfLoops = static_cast<int>(strips->GetNumberOfLines());

  // Every polyline becomes one polygon over the same point ids.
  this->Loops->Initialize();
  this->Loops->SetPoints(strips->GetPoints());
  vtkNew<vtkCellArray> polygons;
  polygons->DeepCopy(strips->GetLines());
  this->Loops->SetPolys(polygons);
  this->Loops->Modified();
  this->Reverser->SetReverseCells(this->ReverseLoops);

  vtkPolyData* result = nullptr;
  if (this->AppendInput)
  {
    // Inputs are set afresh on every run, so a second run does not append the input twice.
    this->Appender->RemoveAllInputs();
    this->Appender->AddInputConnection(this->Triangulator->GetOutputPort());
    this->Appender->AddInputData(surface);
    this->MergeCleaner->Update();
    result = this->MergeCleaner->GetOutput();
  }
  else
  {
    this->Triangulator->Update();
    result = this->Triangulator->GetOutput();
  }
  output->SetPoints(result->GetPoints());
  output->SetPolys(result->GetPolys());
  return 1;
}

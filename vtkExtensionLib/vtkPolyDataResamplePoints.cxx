// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
#include "vtkPolyDataResamplePoints.h"

#include "ConsoleOutput.h"

#include <vtkCellArray.h>
#include <vtkDoubleArray.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkNew.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

// Thins the input in one serial pass: a fractional position steps through the point ids, and the
// point it truncates to is copied with its normal and scalar. The new arrays grow in step, so
// entry i of each belongs to output point i. Inputs smaller than the request skip the pass and are
// copied with their cells and attributes.
vtkStandardNewMacro(vtkPolyDataResamplePoints);

//------------------------------------------------------------------------------
void vtkPolyDataResamplePoints::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "NumberOfPoints: " << this->NumberOfPoints << "\n";
}

//------------------------------------------------------------------------------
int vtkPolyDataResamplePoints::RequestData(
  vtkInformation*, vtkInformationVector** inputVector, vtkInformationVector* outputVector)
{
  vtkPolyData* input = vtkPolyData::GetData(inputVector[0]);
  vtkPolyData* output = vtkPolyData::GetData(outputVector);
  const vtkIdType n = input->GetNumberOfPoints();
  const vtkIdType wanted = this->NumberOfPoints;
  if (n < 1)
  {
    return 0;
  }
  // Past this test a positive wanted is at most n, so the stride is at least 1 and no point is
  // taken twice.
  if (n < wanted)
  {
    kelvora::writeOutput("Input points " + std::to_string(n) + " you asked for " +
      std::to_string(wanted) + " input points are copied\n");
    output->DeepCopy(input);
    return 1;
  }

  vtkDataArray* normals = input->GetPointData()->GetNormals();
  auto* scalars = vtkDoubleArray::SafeDownCast(input->GetPointData()->GetScalars());
  vtkNew<vtkPoints> points;
  vtkNew<vtkCellArray> verts;
  vtkNew<vtkDoubleArray> newNormals;
  newNormals->SetName("Normals");
  newNormals->SetNumberOfComponents(3);
  vtkNew<vtkDoubleArray> newScalars;

  // Running position d through the input, advancing by n / N and wrapping at n.
  const double stride = static_cast<double>(n) / static_cast<double>(wanted);
  double d = 0.0;
  for (vtkIdType i = 0; i < wanted; ++i)
  {
    // With n = 10 and wanted = 4 the stride is 2.5: d runs 0, 2.5, 5, 7.5 and selects points 0, 2,
    // 5 and 7.
    const vtkIdType k = static_cast<vtkIdType>(d);
    const vtkIdType id = points->InsertNextPoint(input->GetPoint(k));
    verts->InsertNextCell(1, &id);
    if (normals)
    {
      // Normals with fewer than three components are padded with zeros.
      double normal[3] = { 0, 0, 0 };
      for (int c = 0; c < 3 && c < normals->GetNumberOfComponents(); ++c)
      {
        normal[c] = normals->GetComponent(k, c);
      }
      newNormals->InsertNextTuple(normal);
    }
    if (scalars)
    {
      newScalars->InsertNextValue(scalars->GetComponent(k, 0));
    }
    d += stride;
    // The stride is at most n, so one subtraction brings d back into range and k stays a valid id.
    if (d >= static_cast<double>(n))
    {
      d -= static_cast<double>(n);
    }
  }
  output->SetPoints(points);
  output->SetVerts(verts);
  if (normals)
  {
    output->GetPointData()->SetNormals(newNormals);
  }
  if (scalars)
  {
    output->GetPointData()->SetScalars(newScalars);
  }
  return 1;
}

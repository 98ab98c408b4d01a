// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
#include "vtkRawPolyWriter.h"

#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>

#include <cstdio>

vtkStandardNewMacro(vtkRawPolyWriter);

//------------------------------------------------------------------------------
void vtkRawPolyWriter::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "WriteScalars: " << (this->WriteScalars ? "On" : "Off") << "\n";
  os << indent << "WriteNormals: " << (this->WriteNormals ? "On" : "Off") << "\n";
}

//------------------------------------------------------------------------------
bool vtkRawPolyWriter::WriteText(std::FILE* file, vtkPolyData* input)
{
  vtkDataArray* normals = this->WriteNormals ? input->GetPointData()->GetNormals() : nullptr;
  if (normals && normals->GetNumberOfComponents() != 3)
  {
    normals = nullptr;
  }
  vtkDoubleArray* scalars = this->WriteScalars
    ? vtkDoubleArray::SafeDownCast(input->GetPointData()->GetScalars())
    : nullptr;

  bool ok = true;
  const vtkIdType numberOfPoints = input->GetNumberOfPoints();
  for (vtkIdType i = 0; ok && i < numberOfPoints; ++i)
  {
    double p[3];
    input->GetPoint(i, p);
    ok = std::fprintf(file, "%.8g %.8g %.8g", p[0], p[1], p[2]) > 0;
    if (ok && normals && i < normals->GetNumberOfTuples())
    {
      double n[3];
      normals->GetTuple(i, n);
      ok = std::fprintf(file, " %.8g %.8g %.8g", n[0], n[1], n[2]) > 0;
    }
    // The value at flat index i, also for multi-component arrays.
    if (ok && scalars && i < scalars->GetNumberOfValues())
    {
      ok = std::fprintf(file, " %.8g", scalars->GetValue(i)) > 0;
    }
    ok = ok && std::fputc('\n', file) != EOF;
  }
  return ok;
}

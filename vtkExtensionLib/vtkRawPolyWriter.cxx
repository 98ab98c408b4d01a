// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
#include "vtkRawPolyWriter.h"

#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkErrorCode.h>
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
void vtkRawPolyWriter::WriteData()
{
  vtkPolyData* input = this->GetInput();
  if (!input || !input->GetPoints() || !input->GetPolys())
  {
    vtkErrorMacro(<< "No data to write!");
    return;
  }
  if (!this->FileName)
  {
    vtkErrorMacro(<< "Please specify FileName to write");
    this->SetErrorCode(vtkErrorCode::NoFileNameError);
    return;
  }
  std::FILE* file = std::fopen(this->FileName, "w");
  if (!file)
  {
    vtkErrorMacro(<< "Couldn't open file: " << this->FileName);
    this->SetErrorCode(vtkErrorCode::CannotOpenFileError);
    return;
  }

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
  ok = (std::fclose(file) == 0) && ok;
  if (!ok)
  {
    this->SetErrorCode(vtkErrorCode::OutOfDiskSpaceError);
    vtkErrorMacro(<< "Ran out of disk space; deleting file: " << this->FileName);
    std::remove(this->FileName);
  }
}

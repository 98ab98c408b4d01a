// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
#include "vtkRawPolyWriter.h"

#include "TextFunctions.h"

#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <cstdio>
#include <string>

// Turns points into text lines on an already open file, where the order of the columns is
// coordinates, normal, scalar. The two options decide before the loop which arrays take part, and
// each line is built in one reused string and written whole. A failed write ends the loop and
// becomes the result; with no points nothing is written and the result is true.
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
  // The tuple is later read into a buffer of three doubles, so an array of another width must not
  // get that far.
  if (normals && normals->GetNumberOfComponents() != 3)
  {
    normals = nullptr;
  }
  vtkDoubleArray* scalars = this->WriteScalars
    ? vtkDoubleArray::SafeDownCast(input->GetPointData()->GetScalars())
    : nullptr;

  // Every number as many digits as it needs to read back exactly.
  const bool singlePoints = input->GetPoints()->GetDataType() == VTK_FLOAT;
  // Tuples come back as doubles even from a float array; the flag tells the formatter the real
  // precision, as 0.1f widened to double would otherwise show as 0.10000000149011612.
  const bool singleNormals = normals && normals->GetDataType() == VTK_FLOAT;
  bool ok = true;
  std::string line;
  const vtkIdType numberOfPoints = input->GetNumberOfPoints();
  for (vtkIdType i = 0; ok && i < numberOfPoints; ++i)
  {
    double p[3];
    input->GetPoint(i, p);
    line.clear();
    for (int k = 0; k < 3; ++k)
    {
      if (k > 0)
      {
        line += ' ';
      }
      kelvora::appendExactNumber(line, p[k], singlePoints);
    }
    if (normals && i < normals->GetNumberOfTuples())
    {
      double n[3];
      normals->GetTuple(i, n);
      for (double component : n)
      {
        line += ' ';
        kelvora::appendExactNumber(line, component, singleNormals);
      }
    }
    // The value at flat index i, also for multi-component arrays.
    if (scalars && i < scalars->GetNumberOfValues())
    {
      line += ' ';
      kelvora::appendExactNumber(line, scalars->GetValue(i), false);
    }
    line += '\n';
    // fputs returns a negative value on failure, which stops the loop before the next point.
    ok = std::fputs(line.c_str(), file) >= 0;
  }
  return ok;
}

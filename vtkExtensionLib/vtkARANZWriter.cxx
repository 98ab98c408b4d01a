// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
#include "vtkARANZWriter.h"

#include "TextFunctions.h"

#include <vtkDoubleArray.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <cstdio>
#include <string>

vtkStandardNewMacro(vtkARANZWriter);

//------------------------------------------------------------------------------
void vtkARANZWriter::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
}

//------------------------------------------------------------------------------
bool vtkARANZWriter::WriteText(std::FILE* file, vtkPolyData* input)
{
  const vtkIdType n = input->GetNumberOfPoints();
  vtkDoubleArray* values = vtkDoubleArray::SafeDownCast(input->GetPointData()->GetScalars());
  if (values && values->GetNumberOfValues() < n)
  {
    values = nullptr; // a value block must hold one value per point
  }
  const long long count = static_cast<long long>(n);
  bool ok = std::fprintf(file, "%%ARANZ-1.0\n[index]\nLocation Double 3 %lld;\n", count) > 0;
  if (ok && values)
  {
    ok = std::fprintf(file, "Value Double %lld;\n", count) > 0;
  }
  ok = ok && std::fprintf(file, "[ascii]\n") > 0;
  // Every number as many digits as it needs to read back exactly.
  const bool singlePoints = input->GetPoints()->GetDataType() == VTK_FLOAT;
  std::string line;
  for (vtkIdType i = 0; ok && i < n; ++i)
  {
    double p[3];
    input->GetPoint(i, p);
    line.clear();
    for (double coordinate : p)
    {
      kelvora::appendExactNumber(line, coordinate, singlePoints);
      line += '\n';
    }
    ok = std::fputs(line.c_str(), file) >= 0;
  }
  // The first n values by flat index.
  for (vtkIdType i = 0; ok && values && i < n; ++i)
  {
    line = kelvora::exactNumber(values->GetValue(i), false) + '\n';
    ok = std::fputs(line.c_str(), file) >= 0;
  }
  return ok;
}

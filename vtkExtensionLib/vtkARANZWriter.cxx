// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
#include "vtkARANZWriter.h"

#include <vtkDoubleArray.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>

#include <cstdio>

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
  for (vtkIdType i = 0; ok && i < n; ++i)
  {
    double p[3];
    input->GetPoint(i, p);
    ok = std::fprintf(file, "%.8g\n%.8g\n%.8g\n", p[0], p[1], p[2]) > 0;
  }
  // The first n values by flat index.
  for (vtkIdType i = 0; ok && values && i < n; ++i)
  {
    ok = std::fprintf(file, "%.8g\n", values->GetValue(i)) > 0;
  }
  return ok;
}

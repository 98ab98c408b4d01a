// Kelvora: one vertex cell per point.
#include "VertexCells.h"

#include <vtkCellArray.h>
#include <vtkIdTypeArray.h>
#include <vtkNew.h>
#include <vtkPolyData.h>

namespace kelvora
{

vtkSmartPointer<vtkCellArray> vertexCells(vtkIdType n)
{
  vtkNew<vtkIdTypeArray> offsets;
  vtkNew<vtkIdTypeArray> connectivity;
  // A negative n counts as zero, so offsets still gets its closing entry and the result is an
  // empty cell array.
  const vtkIdType count = n > 0 ? n : 0;
  offsets->SetNumberOfValues(count + 1);
  connectivity->SetNumberOfValues(count);
  for (vtkIdType i = 0; i < count; ++i)
  {
    offsets->SetValue(i, i);
    connectivity->SetValue(i, i);
  }
  // Offsets need one entry more than there are cells: n = 3 gives offsets 0, 1, 2, 3 and
  // connectivity 0, 1, 2.
  offsets->SetValue(count, count);
  auto cells = vtkSmartPointer<vtkCellArray>::New();
  cells->SetData(offsets, connectivity);
  return cells;
}

bool addVertexCellsToBareCloud(vtkPolyData* polyData)
{
  if (!polyData || polyData->GetNumberOfPoints() == 0 || polyData->GetNumberOfCells() > 0)
  {
    return false;
  }
  polyData->SetVerts(vertexCells(polyData->GetNumberOfPoints()));
  return true;
}

} // namespace kelvora

// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
#include "vtkRemoveNonManifoldCells.h"

#include "ConsoleOutput.h"

#include <vtkCellArray.h>
#include <vtkCellType.h>
#include <vtkIdList.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkNew.h>
#include <vtkObjectFactory.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

// Filters a triangle mesh by counting, for each triangle edge, the other triangles that use it.
// RequestData first rejects cells of other types, then builds point-to-cell links on a helper
// mesh, and lastly copies the accepted triangles to a new cell array. The links must exist before
// the first neighbour query.
vtkStandardNewMacro(vtkRemoveNonManifoldCells);

//------------------------------------------------------------------------------
void vtkRemoveNonManifoldCells::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
}

//------------------------------------------------------------------------------
int vtkRemoveNonManifoldCells::RequestData(
  vtkInformation*, vtkInformationVector** inputVector, vtkInformationVector* outputVector)
{
  vtkPolyData* input = vtkPolyData::GetData(inputVector[0]);
  vtkPolyData* output = vtkPolyData::GetData(outputVector);
  if (!input->GetPoints() || input->GetNumberOfPoints() == 0)
  {
    return 1;
  }
  const vtkIdType numberOfCells = input->GetNumberOfCells();
  for (vtkIdType j = 0; j < numberOfCells; ++j)
  {
    // With triangles only, cell j of the input is also polygon j of the helper mesh, which
    // receives just the polygons; the main loop relies on this shared numbering.
    if (input->GetCellType(j) != VTK_TRIANGLE)
    {
      vtkErrorMacro(<< "Only handles triangles");
      return 1;
    }
  }
  // Links are built on a copy that shares the input's arrays; the input stays untouched.
  vtkNew<vtkPolyData> mesh;
  mesh->SetPoints(input->GetPoints());
  mesh->SetPolys(input->GetPolys());
  mesh->BuildLinks();

  vtkNew<vtkPoints> points;
  points->DeepCopy(input->GetPoints());
  vtkNew<vtkCellArray> kept;
  vtkNew<vtkIdList> neighbours;
  vtkIdType removed = 0;
  // The added 1 keeps the divisor above zero for small meshes and limits the reports to ten: 25
  // cells give a step of 3 and reports at 0, 3, ... 24.
  const vtkIdType reportEvery = numberOfCells / 10 + 1;
  for (vtkIdType j = 0; j < numberOfCells; ++j)
  {
    if (j % reportEvery == 0)
    {
      this->UpdateProgress(static_cast<double>(j) / static_cast<double>(numberOfCells));
    }
    vtkIdType npts = 0;
    const vtkIdType* ids = nullptr;
    mesh->GetCellPoints(j, npts, ids);
    bool nonManifold = false;
    for (int e = 0; e < 3 && !nonManifold; ++e)
    {
      // The modulo closes the triangle, giving the edges 0-1, 1-2 and 2-0.
      mesh->GetCellEdgeNeighbors(j, ids[e], ids[(e + 1) % 3], neighbours);
      // The triangle itself is not in the list, so two neighbours mean three triangles on the
      // edge. The links are not changed by removals, so the result does not depend on the cell
      // order.
      nonManifold = neighbours->GetNumberOfIds() > 1;
    }
    if (nonManifold)
    {
      ++removed;
    }
    else
    {
      kept->InsertNextCell(3, ids);
    }
  }
  output->SetPoints(points);
  output->SetPolys(kept);
  kelvora::writeOutput(
    "Found and removed " + std::to_string(removed) + " triangles with non-manifold edges\n");
  return 1;
}

// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
#include "vtkRemoveUnusedPolyDataPoints.h"

#include "ConsoleOutput.h"

#include <vtkCellArray.h>
#include <vtkDoubleArray.h>
#include <vtkIdList.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkNew.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <array>
#include <vector>

// Compacts the point list in two passes over the cells. The first pass marks the points that cells
// name; from the marks comes a table from old to new ids, by which points, scalars and normals are
// copied. The second pass rewrites the cells through the same table. Both passes use the same list
// of cell kinds, so a kind skipped in the first must stay skipped in the second, or its ids could
// have no new number.
vtkStandardNewMacro(vtkRemoveUnusedPolyDataPoints);

//------------------------------------------------------------------------------
void vtkRemoveUnusedPolyDataPoints::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
}

//------------------------------------------------------------------------------
int vtkRemoveUnusedPolyDataPoints::RequestData(
  vtkInformation*, vtkInformationVector** inputVector, vtkInformationVector* outputVector)
{
  vtkPolyData* input = vtkPolyData::GetData(inputVector[0]);
  vtkPolyData* output = vtkPolyData::GetData(outputVector);
  const vtkIdType numberOfPoints = input->GetNumberOfPoints();

  // The four cell kinds in the order they are visited; an aborted kind is left out.
  const std::array<vtkCellArray*, 4> kinds = { input->GetVerts(), input->GetLines(),
    input->GetPolys(), input->GetStrips() };
  std::array<bool, 4> present{};
  std::vector<char> used(static_cast<std::size_t>(numberOfPoints), 0);
  vtkNew<vtkIdList> cell;
  for (std::size_t k = 0; k < kinds.size(); ++k)
  {
    // An abort request seen here also leaves out the kinds after it, as the flag is asked again
    // for each one.
    present[k] = kinds[k] && kinds[k]->GetNumberOfCells() > 0 && !this->GetAbortExecute();
    if (present[k])
    {
      for (vtkIdType c = 0; c < kinds[k]->GetNumberOfCells(); ++c)
      {
        kinds[k]->GetCellAtId(c, cell);
        for (vtkIdType i = 0; i < cell->GetNumberOfIds(); ++i)
        {
          const vtkIdType id = cell->GetId(i);
          // Ids outside the point range would index past the marks. The valid points of such a
          // cell are still marked, so they stay in the output although the cell is dropped later.
          if (id >= 0 && id < numberOfPoints)
          {
            used[static_cast<std::size_t>(id)] = 1;
          }
        }
      }
    }
    this->UpdateProgress(0.1 * static_cast<double>(k + 1));
  }

  // Old-to-new numbering in increasing id order.
  std::vector<vtkIdType> newId(static_cast<std::size_t>(numberOfPoints), -1);
  vtkIdType numberUsed = 0;
  for (vtkIdType id = 0; id < numberOfPoints; ++id)
  {
    if (used[static_cast<std::size_t>(id)])
    {
      // With five points of which 0, 2 and 3 are used, the table becomes 0, -1, 1, 2, -1. Numbers
      // are given out without gaps, so the final count is also the size of the new arrays.
      newId[static_cast<std::size_t>(id)] = numberUsed++;
    }
  }
  kelvora::writeOutput("UsedIDs size: " + std::to_string(numberUsed) + " out of " +
    std::to_string(numberOfPoints) + " input points\n");

  vtkNew<vtkPoints> points;
  points->SetNumberOfPoints(numberUsed);
  // The cast gives null for scalars of another type, such as float, and these are then not
  // carried.
  auto* scalars = vtkDoubleArray::SafeDownCast(input->GetPointData()->GetScalars());
  vtkDataArray* normals = input->GetPointData()->GetNormals();
  vtkNew<vtkDoubleArray> newScalars;
  vtkNew<vtkDoubleArray> newNormals;
  newNormals->SetName("Normals");
  newNormals->SetNumberOfComponents(3);
  if (scalars)
  {
    newScalars->SetNumberOfValues(numberUsed);
  }
  if (normals)
  {
    newNormals->SetNumberOfTuples(numberUsed);
  }
  for (vtkIdType id = 0; id < numberOfPoints; ++id)
  {
    const vtkIdType k = newId[static_cast<std::size_t>(id)];
    if (k < 0)
    {
      continue;
    }
    points->SetPoint(k, input->GetPoint(id));
    if (scalars)
    {
      // One value per point at the old point's flat index.
      newScalars->SetValue(k, id < scalars->GetNumberOfValues() ? scalars->GetValue(id) : 0.0);
    }
    if (normals)
    {
      // Starts at zero so that components the source array lacks stay defined: a two-component
      // tuple (a, b) becomes (a, b, 0).
      double n[3] = { 0, 0, 0 };
      for (int c = 0; c < 3 && c < normals->GetNumberOfComponents(); ++c)
      {
        n[c] = id < normals->GetNumberOfTuples() ? normals->GetComponent(id, c) : 0.0;
      }
      newNormals->SetTuple(k, n);
    }
  }
  this->UpdateProgress(0.5);

  // Entries start as null and stay so for skipped kinds, which leaves the output without cells of
  // that kind.
  std::array<vtkSmartPointer<vtkCellArray>, 4> rebuilt;
  std::vector<vtkIdType> renumbered;
  for (std::size_t k = 0; k < kinds.size(); ++k)
  {
    if (!present[k] || this->GetAbortExecute())
    {
      continue;
    }
    rebuilt[k] = vtkSmartPointer<vtkCellArray>::New();
    // The input's sizes are an upper bound, since cells can be dropped here but never grow.
    rebuilt[k]->AllocateExact(kinds[k]->GetNumberOfCells(), kinds[k]->GetNumberOfConnectivityIds());
    for (vtkIdType c = 0; c < kinds[k]->GetNumberOfCells(); ++c)
    {
      kinds[k]->GetCellAtId(c, cell);
      renumbered.clear();
      for (vtkIdType i = 0; i < cell->GetNumberOfIds(); ++i)
      {
        const vtkIdType id = cell->GetId(i);
        if (id < 0 || id >= numberOfPoints)
        {
          break; // a cell that names a missing point is not carried
        }
        // The entry cannot be -1 here, because the first pass marked every in-range id of a
        // present kind.
        renumbered.push_back(newId[static_cast<std::size_t>(id)]);
      }
      // A shorter list means the loop above broke off at an invalid id, so the whole cell is
      // skipped rather than stored with fewer points.
      if (static_cast<vtkIdType>(renumbered.size()) == cell->GetNumberOfIds())
      {
        rebuilt[k]->InsertNextCell(static_cast<vtkIdType>(renumbered.size()), renumbered.data());
      }
    }
    if (k == 1)
    {
      this->UpdateProgress(0.6);
    }
    if (k == 3)
    {
      this->UpdateProgress(0.7);
    }
  }

  output->SetPoints(points);
  // The indices follow the order of the kinds array: vertices, lines, polygons, strips.
  output->SetVerts(rebuilt[0]);
  output->SetLines(rebuilt[1]);
  output->SetPolys(rebuilt[2]);
  output->SetStrips(rebuilt[3]);
  if (scalars)
  {
    output->GetPointData()->SetScalars(newScalars);
  }
  if (normals)
  {
    output->GetPointData()->SetNormals(newNormals);
  }
  this->UpdateProgress(1.0);
  return 1;
}

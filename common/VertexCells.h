// Kelvora: one vertex cell per point.
#pragma once

#include <vtkSmartPointer.h>
#include <vtkType.h>

class vtkCellArray;

namespace kelvora
{

/// Cells 0 .. n - 1, cell i holding the single point id i.
vtkSmartPointer<vtkCellArray> vertexCells(vtkIdType n);

} // namespace kelvora

// Kelvora: one vertex cell per point.
#pragma once

#include <vtkSmartPointer.h>
#include <vtkType.h>

class vtkCellArray;
class vtkPolyData;

namespace kelvora
{

/// Cells 0 .. n - 1, cell i holding the single point id i.
vtkSmartPointer<vtkCellArray> vertexCells(vtkIdType n);

/// Gives a surface that has points but no cells of any kind (a point cloud as several readers
/// return it) one vertex cell per point, so that it is drawn and every point operation sees its
/// points. Returns true when cells were added; a surface with any cell is left as it is.
bool addVertexCellsToBareCloud(vtkPolyData* polyData);

} // namespace kelvora

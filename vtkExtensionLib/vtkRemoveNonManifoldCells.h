// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
/**
 * @class   vtkRemoveNonManifoldCells
 * @brief   Removes every triangle that has an edge shared by more than two triangles.
 *
 * All triangles around a non-manifold edge are dropped (not only the surplus ones), so the mesh
 * gets a hole along that edge. The points are kept with their ids, also those no triangle uses
 * any more. Point data, cell data, vertices, lines and strips are not carried. Input with any
 * cell that is not a triangle gives the error "Only handles triangles" and an empty output.
 * Writes "Found and removed m triangles with non-manifold edges" to the standard output.
 */
#pragma once

#include <vtkPolyDataAlgorithm.h>

class vtkRemoveNonManifoldCells : public vtkPolyDataAlgorithm
{
public:
  static vtkRemoveNonManifoldCells* New();
  vtkTypeMacro(vtkRemoveNonManifoldCells, vtkPolyDataAlgorithm)
  void PrintSelf(ostream& os, vtkIndent indent) override;

protected:
  vtkRemoveNonManifoldCells() = default;
  ~vtkRemoveNonManifoldCells() override = default;

  int RequestData(vtkInformation*, vtkInformationVector**, vtkInformationVector*) override;

private:
  vtkRemoveNonManifoldCells(const vtkRemoveNonManifoldCells&) = delete;
  void operator=(const vtkRemoveNonManifoldCells&) = delete;
};

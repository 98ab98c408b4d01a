// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
/**
 * @class   vtkPolyDataProjection
 * @brief   Moves every point of a source (port 0) onto the closest point of a target surface
 *          (port 1) and records the displacements.
 *
 * The output keeps the source's cells, point data and cell data with unchanged ids; only the
 * coordinates change (the source itself is not modified, and its normals are passed unchanged).
 * GetDisplacements() returns, after Update(), a point set whose point i is c_i - p_i (closest
 * target point minus source point), with one vertex cell per point and no point data. It is
 * owned by the filter and refilled by every run; callers copy it.
 *
 * @warning The closest-point queries run on all cores (vtkSMPTools); the output does not depend
 * on the number of threads.
 * @sa vtkPolyDataDifference
 */
#pragma once

#include <vtkPolyDataAlgorithm.h>
#include <vtkSmartPointer.h> // for the displacement member

class vtkPolyDataProjection : public vtkPolyDataAlgorithm
{
public:
  static vtkPolyDataProjection* New();
  vtkTypeMacro(vtkPolyDataProjection, vtkPolyDataAlgorithm)
  void PrintSelf(ostream& os, vtkIndent indent) override;

  /// Displacement of every source point by the last run; valid until the next run.
  vtkPolyData* GetDisplacements();

protected:
  vtkPolyDataProjection();
  ~vtkPolyDataProjection() override;

  int FillInputPortInformation(int port, vtkInformation* info) override;
  int RequestData(vtkInformation*, vtkInformationVector**, vtkInformationVector*) override;

  vtkSmartPointer<vtkPolyData> Displacements;

private:
  vtkPolyDataProjection(const vtkPolyDataProjection&) = delete;
  void operator=(const vtkPolyDataProjection&) = delete;
};

// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
/**
 * @class   vtkPolyDataDifference
 * @brief   Distance from every point of a source (port 0) to the closest point of a target
 *          surface (port 1), optionally signed by the target's interpolated normals.
 *
 * Plain mode keeps the source's points, cells and attributes and sets the distances as the
 * output's point scalars (one-component doubles, no name). With ExcludeEdgePoints on, only source
 * points whose closest target point lies away from the target's boundary edges are returned, as
 * vertices carrying their distances; MaximumNumberOfPoints then visits every (N / M)-th point.
 *
 * With SignedDistance on and point normals on the target, a distance gets the sign of
 * n . (p - c), where c is the closest target point and n = w0 N0 + w1 N1 + w2 N2 is the target
 * triangle's vertex normals interpolated at p (not normalised). Targets of other cell types keep
 * unsigned distances and raise "Update: Only able to handle triangles" once per run.
 *
 * Defaults: SignedDistance off, ExcludeEdgePoints off, MaximumNumberOfPoints -1 (all).
 *
 * @warning The closest-point queries run on all cores (vtkSMPTools); the output does not depend
 * on the number of threads.
 * @sa vtkPolyDataProjection
 */
#pragma once

#include <vtkPolyDataAlgorithm.h>

class vtkPolyDataDifference : public vtkPolyDataAlgorithm
{
public:
  static vtkPolyDataDifference* New();
  vtkTypeMacro(vtkPolyDataDifference, vtkPolyDataAlgorithm)
  void PrintSelf(ostream& os, vtkIndent indent) override;

  ///@{
  /// Give each distance the sign of the interpolated target normal. Default off.
  vtkSetMacro(SignedDistance, bool);
  vtkGetMacro(SignedDistance, bool);
  ///@}

  ///@{
  /// Return only source points whose closest target point is away from the target's boundary,
  /// as vertices with their distances. Default off.
  vtkSetMacro(ExcludeEdgePoints, bool);
  vtkGetMacro(ExcludeEdgePoints, bool);
  ///@}

  ///@{
  /// Edge-excluding mode: visit at most this many source points, at an even stride; -1 visits
  /// all of them. Default -1.
  vtkSetMacro(MaximumNumberOfPoints, int);
  vtkGetMacro(MaximumNumberOfPoints, int);
  ///@}

protected:
  vtkPolyDataDifference();
  ~vtkPolyDataDifference() override = default;

  int FillInputPortInformation(int port, vtkInformation* info) override;
  int RequestData(vtkInformation*, vtkInformationVector**, vtkInformationVector*) override;

  bool SignedDistance = false;
  bool ExcludeEdgePoints = false;
  int MaximumNumberOfPoints = -1;
  /// A closest point closer than this (squared) to a target boundary edge counts as on the edge.
  const double EdgeTolerance = 1e-9;

private:
  vtkPolyDataDifference(const vtkPolyDataDifference&) = delete;
  void operator=(const vtkPolyDataDifference&) = delete;
};

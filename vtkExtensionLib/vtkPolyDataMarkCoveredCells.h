// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
/**
 * @class   vtkPolyDataMarkCoveredCells
 * @brief   Labels the points of a surface that lie near a set of covering points.
 *
 * A surface point gets the label 1 ("covered") when a covering point lies within SearchRadius of
 * it (distance <= SearchRadius), else 0. The labels are one double per point, set as the output's
 * point scalars (array "CoverageLabels"); the array "CoverageDistance" holds each point's
 * distance to its nearest covering point (VTK_DOUBLE_MAX without one); the rest of the output is
 * the input. A reconstructed
 * surface is marked this way before vtkCropPolyData removes the parts that bridge holes in the
 * data.
 *
 * Defaults: no covering points, SearchRadius 1. Without covering points, or for an input without
 * points, the output is empty. Writes "Beginning vtkPolyDataMarkCoveredCells" to the console.
 *
 * @sa vtkCropPolyData
 */
#pragma once

#include <vtkPolyDataAlgorithm.h>
#include <vtkSmartPointer.h> // the covering points are held by a counted reference

class vtkDataSet;

class vtkPolyDataMarkCoveredCells : public vtkPolyDataAlgorithm
{
public:
  static vtkPolyDataMarkCoveredCells* New();
  vtkTypeMacro(vtkPolyDataMarkCoveredCells, vtkPolyDataAlgorithm)
  void PrintSelf(ostream& os, vtkIndent indent) override;

  ///@{
  /**
   * The data set whose points cover the surface (in the reconstruction: the oriented cloud). The
   * filter keeps a reference to it. Default: none.
   */
  virtual void SetCoveringPoints(vtkDataSet* points);
  virtual vtkDataSet* GetCoveringPoints();
  ///@}

  ///@{
  /**
   * Largest distance from a covering point at which a surface point counts as covered.
   * Default 1.0.
   */
  vtkSetMacro(SearchRadius, double);
  vtkGetMacro(SearchRadius, double);
  ///@}

  /// Includes the covering points' modification time.
  vtkMTimeType GetMTime() override;

protected:
  vtkPolyDataMarkCoveredCells() = default;
  ~vtkPolyDataMarkCoveredCells() override = default;

  int RequestData(vtkInformation*, vtkInformationVector**, vtkInformationVector*) override;

  vtkSmartPointer<vtkDataSet> CoveringPoints;
  double SearchRadius = 1.0;

private:
  vtkPolyDataMarkCoveredCells(const vtkPolyDataMarkCoveredCells&) = delete;
  void operator=(const vtkPolyDataMarkCoveredCells&) = delete;
};

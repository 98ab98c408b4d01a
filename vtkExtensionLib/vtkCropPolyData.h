// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
/**
 * @class   vtkCropPolyData
 * @brief   Labels the uncovered parts of a surface that are connected to a volume's border.
 *
 * The input carries the labels of vtkPolyDataMarkCoveredCells as double point scalars (0 not
 * covered, 1 covered). Every uncovered point closer than BorderDistance to one of the six planes of
 * Bounds (a strict test) gets the label 2, and so does every uncovered point connected to such a
 * point through cells whose points are uncovered: a breadth-first flood fill over the point-cell
 * links, which covered points stop. A closed reconstruction bridges the holes of the data with
 * surface that reaches the border of the reconstruction volume; those parts end up labelled 2 and
 * can be clipped away (vtkClipPolyData at 1.5, inside out). Uncovered regions that do not reach the
 * border keep the label 0. With a FarDistance above 0, uncovered points farther than it from the
 * data (the "CoverageDistance" array of vtkPolyDataMarkCoveredCells) start the flood too: a fill
 * that bulges that far from the data goes with the border-connected parts.
 *
 * The output is the input with a copy of the labels, changed as above. Defaults: Bounds all 0,
 * BorderDistance 1e-6. An input without points gives an empty output; an input without double
 * point scalars gives the error "No scalars in input" and is passed through unchanged. Writes
 * "Beginning vtkCropPolyData" and "Found n edgepoints" to the console.
 *
 * @sa vtkPolyDataMarkCoveredCells
 */
#pragma once

#include <vtkPolyDataAlgorithm.h>

class vtkCropPolyData : public vtkPolyDataAlgorithm
{
public:
  static vtkCropPolyData* New();
  vtkTypeMacro(vtkCropPolyData, vtkPolyDataAlgorithm)
  void PrintSelf(ostream& os, vtkIndent indent) override;

  ///@{
  /**
   * The volume's bounds (x min, x max, y min, y max, z min, z max). Default all 0.
   */
  vtkSetVector6Macro(Bounds, double);
  vtkGetVector6Macro(Bounds, double);
  ///@}

  ///@{
  /**
   * A point nearer than this to a bounding plane is a border point. Default 1e-6.
   */
  vtkSetMacro(BorderDistance, double);
  vtkGetMacro(BorderDistance, double);
  ///@}

  ///@{
  /**
   * Uncovered points farther than this from the data are labelled 2 with the region they belong
   * to; 0 (the default) leaves them to the border test alone.
   */
  vtkSetMacro(FarDistance, double);
  vtkGetMacro(FarDistance, double);
  ///@}

protected:
  vtkCropPolyData() = default;
  ~vtkCropPolyData() override = default;

  int RequestData(vtkInformation*, vtkInformationVector**, vtkInformationVector*) override;

  double Bounds[6] = { 0, 0, 0, 0, 0, 0 };
  double BorderDistance = 1e-6;
  double FarDistance = 0;

private:
  vtkCropPolyData(const vtkCropPolyData&) = delete;
  void operator=(const vtkCropPolyData&) = delete;
};

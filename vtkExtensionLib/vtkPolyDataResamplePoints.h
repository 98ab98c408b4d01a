// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
/**
 * @class   vtkPolyDataResamplePoints
 * @brief   Reduces a point set to NumberOfPoints points taken at an even stride.
 *
 * Point k of the output is input point trunc(d_k), with d advancing by n / N (n input points,
 * N wanted) and wrapping at n. Each output point gets a vertex cell, its normal (any numeric
 * type, as a double array "Normals") and its scalar (double scalars only). When the input has
 * fewer points than wanted, a notice goes to the standard output and the input is copied whole.
 * An input without points fails the request. Default NumberOfPoints: 1000000.
 */
#pragma once

#include <vtkPolyDataAlgorithm.h>

class vtkPolyDataResamplePoints : public vtkPolyDataAlgorithm
{
public:
  static vtkPolyDataResamplePoints* New();
  vtkTypeMacro(vtkPolyDataResamplePoints, vtkPolyDataAlgorithm)
  void PrintSelf(ostream& os, vtkIndent indent) override;

  ///@{
  /// Number of points wanted. Default 1000000; 0 or less gives an empty output.
  vtkGetMacro(NumberOfPoints, int);
  vtkSetMacro(NumberOfPoints, int);
  ///@}

protected:
  vtkPolyDataResamplePoints() = default;
  ~vtkPolyDataResamplePoints() override = default;

  int RequestData(vtkInformation*, vtkInformationVector**, vtkInformationVector*) override;

  int NumberOfPoints = 1000000;

private:
  vtkPolyDataResamplePoints(const vtkPolyDataResamplePoints&) = delete;
  void operator=(const vtkPolyDataResamplePoints&) = delete;
};

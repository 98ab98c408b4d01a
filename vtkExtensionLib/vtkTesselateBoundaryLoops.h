// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
/**
 * @class   vtkTesselateBoundaryLoops
 * @brief   Closes the holes of a polygon surface with triangulated patches.
 *
 * The boundary edges (vtkFeatureEdges) are merged at coincident points (vtkCleanPolyData with
 * Tolerance) and joined into polylines (vtkStripper with MaximumLength); every polyline becomes
 * one polygon, which vtkTriangleFilter triangulates without inserting points, so large holes are
 * closed by long thin triangles. vtkReverseSense flips the patches when ReverseLoops is on. With
 * AppendInput on, the input and the patches are merged into one surface with coincident points
 * fused; otherwise the output is the patches alone. The output has points and polygons only;
 * triangle strips of the input count as their triangles and reach the merged output as
 * polygons. An input without polygons or strips has no holes: with AppendInput on its points,
 * vertices and lines are passed on (without attributes), otherwise the output is empty.
 *
 * Defaults: Tolerance 0, MaximumLength 1000, AppendInput off, ReverseLoops off,
 * NonManifoldEdges off. NumberOfLoops reports the polylines found by the last run.
 *
 * @warning A boundary loop longer than MaximumLength edges is split into several polylines and
 * is not closed as one polygon.
 */
#pragma once

#include <vtkPolyDataAlgorithm.h>
#include <vtkSmartPointer.h> // for the internal pipeline

class vtkAppendPolyData;
class vtkCleanPolyData;
class vtkFeatureEdges;
class vtkReverseSense;
class vtkStripper;
class vtkTriangleFilter;

class vtkTesselateBoundaryLoops : public vtkPolyDataAlgorithm
{
public:
  static vtkTesselateBoundaryLoops* New();
  vtkTypeMacro(vtkTesselateBoundaryLoops, vtkPolyDataAlgorithm)
  void PrintSelf(ostream& os, vtkIndent indent) override;

  ///@{
  /// Tolerance for merging boundary points, relative to the bounding box. Default 0.
  vtkSetMacro(Tolerance, float);
  vtkGetMacro(Tolerance, float);
  ///@}

  ///@{
  /// Maximum number of edges in one polyline. Default 1000.
  vtkSetMacro(MaximumLength, int);
  vtkGetMacro(MaximumLength, int);
  ///@}

  ///@{
  /// Output the input merged with the patches instead of the patches alone. Default off.
  vtkSetMacro(AppendInput, int);
  vtkGetMacro(AppendInput, int);
  vtkBooleanMacro(AppendInput, int);
  ///@}

  ///@{
  /// Reverse the orientation of the patches. Default off.
  vtkSetMacro(ReverseLoops, int);
  vtkGetMacro(ReverseLoops, int);
  vtkBooleanMacro(ReverseLoops, int);
  ///@}

  ///@{
  /// Also treat non-manifold edges as loop edges. Default off.
  vtkSetMacro(NonManifoldEdges, int);
  vtkGetMacro(NonManifoldEdges, int);
  vtkBooleanMacro(NonManifoldEdges, int);
  ///@}

  /// Number of polylines found by the last run.
  vtkGetMacro(NumberOfLoops, int);

protected:
  vtkTesselateBoundaryLoops();
  ~vtkTesselateBoundaryLoops() override;

  int RequestData(vtkInformation*, vtkInformationVector**, vtkInformationVector*) override;

  float Tolerance = 0;
  int MaximumLength = 1000;
  int AppendInput = 0;
  int ReverseLoops = 0;
  int NonManifoldEdges = 0;
  int NumberOfLoops = 0;

  vtkSmartPointer<vtkFeatureEdges> Edges;
  vtkSmartPointer<vtkCleanPolyData> EdgeCleaner;
  vtkSmartPointer<vtkStripper> Stripper;
  vtkSmartPointer<vtkPolyData> Loops;
  vtkSmartPointer<vtkReverseSense> Reverser;
  vtkSmartPointer<vtkTriangleFilter> Triangulator;
  vtkSmartPointer<vtkAppendPolyData> Appender;
  vtkSmartPointer<vtkCleanPolyData> MergeCleaner;

private:
  vtkTesselateBoundaryLoops(const vtkTesselateBoundaryLoops&) = delete;
  void operator=(const vtkTesselateBoundaryLoops&) = delete;
};

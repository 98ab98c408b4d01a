// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
//
// The remeshing drivers: each converts a poly data into a HalfedgeMesh, runs ten iterations of
// the remeshing passes in a fixed order with fixed parameters, cleans up and converts the result
// back. Two drivers serve the Remesh command (a uniform target length, or target lengths from a
// surface's point scalars, projecting onto the input surface); the others serve the surface
// reconstruction, whose reference surface is an implicit function.
//
// Every driver returns true on success and fills the output only then; the inputs are never
// changed. Progress lines go to the standard output, failures to the standard error.
//
// Polygons of more than three corners and triangle strips are split into triangles first. A run
// ends with a check of its result (MendDegeneracies): edges of near-zero length are collapsed,
// zero-area triangles flipped and pieces that the input did not have removed, and the log says
// what was found and mended.
//
// Progress: after every iteration the progress callback, when set, receives ("Remeshing",
// iterations done / iterations). Every driver checks kelvora::interruptRequested() before each
// iteration and between its passes; once a stop was requested it returns false at the next such
// point ("Remeshing stopped" on the standard error) and leaves the output untouched.
#pragma once

#include "Progress.h"

#include <utility>

class vtkImplicitFunction;
class vtkPolyData;

class CHXMRemeshing
{
public:
  CHXMRemeshing() = default;
  virtual ~CHXMRemeshing() = default;

  /// Receives the progress of the iterations; an empty callback (the default) is not called.
  void SetProgressCallback(kelvora::ProgressCallback callback) { progress_ = std::move(callback); }

  /// Uniform remeshing onto the source surface. A target length of exactly 0 means the source's
  /// average edge length; a negative or non-finite target is refused, and so is one longer than
  /// an eighth of the bounding-box diagonal of a closed piece of the surface (its shape would be
  /// lost).
  bool RemeshUniform(vtkPolyData* source, vtkPolyData* output, double targetLength);

  /// Remeshing with target lengths from the point scalars (a double array) of `scalarPolyData`,
  /// onto the source surface. Scalars that are not all positive numbers are refused.
  bool RemeshUsingScalars(vtkPolyData* source, vtkPolyData* scalarPolyData, vtkPolyData* output);

  /// Uniform remeshing onto the zero set of `function`; a target length not above 0 means the
  /// source's average edge length. The target is multiplied by `scaleFactor`.
  bool RemeshOnImplicit(vtkImplicitFunction* function, vtkPolyData* source, vtkPolyData* output,
    double targetLength, double scaleFactor);

  /// Remeshing onto the zero set of `function` with target lengths from the point scalars (a
  /// double array) of `scalarPolyData`.
  bool RemeshOnImplicitUsingScalars(vtkImplicitFunction* function, vtkPolyData* source,
    vtkPolyData* scalarPolyData, vtkPolyData* output);

  /// Uniform remeshing for an unsigned field, projecting by a search along the gradient; a target
  /// length not above 0 means the source's average edge length.
  bool RemeshUnsignedBisection(
    vtkImplicitFunction* function, vtkPolyData* source, vtkPolyData* output, double targetLength);

  /// Points near the zero level of an unsigned field, sampled around the source points and moved
  /// by gradient steps; the output gets the points and one vertex cell each. Fails for a source
  /// without points.
  bool SampleUnsignedSurfacePoints(
    vtkImplicitFunction* function, vtkPolyData* source, vtkPolyData* output);

private:
  /// Reports iteration `iteration` (0-based) as done; false when a stop was requested.
  bool EndIteration(int iteration) const;

  kelvora::ProgressCallback progress_;
};

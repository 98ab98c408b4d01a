// Kelvora: the reconstructed surface moved onto the points it was made from.
#pragma once

#include "Progress.h"

#include <vtkType.h>

#include <string>

class vtkPolyData;

/// What FitSurfaceToPoints did.
struct SurfaceFitOutcome
{
  vtkIdType usedPoints = 0;    ///< cloud points within reach of the surface
  vtkIdType movedVertices = 0; ///< vertices with enough points around them to move
  double meanShift = 0;        ///< mean signed shift of the moved vertices along their normals
  double largestShift = 0;     ///< largest size of a shift
};

/// Moves the vertices of the triangle surface `surface` along their normals onto the points of
/// `cloud` it was reconstructed from, removing the bias of the regularised field: its smoothing
/// pulls the iso-surface inwards where the surface curves (by a share of a voxel on a sphere a
/// few dozen voxels across), while the points scatter evenly about the true surface.
///
/// Each cloud point within `reach` of the surface gives its signed offset from its closest
/// surface point along that triangle's normal, shared among the triangle's corners by the
/// closest point's barycentric weights. The offsets and the weights are then averaged over the
/// mesh (eight rounds of each vertex with its neighbours: a patch about four edges across), and
/// each vertex with at least a quarter of the mean weight moves by the mean offset of its patch,
/// at most `largestShift`. A vertex far from the data (the invented sides of an open scan) keeps
/// its place. The offsets average over a patch, so the noise of single points hardly moves the
/// surface, and a fold or a thin part keeps its shape: each point pulls only the sheet nearest to
/// it. Point normals of the surface, when it has them, are computed anew.
///
/// The topology is unchanged. Returns false, leaving the surface as it was, for a surface with
/// cells that are not triangles, an empty cloud, a reach or shift that is not a positive number,
/// or when a stop was requested (kelvora::kStoppedReason in `message`). The closest points are
/// found on all cores; the result does not depend on their number.
bool FitSurfaceToPoints(vtkPolyData* surface, vtkPolyData* cloud, double reach, double largestShift,
  SurfaceFitOutcome& outcome, std::string& message, const kelvora::ProgressCallback& progress = {});

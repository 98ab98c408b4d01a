// Kelvora: the normals stage of the reconstruction (PCA normals, then orientation by voting).
#pragma once

#include "CMRFReconstructionParameters.h"
#include "Progress.h"

#include <vtkSmartPointer.h> // the stage hands back the oriented cloud

#include <string>

class vtkPolyData;

/// The fewest points an oriented cloud may have; a smaller one cannot carry a surface.
constexpr int kMinOrientedPoints = 5;

/// Computes the oriented cloud of `input` by the input type of `parameters`:
///  - points without or with approximate normals (0, 1): clean (merging duplicates), PCA normals
///    (vtkPolyDataPCANormals), orientation by voting (vtkPolyDataOrientNormalsByVoting; type 1 with
///    UseInputNormalsAsReference lets the input's normals decide each clique's sign);
///  - points with good normals, meshes with approximate or good normals (2, 4, 5): PCA normals when
///    ComputePCANormals, else the input itself; then orientation when OrientNormals;
///  - a mesh without normals (3): its surface normals (vtkPolyDataNormals), then as 2, 4, 5.
/// With AdaptiveNormals (and adaptive lengths, a search radius, an orientation), PCA normals that
/// keep less than 98 % of their input, or that put both sides of a thin part the same way, give
/// way to vtkPolyDataAdaptiveNormals when that keeps more; open single-view scans then point
/// towards the sensor at the origin, or away from it without SingleViewNormalsFaceSensor.
/// Progress goes to `progress` (steps "PCA normals", "Orienting normals", "Adaptive normals").
/// Writes "_normals.vtk" (DiagnosticsLevel above 2) and "_Orientednormals.vtk" (above 1).
///
/// Fails (false, `orientedCloud` null, the reason in `message` and on the streams) when the
/// orientation keeps fewer than kMinOrientedPoints points, when the result has no points or no
/// normals, and for an unknown input type.
bool RunNormalsStage(const CMRFReconstructionParameters& parameters, vtkPolyData* input,
  vtkSmartPointer<vtkPolyData>& orientedCloud, std::string& message,
  const kelvora::ProgressCallback& progress = {});

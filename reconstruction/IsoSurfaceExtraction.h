// Kelvora: the iso-surface step of the reconstruction (extraction, manifold repair, remeshing).
#pragma once

#include "Progress.h"

#include <vtkSmartPointer.h> // the surface with normals

#include <string>

class vtkImageData;
class vtkImplicitFunction;
class vtkPolyData;

/// Outcomes of ExtractAndRemeshIsoSurface.
constexpr int kIsoSurfaceFailed = 0;     ///< no usable surface; the reason is in the message
constexpr int kIsoSurfaceDone = 1;       ///< the surface, post-processed as the remesh mode asks
constexpr int kIsoSurfaceUnfinished = 2; ///< the raw or repaired surface after a remeshing problem

/// Remesh modes (the reconstruction's RemeshMode parameter).
constexpr int kRemeshNone = 0;       ///< the extracted surface as it is
constexpr int kRemeshOnLevelSet = 1; ///< manifold check, repair, remeshing onto the level set
constexpr int kRemeshUnsignedBisection = 2; ///< unsigned field: remeshing by bisection projection
constexpr int kRemeshUnsignedPoints = 3;    ///< unsigned field: points sampled near the zero level

/// A copy of `surface` with consistently oriented point normals (vtkPolyDataNormals, no
/// splitting): the last step of the remeshing, and of anything that moves its vertices.
vtkSmartPointer<vtkPolyData> SurfaceWithPointNormals(vtkPolyData* surface);

/// Removes the pieces of `surface` with fewer than `fewestTriangles` cells, and the points only
/// they used; returns how many went. `surface` stays as it is when none would go, or all.
vtkIdType RemovePiecesSmallerThan(vtkPolyData* surface, double fewestTriangles);

/// The iso-value of the extraction. A signed field (or a non-zero parameter) uses the parameter:
/// "Iso-value v set from input parameter" when it is not zero, else 0 with "Iso-value 0 as
/// default". An unsigned field with a zero parameter uses the field spacing h ("Estimated
/// iso-value h from spacing h"), since its zero level is the data itself. Writes the line.
double ChooseIsoValue(bool signedField, double isoParameter, double spacing);

/// Contours the field at `isoValue` (the dialog's "Marching cubes"): samples `function` on the
/// field's grid and runs vtkContourFilter. Replaces the contents of `surface`.
void ContourIsoSurface(
  vtkImageData* field, vtkImplicitFunction* function, double isoValue, vtkPolyData* surface);

/// Polygonizes the level set function = isoValue with cubes of edge h / triangleSizeFactor
/// (ImplicitPolygonizer), starting from the field's centre, within the field's bounds shrunk by
/// 1.1 cubes. Only the surface piece found from the centre is produced. False, with "Bloomenthal
/// fail <reason>" in `message` and on the error stream, when the polygonizer fails (no sign change
/// near the centre, a triangle size factor that is not positive, too many cubes).
bool PolygonizeIsoSurface(vtkImageData* field, vtkImplicitFunction* function,
  double triangleSizeFactor, double isoValue, vtkPolyData* surface, std::string& message);

/// How far inside the field's bounds the extraction closes a surface that would leave them: half
/// a grid cell for contouring, 2.6 polygonizer cubes (h / triangleSizeFactor) otherwise.
double DomainClosingInset(vtkImageData* field, bool useContouring, double triangleSizeFactor);

/// Extracts the iso-surface of `field` (wrapped as `function`, a vtkImplicitVolume in the
/// pipeline) by contouring or by the polygonizer, and post-processes it by `remeshMode`:
///  - 0: the extracted surface;
///  - 1: checks it for non-manifold edges; a manifold surface is remeshed onto the level set (with
///    target lengths from the double point scalars of `targetLengthCloud` when it has them, else
///    uniformly at the surface's average edge length times 1 / triangleSizeFactor, or times 1 with
///    a cloud without such scalars) and gets point normals. A non-manifold one is repaired when
///    `repair` is set (vtkRemoveNonManifoldCells) and remeshed;
///  - 2, 3: remeshing by bisection / point sampling for an unsigned field.
/// In modes 0 and 1 a surface that would leave the field's bounds is closed by flat caps
/// DomainClosingInset inside them, so that the result encloses a volume.
/// Returns kIsoSurfaceDone, kIsoSurfaceUnfinished (the unremeshed surface is returned after a
/// remeshing problem, or the repaired one) or kIsoSurfaceFailed (polygonizer failure, an empty
/// surface, invalid arguments; `result` is then emptied). `message` receives the outcome to show
/// the user ("Raw iso-surface is returned since HXM can not remesh ", "Could not remove
/// non-manifold edges", "Remeshed surface after removal of non-manifold edges", the failure
/// reason); progress lines go to the console.
///
/// `progress` receives the remeshing's progress. Once kelvora::interruptRequested() is set the
/// polygonizer and the remeshing stop at their next check and the result is kIsoSurfaceFailed.
int ExtractAndRemeshIsoSurface(vtkImageData* field, vtkImplicitFunction* function,
  vtkPolyData* result, bool useContouring, double triangleSizeFactor, int remeshMode,
  vtkPolyData* targetLengthCloud, bool repair, double isoValue, std::string& message,
  const kelvora::ProgressCallback& progress = {});

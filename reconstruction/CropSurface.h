// Kelvora: cropping a reconstructed surface to the parts the data supports.
#pragma once

#include <vtkSmartPointer.h> // the results

#include <string>

class vtkDataSet;
class vtkPolyData;

/// The results of CropSurfaceByCoverage.
struct CroppedSurfaces
{
  /// The surface with its point labels: 0 not covered, 1 covered, 2 not covered and connected to
  /// the volume's border.
  vtkSmartPointer<vtkPolyData> marked;
  /// The surface without the border-connected uncovered part (labels kept).
  vtkSmartPointer<vtkPolyData> cropped;
  /// Only the covered part, without point scalars; null unless asked for.
  vtkSmartPointer<vtkPolyData> aggressiveCrop;
};

/// Removes the surface that a closed reconstruction invents where the data has holes:
/// marks the points within `searchRadius` of a cloud point as covered
/// (vtkPolyDataMarkCoveredCells), labels the uncovered points connected to the border of the
/// volume `volumeBounds` (nearer than `borderDistance` to a bounding plane) by vtkCropPolyData,
/// then clips by the labels (vtkClipPolyData, interpolating along the cut edges; an edge from a
/// kept point to a border-connected one is cut a sixth of the way from a covered point, 3/8 from
/// an uncovered one, so that the cut stays near the data):
///  - cropped: label <= 1.5, so uncovered regions that do not reach the border stay, unless
///    `farDistance` is above 0 and one of their points lies farther than it from the cloud;
///  - aggressive crop (when `aggressive`): 0.5 <= label <= 1.5, the covered part only.
/// Crumbs that the cut leaves, pieces of fewer than 50 triangles and less than 1 % of the surface,
/// are removed from both (logged). The pipeline passes seven tenths of the normal radius, the
/// final field's bounds and its spacing.
///
/// False, with the reason in `message`, for a surface without triangles, a cloud without points,
/// or a radius or border distance that is not a non-negative number; false with
/// kelvora::kStoppedReason when a stop was requested (checked while marking and flooding).
bool CropSurfaceByCoverage(vtkPolyData* surface, vtkDataSet* cloud, double searchRadius,
  const double volumeBounds[6], double borderDistance, bool aggressive, CroppedSurfaces& result,
  std::string& message, double farDistance = 0);

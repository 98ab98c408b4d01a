// Kelvora: operations on the mesh of a surface: smoothing, decimation, subdivision, feature
// edges, connectivity and hole closing.
#include "C3DScene.h"

#include "CSurfaceObject.h"
#include "FilterErrorWatch.h"
#include "ProgressWatch.h"
#include "ResultName.h"
#include "UserMessage.h"
#include "vtkRemoveUnusedPolyDataPoints.h"
#include "vtkTesselateBoundaryLoops.h"

#include <vtkButterflySubdivisionFilter.h>
#include <vtkDecimatePro.h>
#include <vtkFeatureEdges.h>
#include <vtkLinearSubdivisionFilter.h>
#include <vtkLoopSubdivisionFilter.h>
#include <vtkNew.h>
#include <vtkPolyData.h>
#include <vtkPolyDataConnectivityFilter.h>
#include <vtkQuadricDecimation.h>
#include <vtkSmoothPolyDataFilter.h>
#include <vtkTriangleFilter.h>
#include <vtkWindowedSincPolyDataFilter.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{
/// Every subdivision makes four triangles of one; beyond this many the result would not fit in
/// memory (about 100 bytes per triangle with its points and cells).
constexpr double kMaximumSubdividedTriangles = 1e8;

/// A copy of `polyData` without the points no cell uses.
vtkSmartPointer<vtkPolyData> compacted(vtkPolyData* polyData)
{
  // The copy is deep, so the result shares no arrays with the connectivity filter, whose output
  // changes as soon as extractRegion runs it again for another region.
  vtkNew<vtkRemoveUnusedPolyDataPoints> compact;
  compact->SetInputData(polyData);
  compact->Update();
  auto result = vtkSmartPointer<vtkPolyData>::New();
  result->DeepCopy(compact->GetOutput());
  return result;
}

/// Region `region` of the connectivity filter's input with its unused points removed.
vtkSmartPointer<vtkPolyData> extractRegion(vtkPolyDataConnectivityFilter* connectivity, int region)
{
  // The list of wanted regions lives in the filter and grows with each AddSpecifiedRegion. Without
  // emptying it first, asking for region 2 after 0 and 1 would return all three. The caller must
  // already have set the extraction mode to specified regions.
  connectivity->InitializeSpecifiedRegionList();
  connectivity->AddSpecifiedRegion(region);
  // Changing the list marks the filter as modified, so this runs it again over the whole input:
  // each call costs a full pass, however small the region is.
  connectivity->Update();
  // Points that no cell uses have to go before spread sees the region, because it counts every
  // point and leftovers would shift the centroid.
  return compacted(connectivity->GetOutput());
}

/// Mean distance of the points from their centroid.
double spread(vtkPolyData* region)
{
  const vtkIdType n = region->GetNumberOfPoints();
  // Guards the divisions by n below. A spread of 0 never beats the strict comparison in
  // ExtractConnectivity, so an empty region cannot displace another one.
  if (n == 0)
  {
    return 0;
  }
  double centroid[3] = { 0, 0, 0 };
  for (vtkIdType i = 0; i < n; ++i)
  {
    // The pointer is read before the next GetPoint call, which may reuse the memory behind it.
    const double* p = region->GetPoint(i);
    for (int k = 0; k < 3; ++k)
    {
      centroid[k] += p[k];
    }
  }
  for (double& c : centroid)
  {
    c /= static_cast<double>(n);
  }
  double sum = 0;
  for (vtkIdType i = 0; i < n; ++i)
  {
    const double* p = region->GetPoint(i);
    // Distances are averaged rather than the largest taken, so one stray point has little weight.
    // Two points at x = 0 and x = 4 have their centroid at 2 and lie 2 away each, which gives a
    // spread of 2.
    sum += std::sqrt((p[0] - centroid[0]) * (p[0] - centroid[0]) +
      (p[1] - centroid[1]) * (p[1] - centroid[1]) + (p[2] - centroid[2]) * (p[2] - centroid[2]));
  }
  return sum / static_cast<double>(n);
}
} // namespace

//------------------------------------------------------------------------------
bool C3DScene::SmoothSurface(int index, bool replaceSource, int method, int iterations,
  double relaxationOrPassBand, bool boundarySmoothing, bool featureEdgeSmoothing,
  double featureAngle, bool errorScalars)
{
  // Cleared before any check, so that a call that fails early does not leave the results of an
  // earlier operation in the list.
  lastResults_.clear();
  if (!CheckIndex(index))
  {
    return false;
  }
  if (!CheckHasPolygons(index, "smoothing"))
  {
    return false;
  }
  // Held by the common base class, so that progress, running and keeping the result are written
  // once for both filters. Method 1 is the windowed sinc filter; any other value gives Laplacian
  // smoothing.
  vtkSmartPointer<vtkPolyDataAlgorithm> filter;
  if (method == 1)
  {
    vtkNew<vtkWindowedSincPolyDataFilter> sinc;
    sinc->SetNumberOfIterations(iterations);
    // The one parameter has two meanings. Here it is the pass band, where a smaller value smooths
    // more; for the Laplacian filter below it is the relaxation factor, where a larger value moves
    // the points further in each iteration.
    sinc->SetPassBand(relaxationOrPassBand);
    sinc->SetBoundarySmoothing(boundarySmoothing);
    sinc->SetFeatureEdgeSmoothing(featureEdgeSmoothing);
    sinc->SetFeatureAngle(featureAngle);
    sinc->SetGenerateErrorScalars(errorScalars);
    filter = sinc;
  }
  else
  {
    vtkNew<vtkSmoothPolyDataFilter> laplacian;
    laplacian->SetNumberOfIterations(iterations);
    laplacian->SetRelaxationFactor(relaxationOrPassBand);
    laplacian->SetBoundarySmoothing(boundarySmoothing);
    laplacian->SetFeatureEdgeSmoothing(featureEdgeSmoothing);
    laplacian->SetFeatureAngle(featureAngle);
    laplacian->SetGenerateErrorScalars(errorScalars);
    filter = laplacian;
  }
  // The watch needs the filter already chosen, and as a local it stays alive while runFilter
  // works.
  kelvora::ProgressWatch progress(filter, progressCallback_, "Smoothing");
  filter->SetInputData(GetPolyData(index));
  // A failure returns before KeepResult, so the source is not replaced by a partial result.
  if (!kelvora::runFilter(filter, "Smoothing " + GetSurfaceName(index) + " failed"))
  {
    return false;
  }
  // The name records the settings, so results of different runs can be told apart. The number
  // after "_relax_" is the pass band when the method is 1.
  return KeepResult(index, filter->GetOutput(), replaceSource, ReplaceMode::Data,
    kelvora::ResultName(GetSurfaceName(index), method == 1 ? "_SincSmooth" : "_LaplacianSmooth",
      "_it_", iterations, "_relax_", relaxationOrPassBand, "_BoundarySmooth_", boundarySmoothing,
      "_FeatureEdgeSmooth_", featureEdgeSmoothing, "_FeatureAngle_", featureAngle),
    false);
}

//------------------------------------------------------------------------------
bool C3DScene::DecimateSurface(
  int index, bool replaceSource, int method, float targetReduction, bool preserveTopology)
{
  lastResults_.clear();
  if (!CheckIndex(index))
  {
    return false;
  }
  if (!CheckHasPolygons(index, "decimation"))
  {
    return false;
  }
  // Both decimation filters work on triangles only, so quads, larger polygons and strips are split
  // first.
  vtkNew<vtkTriangleFilter> triangles;
  triangles->SetInputData(GetPolyData(index));
  vtkSmartPointer<vtkPolyDataAlgorithm> filter;
  if (method == 0)
  {
    vtkNew<vtkDecimatePro> decimate;
    // Only this filter takes preserveTopology; the quadric one below ignores it. Keeping the
    // topology can stop the reduction short of its target.
    decimate->SetPreserveTopology(preserveTopology);
    // The target is the fraction of triangles to remove, not to keep: 0.9 on 1000 triangles aims
    // at about 100.
    decimate->SetTargetReduction(targetReduction);
    filter = decimate;
  }
  else
  {
    vtkNew<vtkQuadricDecimation> decimate;
    decimate->SetTargetReduction(targetReduction);
    filter = decimate;
  }
  // Connected through the pipeline, so updating the decimation filter runs the triangulation
  // first.
  filter->SetInputConnection(triangles->GetOutputPort());
  kelvora::ProgressWatch progress(filter, progressCallback_, "Decimating");
  if (!kelvora::runFilter(filter, "Decimating " + GetSurfaceName(index) + " failed"))
  {
    return false;
  }
  return KeepResult(index, filter->GetOutput(), replaceSource, ReplaceMode::Data,
    kelvora::ResultName(GetSurfaceName(index),
      method == 0 ? "_DecimatePro_" : "_QuadricDecimation_", targetReduction),
    false);
}

//------------------------------------------------------------------------------
bool C3DScene::SubdivideSurface(int index, bool replaceSource, int method, int numberOfSubdivisions)
{
  lastResults_.clear();
  if (!CheckIndex(index))
  {
    return false;
  }
  if (!CheckHasPolygons(index, "subdivision"))
  {
    return false;
  }
  if (numberOfSubdivisions < 0)
  {
    kelvora::showError("The number of subdivisions cannot be negative");
    return false;
  }
  // Worked out in floating point, because a power of four soon overflows an integer. For 1000
  // triangles, 8 subdivisions give 65,536,000 and pass the limit; 9 give 262,144,000 and are
  // refused before any memory is taken.
  const double expected = static_cast<double>(GetPolyData(index)->GetNumberOfCells()) *
    std::pow(4.0, std::max(numberOfSubdivisions, 0));
  if (expected > kMaximumSubdividedTriangles)
  {
    kelvora::showError("Subdividing " + GetSurfaceName(index) + " " +
      std::to_string(numberOfSubdivisions) +
      " times would make more triangles than fit in memory; choose fewer subdivisions");
    return false;
  }
  // The three subdivision filters accept triangles only.
  vtkNew<vtkTriangleFilter> triangles;
  triangles->SetInputData(GetPolyData(index));
  vtkSmartPointer<vtkPolyDataAlgorithm> filter;
  // Goes with the linear filter of the last branch; the other two branches replace it together
  // with the filter.
  const char* suffix = "_LinearSubdivided_";
  if (method == 1)
  {
    // Butterfly subdivision interpolates: the original points stay where they are and the new ones
    // are placed on a smooth surface through them.
    vtkNew<vtkButterflySubdivisionFilter> butterfly;
    butterfly->SetNumberOfSubdivisions(numberOfSubdivisions);
    filter = butterfly;
    suffix = "_ButterflySubdivided_";
  }
  else if (method == 2)
  {
    // Loop subdivision approximates: it moves the original points too, so the result is smoother
    // but tends to shrink a little.
    vtkNew<vtkLoopSubdivisionFilter> loop;
    loop->SetNumberOfSubdivisions(numberOfSubdivisions);
    filter = loop;
    suffix = "_LoopSubdivided_";
  }
  else
  {
    // Linear subdivision only splits the triangles in their own planes, so the shape stays the
    // same.
    vtkNew<vtkLinearSubdivisionFilter> linear;
    linear->SetNumberOfSubdivisions(numberOfSubdivisions);
    filter = linear;
  }
  filter->SetInputConnection(triangles->GetOutputPort());
  kelvora::ProgressWatch progress(filter, progressCallback_, "Subdividing");
  if (!kelvora::runFilter(filter, "Subdividing " + GetSurfaceName(index) + " failed"))
  {
    return false;
  }
  return KeepResult(index, filter->GetOutput(), replaceSource, ReplaceMode::Data,
    kelvora::ResultName(GetSurfaceName(index), suffix, numberOfSubdivisions), false);
}

//------------------------------------------------------------------------------
bool C3DScene::ExtractFeatureEdges(int index, int edgeType, double featureAngle)
{
  lastResults_.clear();
  if (!CheckIndex(index))
  {
    return false;
  }
  if (!CheckHasPolygons(index, "feature edge extraction"))
  {
    return false;
  }
  vtkNew<vtkFeatureEdges> edges;
  edges->SetInputData(GetPolyData(index));
  // The filter starts with several kinds of edges switched on. All are switched off here so that
  // the switch below turns on exactly one.
  edges->BoundaryEdgesOff();
  edges->ManifoldEdgesOff();
  edges->NonManifoldEdgesOff();
  edges->FeatureEdgesOff();
  std::string name;
  std::string kind;
  switch (edgeType)
  {
    case 1:
      // Edges shared by three or more polygons.
      edges->NonManifoldEdgesOn();
      name = kelvora::ResultName(GetSurfaceName(index), "_NonManifoldEdges");
      kind = "non-manifold";
      break;
    case 2:
      // Edges shared by exactly two polygons.
      edges->ManifoldEdgesOn();
      name = kelvora::ResultName(GetSurfaceName(index), "_ManifoldEdges");
      kind = "manifold";
      break;
    case 3:
      edges->FeatureEdgesOn();
      // The angle matters for this kind only: an edge counts when the normals of its two polygons
      // differ by more than it. With 30 degrees, the 90 degree edges of a cube are found.
      edges->SetFeatureAngle(featureAngle);
      name = kelvora::ResultName(GetSurfaceName(index), "_FeatureEdges_", featureAngle);
      kind = "sharp";
      break;
    default:
      // Edges used by a single polygon, as around a hole. Any edgeType other than 1, 2 or 3 ends
      // here.
      edges->BoundaryEdgesOn();
      name = kelvora::ResultName(GetSurfaceName(index), "_BoundaryEdges");
      kind = "boundary";
      break;
  }
  kelvora::ProgressWatch progress(edges, progressCallback_, "Extracting edges");
  if (!kelvora::runFilter(edges, "Extracting the edges of " + GetSurfaceName(index) + " failed"))
  {
    return false;
  }
  // No edge of the kind is an answer, but an empty surface is nothing to keep.
  if (edges->GetOutput()->GetNumberOfLines() == 0)
  {
    kelvora::showError(GetSurfaceName(index) + " has no " + kind + " edges");
    return false;
  }
  return AddResult(edges->GetOutput(), name) != nullptr;
}

//------------------------------------------------------------------------------
bool C3DScene::ExtractConnectivity(int index, bool replaceSource, int mode)
{
  lastResults_.clear();
  if (!CheckIndex(index))
  {
    return false;
  }
  vtkNew<vtkPolyDataConnectivityFilter> connectivity;
  // Region results keep the surface's own scalars instead of region ids.
  connectivity->ColorRegionsOff();
  connectivity->SetInputData(GetPolyData(index));
  const std::string sourceName = GetSurfaceName(index);
  // Points alone connect nothing: every point would be a region of its own, and a scan of
  // half a million points would give as many surfaces, each found by a pass over the whole scan.
  vtkPolyData* input = GetPolyData(index);
  // Lines count as well as polygons and strips, so a surface made of lines alone is accepted.
  // Vertex cells do not count.
  if (input->GetNumberOfLines() + input->GetNumberOfPolys() + input->GetNumberOfStrips() == 0)
  {
    kelvora::showError(
      sourceName + " has no lines or polygons; connectivity needs connected cells to follow");
    return false;
  }
  const std::string failure = "Finding the regions of " + sourceName + " failed";
  kelvora::ProgressWatch progress(connectivity, progressCallback_, "Finding regions");

  vtkSmartPointer<vtkPolyData> result;
  std::string name;
  if (mode == 1)
  {
    // The filter measures size by the number of cells, so a small but finely meshed region can win
    // here over a wide, coarse one; the outer surface mode below compares extent instead.
    connectivity->SetExtractionModeToLargestRegion();
    if (!kelvora::runFilter(connectivity, failure))
    {
      return false;
    }
    result = compacted(connectivity->GetOutput());
    name = kelvora::ResultName(sourceName, "_largestregion");
  }
  else
  {
    // This first run, with no region listed yet, serves to find and count the regions. The mode
    // stays set for the extractRegion calls that follow.
    connectivity->SetExtractionModeToSpecifiedRegions();
    if (!kelvora::runFilter(connectivity, failure))
    {
      return false;
    }
    const int regions = connectivity->GetNumberOfExtractedRegions();
    if (mode == 0)
    {
      // Every region first, so that a failure adds none of them.
      std::vector<vtkSmartPointer<vtkPolyData>> parts;
      for (int region = 0; region < regions; ++region)
      {
        parts.push_back(extractRegion(connectivity, region));
        if (!IsUsableResult(parts.back()))
        {
          kelvora::showError(failure + ": region " + std::to_string(region) + " is empty");
          return false;
        }
      }
      // Reached only when every region is usable. The number in each name is the filter's region
      // id, and replaceSource is not consulted in this mode.
      for (int region = 0; region < regions; ++region)
      {
        AddResult(parts[static_cast<std::size_t>(region)],
          kelvora::ResultName(sourceName, "_connect", region));
      }
      // With no regions the loops add nothing, and the call reports false.
      return regions > 0;
    }
    // The outer region is the one whose points spread widest around their centroid; ties keep
    // the earlier region.
    int chosen = 0;
    // Starting from 0 with a strict comparison, spreads of 3, 5 and 5 choose region 1, and region
    // 0 stays chosen if no spread is above 0.
    double widest = 0;
    for (int region = 0; region < regions; ++region)
    {
      // Each region is dropped once measured, so only one is held at a time; the price is one more
      // pass below to extract the chosen one again.
      const double regionSpread = spread(extractRegion(connectivity, region));
      if (regionSpread > widest)
      {
        widest = regionSpread;
        chosen = region;
      }
    }
    result = extractRegion(connectivity, chosen);
    name = kelvora::ResultName(sourceName, "_outersurface");
  }
  return KeepResult(index, result, replaceSource, ReplaceMode::Data, name, false);
}

//------------------------------------------------------------------------------
bool C3DScene::CloseHoles(int index, bool replaceSource)
{
  lastResults_.clear();
  if (!CheckIndex(index))
  {
    return false;
  }
  if (!CheckHasPolygons(index, "closing holes"))
  {
    return false;
  }
  vtkNew<vtkTesselateBoundaryLoops> loops;
  // The input is the surface transformed to world coordinates, unlike the GetPolyData input of the
  // other operations here. The last argument of KeepResult is true to go with it, so the two must
  // be changed together.
  loops->SetInputData(TransformToWorld(index));
  loops->AppendInputOn();
  kelvora::ProgressWatch progress(loops, progressCallback_, "Closing holes");
  if (!kelvora::runFilter(loops, "Closing the holes of " + GetSurfaceName(index) + " failed"))
  {
    return false;
  }
  return KeepResult(index, loops->GetOutput(), replaceSource, ReplaceMode::Data,
    kelvora::ResultName(GetSurfaceName(index), "_CloseHoles"), true);
}

// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
#include "IsoSurfaceExtraction.h"

#include "CHXMRemeshing.h"
#include "CMultiTimer.h"
#include "ConsoleOutput.h"
#include "FileReplacement.h"
#include "ImplicitPolygonizer.h"
#include "SurfaceStatistics.h"
#include "TextFunctions.h"
#include "vtkRemoveNonManifoldCells.h"

#include <vtkCellArray.h>
#include <vtkCleanPolyData.h>
#include <vtkContourFilter.h>
#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkIdTypeArray.h>
#include <vtkImageData.h>
#include <vtkImplicitFunction.h>
#include <vtkNew.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataConnectivityFilter.h>
#include <vtkPolyDataNormals.h>
#include <vtkSmartPointer.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{

using StageTimer = CMultiTimer::ScopedStage;

/// The polygonizer's domain is the field's bounds shrunk by this many cubes on every side, so that
/// the corners it tests lie inside the sampled volume.
constexpr double kDomainMarginCubes = 1.1;

/// Where a surface leaving the domain is closed: this many grid cells inside the field's bounds
/// for contouring (its outermost samples then lie outside), and this many cubes inside the
/// polygonizer's domain box (every corner of a cube that meets the cap lies in the box).
constexpr double kContourClosingInsetCells = 0.5;
constexpr double kPolygonizerClosingInsetCubes = 1.5;

const char* const kRawSurfaceReturned = "Raw iso-surface is returned since HXM can not remesh ";
const char* const kNoTargetScalars =
  "No target edge length scalars exist - normal uniform remeshing";

template <typename T>
std::string str(T value)
{
  std::ostringstream stream = kelvora::classicStream();
  stream << value;
  return stream.str();
}

/// `function` minus a constant, so that remeshing projects onto the level set F = iso.
class vtkShiftedImplicitFunction : public vtkImplicitFunction
{
public:
  static vtkShiftedImplicitFunction* New();
  vtkTypeMacro(vtkShiftedImplicitFunction, vtkImplicitFunction)
  using vtkImplicitFunction::EvaluateFunction;
  double EvaluateFunction(double x[3]) override
  {
    return this->Function->FunctionValue(x) - this->Shift;
  }
  void EvaluateGradient(double x[3], double g[3]) override
  {
    this->Function->FunctionGradient(x, g);
  }
  void Set(vtkImplicitFunction* function, double shift)
  {
    this->Function = function;
    this->Shift = shift;
  }

protected:
  vtkShiftedImplicitFunction() = default;
  ~vtkShiftedImplicitFunction() override = default;

private:
  vtkSmartPointer<vtkImplicitFunction> Function;
  double Shift = 0;
};
vtkStandardNewMacro(vtkShiftedImplicitFunction);

/// The level set of `function` at `isoValue` closed where it leaves a box: the largest of the
/// function and the signed distance to the box (negative inside) plus the iso-value, so that the
/// region inside the level set is cut by the box's faces and a surface that would leave the box
/// gets flat caps on them instead. Gradients follow vtkImplicitVolume's convention (towards
/// smaller values), the function the pipeline wraps.
class vtkBoxClosedImplicitFunction : public vtkImplicitFunction
{
public:
  static vtkBoxClosedImplicitFunction* New();
  vtkTypeMacro(vtkBoxClosedImplicitFunction, vtkImplicitFunction)
  using vtkImplicitFunction::EvaluateFunction;
  double EvaluateFunction(double x[3]) override
  {
    double g[3];
    return std::max(this->Function->FunctionValue(x), this->IsoValue + this->boxDistance(x, g));
  }
  /// The gradient as vtkImplicitVolume gives it: pointing towards smaller values.
  void EvaluateGradient(double x[3], double g[3]) override
  {
    const double box = this->IsoValue + this->boxDistance(x, g);
    if (this->Function->FunctionValue(x) >= box)
    {
      this->Function->FunctionGradient(x, g);
      return;
    }
    for (int a = 0; a < 3; ++a)
    {
      g[a] = -g[a];
    }
  }
  void Set(vtkImplicitFunction* function, const double box[6], double isoValue)
  {
    this->Function = function;
    std::copy(box, box + 6, this->Box);
    this->IsoValue = isoValue;
  }

protected:
  vtkBoxClosedImplicitFunction() = default;
  ~vtkBoxClosedImplicitFunction() override = default;

private:
  /// Signed distance from x to the box and its gradient.
  double boxDistance(const double x[3], double g[3]) const
  {
    double outside[3];
    double nearestInside = VTK_DOUBLE_MAX;
    int nearestAxis = 0;
    double nearestSide = 1;
    for (int a = 0; a < 3; ++a)
    {
      const double below = this->Box[2 * a] - x[a];
      const double above = x[a] - this->Box[2 * a + 1];
      outside[a] = below > 0 ? -below : above > 0 ? above : 0.0;
      const double depth = std::min(-below, -above);
      if (depth < nearestInside)
      {
        nearestInside = depth;
        nearestAxis = a;
        nearestSide = -below < -above ? -1 : 1;
      }
    }
    const double out =
      std::sqrt(outside[0] * outside[0] + outside[1] * outside[1] + outside[2] * outside[2]);
    if (out > 0)
    {
      for (int a = 0; a < 3; ++a)
      {
        g[a] = outside[a] / out;
      }
      return out;
    }
    g[0] = g[1] = g[2] = 0;
    g[nearestAxis] = nearestSide;
    return -nearestInside;
  }

  vtkSmartPointer<vtkImplicitFunction> Function;
  double Box[6] = { 0, 0, 0, 0, 0, 0 };
  double IsoValue = 0;
};
vtkStandardNewMacro(vtkBoxClosedImplicitFunction);

bool hasDoubleScalars(vtkPolyData* cloud)
{
  return cloud && vtkDoubleArray::SafeDownCast(cloud->GetPointData()->GetScalars());
}

/// Remeshes onto the level set: adaptively with a cloud that has double scalars, else uniformly
/// at the average edge length times `scale` (times 1, after a note, with a cloud without them).
bool remeshOnLevelSet(vtkImplicitFunction* levelSet, vtkPolyData* surface,
  vtkPolyData* targetLengthCloud, double scale, vtkPolyData* remeshed,
  const kelvora::ProgressCallback& progress)
{
  StageTimer timer("Remeshing iso-surface");
  CHXMRemeshing remesher;
  remesher.SetProgressCallback(progress);
  bool done = false;
  if (hasDoubleScalars(targetLengthCloud))
  {
    done = remesher.RemeshOnImplicitUsingScalars(levelSet, surface, targetLengthCloud, remeshed);
  }
  else
  {
    if (targetLengthCloud)
    {
      kelvora::writeOutput(std::string(kNoTargetScalars) + "\n");
      scale = 1;
    }
    done = remesher.RemeshOnImplicit(levelSet, surface, remeshed, -1, scale);
  }
  return done && remeshed->GetNumberOfPolys() > 0;
}

/// The fewest triangles a closed piece of surface can have (a tetrahedron).
constexpr vtkIdType kFewestClosedTriangles = 4;

/// Removes the pieces of `surface` that have at most four triangles. The remeshing shrinks a
/// tiny bubble of the field (a few voxels where noise flips the sign beside the surface) until it
/// cannot collapse any further without changing its shape: a tetrahedron smaller than one target
/// edge length. `surface` stays as it is when there is no such piece.
void removeCollapsedPieces(vtkPolyData* surface)
{
  const vtkIdType removed = RemovePiecesSmallerThan(surface, kFewestClosedTriangles + 1);
  if (removed > 0)
  {
    kelvora::writeOutput("Removed " + std::to_string(removed) +
      " pieces that the remeshing shrank to 4 triangles or fewer\n");
  }
}

int failed(vtkPolyData* result, std::string& message, const std::string& reason)
{
  result->Initialize();
  message = reason;
  kelvora::writeError(reason + "\n");
  return kIsoSurfaceFailed;
}

int unfinished(vtkPolyData* result, vtkPolyData* surface, std::string& message, const char* reason)
{
  if (kelvora::interruptRequested())
  {
    // Stopped on request: no surface, not the unremeshed one.
    return failed(result, message, kelvora::kStoppedReason);
  }
  result->DeepCopy(surface);
  message = reason;
  return kIsoSurfaceUnfinished;
}

/// Mode 1: manifold check, repair and remeshing onto the level set.
int remeshSignedSurface(vtkImplicitFunction* levelSet, vtkPolyData* surface, vtkPolyData* result,
  double triangleSizeFactor, vtkPolyData* targetLengthCloud, bool repair, std::string& message,
  const kelvora::ProgressCallback& progress)
{
  bool manifold = false;
  {
    StageTimer timer("CheckSurfaceConsistency");
    manifold = CheckManifold(surface, message);
  }
  if (manifold)
  {
    const double scale = triangleSizeFactor != 0 ? 1 / triangleSizeFactor : 1;
    vtkNew<vtkPolyData> remeshed;
    if (!remeshOnLevelSet(levelSet, surface, targetLengthCloud, scale, remeshed, progress))
    {
      return unfinished(result, surface, message, kRawSurfaceReturned);
    }
    removeCollapsedPieces(remeshed);
    result->DeepCopy(SurfaceWithPointNormals(remeshed));
    return kIsoSurfaceDone;
  }

  kelvora::writeError(message + "\n");
  if (surface->GetNumberOfPoints() <= 3)
  {
    return failed(result, message, "The iso-surface is too small to use: " + message);
  }
  if (!repair)
  {
    return unfinished(result, surface, message,
      "The iso-surface has non-manifold edges and is returned without remeshing");
  }
  kelvora::writeOutput("Trying to fix non-manifold edges\n");
  vtkNew<vtkRemoveNonManifoldCells> remover;
  remover->SetInputData(surface);
  remover->Update();
  vtkPolyData* repaired = remover->GetOutput();
  std::string check;
  if (!CheckManifold(repaired, check))
  {
    return unfinished(result, surface, message, "Could not remove non-manifold edges");
  }
  kelvora::writeOutput("Succesfully removed non-manifold edges. Now remeshing\n");
  vtkNew<vtkPolyData> remeshed;
  if (!remeshOnLevelSet(levelSet, repaired, targetLengthCloud, 1, remeshed, progress))
  {
    return unfinished(result, surface, message, kRawSurfaceReturned);
  }
  removeCollapsedPieces(remeshed);
  result->DeepCopy(SurfaceWithPointNormals(remeshed));
  message = "Remeshed surface after removal of non-manifold edges";
  return kIsoSurfaceUnfinished;
}

} // namespace

//------------------------------------------------------------------------------------------------
double DomainClosingInset(vtkImageData* field, bool useContouring, double triangleSizeFactor)
{
  const double h = field->GetSpacing()[0];
  if (useContouring || !(triangleSizeFactor > 0))
  {
    return kContourClosingInsetCells * h;
  }
  return (kDomainMarginCubes + kPolygonizerClosingInsetCubes) * h / triangleSizeFactor;
}

//------------------------------------------------------------------------------------------------
vtkIdType RemovePiecesSmallerThan(vtkPolyData* surface, double fewestTriangles)
{
  vtkNew<vtkPolyDataConnectivityFilter> pieces;
  pieces->SetInputData(surface);
  pieces->SetExtractionModeToAllRegions();
  pieces->Update();
  vtkIdTypeArray* sizes = pieces->GetRegionSizes();
  const vtkIdType regions = sizes->GetNumberOfTuples();
  vtkIdType kept = 0;
  for (vtkIdType region = 0; region < regions; ++region)
  {
    if (!(static_cast<double>(sizes->GetValue(region)) < fewestTriangles))
    {
      pieces->AddSpecifiedRegion(static_cast<int>(region));
      ++kept;
    }
  }
  if (kept == regions || kept == 0)
  {
    return 0;
  }
  pieces->SetExtractionModeToSpecifiedRegions();
  pieces->Update();
  // The extracted pieces keep every point of the input; only their own stay.
  vtkNew<vtkCleanPolyData> unused;
  unused->SetInputConnection(pieces->GetOutputPort());
  unused->PointMergingOff();
  unused->Update();
  surface->DeepCopy(unused->GetOutput());
  return regions - kept;
}

//------------------------------------------------------------------------------------------------
vtkSmartPointer<vtkPolyData> SurfaceWithPointNormals(vtkPolyData* surface)
{
  StageTimer timer("Computing normals");
  vtkNew<vtkPolyDataNormals> normals;
  normals->SetInputData(surface);
  normals->SplittingOff();
  normals->ConsistencyOn();
  normals->Update();
  auto result = vtkSmartPointer<vtkPolyData>::New();
  result->DeepCopy(normals->GetOutput());
  return result;
}

//------------------------------------------------------------------------------------------------
double ChooseIsoValue(bool signedField, double isoParameter, double spacing)
{
  if (signedField || isoParameter != 0)
  {
    if (isoParameter != 0)
    {
      kelvora::writeOutput("Iso-value " + str(isoParameter) + " set from input parameter\n");
      return isoParameter;
    }
    kelvora::writeOutput("Iso-value 0 as default\n");
    return 0;
  }
  kelvora::writeOutput(
    "Estimated iso-value " + str(spacing) + " from spacing " + str(spacing) + "\n");
  return spacing;
}

//------------------------------------------------------------------------------------------------
void ContourIsoSurface(
  vtkImageData* field, vtkImplicitFunction* function, double isoValue, vtkPolyData* surface)
{
  StageTimer timer("Marching cubes");
  kelvora::writeOutput("Marching cubes\n");
  // The function sampled on the field's grid (the field's dimensions over its bounds).
  int dimensions[3];
  field->GetDimensions(dimensions);
  double bounds[6];
  field->GetBounds(bounds);
  double spacing[3];
  for (int axis = 0; axis < 3; ++axis)
  {
    spacing[axis] =
      dimensions[axis] > 1 ? (bounds[2 * axis + 1] - bounds[2 * axis]) / (dimensions[axis] - 1) : 1;
  }
  vtkNew<vtkImageData> sampled;
  sampled->SetDimensions(dimensions);
  sampled->SetOrigin(bounds[0], bounds[2], bounds[4]);
  sampled->SetSpacing(spacing);
  vtkNew<vtkDoubleArray> values;
  values->SetName("Values");
  values->SetNumberOfTuples(sampled->GetNumberOfPoints());
  vtkIdType index = 0;
  for (int k = 0; k < dimensions[2]; ++k)
  {
    for (int j = 0; j < dimensions[1]; ++j)
    {
      for (int i = 0; i < dimensions[0]; ++i)
      {
        double x[3] = { bounds[0] + i * spacing[0], bounds[2] + j * spacing[1],
          bounds[4] + k * spacing[2] };
        values->SetValue(index++, function->FunctionValue(x));
      }
    }
  }
  sampled->GetPointData()->SetScalars(values);

  vtkNew<vtkContourFilter> contour;
  contour->SetInputData(sampled);
  contour->GenerateValues(1, isoValue, isoValue);
  contour->Update();
  surface->DeepCopy(contour->GetOutput());
}

//------------------------------------------------------------------------------------------------
bool PolygonizeIsoSurface(vtkImageData* field, vtkImplicitFunction* function,
  double triangleSizeFactor, double isoValue, vtkPolyData* surface, std::string& message)
{
  StageTimer timer("Bloomenthal");
  surface->Initialize();
  const double h = field->GetSpacing()[0];
  const double cellSize = h / triangleSizeFactor;
  kelvora::writeOutput("\nBloomenthal with cell size " + str(cellSize) + "\n");

  double bounds[6];
  field->GetBounds(bounds);
  double domain[6];
  double start[3];
  double largestExtent = 0;
  for (int axis = 0; axis < 3; ++axis)
  {
    domain[2 * axis] = bounds[2 * axis] + kDomainMarginCubes * cellSize;
    domain[2 * axis + 1] = bounds[2 * axis + 1] - kDomainMarginCubes * cellSize;
    start[axis] = 0.5 * (bounds[2 * axis] + bounds[2 * axis + 1]);
    largestExtent = std::max(largestExtent, bounds[2 * axis + 1] - bounds[2 * axis]);
  }
  int dimensions[3];
  field->GetDimensions(dimensions);
  // Twice the largest dimension in cubes from the start, and never less than the distance from
  // the centre to the field's border, so that a small cell size does not cut the surface open.
  int limit = 2 * std::max({ dimensions[0], dimensions[1], dimensions[2] });
  const double cubesToBorder = 0.5 * largestExtent / cellSize + 2;
  if (cubesToBorder > limit && cubesToBorder < 1e9)
  {
    limit = static_cast<int>(cubesToBorder);
  }

  ImplicitPolygonizer polygonizer(
    [function, isoValue](const double x[3]) { return function->FunctionValue(x) - isoValue; });
  polygonizer.SetCellSize(cellSize);
  polygonizer.SetCubeRangeLimit(limit);
  polygonizer.SetDomainBox(domain);
  try
  {
    polygonizer.Polygonize(start);
  }
  catch (const PolygonizerError& error)
  {
    message = std::string("Bloomenthal fail ") + error.what();
    kelvora::writeError(message + "\n");
    return false;
  }

  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  points->SetNumberOfPoints(static_cast<vtkIdType>(polygonizer.GetVertices().size()));
  vtkIdType id = 0;
  for (const auto& vertex : polygonizer.GetVertices())
  {
    points->SetPoint(id++, vertex.data());
  }
  vtkNew<vtkCellArray> triangles;
  triangles->AllocateExact(static_cast<vtkIdType>(polygonizer.GetTriangles().size()),
    3 * static_cast<vtkIdType>(polygonizer.GetTriangles().size()));
  for (const auto& triangle : polygonizer.GetTriangles())
  {
    const vtkIdType ids[3] = { triangle[0], triangle[1], triangle[2] };
    triangles->InsertNextCell(3, ids);
  }
  surface->SetPoints(points);
  surface->SetPolys(triangles);
  return true;
}

//------------------------------------------------------------------------------------------------
int ExtractAndRemeshIsoSurface(vtkImageData* field, vtkImplicitFunction* function,
  vtkPolyData* result, bool useContouring, double triangleSizeFactor, int remeshMode,
  vtkPolyData* targetLengthCloud, bool repair, double isoValue, std::string& message,
  const kelvora::ProgressCallback& progress)
{
  if (!result)
  {
    message = "No poly data to receive the iso-surface";
    kelvora::writeError(message + "\n");
    return kIsoSurfaceFailed;
  }
  if (!field || !function || !field->GetPointData()->GetScalars() ||
    field->GetNumberOfPoints() == 0)
  {
    return failed(result, message, "Cannot extract an iso-surface: the distance field is empty");
  }
  if (remeshMode < kRemeshNone || remeshMode > kRemeshUnsignedPoints)
  {
    return failed(result, message,
      "Cannot extract an iso-surface: unknown remesh mode " + std::to_string(remeshMode) +
        " (0 to 3)");
  }
  if (!useContouring && !(triangleSizeFactor > 0 && std::isfinite(triangleSizeFactor)))
  {
    return failed(result, message,
      "Bloomenthal fail aborted: the triangle size factor must be a positive number, not " +
        str(triangleSizeFactor));
  }

  // A surface that would leave the field's box is closed on the box's faces; the unsigned modes
  // remesh a shell around the data and keep their surface as it is.
  vtkSmartPointer<vtkImplicitFunction> closed = function;
  if (remeshMode == kRemeshNone || remeshMode == kRemeshOnLevelSet)
  {
    const double inset = DomainClosingInset(field, useContouring, triangleSizeFactor);
    double box[6];
    field->GetBounds(box);
    bool roomInside = true;
    for (int axis = 0; axis < 3; ++axis)
    {
      box[2 * axis] += inset;
      box[2 * axis + 1] -= inset;
      roomInside = roomInside && box[2 * axis] < box[2 * axis + 1];
    }
    // A field only a few cubes wide has no room for the caps and stays as it is.
    if (roomInside)
    {
      auto wrapper = vtkSmartPointer<vtkBoxClosedImplicitFunction>::New();
      wrapper->Set(function, box, isoValue);
      closed = wrapper;
    }
  }
  function = closed;

  vtkNew<vtkPolyData> surface;
  if (useContouring)
  {
    ContourIsoSurface(field, function, isoValue, surface);
  }
  else if (!PolygonizeIsoSurface(field, function, triangleSizeFactor, isoValue, surface, message))
  {
    result->Initialize();
    return kIsoSurfaceFailed;
  }
  if (surface->GetNumberOfPolys() == 0)
  {
    return failed(result, message,
      "The iso-surface is empty: the distance field does not cross the iso-value " + str(isoValue) +
        (useContouring ? "" : " near its centre"));
  }

  switch (remeshMode)
  {
    case kRemeshOnLevelSet:
    {
      // Remeshing projects onto the zero set of its function; with a non-zero iso-value that is
      // the field minus the iso-value.
      vtkSmartPointer<vtkImplicitFunction> levelSet = function;
      if (isoValue != 0)
      {
        vtkNew<vtkShiftedImplicitFunction> shifted;
        shifted->Set(function, isoValue);
        levelSet = shifted;
      }
      return remeshSignedSurface(levelSet, surface, result, triangleSizeFactor, targetLengthCloud,
        repair, message, progress);
    }
    case kRemeshUnsignedBisection:
    case kRemeshUnsignedPoints:
    {
      CHXMRemeshing remesher;
      remesher.SetProgressCallback(progress);
      vtkNew<vtkPolyData> remeshed;
      bool done = false;
      StageTimer timer("Remeshing iso-surface");
      if (remeshMode == kRemeshUnsignedBisection)
      {
        kelvora::writeOutput(
          "Remeshing unsigned distance field using bisection based projection\n");
        done = remesher.RemeshUnsignedBisection(function, surface, remeshed, -1);
      }
      else
      {
        kelvora::writeOutput("Remeshing unsigned distance field using point based projection\n");
        done = remesher.SampleUnsignedSurfacePoints(function, surface, remeshed);
      }
      if (!done || remeshed->GetNumberOfPoints() == 0)
      {
        return unfinished(result, surface, message, kRawSurfaceReturned);
      }
      result->DeepCopy(remeshed);
      return kIsoSurfaceDone;
    }
    default:
      result->DeepCopy(surface);
      return kIsoSurfaceDone;
  }
}

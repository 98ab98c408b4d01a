// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
#include "CHXMRemeshing.h"

#include "CMultiTimer.h"
#include "ConsoleOutput.h"
#include "FileReplacement.h"
#include "FoldedFaces.h"
#include "HXMConversion.h"
#include "HalfedgeMesh.h"
#include "LocalMeasures.h"
#include "MeshRepair.h"
#include "RemeshPasses.h"
#include "VTKReferenceSurfaces.h"

#include <vtkCellArray.h>
#include <vtkCellArrayIterator.h>
#include <vtkDoubleArray.h>
#include <vtkIdList.h>
#include <vtkImplicitFunction.h>
#include <vtkMath.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPointLocator.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkTriangleFilter.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace HMesh;

namespace
{

/// Every driver runs this many iterations of its passes.
constexpr int kIterations = 10;
/// The name of the remeshing's progress step.
constexpr const char* kProgressStep = "Remeshing";
/// The point sampling checks for a stop request once per this many source points.
constexpr vtkIdType kSampleStopInterval = 1024;
/// The field drivers equalise valences only in iterations after this one.
constexpr int kLastIterationWithoutValenceFlips = 5;
/// Largest number of triangles a uniform target length may ask for; a smaller target would
/// exhaust memory long before the ten iterations end.
constexpr double kMaxResultTriangles = 5e7;
/// Area of an equilateral triangle of unit edge length.
const double kUnitTriangleArea = std::sqrt(3.0) / 4;
/// How far the mesh may grow during the iterations beyond the larger of its start size and the
/// size its target lengths ask for. A sound run peaks at a few times that size right after the
/// first splits; a run whose reference surface pushes the vertices away from it grows several-fold
/// in every iteration and would exhaust memory.
constexpr double kGrowthAllowance = 16;
/// Small meshes may always grow to this many triangles.
constexpr double kMinimumTriangleLimit = 10000;
/// A vertex of the reference surface farther than this fraction of the target length from the
/// result (just below the half edge length a result should keep to its input; lower values pull
/// vertices onto noise and leave uneven edges) pulls the nearest result vertex onto itself, when
/// that is at most kFeatureReachOfTarget target lengths away.
constexpr double kFeatureGapOfTarget = 0.48;
constexpr double kFeatureReachOfTarget = 3;
/// The mesh-projecting drivers restore the input's features after the projection of the last
/// iteration (restoring them earlier, the next iteration wears them down again and leaves
/// thinner triangles).
constexpr int kFirstFeatureIteration = kIterations - 1;
/// A uniform target length may be at most this fraction of the bounding-box diagonal of every
/// closed piece: a sphere then keeps about 14 edges around its equator.
constexpr double kMaxTargetOfClosedPiece = 0.125;

std::string str(double value)
{
  std::ostringstream stream;
  stream << value;
  return stream.str();
}

void say(const std::string& text)
{
  kelvora::writeOutput(text);
}

using StageTimer = CMultiTimer::ScopedStage;

template <typename F>
void timed(const char* name, F&& stage)
{
  StageTimer timer(name);
  stage();
}

/// The toolkit's implicit function seen through the passes' interface.
class ToolkitImplicitFunction : public ImplicitFunction
{
public:
  explicit ToolkitImplicitFunction(vtkImplicitFunction* function)
    : function_(function)
  {
  }
  double value(const Vec3d& x) const override
  {
    double p[3] = { x.x, x.y, x.z };
    return function_->EvaluateFunction(p);
  }
  Vec3d gradient(const Vec3d& x) const override
  {
    double p[3] = { x.x, x.y, x.z };
    double g[3] = { 0, 0, 0 };
    function_->EvaluateGradient(p, g);
    return { g[0], g[1], g[2] };
  }

private:
  vtkImplicitFunction* function_;
};

bool hasDoubleScalars(vtkPolyData* polyData)
{
  if (polyData && vtkDoubleArray::SafeDownCast(polyData->GetPointData()->GetScalars()))
  {
    return true;
  }
  kelvora::writeError("No scalars to use for target length\n");
  return false;
}

/// The source as triangles: polygons of more than three corners and triangle strips are split
/// into triangles (the passes work on triangles only), with a message; the source itself when it
/// has triangles only.
vtkSmartPointer<vtkPolyData> triangulated(vtkPolyData* source)
{
  vtkIdType others = 0;
  if (vtkCellArray* polys = source->GetPolys())
  {
    auto iterator = vtk::TakeSmartPointer(polys->NewIterator());
    for (iterator->GoToFirstCell(); !iterator->IsDoneWithTraversal(); iterator->GoToNextCell())
    {
      others += iterator->GetCurrentCell()->GetNumberOfIds() == 3 ? 0 : 1;
    }
  }
  const vtkIdType strips = source->GetNumberOfStrips();
  if (others == 0 && strips == 0)
  {
    return source;
  }
  vtkNew<vtkPolyData> surfaces;
  surfaces->SetPoints(source->GetPoints());
  surfaces->SetPolys(source->GetPolys());
  surfaces->SetStrips(source->GetStrips());
  vtkNew<vtkTriangleFilter> filter;
  filter->SetInputData(surfaces);
  filter->PassVertsOff();
  filter->PassLinesOff();
  filter->Update();
  say("Split " + std::to_string(others + strips) +
    " polygons of more than three corners and triangle strips into triangles\n");
  vtkSmartPointer<vtkPolyData> result = filter->GetOutput();
  return result;
}

/// Builds the mesh from the source's triangles; returns the triangulated source (the reference
/// surface of the run), or null when the mesh could not be built.
vtkSmartPointer<vtkPolyData> buildMesh(vtkPolyData* source, HalfedgeMesh& mesh)
{
  if (!source)
  {
    return nullptr;
  }
  vtkSmartPointer<vtkPolyData> triangles = triangulated(source);
  say("VTK2HXMFaceByFace\n");
  bool built = false;
  timed("VTK2HXMFaceByFace", [&] { built = VTK2HXMFaceByFace(triangles, mesh); });
  return built ? triangles : nullptr;
}

/// Reports an invalid mesh and what is wrong with it (remeshing goes on regardless).
void reportValidity(const HalfedgeMesh& mesh)
{
  std::set<HalfEdgeID> halfedges;
  std::set<VertexID> vertices;
  std::set<FaceID> faces;
  if (!mesh.validityCheck(halfedges, vertices, faces))
  {
    say("HXM claims that mesh is not valid\n");
    say("(the lines above name them: " + std::to_string(halfedges.size()) + " edges, " +
      std::to_string(vertices.size()) + " vertices and " + std::to_string(faces.size()) +
      " faces where the surface is not a simple sheet, such as an edge with more than two "
      "triangles or a vertex where two sheets touch)\n");
    say("Still trying to remesh\n");
  }
}

/// Writes what the result check found and mended.
void reportMending(const MendReport& report)
{
  if (!report.mendedAnything() && report.clean())
  {
    say("Checked the result: no zero-area triangles, no coincident vertices, no new pieces\n");
    return;
  }
  if (report.mendedAnything())
  {
    say("Mended the result: collapsed " + std::to_string(report.edgesCollapsed) +
      " edges of near-zero length, flipped " + std::to_string(report.trianglesFlipped) +
      " zero-area triangles, removed " + std::to_string(report.piecesRemoved) +
      " pieces smaller than half a target triangle\n");
  }
  if (!report.clean())
  {
    kelvora::writeError("Warning: the remeshed surface still has " +
      std::to_string(report.zeroAreaLeft) + " zero-area triangles and " +
      std::to_string(report.coincidentLeft) + " pairs of coincident vertices\n");
  }
}

double averageLength(const HalfedgeMesh& mesh, bool write)
{
  double average = 0;
  if (write)
  {
    say("Computing average length\n");
  }
  timed("Computing average length", [&] { average = mesh.EdgeMeanSize(); });
  if (write)
  {
    say("Average edge length: " + str(average) + "\n");
  }
  return average;
}

double surfaceArea(const HalfedgeMesh& mesh)
{
  double area = 0;
  for (FaceID f : mesh.faces())
  {
    area += mesh.area(f);
  }
  return area;
}

/// Refuses target lengths that are not positive, or so small that the result would not fit in
/// memory.
bool usableTarget(const HalfedgeMesh& mesh, double target)
{
  if (!(target > 0) || !std::isfinite(target))
  {
    kelvora::writeError("Cannot remesh to a target edge length of " + str(target) +
      ": it must be a positive number\n");
    return false;
  }
  const double triangles = surfaceArea(mesh) / (kUnitTriangleArea * target * target);
  if (triangles > kMaxResultTriangles)
  {
    kelvora::writeError("Cannot remesh to a target edge length of " + str(target) +
      ": the result would have about " + str(triangles) + " triangles\n");
    return false;
  }
  return true;
}

/// Refuses a target length that cannot keep the shape of the smallest closed piece: more than
/// kMaxTargetOfClosedPiece of its bounding-box diagonal.
bool keepsClosedPieces(const HalfedgeMesh& mesh, double target)
{
  const double diagonal = SmallestClosedPieceDiagonal(mesh);
  if (!(target > kMaxTargetOfClosedPiece * diagonal))
  {
    return true;
  }
  kelvora::writeError("Cannot remesh to a target edge length of " + str(target) +
    ": a closed piece of the surface is only " + str(diagonal) +
    " across (its bounding-box diagonal), and edges longer than " +
    str(kMaxTargetOfClosedPiece * diagonal) + " cannot keep its shape\n");
  return false;
}

/// Refuses target-length scalars that are not all positive numbers: a zero, negative or
/// non-finite length would make the mesh grow without bound.
bool usableScalarTargets(vtkPolyData* scalarPolyData)
{
  auto* scalars = vtkDoubleArray::SafeDownCast(scalarPolyData->GetPointData()->GetScalars());
  for (vtkIdType i = 0; i < scalars->GetNumberOfValues(); ++i)
  {
    const double value = scalars->GetValue(i);
    if (!(value > 0) || !std::isfinite(value))
    {
      const int components = std::max(1, scalars->GetNumberOfComponents());
      kelvora::writeError("Cannot remesh with the scalars as target edge lengths: point " +
        std::to_string(i / components) + " has " + str(value) +
        ", and every target edge length must be a positive number\n");
      return false;
    }
  }
  return true;
}

/// The largest number of triangles the mesh may reach during the iterations when the smallest
/// target length is `smallestTarget` (not a positive number: no bound but the absolute one).
double triangleLimit(const HalfedgeMesh& mesh, double smallestTarget)
{
  if (!(smallestTarget > 0))
  {
    return kMaxResultTriangles;
  }
  const double expected = surfaceArea(mesh) / (kUnitTriangleArea * smallestTarget * smallestTarget);
  const double start = static_cast<double>(mesh.activeFaces());
  return std::min(kMaxResultTriangles,
    std::max(kMinimumTriangleLimit, kGrowthAllowance * std::max(start, expected)));
}

/// The smallest target length a field of point scalars can give (0 reads as 1; values below 0
/// are ignored); 0 when there is none.
double smallestFieldTarget(vtkPolyData* scalarPolyData)
{
  auto* scalars = vtkDoubleArray::SafeDownCast(scalarPolyData->GetPointData()->GetScalars());
  double smallest = std::numeric_limits<double>::infinity();
  for (vtkIdType i = 0; i < scalars->GetNumberOfValues(); ++i)
  {
    const double value = scalars->GetValue(i);
    const double target = value == 0 ? 1 : value;
    if (target > 0 && target < smallest)
    {
      smallest = target;
    }
  }
  return std::isfinite(smallest) ? smallest : 0;
}

/// True, with a message, once a stop was requested (kelvora::requestInterrupt): the driver then
/// ends without a result.
bool stopRequested()
{
  if (!kelvora::interruptRequested())
  {
    return false;
  }
  say("\n");
  kelvora::writeError("Remeshing stopped\n");
  return true;
}

/// False, with a message, when the mesh has grown beyond `limit` triangles.
bool withinLimit(const HalfedgeMesh& mesh, double limit, int iteration)
{
  const auto triangles = static_cast<double>(mesh.activeFaces());
  if (triangles <= limit)
  {
    return true;
  }
  say("\n");
  kelvora::writeError("Remeshing stopped in iteration " + std::to_string(iteration) +
    ": the mesh grew to " + str(triangles) + " triangles, more than the " + str(limit) +
    " its target edge lengths allow; the vertices are moving away from the reference surface "
    "(for an implicit function, check the sign of the function and of its gradient)\n");
  return false;
}

void cleanupStage(HalfedgeMesh& mesh)
{
  timed("mesh.cleanup", [&] { mesh.cleanup(); });
}

int countFolded(const HalfedgeMesh& mesh)
{
  int count = 0;
  timed("VisualiseBadFaceNormals", [&] { count = CountFoldedFaces(mesh, "", false); });
  return count;
}

/// How the relaxation moves the vertices.
enum class Relaxation
{
  /// Along the surface: the drivers that project onto the input mesh keep its tips and rims.
  AlongSurface,
  /// In space: on a level set of a distance field, which carries the noise of its cloud, the
  /// pull across the surface also smooths it (along the surface only, a noisy sphere's mean
  /// distance to the truth grows from 1.3 to 1.8 per mille of its diagonal).
  InSpace,
};

/// The passes after the collapses, shared by the uniform and field drivers.
void smoothingStages(HalfedgeMesh& mesh, bool featureForm, Relaxation relaxation)
{
  timed("TangentialRelaxation",
    [&]
    { TangentialRelaxation(mesh, 0.5, 1, featureForm, relaxation == Relaxation::AlongSurface); });
  timed("BoundarySmoothing", [&] { BoundarySmoothing(mesh); });
  timed("MaximiseMinAngle", [&] { MaximiseMinAngle(mesh); });
}

/// The split and collapse passes; false when the splits took the mesh beyond `limit` triangles.
bool uniformEdgeStages(HalfedgeMesh& mesh, double target, double limit, int iteration)
{
  const double low = kLowerBoundFactor * target;
  const double high = kUpperBoundFactor * target;
  timed("SplitLongEdgesReengineered", [&] { SplitLongEdges(mesh, high); });
  if (!withinLimit(mesh, limit, iteration))
  {
    return false;
  }
  if (stopRequested())
  {
    return false;
  }
  timed("CollapseShortEdges", [&] { CollapseShortEdges(mesh, low, high); });
  timed("CollapseShortBoundaryEdges", [&] { CollapseShortBoundaryEdges(mesh, low, high); });
  timed("EqualizeValences", [&] { EqualizeValences(mesh); });
  return !stopRequested();
}

bool fieldEdgeStages(
  HalfedgeMesh& mesh, const TargetLengthField& field, double limit, int iteration)
{
  timed("SplitLongEdgesReengineered", [&] { SplitLongEdges(mesh, field); });
  if (!withinLimit(mesh, limit, iteration))
  {
    return false;
  }
  if (stopRequested())
  {
    return false;
  }
  timed("CollapseShortEdges", [&] { CollapseShortEdges(mesh, field); });
  timed("CollapseShortBoundaryEdges", [&] { CollapseShortBoundaryEdges(mesh, field); });
  if (iteration > kLastIterationWithoutValenceFlips)
  {
    timed("EqualizeValences", [&] { EqualizeValences(mesh); });
  }
  return !stopRequested();
}

/// Brings back the tips and thin rims that the iterations wore down: every vertex of the
/// reference surface that lies farther than kFeatureGapOfTarget * target from the result, taken
/// from the farthest, pulls the nearest result vertex onto itself, when that vertex is at most
/// kFeatureReachOfTarget * target away, has not moved yet and no triangle around it turns
/// over. Returns the number of vertices moved.
int restoreFeatures(HalfedgeMesh& mesh, vtkPolyData* reference, double target)
{
  mesh.cleanup();
  vtkNew<vtkPolyData> result;
  HXM2VTK(mesh, result);
  std::vector<VertexID> ids;
  for (VertexID v : mesh.vertices())
  {
    ids.push_back(v);
  }
  if (result->GetNumberOfPolys() == 0 || !reference->GetPoints())
  {
    return 0;
  }
  std::vector<Vec3d> queries(static_cast<std::size_t>(reference->GetNumberOfPoints()));
  for (vtkIdType i = 0; i < reference->GetNumberOfPoints(); ++i)
  {
    double p[3];
    reference->GetPoint(i, p);
    queries[static_cast<std::size_t>(i)] = { p[0], p[1], p[2] };
  }
  std::vector<Vec3d> closest;
  std::vector<double> distance2(queries.size(), std::numeric_limits<double>::infinity());
  ThreadedClosestPointProjector(result).closestPoints(queries, closest, distance2);
  const double gap = kFeatureGapOfTarget * target;
  std::vector<std::size_t> far;
  for (std::size_t i = 0; i < queries.size(); ++i)
  {
    if (distance2[i] > gap * gap && std::isfinite(distance2[i]))
    {
      far.push_back(i);
    }
  }
  if (far.empty())
  {
    return 0;
  }
  std::sort(far.begin(), far.end(),
    [&](std::size_t a, std::size_t b) { return distance2[a] > distance2[b]; });
  vtkNew<vtkPointLocator> locator;
  locator->SetDataSet(result);
  locator->BuildLocator();
  std::vector<char> moved(mesh.allocatedVertices(), 0);
  int count = 0;
  for (std::size_t i : far)
  {
    const Vec3d& p = queries[i];
    double x[3] = { p.x, p.y, p.z };
    const vtkIdType nearest = locator->FindClosestPoint(x);
    if (nearest < 0 || static_cast<std::size_t>(nearest) >= ids.size())
    {
      continue;
    }
    const VertexID v = ids[static_cast<std::size_t>(nearest)];
    if (moved[v.index()] || DistanceToFacesAround(mesh, v, p) <= gap ||
      length(mesh.pos(v) - p) > kFeatureReachOfTarget * target || !MoveKeepsFaces(mesh, v, p))
    {
      continue;
    }
    mesh.pos(v) = p;
    moved[v.index()] = 1;
    ++count;
  }
  return count;
}

void sayRestored(int moved)
{
  if (moved > 0)
  {
    say("Restore(" + std::to_string(moved) + ")");
  }
}

/// What the end of a run needs to know of its start.
struct RunStart
{
  /// Length against which "near zero" is measured: the target, or the input's average.
  double target = 0;
  /// Pieces of the input mesh.
  int pieces = 0;
};

/// The common end of the drivers: the result check and its repairs, cleanup, the closing report
/// and the conversion back.
void finish(HalfedgeMesh& mesh, vtkPolyData* output, bool writeAverage, bool writeFolded,
  const RunStart& start)
{
  say("\n");
  reportMending(MendDegeneracies(mesh, start.target, start.pieces));
  cleanupStage(mesh);
  if (writeAverage)
  {
    say("Average edge length: " + str(mesh.EdgeMeanSize()) + "\n");
  }
  if (writeFolded)
  {
    const int folded = countFolded(mesh);
    say("Number of bad normals " + std::to_string(folded) + "\n");
    if (folded > 0)
    {
      say("(edges counted from both sides where neighbouring triangles fold onto each other, "
          "their normals more than 120 degrees apart)\n");
    }
  }
  timed("HXM2VTK", [&] { HXM2VTK(mesh, output); });
}

/// Starts iteration `iteration`; false when a stop was requested.
bool beginIteration(int iteration)
{
  if (stopRequested())
  {
    return false;
  }
  say("It#" + std::to_string(iteration) + " ");
  return true;
}

} // namespace

//------------------------------------------------------------------------------------------------
bool CHXMRemeshing::EndIteration(int iteration) const
{
  if (progress_)
  {
    progress_(kProgressStep, static_cast<double>(iteration + 1) / kIterations);
  }
  return !stopRequested();
}

//------------------------------------------------------------------------------------------------
bool CHXMRemeshing::RemeshUniform(vtkPolyData* source, vtkPolyData* output, double targetLength)
{
  StageTimer whole("Remesh");
  HalfedgeMesh mesh;
  const vtkSmartPointer<vtkPolyData> reference = output ? buildMesh(source, mesh) : nullptr;
  if (!reference)
  {
    return false;
  }
  reportValidity(mesh);
  const double average = averageLength(mesh, true);
  const double target = targetLength == 0 ? average : targetLength;
  if (!usableTarget(mesh, target) || !keepsClosedPieces(mesh, target))
  {
    return false;
  }
  const RunStart start{ target, CountPieces(mesh) };
  const double limit = triangleLimit(mesh, target);
  const ThreadedClosestPointProjector surface(reference);
  for (int i = 0; i < kIterations; ++i)
  {
    if (!beginIteration(i))
    {
      return false;
    }
    cleanupStage(mesh);
    if (!uniformEdgeStages(mesh, target, limit, i))
    {
      return false;
    }
    smoothingStages(mesh, false, Relaxation::AlongSurface);
    if (stopRequested())
    {
      return false;
    }
    timed("ProjectToSurface", [&] { ProjectToSurface(mesh, surface, 2 * average); });
    if (i >= kFirstFeatureIteration)
    {
      timed("RestoreFeatures", [&] { sayRestored(restoreFeatures(mesh, reference, target)); });
    }
    say("\n");
    if (!EndIteration(i))
    {
      return false;
    }
  }
  finish(mesh, output, true, true, start);
  return true;
}

//------------------------------------------------------------------------------------------------
bool CHXMRemeshing::RemeshUsingScalars(
  vtkPolyData* source, vtkPolyData* scalarPolyData, vtkPolyData* output)
{
  StageTimer whole("Remesh");
  if (!hasDoubleScalars(scalarPolyData) || !usableScalarTargets(scalarPolyData))
  {
    return false;
  }
  HalfedgeMesh mesh;
  const vtkSmartPointer<vtkPolyData> reference = output ? buildMesh(source, mesh) : nullptr;
  if (!reference)
  {
    return false;
  }
  say("Bad normals in input mesh " + std::to_string(countFolded(mesh)) + "\n");
  reportValidity(mesh);
  const double average = averageLength(mesh, false);
  const RunStart start{ average, CountPieces(mesh) };
  const double limit = triangleLimit(mesh, smallestFieldTarget(scalarPolyData));
  const PolyDataTargetLengthField field(scalarPolyData);
  const ThreadedClosestPointProjector surface(reference);
  for (int i = 0; i < kIterations; ++i)
  {
    if (!beginIteration(i))
    {
      return false;
    }
    cleanupStage(mesh);
    if (!fieldEdgeStages(mesh, field, limit, i))
    {
      return false;
    }
    smoothingStages(mesh, false, Relaxation::AlongSurface);
    if (stopRequested())
    {
      return false;
    }
    timed("ProjectToSurface", [&] { ProjectToSurface(mesh, surface, 2 * average); });
    if (i >= kFirstFeatureIteration)
    {
      timed("RestoreFeatures", [&] { sayRestored(restoreFeatures(mesh, reference, average)); });
    }
    say("BadNorms " + std::to_string(countFolded(mesh)));
    say("\n");
    if (!EndIteration(i))
    {
      return false;
    }
  }
  finish(mesh, output, false, false, start);
  return true;
}

//------------------------------------------------------------------------------------------------
bool CHXMRemeshing::RemeshOnImplicit(vtkImplicitFunction* function, vtkPolyData* source,
  vtkPolyData* output, double targetLength, double scaleFactor)
{
  StageTimer whole("Remesh");
  HalfedgeMesh mesh;
  const vtkSmartPointer<vtkPolyData> reference =
    function && output ? buildMesh(source, mesh) : nullptr;
  if (!reference)
  {
    return false;
  }
  reportValidity(mesh);
  const double target = targetLength > 0 ? targetLength : averageLength(mesh, true);
  const double scaled = target * scaleFactor;
  if (!usableTarget(mesh, scaled))
  {
    return false;
  }
  const RunStart start{ scaled, CountPieces(mesh) };
  const double limit = triangleLimit(mesh, scaled);
  const ToolkitImplicitFunction implicit(function);
  constexpr double kSearchDistanceFactor = 10;
  constexpr int kSearchSteps = 100;
  for (int i = 0; i < kIterations; ++i)
  {
    if (!beginIteration(i))
    {
      return false;
    }
    cleanupStage(mesh);
    if (!uniformEdgeStages(mesh, scaled, limit, i))
    {
      return false;
    }
    smoothingStages(mesh, false, Relaxation::InSpace);
    if (stopRequested())
    {
      return false;
    }
    timed("ProjectToSurface",
      [&] { ProjectToImplicit(mesh, implicit, kSearchDistanceFactor * scaled, kSearchSteps); });
    say("\n");
    if (!EndIteration(i))
    {
      return false;
    }
  }
  finish(mesh, output, true, true, start);
  return true;
}

//------------------------------------------------------------------------------------------------
bool CHXMRemeshing::RemeshOnImplicitUsingScalars(vtkImplicitFunction* function, vtkPolyData* source,
  vtkPolyData* scalarPolyData, vtkPolyData* output)
{
  StageTimer whole("Remesh");
  if (!hasDoubleScalars(scalarPolyData))
  {
    return false;
  }
  HalfedgeMesh mesh;
  const vtkSmartPointer<vtkPolyData> reference =
    function && output ? buildMesh(source, mesh) : nullptr;
  if (!reference)
  {
    return false;
  }
  reportValidity(mesh);
  const double average = averageLength(mesh, true);
  const RunStart start{ average, CountPieces(mesh) };
  const double limit = triangleLimit(mesh, smallestFieldTarget(scalarPolyData));
  const PolyDataTargetLengthField field(scalarPolyData);
  const ToolkitImplicitFunction implicit(function);
  constexpr int kSearchSteps = 1000;
  for (int i = 0; i < kIterations; ++i)
  {
    if (!beginIteration(i))
    {
      return false;
    }
    cleanupStage(mesh);
    countFolded(mesh);
    if (!fieldEdgeStages(mesh, field, limit, i))
    {
      return false;
    }
    smoothingStages(mesh, false, Relaxation::InSpace);
    if (stopRequested())
    {
      return false;
    }
    timed("ProjectToSurface", [&] { ProjectToImplicit(mesh, implicit, average, kSearchSteps); });
    say("BadNorms " + std::to_string(countFolded(mesh)));
    say("\n");
    if (!EndIteration(i))
    {
      return false;
    }
  }
  finish(mesh, output, true, false, start);
  return true;
}

//------------------------------------------------------------------------------------------------
bool CHXMRemeshing::RemeshUnsignedBisection(
  vtkImplicitFunction* function, vtkPolyData* source, vtkPolyData* output, double targetLength)
{
  StageTimer whole("Remesh");
  HalfedgeMesh mesh;
  const vtkSmartPointer<vtkPolyData> reference =
    function && output ? buildMesh(source, mesh) : nullptr;
  if (!reference)
  {
    return false;
  }
  reportValidity(mesh);
  const double target = targetLength > 0 ? targetLength : averageLength(mesh, true);
  if (!usableTarget(mesh, target))
  {
    return false;
  }
  const RunStart start{ target, CountPieces(mesh) };
  const double limit = triangleLimit(mesh, target);
  const ToolkitImplicitFunction implicit(function);
  constexpr double kToleranceFraction = 0.01;
  for (int i = 0; i < kIterations; ++i)
  {
    if (!beginIteration(i))
    {
      return false;
    }
    cleanupStage(mesh);
    timed(
      "ProjectToSurface", [&] { ProjectByBisection(mesh, implicit, kToleranceFraction * target); });
    if (!uniformEdgeStages(mesh, target, limit, i))
    {
      return false;
    }
    smoothingStages(mesh, true, Relaxation::InSpace);
    say("\n");
    if (!EndIteration(i))
    {
      return false;
    }
  }
  finish(mesh, output, true, true, start);
  return true;
}

//------------------------------------------------------------------------------------------------
bool CHXMRemeshing::SampleUnsignedSurfacePoints(
  vtkImplicitFunction* function, vtkPolyData* source, vtkPolyData* output)
{
  if (!function || !output || !source || source->GetNumberOfPoints() == 0)
  {
    kelvora::writeError("SampleUnsignedSurfacePoints: the source has no points\n");
    return false;
  }
  say("Computing point cloud statistics\n");
  const vtkIdType sourceCount = source->GetNumberOfPoints();

  // b: mean distance of a point to its nearest other point (coincident points ignored).
  vtkNew<vtkPointLocator> locator;
  locator->SetDataSet(source);
  locator->SetNumberOfPointsPerBucket(1);
  locator->BuildLocator();
  vtkNew<vtkIdList> nearest;
  double sum = 0;
  vtkIdType counted = 0;
  for (vtkIdType i = 0; i < sourceCount; ++i)
  {
    double p[3];
    source->GetPoint(i, p);
    locator->FindClosestNPoints(2, p, nearest);
    for (vtkIdType k = 0; k < nearest->GetNumberOfIds(); ++k)
    {
      if (nearest->GetId(k) == i)
      {
        continue;
      }
      double q[3];
      source->GetPoint(nearest->GetId(k), q);
      const double distance = std::sqrt(vtkMath::Distance2BetweenPoints(p, q));
      if (distance > 0)
      {
        sum += distance;
        ++counted;
      }
      break;
    }
  }
  const double b = counted > 0 ? sum / static_cast<double>(counted) : 0;

  // Candidates around every source point, moved by ten gradient steps; the best point of each is
  // kept when it is close enough to the zero level.
  constexpr vtkIdType kCandidateBudget = 100000;
  constexpr int kSteps = 10;
  const vtkIdType perPoint = kCandidateBudget / sourceCount;
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  for (vtkIdType i = 0; i < sourceCount; ++i)
  {
    if (i % kSampleStopInterval == 0 && stopRequested())
    {
      return false;
    }
    double p[3];
    source->GetPoint(i, p);
    for (vtkIdType k = 0; k < perPoint; ++k)
    {
      double x[3];
      for (int c = 0; c < 3; ++c)
      {
        x[c] = p[c] + vtkMath::Random(-2 * b, 2 * b);
      }
      if (!(std::abs(function->EvaluateFunction(x)) < 4 * b))
      {
        continue;
      }
      double best[3] = { x[0], x[1], x[2] };
      double bestValue = std::numeric_limits<double>::infinity();
      for (int step = 0; step < kSteps; ++step)
      {
        const double f = function->EvaluateFunction(x);
        double g[3];
        function->EvaluateGradient(x, g);
        const double norm = vtkMath::Norm(g);
        if (norm > 0)
        {
          for (int c = 0; c < 3; ++c)
          {
            x[c] += f * g[c] / norm;
          }
        }
        const double value = function->EvaluateFunction(x);
        if (value < bestValue)
        {
          bestValue = value;
          best[0] = x[0];
          best[1] = x[1];
          best[2] = x[2];
        }
      }
      if (bestValue < 0.5 * b)
      {
        points->InsertNextPoint(best);
      }
    }
  }
  say("Created " + std::to_string(points->GetNumberOfPoints()) + " points from " +
    std::to_string(sourceCount) + " input points\n");
  vtkNew<vtkCellArray> vertices;
  for (vtkIdType i = 0; i < points->GetNumberOfPoints(); ++i)
  {
    vertices->InsertNextCell(1, &i);
  }
  output->Initialize();
  output->SetPoints(points);
  output->SetVerts(vertices);
  return true;
}

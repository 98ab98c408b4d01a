// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
#include "CHXMRemeshing.h"

#include "CMultiTimer.h"
#include "ConsoleOutput.h"
#include "FileReplacement.h"
#include "FoldedFaces.h"
#include "HXMConversion.h"
#include "HalfedgeMesh.h"
#include "RemeshPasses.h"
#include "VTKReferenceSurfaces.h"

#include <vtkCellArray.h>
#include <vtkDoubleArray.h>
#include <vtkIdList.h>
#include <vtkImplicitFunction.h>
#include <vtkMath.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPointLocator.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>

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

/// Builds the mesh and reports an invalid one (remeshing goes on regardless).
bool buildMesh(vtkPolyData* source, HalfedgeMesh& mesh)
{
  say("VTK2HXMFaceByFace\n");
  bool built = false;
  timed("VTK2HXMFaceByFace", [&] { built = VTK2HXMFaceByFace(source, mesh); });
  return built;
}

void reportValidity(const HalfedgeMesh& mesh)
{
  if (!mesh.valid())
  {
    say("HXM claims that mesh is not valid\n");
    say("Still trying to remesh\n");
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

/// The passes after the collapses, shared by the uniform and field drivers.
void smoothingStages(HalfedgeMesh& mesh, bool featureForm)
{
  timed("TangentialRelaxation", [&] { TangentialRelaxation(mesh, 0.5, 1, featureForm); });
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

/// The common end of the drivers: cleanup, the closing report and the conversion back.
void finish(HalfedgeMesh& mesh, vtkPolyData* output, bool writeAverage, bool writeFolded)
{
  say("\n");
  cleanupStage(mesh);
  if (writeAverage)
  {
    say("Average edge length: " + str(mesh.EdgeMeanSize()) + "\n");
  }
  if (writeFolded)
  {
    say("Number of bad normals " + std::to_string(countFolded(mesh)) + "\n");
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
  if (!output || !buildMesh(source, mesh))
  {
    return false;
  }
  reportValidity(mesh);
  const double average = averageLength(mesh, true);
  const double target = targetLength == 0 ? average : targetLength;
  if (!usableTarget(mesh, target))
  {
    return false;
  }
  const double limit = triangleLimit(mesh, target);
  const ThreadedClosestPointProjector surface(source);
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
    smoothingStages(mesh, false);
    if (stopRequested())
    {
      return false;
    }
    timed("ProjectToSurface", [&] { ProjectToSurface(mesh, surface, 2 * average); });
    say("\n");
    if (!EndIteration(i))
    {
      return false;
    }
  }
  finish(mesh, output, true, true);
  return true;
}

//------------------------------------------------------------------------------------------------
bool CHXMRemeshing::RemeshUsingScalars(
  vtkPolyData* source, vtkPolyData* scalarPolyData, vtkPolyData* output)
{
  StageTimer whole("Remesh");
  if (!hasDoubleScalars(scalarPolyData))
  {
    return false;
  }
  HalfedgeMesh mesh;
  if (!output || !buildMesh(source, mesh))
  {
    return false;
  }
  say("Bad normals in input mesh " + std::to_string(countFolded(mesh)) + "\n");
  reportValidity(mesh);
  const double average = averageLength(mesh, false);
  const double limit = triangleLimit(mesh, smallestFieldTarget(scalarPolyData));
  const PolyDataTargetLengthField field(scalarPolyData);
  const ThreadedClosestPointProjector surface(source);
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
    smoothingStages(mesh, false);
    if (stopRequested())
    {
      return false;
    }
    timed("ProjectToSurface", [&] { ProjectToSurface(mesh, surface, 2 * average); });
    say("BadNorms " + std::to_string(countFolded(mesh)));
    say("\n");
    if (!EndIteration(i))
    {
      return false;
    }
  }
  finish(mesh, output, false, false);
  return true;
}

//------------------------------------------------------------------------------------------------
bool CHXMRemeshing::RemeshOnImplicit(vtkImplicitFunction* function, vtkPolyData* source,
  vtkPolyData* output, double targetLength, double scaleFactor)
{
  StageTimer whole("Remesh");
  HalfedgeMesh mesh;
  if (!function || !output || !buildMesh(source, mesh))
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
    smoothingStages(mesh, false);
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
  finish(mesh, output, true, true);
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
  if (!function || !output || !buildMesh(source, mesh))
  {
    return false;
  }
  reportValidity(mesh);
  const double average = averageLength(mesh, true);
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
    smoothingStages(mesh, false);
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
  finish(mesh, output, true, false);
  return true;
}

//------------------------------------------------------------------------------------------------
bool CHXMRemeshing::RemeshUnsignedBisection(
  vtkImplicitFunction* function, vtkPolyData* source, vtkPolyData* output, double targetLength)
{
  StageTimer whole("Remesh");
  HalfedgeMesh mesh;
  if (!function || !output || !buildMesh(source, mesh))
  {
    return false;
  }
  reportValidity(mesh);
  const double target = targetLength > 0 ? targetLength : averageLength(mesh, true);
  if (!usableTarget(mesh, target))
  {
    return false;
  }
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
    smoothingStages(mesh, true);
    say("\n");
    if (!EndIteration(i))
    {
      return false;
    }
  }
  finish(mesh, output, true, true);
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

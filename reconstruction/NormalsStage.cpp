// Kelvora: the normals stage of the reconstruction.
#include "NormalsStage.h"

#include "CMultiTimer.h"
#include "ConsoleOutput.h"
#include "FileReplacement.h"
#include "FilterProgress.h"
#include "StageFiles.h"
#include "vtkPolyDataAdaptiveNormals.h"
#include "vtkPolyDataOrientNormalsByVoting.h"
#include "vtkPolyDataPCANormals.h"

#include <vtkCleanPolyData.h>
#include <vtkDataArray.h>
#include <vtkIdList.h>
#include <vtkMath.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkPolyDataNormals.h>
#include <vtkSMPThreadLocalObject.h>
#include <vtkSMPTools.h>
#include <vtkStaticPointLocator.h>

#include <atomic>
#include <cmath>

#include <locale>
#include <sstream>

namespace
{
const char* const kTimerName = "Estimating normals";

/// Progress from `begin` to `end` of the stage's callback (none when it has none).
kelvora::ProgressCallback part(const kelvora::ProgressCallback& progress, double begin, double end)
{
  if (!progress)
  {
    return {};
  }
  return [progress, begin, end](const std::string& step, double fraction)
  { progress(step, begin + (end - begin) * fraction); };
}

vtkSmartPointer<vtkPolyData> pcaNormals(const CMRFReconstructionParameters& p, vtkPolyData* input,
  double searchRadius, const kelvora::ProgressCallback& progress)
{
  vtkNew<vtkPolyDataPCANormals> pca;
  kelvora::FilterProgress watch(pca, progress, "PCA normals");
  pca->SetInputData(input);
  pca->SetSearchRadius(searchRadius);
  pca->SetNumberOfNeighbours(p.NumberOfNormalNeighbours);
  pca->SetUseNearestNeighbours(p.UseNearestNeighbours ? 1 : 0);
  pca->SetMaxThirdEigenvaluePercent(p.MaxThirdEigenvaluePercent);
  pca->SetMaxPlaneDistance(p.MaxPlaneDistance);
  pca->Update();
  auto normals = vtkSmartPointer<vtkPolyData>::New();
  normals->ShallowCopy(pca->GetOutput());
  return normals;
}

/// Orientation by voting; null (with the failure written) when fewer than kMinOrientedPoints
/// points come out.
vtkSmartPointer<vtkPolyData> orient(const CMRFReconstructionParameters& p, vtkPolyData* cloud,
  vtkPolyData* reference, const kelvora::ProgressCallback& progress)
{
  if (cloud->GetNumberOfPoints() < kMinOrientedPoints)
  {
    return nullptr; // the voting cannot add points; spare the filter an empty input
  }
  vtkNew<vtkPolyDataOrientNormalsByVoting> voting;
  kelvora::FilterProgress watch(voting, progress, "Orienting normals");
  voting->SetInputData(cloud);
  voting->SetSearchRadius(p.CliqueNeighbourDistance);
  voting->SetMinCliqueSize(p.MinCliqueSize);
  voting->SetKeepLargestCliqueOnly(p.KeepLargestCliqueOnly ? 1 : 0);
  // A reference without normals cannot vote; the filter would report that and orient by spread,
  // which is what it does without a reference, so give it none.
  if (reference && reference->GetPointData()->GetNormals())
  {
    voting->SetReferencePolyData(reference);
  }
  voting->Update();
  vtkPolyData* out = voting->GetOutput();
  if (!out || out->GetNumberOfPoints() < kMinOrientedPoints)
  {
    return nullptr;
  }
  auto oriented = vtkSmartPointer<vtkPolyData>::New();
  oriented->ShallowCopy(out);
  return oriented;
}

/// Why the orientation can leave too few points, and what to try: with noise about as large as the
/// point spacing the adaptive lengths follow the noise, most neighbourhoods fit no plane, and the
/// rest falls apart into cliques below the minimum size.
const std::string kTooFewOrientedPoints =
  "Less than 5 points in oriented normals cloud (the cloud is probably noisy for its point "
  "spacing: try a fixed number of points per normal, e.g. 40 or more, or fewer points)";

/// The PCA normals of one search radius and, when asked, their orientation.
struct NormalsAttempt
{
  vtkSmartPointer<vtkPolyData> normals;  ///< the PCA result
  vtkSmartPointer<vtkPolyData> oriented; ///< the orientation's result; null when it kept too few
  vtkIdType Kept() const { return oriented ? oriented->GetNumberOfPoints() : 0; }
};

NormalsAttempt pcaAndOrientation(const CMRFReconstructionParameters& p, vtkPolyData* source,
  double searchRadius, bool orientThem, vtkPolyData* reference,
  const kelvora::ProgressCallback& progress)
{
  NormalsAttempt attempt;
  attempt.normals = pcaNormals(p, source, searchRadius, part(progress, 0, 0.6));
  if (orientThem && !kelvora::interruptRequested())
  {
    attempt.oriented = orient(p, attempt.normals, reference, part(progress, 0.6, 1));
  }
  else if (!orientThem)
  {
    attempt.oriented = attempt.normals;
  }
  return attempt;
}

/// The measured lengths are trusted when they keep at least this share of the cloud. Each point
/// lost leaves a gap that a reconstructed surface bulges over.
constexpr double kTrustedKeptShare = 0.98;

/// Two normals closer than this cosine to each other, or a neighbour closer than this cosine to
/// a point's normal line, make a stacked pair.
constexpr double kStackedCosine = 0.7;
/// Above this share of points in stacked pairs an orientation has put both sides of a thin part
/// the same way.
constexpr double kStackedShare = 0.005;

/// Share of the points of an oriented cloud that have a neighbour within `radius` lying along
/// their normal (a sheet in front of or behind them) whose normal points the same way. On a
/// consistently oriented surface two sheets stacked that close always point opposite ways (a
/// line through them enters the solid at one and leaves it at the other); the same way means
/// the orientation joined the two sides of a thin part.
double stackedShare(vtkPolyData* cloud, double radius)
{
  vtkDataArray* normals = cloud->GetPointData()->GetNormals();
  const vtkIdType n = cloud->GetNumberOfPoints();
  if (!normals || n == 0 || !(radius > 0))
  {
    return 0;
  }
  vtkNew<vtkStaticPointLocator> locator;
  locator->SetDataSet(cloud);
  locator->BuildLocator();
  std::atomic<vtkIdType> stacked{ 0 };
  vtkSMPThreadLocalObject<vtkIdList> lists;
  vtkSMPTools::For(0, n,
    [&](vtkIdType begin, vtkIdType end)
    {
      vtkIdList* ids = lists.Local();
      double p[3], q[3], a[3], b[3];
      vtkIdType count = 0;
      for (vtkIdType i = begin; i < end; ++i)
      {
        cloud->GetPoint(i, p);
        normals->GetTuple(i, a);
        if (vtkMath::Normalize(a) <= 0)
        {
          continue;
        }
        locator->FindPointsWithinRadius(radius, p, ids);
        for (vtkIdType k = 0; k < ids->GetNumberOfIds(); ++k)
        {
          const vtkIdType j = ids->GetId(k);
          cloud->GetPoint(j, q);
          double d[3] = { q[0] - p[0], q[1] - p[1], q[2] - p[2] };
          const double length = vtkMath::Normalize(d);
          normals->GetTuple(j, b);
          if (j == i || length <= 0 || vtkMath::Normalize(b) <= 0)
          {
            continue;
          }
          if (std::fabs(vtkMath::Dot(d, a)) > kStackedCosine && vtkMath::Dot(a, b) > kStackedCosine)
          {
            ++count;
            break;
          }
        }
      }
      stacked += count;
    });
  return static_cast<double>(stacked.load()) / static_cast<double>(n);
}

/// The normals of vtkPolyDataAdaptiveNormals; null when they keep too few points.
vtkSmartPointer<vtkPolyData> adaptiveNormals(const CMRFReconstructionParameters& p,
  vtkPolyData* source, vtkPolyData* reference, const kelvora::ProgressCallback& progress)
{
  vtkNew<vtkPolyDataAdaptiveNormals> normals;
  kelvora::FilterProgress watch(normals, progress, "Adaptive normals");
  normals->SetInputData(source);
  normals->SetMinComponentSize(p.MinCliqueSize);
  normals->SetKeepLargestComponentOnly(p.KeepLargestCliqueOnly ? 1 : 0);
  normals->SetSensorSide(p.SingleViewNormalsFaceSensor ? 1 : -1);
  normals->SetSmoothingRounds(p.SmoothNormalsRounds);
  if (reference && reference->GetPointData()->GetNormals())
  {
    normals->SetReferencePolyData(reference);
  }
  normals->Update();
  vtkPolyData* out = normals->GetOutput();
  if (kelvora::interruptRequested() || !out || out->GetNumberOfPoints() < kMinOrientedPoints)
  {
    return nullptr;
  }
  auto result = vtkSmartPointer<vtkPolyData>::New();
  result->ShallowCopy(out);
  return result;
}

/// PCA normals of `source` (and their orientation when `orientThem`) at the measured lengths.
/// With AdaptiveNormals (and adaptive lengths, a search radius and an orientation), a result
/// that keeps less than kTrustedKeptShare of the points, or that put both sides of a thin part
/// the same way, is replaced by the adaptive normals when they keep more points. Open
/// single-view scans then face the sensor or away from it, as asked.
NormalsAttempt estimateNormals(const CMRFReconstructionParameters& p, vtkPolyData* source,
  bool orientThem, vtkPolyData* reference, const kelvora::ProgressCallback& progress)
{
  const bool adaptive =
    p.AdaptiveNormals && p.AdaptiveParameters && !p.UseNearestNeighbours && orientThem;
  NormalsAttempt best = pcaAndOrientation(
    p, source, p.NormalRadius, orientThem, reference, part(progress, 0, adaptive ? 0.3 : 1));
  const bool useReference = reference && reference->GetPointData()->GetNormals();
  if (adaptive && !kelvora::interruptRequested())
  {
    const vtkIdType points = source->GetNumberOfPoints();
    std::string reason;
    if (best.Kept() < kTrustedKeptShare * static_cast<double>(points))
    {
      reason = "kept " + std::to_string(best.Kept()) + " of " + std::to_string(points) +
        " points (the cloud is noisy for its point spacing, or has thin parts)";
    }
    else if (stackedShare(best.oriented, p.CliqueNeighbourDistance) > kStackedShare)
    {
      reason = "put both sides of a thin part the same way";
    }
    if (!reason.empty())
    {
      kelvora::writeOutput("The normals at the measured lengths " + reason +
        ": computing normals over neighbourhoods sized to the cloud's noise\n");
      vtkSmartPointer<vtkPolyData> oriented =
        adaptiveNormals(p, source, reference, part(progress, 0.3, 1));
      if (oriented && oriented->GetNumberOfPoints() >= best.Kept())
      {
        best.normals = oriented;
        best.oriented = oriented;
      }
    }
    else if (!useReference)
    {
      const double sensor[3] = { 0, 0, 0 };
      kelvora::orientSingleViewComponents(best.oriented,
        best.oriented->GetPointData()->GetScalars(), sensor,
        p.SingleViewNormalsFaceSensor ? 1 : -1);
    }
  }
  if (p.DiagnosticsLevel > 2 && best.normals)
  {
    WritePolyDataStageFile(best.normals, p.StageFileName("_normals.vtk"));
  }
  return best;
}

/// The name of an input type, as the reconstruction dialog shows it.
std::string inputTypeName(int type)
{
  static const char* const names[] = { "points with no normals", "points with approximate normals",
    "points with good normals", "mesh with no normals", "mesh with approximate normals",
    "mesh with good normals" };
  return type >= 0 && type < 6 ? names[type] : "unknown";
}

/// The surface whose normals decide the orientation's signs: `input` when that is asked and it
/// has normals, else none. Says which, and why.
vtkPolyData* voteReference(vtkPolyData* input, bool asked)
{
  if (!asked)
  {
    kelvora::writeOutput("Input data normals are not used in the voting scheme\n");
    return nullptr;
  }
  if (!input->GetPointData()->GetNormals())
  {
    kelvora::writeOutput(
      "Input data normals are not used in the voting scheme: the input has no normals\n");
    return nullptr;
  }
  kelvora::writeOutput("Using input data normals in the voting scheme\n");
  return input;
}

/// True when the normals of `cloud` point out of the object rather than into it. Over a closed
/// surface the integral of n . (p - c) is three times the enclosed volume for outward normals
/// and minus that for inward ones, whatever the shape; the points sample the surface, so the
/// sign of the sum over them tells. An open sheet gives a sum near zero either way.
bool normalsPointOutwards(vtkPolyData* cloud)
{
  vtkDataArray* normals = cloud->GetPointData()->GetNormals();
  const vtkIdType n = cloud->GetNumberOfPoints();
  if (!normals || n == 0)
  {
    return false;
  }
  double centre[3] = { 0, 0, 0 };
  for (vtkIdType i = 0; i < n; ++i)
  {
    double p[3];
    cloud->GetPoint(i, p);
    for (int c = 0; c < 3; ++c)
    {
      centre[c] += p[c] / static_cast<double>(n);
    }
  }
  double sum = 0;
  for (vtkIdType i = 0; i < n; ++i)
  {
    double p[3], normal[3];
    cloud->GetPoint(i, p);
    normals->GetTuple(i, normal);
    const double d[3] = { p[0] - centre[0], p[1] - centre[1], p[2] - centre[2] };
    const double term = vtkMath::Dot(normal, d);
    sum += std::isfinite(term) ? term : 0.0;
  }
  return sum > 0;
}

/// The reconstruction needs normals that point into the object (the field is positive outside);
/// most scanners and meshing tools write them pointing out. Normals whose sign comes from the
/// input that point out are reversed, on a copy, and the log says so: used as they are, they
/// would turn the field inside out, close the surface around the sides of the volume and leave
/// the crop to cut that away.
vtkSmartPointer<vtkPolyData> withInwardNormals(vtkPolyData* cloud)
{
  if (!normalsPointOutwards(cloud))
  {
    return cloud;
  }
  kelvora::writeOutput("The input's normals point out of the object: the reconstruction uses "
                       "them reversed, pointing into it\n");
  vtkDataArray* normals = cloud->GetPointData()->GetNormals();
  vtkSmartPointer<vtkDataArray> reversed;
  reversed.TakeReference(normals->NewInstance());
  reversed->DeepCopy(normals);
  for (vtkIdType i = 0; i < reversed->GetNumberOfTuples(); ++i)
  {
    double normal[3];
    reversed->GetTuple(i, normal);
    for (double& value : normal)
    {
      value = -value;
    }
    reversed->SetTuple(i, normal);
  }
  auto copy = vtkSmartPointer<vtkPolyData>::New();
  copy->ShallowCopy(cloud);
  copy->GetPointData()->SetNormals(reversed);
  return copy;
}

bool fail(const std::string& text, std::string& message)
{
  message = text;
  kelvora::writeOutput(text + "\n");
  return false;
}
} // namespace

//------------------------------------------------------------------------------
bool RunNormalsStage(const CMRFReconstructionParameters& p, vtkPolyData* input,
  vtkSmartPointer<vtkPolyData>& orientedCloud, std::string& message,
  const kelvora::ProgressCallback& progress)
{
  orientedCloud = nullptr;
  kelvora::writeOutput("Estimating normals with input data type " + std::to_string(p.InputType) +
    " (" + inputTypeName(p.InputType) + ")\n");
  CMultiTimer::Instance().Start(kTimerName);
  struct StopTimer
  {
    ~StopTimer() { CMultiTimer::Instance().Stop(kTimerName); }
  } stopTimer;

  const auto type = static_cast<ReconstructionInputType>(p.InputType);
  vtkSmartPointer<vtkPolyData> result;
  if (type == ReconstructionInputType::PointsWithoutNormals ||
    type == ReconstructionInputType::PointsWithApproximateNormals)
  {
    vtkNew<vtkCleanPolyData> cleaner;
    cleaner->SetInputData(input);
    cleaner->Update();
    const vtkIdType n = input->GetNumberOfPoints();
    const vtkIdType m = cleaner->GetOutput()->GetNumberOfPoints();
    kelvora::writeOutput("Original number of points " + std::to_string(n) + " after cleaning " +
      std::to_string(m) + ". Removed " + std::to_string(n - m) + " points\n");
    vtkPolyData* cleaned = cleaner->GetOutput();
    if (m == 0 && n >= 1)
    {
      kelvora::writeError("Cleaner removed all points - we try with the originals instead\n");
      cleaned = input;
    }
    const bool useReference =
      type == ReconstructionInputType::PointsWithApproximateNormals && p.UseInputNormalsAsReference;
    vtkPolyData* reference = voteReference(input, useReference);
    result = estimateNormals(p, cleaned, true, reference, progress).oriented;
    if (!result)
    {
      return fail(kTooFewOrientedPoints, message);
    }
    if (reference && p.ReverseOutwardNormals)
    {
      result = withInwardNormals(result);
    }
  }
  else if (type == ReconstructionInputType::PointsWithGoodNormals ||
    type == ReconstructionInputType::MeshWithoutNormals ||
    type == ReconstructionInputType::MeshWithApproximateNormals ||
    type == ReconstructionInputType::MeshWithGoodNormals)
  {
    vtkSmartPointer<vtkPolyData> source = input;
    if (type == ReconstructionInputType::MeshWithoutNormals)
    {
      vtkNew<vtkPolyDataNormals> meshNormals;
      meshNormals->SetInputData(input);
      meshNormals->SplittingOff();
      meshNormals->ConsistencyOn();
      meshNormals->NonManifoldTraversalOff();
      meshNormals->Update();
      source = vtkSmartPointer<vtkPolyData>::New();
      source->ShallowCopy(meshNormals->GetOutput());
    }
    vtkPolyData* reference =
      p.OrientNormals ? voteReference(input, p.UseInputNormalsAsReference) : nullptr;
    if (p.ComputePCANormals)
    {
      result = estimateNormals(p, source, p.OrientNormals, reference, progress).oriented;
    }
    else
    {
      // A copy of its own: the orientation flips normals in place.
      result = vtkSmartPointer<vtkPolyData>::New();
      result->DeepCopy(source);
      if (p.OrientNormals)
      {
        result = orient(p, result, reference, progress);
      }
    }
    if (p.OrientNormals && !result)
    {
      return fail(kTooFewOrientedPoints, message);
    }
    // The sign came from the input: its normals as they are, or the vote they led.
    if (p.ReverseOutwardNormals && result && result->GetPointData()->GetNormals() &&
      (!p.OrientNormals || reference))
    {
      result = withInwardNormals(result);
    }
  }
  else
  {
    return fail(
      "Unknown input data type " + std::to_string(p.InputType) + "; the types are 0 to 5", message);
  }

  if (result->GetNumberOfPoints() == 0)
  {
    return fail("No points in oriented normals cloud", message);
  }
  if (!result->GetPointData()->GetNormals())
  {
    return fail("The oriented normals cloud has no normals (the input has none and none were "
                "computed)",
      message);
  }
  if (p.DiagnosticsLevel > 1)
  {
    WritePolyDataStageFile(result, p.StageFileName("_Orientednormals.vtk"));
  }
  orientedCloud = result;
  message.clear();
  return true;
}
